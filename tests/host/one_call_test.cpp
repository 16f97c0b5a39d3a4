// The one-call interface (zoral_charge, zoral_charge_many): the result document of a case
// document is the one `zoral eval` prints, an invalid document gives the message eval gives,
// a batch keeps its order on any number of threads, the calling thread's own binding is left
// as it was; and a second copy of the binding library in the process refuses what it cannot
// do, saying why, instead of doing nothing silently.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <zoral/zoral.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "c_bridge.h"
#include "case/case_file.h"
#include "case/case_ledger.h"
#include "command.h"
#include "direct_host.h"
#include "host/binding.h"

namespace fs = std::filesystem;
using namespace zoral;
using namespace zoral::testing;
using zoral_test::ReadFile;

namespace {

struct Charged {
  int status;
  std::string data;
};

Charged Charge(std::string_view doc) {
  zoral_result r;
  int status = zoral_charge(doc.data(), doc.size(), &r);
  EXPECT_EQ(status, r.status);
  Charged out{r.status, r.data != nullptr ? std::string(r.data, r.size) : std::string()};
  if (r.data != nullptr) {
    EXPECT_EQ(r.data[r.size], '\0');
  }
  zoral_free_result(&r);
  return out;
}

std::vector<fs::path> GoldenCases() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(ZORAL_SOURCE_DIR) / "tests" / "cases")) {
    std::string name = e.path().filename().string();
    if (name.ends_with(".json") && !name.ends_with(".expected.json")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OneCall, GivesWhatEvalPrints) {
  zoral_test::TempDir tmp;
  for (const fs::path& file : GoldenCases()) {
    SCOPED_TRACE(file.string());
    zoral_test::Result eval = zoral_test::Zoral({"eval", file.string()}, tmp / "eval");
    ASSERT_EQ(eval.code, 0) << eval.err;
    Charged c = Charge(ReadFile(file));
    EXPECT_EQ(c.status, ZORAL_OK);
    EXPECT_EQ(c.data, eval.out);
    std::string golden = file.string();
    golden.replace(golden.size() - 5, 5, ".expected.json");
    EXPECT_EQ(c.data, ReadFile(golden));
  }
}

// A thread charges document after document with the same buffers and lists: each result is
// the document's own, whatever the thread charged before it (traced or quiet loans, an
// invalid document, a loan of so many ledger rows that the thread lets go of what it kept).
TEST(OneCall, EachDocumentAsIfChargedAlone) {
  zoral_test::TempDir tmp;
  struct Doc {
    std::string text, expected;
  };
  std::vector<Doc> docs;
  for (const fs::path& file : GoldenCases()) {
    std::string golden = file.string();
    golden.replace(golden.size() - 5, 5, ".expected.json");
    docs.push_back({ReadFile(file), ReadFile(golden)});
  }
  casefile::Case big = casefile::ParseCaseText(docs.front().text);
  for (int i = 0; i < 40000; ++i) big.LIB.push_back(big.LIB.front());
  const std::string big_text = casefile::CaseToJson(big).dump();
  std::ofstream(tmp / "big.json") << big_text;
  zoral_test::Result eval = zoral_test::Zoral({"eval", (tmp / "big.json").string()}, tmp / "eval");
  ASSERT_EQ(eval.code, 0) << eval.err;
  const Doc invalid{"{", Charge("{").data};
  std::vector<Doc> order = docs;
  order.push_back(invalid);
  order.push_back({big_text, eval.out});
  order.insert(order.end(), docs.rbegin(), docs.rend());
  order.push_back(invalid);
  order.insert(order.end(), docs.begin(), docs.end());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(Charge(order[i].text).data, order[i].expected) << i;
  }
}

// An invalid document: the error document holds the message eval gives, and its code.
TEST(OneCall, InvalidDocumentsSayWhatEvalSays) {
  const char* docs[] = {"",
                        "{",
                        "[1]",
                        "null",
                        R"({"MSP": {"Cuota": "800"}})",
                        R"({"CMP": {"Cpto_K": "K00012"}})",
                        R"({"MSP": {"F_Inicio": "2026-02-30"}})",
                        R"({"MSP": {"Amortizacion": 30.5}})",
                        R"({"MSP": {}, "MSP": {}})",
                        R"({"VSV": {"a": "1", "a ": "2"}})",
                        R"({"LIB": [null, {"Valor": 1e999}]})",
                        R"({"XYZ": 1})",
                        "{} {}",
                        "{\"MSP\": {\"EMPLEADO\": \"\\u0000\"}}"};
  zoral_test::TempDir tmp;
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    std::ofstream(tmp / "case.json") << doc;
    zoral_test::Result eval = zoral_test::Zoral({"eval", (tmp / "case.json").string()}, tmp / "eval");
    ASSERT_EQ(eval.code, 3);
    Charged c = Charge(doc);
    EXPECT_EQ(c.status, ZORAL_ERROR_DOCUMENT);
    ASSERT_FALSE(c.data.empty());
    EXPECT_EQ(c.data.back(), '\n');
    nlohmann::json error = nlohmann::json::parse(c.data);
    EXPECT_EQ(eval.err, "zoral: " + error.at("error").get<std::string>() + "\n");
    EXPECT_EQ(error.at("status"), ZORAL_ERROR_DOCUMENT);
  }
}

// The documents of the golden cases, each on one line, with invalid documents among them.
std::vector<std::string> BatchDocuments() {
  std::vector<std::string> docs;
  for (const fs::path& file : GoldenCases()) {
    std::string d = ReadFile(file);
    std::replace(d.begin(), d.end(), '\n', ' ');
    docs.push_back(d);
  }
  docs.insert(docs.begin() + 2, R"({"MSP": 3})");
  docs.push_back("{");
  return docs;
}

std::string Batch(const std::vector<std::string>& docs, int times) {
  std::string batch = "\n";
  for (int t = 0; t < times; ++t) {
    for (const std::string& d : docs) batch += d + "\n\n";
  }
  return batch;
}

// A batch of good and bad documents, with empty lines and without a final line end, on one
// thread, several and as many as there are cores: each result is its document's own, in order.
TEST(OneCall, BatchKeepsOrderOnAnyThreads) {
  const std::vector<std::string> once = BatchDocuments();
  std::vector<std::string> docs;
  for (int i = 0; i < 6; ++i) docs.insert(docs.end(), once.begin(), once.end());
  std::string batch = Batch(once, 6);
  batch.pop_back();
  batch.pop_back();
  for (std::uint32_t threads : {1U, 3U, 0U, 500U}) {
    SCOPED_TRACE(threads);
    zoral_result* results = nullptr;
    std::size_t count = 0;
    ASSERT_EQ(zoral_charge_many(batch.data(), batch.size(), threads, &results, &count), ZORAL_OK);
    ASSERT_EQ(count, docs.size());
    for (std::size_t i = 0; i < count; ++i) {
      Charged one = Charge(docs[i]);
      EXPECT_EQ(results[i].status, one.status) << i;
      EXPECT_EQ(std::string(results[i].data, results[i].size), one.data) << i;
    }
    zoral_free_results(results, count);
  }
  for (std::string empty : {"", "\n", "\n\n"}) {
    zoral_result* results = nullptr;
    std::size_t count = 7;
    EXPECT_EQ(zoral_charge_many(empty.data(), empty.size(), 2, &results, &count), ZORAL_OK);
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(results, nullptr);
  }
  std::size_t count = 0;
  EXPECT_EQ(zoral_charge_many("{}", 2, 1, nullptr, &count), ZORAL_ERROR_NULL);
  EXPECT_EQ(zoral_charge("{}", 2, nullptr), ZORAL_ERROR_NULL);
}

// The batch in one block gives zoral_charge_many's results, in order, one after another with a
// NUL after each and nothing else, on any number of threads; one zoral_batch serves batches of
// every size one after another, and after one that failed.
TEST(OneCall, BatchInOneBlockGivesWhatChargeManyGives) {
  const std::vector<std::string> docs = BatchDocuments();
  const std::string batches[] = {Batch(docs, 6), docs.front(), Batch(docs, 300), "\n\n",
                                 Batch(docs, 1), Batch(docs, 300)};
  zoral_batch batch = ZORAL_BATCH_INIT;
  for (const std::string& b : batches) {
    for (std::uint32_t threads : {1U, 3U, 0U, 500U}) {
      SCOPED_TRACE(std::to_string(b.size()) + " bytes, threads " + std::to_string(threads));
      zoral_result* results = nullptr;
      std::size_t count = 0;
      ASSERT_EQ(zoral_charge_many(b.data(), b.size(), threads, &results, &count), ZORAL_OK);
      ASSERT_EQ(zoral_charge_batch(b.data(), b.size(), threads, &batch), ZORAL_OK);
      ASSERT_EQ(batch.count, count);
      std::size_t at = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const zoral_batch_item& item = batch.items[i];
        ASSERT_EQ(item.offset, at) << i;
        EXPECT_EQ(item.status, results[i].status) << i;
        EXPECT_EQ(std::string(batch.data + item.offset, item.size),
                  std::string(results[i].data, results[i].size))
            << i;
        EXPECT_EQ(batch.data[item.offset + item.size], '\0') << i;
        at = item.offset + item.size + 1;
      }
      EXPECT_EQ(batch.data_size, at);
      if (count == 0) {
        EXPECT_EQ(batch.items, nullptr);
        EXPECT_EQ(batch.data, nullptr);
      }
      zoral_free_results(results, count);
    }
  }
  // A call that is refused leaves no results; the batch serves the next call as before.
  EXPECT_EQ(zoral_charge_batch(nullptr, 2, 1, &batch), ZORAL_ERROR_NULL);
  EXPECT_EQ(batch.count, 0U);
  EXPECT_EQ(batch.items, nullptr);
  EXPECT_EQ(batch.data, nullptr);
  EXPECT_EQ(batch.data_size, 0U);
  ASSERT_EQ(zoral_charge_batch(docs[0].data(), docs[0].size(), 1, &batch), ZORAL_OK);
  EXPECT_EQ(std::string(batch.data, batch.items[0].size), Charge(docs[0]).data);
  zoral_free_batch(&batch);
  EXPECT_EQ(batch.size, sizeof(zoral_batch));
  EXPECT_EQ(batch.kept, nullptr);
  EXPECT_EQ(batch.count, 0U);
  zoral_free_batch(&batch);
  zoral_free_batch(nullptr);

  struct Refused {
    const char* what;
    std::uint32_t size;
    const char* documents;
    std::size_t bytes;
    int status;
  };
  const Refused refused[] = {{"a batch of another size", sizeof(zoral_batch) - 1, "{}", 2, ZORAL_ERROR_SIZE},
                             {"a batch of no size", 0, "{}", 2, ZORAL_ERROR_SIZE},
                             {"documents NULL with a size", sizeof(zoral_batch), nullptr, 2, ZORAL_ERROR_NULL}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    zoral_batch b = ZORAL_BATCH_INIT;
    b.size = r.size;
    EXPECT_EQ(zoral_charge_batch(r.documents, r.bytes, 1, &b), r.status);
    EXPECT_EQ(b.count, 0U);
    EXPECT_EQ(zoral_wait_batch(&b), r.status);
    b.size = sizeof(zoral_batch);
    zoral_free_batch(&b);
  }
  EXPECT_EQ(zoral_charge_batch("{}", 2, 1, nullptr), ZORAL_ERROR_NULL);
  zoral_batch none = ZORAL_BATCH_INIT;
  EXPECT_EQ(zoral_charge_batch(nullptr, 0, 1, &none), ZORAL_OK);
  EXPECT_EQ(none.count, 0U);
  zoral_free_batch(&none);
}

// What a batch keeps is about what its last call needed: after a large batch, a small one
// lets the large one's memory go, and zoral_free_batch all of it. (Memory as glibc counts it;
// the sanitizers' allocators count none of it there.)
TEST(OneCall, ABatchKeepsAboutWhatItsLastCallNeeded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "glibc's allocator is not the one in use";
#else
  auto in_use = [] {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const std::vector<std::string> docs = BatchDocuments();
  const std::string large = Batch(docs, 1000);
  zoral_batch batch = ZORAL_BATCH_INIT;
  ASSERT_EQ(zoral_charge_batch(docs[0].data(), docs[0].size(), 1, &batch), ZORAL_OK);
  const std::size_t before = in_use();
  ASSERT_EQ(zoral_charge_batch(large.data(), large.size(), 4, &batch), ZORAL_OK);
  const std::size_t results = batch.data_size;
  ASSERT_GT(results, std::size_t{8} << 20);
  const std::size_t after_large = in_use();
  EXPECT_GT(after_large, before + results);
  EXPECT_LT(after_large, before + 3 * results);
  ASSERT_EQ(zoral_charge_batch(docs[0].data(), docs[0].size(), 1, &batch), ZORAL_OK);
  EXPECT_LT(in_use(), before + results / 4);
  zoral_free_batch(&batch);
  EXPECT_LT(in_use(), before);
#endif
}

// A batch started runs while the host does other work (here: starts the next one, in another
// batch) and gives, once waited for, what zoral_charge_batch gives; waiting again gives the
// same; a batch started again, or freed, before it was waited for is waited for first.
TEST(OneCall, StartedBatchesGiveTheirResultsOnceWaitedFor) {
  const std::vector<std::string> docs = BatchDocuments();
  const std::string batches[] = {Batch(docs, 40), Batch(docs, 3), Batch(docs, 40)};
  std::vector<std::vector<std::string>> want;
  for (const std::string& b : batches) {
    zoral_result* results = nullptr;
    std::size_t count = 0;
    ASSERT_EQ(zoral_charge_many(b.data(), b.size(), 2, &results, &count), ZORAL_OK);
    want.emplace_back();
    for (std::size_t i = 0; i < count; ++i) want.back().emplace_back(results[i].data, results[i].size);
    zoral_free_results(results, count);
  }
  auto got = [](const zoral_batch& b) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < b.count; ++i) out.emplace_back(b.data + b.items[i].offset, b.items[i].size);
    return out;
  };
  zoral_batch two[2] = {ZORAL_BATCH_INIT, ZORAL_BATCH_INIT};
  ASSERT_EQ(zoral_start_batch(batches[0].data(), batches[0].size(), 3, &two[0]), ZORAL_OK);
  for (std::size_t i = 0; i < std::size(batches); ++i) {
    zoral_batch& now = two[i % 2];
    if (i + 1 < std::size(batches)) {
      zoral_batch& next = two[(i + 1) % 2];
      ASSERT_EQ(zoral_start_batch(batches[i + 1].data(), batches[i + 1].size(), 3, &next), ZORAL_OK);
    }
    ASSERT_EQ(zoral_wait_batch(&now), ZORAL_OK);
    EXPECT_EQ(got(now), want[i]) << i;
    ASSERT_EQ(zoral_wait_batch(&now), ZORAL_OK);
    EXPECT_EQ(got(now), want[i]) << i;
  }
  // Started twice: the first is waited for, the second's results are given.
  ASSERT_EQ(zoral_start_batch(batches[0].data(), batches[0].size(), 2, &two[0]), ZORAL_OK);
  ASSERT_EQ(zoral_start_batch(batches[1].data(), batches[1].size(), 2, &two[0]), ZORAL_OK);
  ASSERT_EQ(zoral_wait_batch(&two[0]), ZORAL_OK);
  EXPECT_EQ(got(two[0]), want[1]);
  // Freed while it runs.
  ASSERT_EQ(zoral_start_batch(batches[2].data(), batches[2].size(), 2, &two[1]), ZORAL_OK);
  zoral_free_batch(&two[1]);
  EXPECT_EQ(two[1].kept, nullptr);
  EXPECT_EQ(two[1].count, 0U);
  // A start that is refused: waiting gives the refusal, and no results.
  EXPECT_EQ(zoral_start_batch(nullptr, 1, 2, &two[0]), ZORAL_ERROR_NULL);
  EXPECT_EQ(zoral_wait_batch(&two[0]), ZORAL_ERROR_NULL);
  EXPECT_EQ(two[0].count, 0U);
  EXPECT_EQ(zoral_wait_batch(nullptr), ZORAL_ERROR_NULL);
  zoral_free_batch(&two[0]);
  EXPECT_EQ(zoral_wait_batch(&two[0]), ZORAL_OK);
  EXPECT_EQ(two[0].count, 0U);
}

// A thread with a binding of its own may charge documents: its binding and its last status
// are as they were afterwards.
TEST(OneCall, LeavesTheThreadsBindingAsItWas) {
  host::Binding incomplete;
  host::ScopedBinding bound(&incomplete);
  Module().Call();
  ASSERT_EQ(zoral_last_status(), ZORAL_ERROR_NOT_BOUND);
  const std::string why = zoral_last_error();
  EXPECT_EQ(Charge(ReadFile(GoldenCases().front())).status, ZORAL_OK);
  EXPECT_EQ(host::Current(), &incomplete);
  EXPECT_EQ(zoral_last_status(), ZORAL_ERROR_NOT_BOUND);
  EXPECT_EQ(zoral_last_error(), why);
}

// A callback of a C host's call may not charge a document on the same thread.
class ChargingServices final : public host::PayrollServices {
 public:
  explicit ChargingServices(host::PayrollServices& inner) : inner_(inner) {}
  std::string LEERVSV(std::string_view a, std::string_view b, std::string_view c,
                      std::string_view d, std::string_view e, std::string_view f) override {
    if (statuses.empty()) statuses.push_back(Charge("{}").status);
    return inner_.LEERVSV(a, b, c, d, e, f);
  }
  std::string VARCPTGEN(std::string_view a, std::string_view b, std::string_view c,
                        std::string_view d) override {
    return inner_.VARCPTGEN(a, b, c, d);
  }
  double O_SLDMSP(std::string_view a, std::string_view b) override { return inner_.O_SLDMSP(a, b); }
  host::DayNumber O_FCHCOMERCIAL(host::DayNumber a, host::Long b, std::string_view c) override {
    return inner_.O_FCHCOMERCIAL(a, b, c);
  }
  std::string FNSQLFMT(std::string_view t) override { return inner_.FNSQLFMT(t); }
  std::vector<int> statuses;

 private:
  host::PayrollServices& inner_;
};

TEST(OneCall, RefusedFromInsideACallback) {
  casefile::Case c = casefile::ParseCaseText(ReadFile(GoldenCases().front()));
  DirectHost h;
  h.Load(c);
  casefile::CaseLedger ledger(c.LIB, h.buffers.LIB);
  ChargingServices services(h.services);
  CBridge bridge(services, ledger, h.buffers.LIB, h.own_queue, h.trace, h.platform);
  bridge.Position(c.MSP, c.CMP, c.CPR, c.TNM, host::TAB_NEntry{});
  ASSERT_EQ(zoral_bind(&bridge.binding()), ZORAL_OK);
  Module().Call();
  EXPECT_EQ(zoral_last_status(), ZORAL_OK) << zoral_last_error();
  zoral_bind(nullptr);
  EXPECT_EQ(services.statuses, std::vector<int>{ZORAL_ERROR_BUSY});
}

TEST(OneCall, ModulesThatCannotBeLoadedAreRefused) {
  struct Bad {
    std::string path;
    const char* says;
  };
  const Bad bad[] = {{"/nonexistent/libzoral.so", "cannot load the policy module /nonexistent"},
                     {ZORAL_BUILD_DIR "/libzoral_host.so", "has no ZORAL procedure"}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.path);
    EXPECT_EQ(zoral_load_module(b.path.c_str()), ZORAL_ERROR_MODULE);
    EXPECT_NE(std::string(zoral_module_error()).find(b.says), std::string::npos) << zoral_module_error();
    // The module loaded before stays.
    EXPECT_EQ(Charge(ReadFile(GoldenCases().front())).status, ZORAL_OK);
  }
  EXPECT_EQ(zoral_load_module(ZORAL_MODULE_PATH), ZORAL_OK);
  EXPECT_STREQ(zoral_module_error(), "");
  EXPECT_EQ(zoral_load_module(nullptr), ZORAL_OK) << zoral_module_error();
}

TEST(OneCall, VersionAndStatusCodes) {
  EXPECT_STREQ(zoral_version(), ZORAL_PROJECT_VERSION);
  std::set<std::string> texts;
  for (int code = ZORAL_OK; code <= ZORAL_SELECTION_FAILED; ++code) {
    std::string t = zoral_status_text(code);
    EXPECT_FALSE(t.empty());
    EXPECT_TRUE(texts.insert(t).second) << t;
  }
  EXPECT_NE(std::string(zoral_status_text(-1)), "");
  EXPECT_NE(std::string(zoral_status_text(99)), "");
  const std::set<int> warnings = {ZORAL_TEXT_ADJUSTED, ZORAL_SELECTION_FAILED};
  for (int code = ZORAL_OK; code <= ZORAL_SELECTION_FAILED + 1; ++code) {
    EXPECT_EQ(ZORAL_IS_WARNING(code), warnings.count(code) == 1) << code;
    EXPECT_EQ(ZORAL_IS_ERROR(code), code != ZORAL_OK && warnings.count(code) == 0) << code;
  }
}

// ---- A second copy of the binding library ----
//
// This test program links the binding library; a copy of it in another folder, loaded with
// RTLD_LOCAL as an application that ships its own copy loads it, is a second copy with state
// of its own. The policy module is tied to the first, so the second refuses to use it, and a
// thread that bound its binding with the second learns why its call did nothing.

struct Copy {
  void* handle = nullptr;
  decltype(&zoral_charge) charge = nullptr;
  decltype(&zoral_load_module) load_module = nullptr;
  decltype(&zoral_module_error) module_error = nullptr;
  decltype(&zoral_bind) bind = nullptr;
  decltype(&zoral_last_status) last_status = nullptr;
  decltype(&zoral_last_error) last_error = nullptr;
};

Copy LoadCopy(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  fs::copy_file(fs::path(ZORAL_BUILD_DIR) / "libzoral_host.so.2", dir / name);
  fs::copy_file(ZORAL_MODULE_PATH, dir / "libzoral.so");
  Copy c;
  c.handle = dlopen((dir / name).c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(c.handle, nullptr) << dlerror();
  auto sym = [&](const char* n) { return dlsym(c.handle, n); };
  c.charge = reinterpret_cast<decltype(c.charge)>(sym("zoral_charge"));
  c.load_module = reinterpret_cast<decltype(c.load_module)>(sym("zoral_load_module"));
  c.module_error = reinterpret_cast<decltype(c.module_error)>(sym("zoral_module_error"));
  c.bind = reinterpret_cast<decltype(c.bind)>(sym("zoral_bind"));
  c.last_status = reinterpret_cast<decltype(c.last_status)>(sym("zoral_last_status"));
  c.last_error = reinterpret_cast<decltype(c.last_error)>(sym("zoral_last_error"));
  EXPECT_NE(reinterpret_cast<void*>(c.charge), reinterpret_cast<void*>(&zoral_charge));
  return c;
}

TEST(SecondCopy, RefusesAModuleTiedToTheFirst) {
  zoral_test::TempDir tmp;
  for (const std::string name : {"libzoral_host.so.2", "libzoral_host_copy.so"}) {
    SCOPED_TRACE(name);
    Copy copy = LoadCopy(tmp / name, name);
    ASSERT_NE(copy.charge, nullptr);
    // Its own folder's module (the default) and the first copy's: both are tied to the first.
    for (const char* module : {static_cast<const char*>(nullptr), ZORAL_MODULE_PATH}) {
      EXPECT_EQ(copy.load_module(module), ZORAL_ERROR_MODULE);
      EXPECT_NE(std::string(copy.module_error()).find("tied to another copy of the binding library"),
                std::string::npos)
          << copy.module_error();
    }
    zoral_result r;
    EXPECT_EQ(copy.charge("{}", 2, &r), ZORAL_ERROR_MODULE);
    ASSERT_NE(r.data, nullptr);
    EXPECT_NE(std::string(r.data).find("tied to another copy"), std::string::npos) << r.data;
    zoral_free_result(&r);
    // The first copy goes on charging.
    EXPECT_EQ(Charge(ReadFile(GoldenCases().front())).status, ZORAL_OK);
  }
}

TEST(SecondCopy, ACallBoundThroughItIsRefusedWithTheReason) {
  zoral_test::TempDir tmp;
  Copy copy = LoadCopy(tmp / "lib", "libzoral_host.so.2");
  ASSERT_NE(copy.bind, nullptr);
  casefile::Case c = casefile::ParseCaseText(ReadFile(GoldenCases().front()));
  DirectHost h;
  h.Load(c);
  casefile::CaseLedger ledger(c.LIB, h.buffers.LIB);
  CBridge bridge(h.services, ledger, h.buffers.LIB, h.own_queue, h.trace, h.platform);
  bridge.Position(c.MSP, c.CMP, c.CPR, c.TNM, host::TAB_NEntry{});
  ASSERT_EQ(copy.bind(&bridge.binding()), ZORAL_OK) << copy.last_error();
  Module().Call();  // the module reaches the first copy, where this thread has nothing bound
  EXPECT_EQ(copy.last_status(), ZORAL_ERROR_MODULE);
  const std::string why = copy.last_error();
  EXPECT_NE(why.find("tied to another copy of the binding library"), std::string::npos) << why;
  EXPECT_NE(why.find((tmp / "lib").string()), std::string::npos) << why;
  EXPECT_TRUE(h.own_queue.Take(0).empty());
  EXPECT_TRUE(h.trace.lines.empty());
  // The first copy's own status says the same from its side.
  EXPECT_EQ(zoral_last_status(), ZORAL_ERROR_NOT_BOUND);
  EXPECT_NE(std::string(zoral_last_error()).find("another copy"), std::string::npos);
  copy.bind(nullptr);
  // Unbound in both: the call is refused as unbound, with nothing said about a copy.
  Module().Call();
  EXPECT_EQ(zoral_last_status(), ZORAL_ERROR_NOT_BOUND);
  EXPECT_EQ(std::string(zoral_last_error()).find("another copy"), std::string::npos);
}

}  // namespace
