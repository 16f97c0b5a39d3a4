// The C interface (zoral.h): a loan run through it leaves exactly what it leaves through the
// C++ contract; a binding or buffers that break its rules are refused with the reason and no
// callback; texts the host's callbacks return are checked; several threads call at once.
#include <gtest/gtest.h>

#include <zoral/zoral.h>

#include <cstring>
#include <functional>
#include <thread>

#include "case/case_file.h"
#include "c_bridge.h"
#include "command.h"
#include "direct_host.h"
#include "host/c_host.h"
#include "same_fields.h"

namespace zoral::testing {
namespace {

constexpr std::int64_t kTag = 7;

// Forwards to a ledger and records each selection as it is sent, as `zoral eval` does.
class RecordingLedger final : public host::LedgerAccess {
 public:
  RecordingLedger(host::LedgerAccess& inner, casefile::ReferenceServices& log)
      : inner_(inner), log_(log) {}
  void Send(std::string_view sql) override {
    log_.Record({"SQL", sql});
    inner_.Send(sql);
  }
  bool Next() override { return inner_.Next(); }
  std::string Error() const override { return inner_.Error(); }
  std::string FileError() const override { return inner_.FileError(); }

 private:
  host::LedgerAccess& inner_;
  casefile::ReferenceServices& log_;
};

// What one run left, as either host saw it.
struct Outcome {
  std::vector<host::TAB_NEntry> entries;
  host::MSPRecord MSP;
  std::vector<std::string> trace;  // RRU records, padding included
  nlohmann::json calls;
  std::vector<std::string> stop_messages;
  std::optional<std::string> clipboard;
};

void ExpectSame(const Outcome& c, const Outcome& cpp) {
  ASSERT_EQ(c.entries.size(), cpp.entries.size());
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    ExpectSameFields(host::kTAB_NFields, c.entries[i], cpp.entries[i],
                     "TAB_N[" + std::to_string(i) + "]");
  }
  EXPECT_EQ(c.MSP.F_Ult_Dscto, cpp.MSP.F_Ult_Dscto);
  EXPECT_EQ(c.MSP.F_Ult_Int, cpp.MSP.F_Ult_Int);
  EXPECT_EQ(c.MSP.Per_I, cpp.MSP.Per_I);
  EXPECT_EQ(c.trace, cpp.trace);
  EXPECT_EQ(c.calls, cpp.calls);
  EXPECT_EQ(c.stop_messages, cpp.stop_messages);
  EXPECT_EQ(c.clipboard, cpp.clipboard);
}

struct Way {
  bool go_on = true;
  bool break_ledger = false;
};

// One loan, its ledger in SQLite, through the C++ contract or through the C interface.
Outcome RunLoanBothWays(const casefile::Case& c, bool through_c, Way way = {}) {
  DirectHost h(way.go_on);
  Db db = LedgerDb(c.LIB);
  if (way.break_ledger) Exec(db.get(), "DROP TABLE LIB");
  app::SqliteLedger sqlite(db.get(), &h.buffers.LIB);
  RecordingLedger ledger(sqlite, h.services);
  h.Use(ledger);
  h.Load(c);
  host::TAB_NEntry fields;
  fields.EMPLEADO = c.MSP.EMPLEADO;
  fields.N_PRESTAMO = c.MSP.N_PRESTAMO;
  fields.Loan = kTag;
  Outcome out;
  if (through_c) {
    CBridge bridge(h.services, ledger, h.buffers.LIB, h.own_queue, h.trace, h.platform);
    bridge.Position(c.MSP, c.CMP, c.CPR, c.TNM, fields);
    EXPECT_EQ(zoral_bind(&bridge.binding()), ZORAL_OK) << zoral_last_error();
    Module().Call();
    EXPECT_EQ(zoral_last_status(), ZORAL_OK) << zoral_last_error();
    EXPECT_STREQ(zoral_last_error(), "");
    zoral_bind(nullptr);
    out.MSP = bridge.MSP();
  } else {
    h.buffers.TAB_N = fields;
    h.Call();
    out.MSP = h.buffers.MSP;
  }
  out.entries = h.own_queue.Take(kTag);
  out.trace = h.trace.lines;
  out.calls = h.services.TakeCalls();
  out.stop_messages = h.platform.messages();
  out.clipboard = h.platform.clipboard();
  return out;
}

casefile::Case ReadCase(const std::string& name) {
  return casefile::ParseCaseText(
      zoral_test::ReadFile(std::filesystem::path(ZORAL_SOURCE_DIR) / "tests" / "cases" / name));
}

// A loan whose run fills in all three loan fields: the verification's last deduction and the
// day-count method's last interest date and interest period, traced throughout.
casefile::Case FillsIn() {
  casefile::Case c = BaseCase();
  c.MSP.F_Ult_Dscto = 0;
  c.MSP.F_Ult_Int = 0;
  c.MSP.Per_I = 0;
  c.MSP.I = 24;
  SetSetting(c, "MSP:TpCalcInt", "D");
  SetSetting(c, "Msp:DEBUGzoRAL", "1");
  SetVar(c, "K001", "Msp:VerificaPag", "S");
  c.LIB.push_back({"E001", "P001", D("2026-01-31"), "X", 500, 100});
  return c;
}

TEST(CInterface, LeavesWhatTheCxxContractLeaves) {
  struct Example {
    const char* name;
    casefile::Case loan;
    Way way;
  };
  std::vector<Example> examples;
  for (const char* f : {"example.json", "daycount_commercial.json", "not_due_far_dates.json",
                        "quiet_additional.json"}) {
    examples.push_back({f, ReadCase(f), {}});
  }
  examples.push_back({"fills in the loan fields", FillsIn(), {}});
  examples.push_back({"failed selection, the user goes on", FillsIn(), {true, true}});
  examples.push_back({"failed selection, the user ends", FillsIn(), {false, true}});
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    Outcome through_c = RunLoanBothWays(e.loan, true, e.way);
    Outcome through_cpp = RunLoanBothWays(e.loan, false, e.way);
    ExpectSame(through_c, through_cpp);
  }
  // The examples show something: entries, filled-in fields and the stop message.
  Outcome filled = RunLoanBothWays(FillsIn(), true);
  EXPECT_FALSE(filled.entries.empty());
  EXPECT_GT(filled.MSP.F_Ult_Dscto, 0);
  EXPECT_GT(filled.MSP.F_Ult_Int, 0);
  EXPECT_NE(filled.MSP.Per_I, 0);
  EXPECT_FALSE(RunLoanBothWays(FillsIn(), true, {true, true}).stop_messages.empty());
}

// A C host made of a DirectHost, for the tests of the interface's rules.
struct CHostFixture {
  CHostFixture() : bridge(h.services, h.scripted, h.buffers.LIB, h.own_queue, h.trace, h.platform) {
    casefile::Case c = BaseCase();
    h.Load(c);
    host::TAB_NEntry fields;
    fields.Loan = kTag;
    bridge.Position(c.MSP, c.CMP, c.CPR, c.TNM, fields);
  }
  ~CHostFixture() { zoral_bind(nullptr); }
  // Calls ZORAL; true when the run made any callback at all.
  bool CallMadeCallbacks() {
    Module().Call();
    return !h.services.TakeCalls().empty() || !h.trace.lines.empty() || !h.own_queue.Take(kTag).empty();
  }
  DirectHost h;
  CBridge bridge;
};

TEST(CInterface, RefusesABindingThatBreaksTheRules) {
  struct Fault {
    const char* what;
    std::function<void(zoral_binding&, CBridge&)> apply;
    int status;
    const char* reason;
  };
  const Fault faults[] = {
      {"another version", [](zoral_binding& b, CBridge&) { b.version = 1; }, ZORAL_ERROR_VERSION,
       "interface version 1, this library implements version 2"},
      {"another binding size", [](zoral_binding& b, CBridge&) { b.size -= 8; }, ZORAL_ERROR_SIZE,
       "zoral_binding.size is"},
      {"no MSP", [](zoral_binding& b, CBridge&) { b.MSP = nullptr; }, ZORAL_ERROR_NULL,
       "zoral_binding.MSP is NULL"},
      {"no services", [](zoral_binding& b, CBridge&) { b.services = nullptr; }, ZORAL_ERROR_NULL,
       "zoral_binding.services is NULL"},
      {"another table size", [](zoral_binding&, CBridge& br) { br.services_table().size = 16; },
       ZORAL_ERROR_SIZE, "zoral_services.size is 16"},
      {"a callback missing", [](zoral_binding&, CBridge& br) { br.ledger_table().next = nullptr; },
       ZORAL_ERROR_NULL, "zoral_ledger.next is NULL"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    CHostFixture host;
    ASSERT_EQ(zoral_bind(&host.bridge.binding()), ZORAL_OK);  // a good binding first
    zoral_binding bad = host.bridge.binding();
    f.apply(bad, host.bridge);
    EXPECT_EQ(zoral_bind(&bad), f.status);
    EXPECT_EQ(zoral_last_status(), f.status);
    EXPECT_NE(std::string(zoral_last_error()).find(f.reason), std::string::npos) << zoral_last_error();
    // A refused binding leaves nothing bound: the call does nothing and says why.
    EXPECT_FALSE(host.CallMadeCallbacks());
    EXPECT_EQ(zoral_last_status(), ZORAL_ERROR_NOT_BOUND);
  }
  EXPECT_EQ(zoral_bind(nullptr), ZORAL_OK);
  EXPECT_EQ(zoral_interface_version(), static_cast<std::uint32_t>(ZORAL_INTERFACE_VERSION));
}

TEST(CInterface, RefusesACallWhoseBuffersBreakTheRules) {
  static const std::string huge(ZORAL_TEXT_MAX + 1, 'J');
  struct Fault {
    const char* what;
    std::function<void(CBridge&)> apply;
    int status;
    const char* reason;
  };
  const Fault faults[] = {
      {"another MSP size", [](CBridge& b) { b.msp().size = 4; }, ZORAL_ERROR_SIZE, "zoral_msp.size is 4"},
      {"not UTF-8", [](CBridge& b) { b.msp().EMPLEADO = CText("E\xff" "01"); }, ZORAL_ERROR_TEXT,
       "MSP.EMPLEADO: the text is not UTF-8"},
      {"a NUL character", [](CBridge& b) { b.msp().N_PRESTAMO = {"P\0" "01", 4}; }, ZORAL_ERROR_TEXT,
       "MSP.N_PRESTAMO: the text holds a NUL character"},
      {"NULL data with a size", [](CBridge& b) { b.msp().Calendar = {nullptr, 3}; }, ZORAL_ERROR_TEXT,
       "MSP.Calendar: the text's data is NULL but its size is 3"},
      {"too long", [](CBridge& b) { b.msp().Pag_Interes = CText(huge); }, ZORAL_ERROR_TEXT,
       "MSP.Pag_Interes: the text has 1048577 bytes, more than the 1048576"},
      {"a code of 5 characters", [](CBridge& b) { b.cmp().Cpto_I = CText("I\xc3\xa9" "012"); },
       ZORAL_ERROR_TEXT, "CMP.Cpto_I: the concept code has more than 4 characters"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    CHostFixture host;
    ASSERT_EQ(zoral_bind(&host.bridge.binding()), ZORAL_OK);
    f.apply(host.bridge);
    EXPECT_FALSE(host.CallMadeCallbacks());
    EXPECT_EQ(zoral_last_status(), f.status);
    EXPECT_NE(std::string(zoral_last_error()).find(f.reason), std::string::npos) << zoral_last_error();
    EXPECT_EQ(host.bridge.msp().F_Ult_Dscto, D("2026-01-15"));  // nothing written back
  }
  // Blank and 4-character codes (é is one character) and empty texts are fine.
  CHostFixture host;
  ASSERT_EQ(zoral_bind(&host.bridge.binding()), ZORAL_OK);
  host.bridge.cmp().Cpto_A = CText("A\xc3\xa9" "01");
  host.bridge.msp().Calendar = {nullptr, 0};
  EXPECT_TRUE(host.CallMadeCallbacks());
  EXPECT_EQ(zoral_last_status(), ZORAL_OK) << zoral_last_error();
}

TEST(CInterface, ChecksTheTextsCallbacksReturn) {
  // The cut keeps whole characters within ZORAL_TEXT_MAX bytes.
  std::string at_limit(ZORAL_TEXT_MAX - 1, 'a');
  struct Set {
    std::string given;
    bool null_data;
    std::string kept;
    bool cut;
  };
  const Set sets[] = {
      {"", false, "", false},
      {"\xc3\xa9t\xc3\xa9", false, "\xc3\xa9t\xc3\xa9", false},
      {at_limit + "b", false, at_limit + "b", false},
      {at_limit + "\xc3\xa9", false, at_limit, true},
      {at_limit + "bc", false, at_limit + "b", true},
      {"xyz", true, "", false},
  };
  for (const Set& s : sets) {
    std::string text = "left over";
    zoral_out out(text);
    zoral_out_set(&out, s.null_data ? nullptr : s.given.data(), s.given.size());
    EXPECT_EQ(out.text, s.kept) << s.given.size();
    EXPECT_EQ(out.cut, s.cut) << s.given.size();
    EXPECT_EQ(out.null_data, s.null_data);
  }
  zoral_out_set(nullptr, "x", 1);  // no place to put it: ignored

  // A setting that is not UTF-8 is taken as empty: the general trace setting is then 0, so
  // the capital concept's own switch is asked, and the call says what was taken as empty.
  CHostFixture host;
  host.h.services.SetSetting("Msp:DEBUGzoRAL", "1\xff");
  ASSERT_EQ(zoral_bind(&host.bridge.binding()), ZORAL_OK);
  Module().Call();
  EXPECT_EQ(zoral_last_status(), ZORAL_TEXT_ADJUSTED);
  EXPECT_NE(std::string(zoral_last_error()).find("zoral_services.LEERVSV returned a text that is not UTF-8; taken as empty"),
            std::string::npos) << zoral_last_error();
  EXPECT_TRUE(host.h.trace.lines.empty());
  nlohmann::json calls = host.h.services.TakeCalls();
  ASSERT_GE(calls.size(), 2U);
  EXPECT_EQ(calls[1], nlohmann::json({"VARCPTGEN", "K001", "No", "No", "Msp:DEBUGzoRAL"}));
  EXPECT_EQ(host.h.own_queue.Take(kTag).size(), 1U);  // the run itself went on
  // The next clean call reports clean.
  host.h.services.SetSetting("Msp:DEBUGzoRAL", "0");
  Module().Call();
  EXPECT_EQ(zoral_last_status(), ZORAL_OK);
}

TEST(CInterface, TheHostSeesFilledInFieldsDuringTheRun) {
  // The verification fills in the last deduction before the balance is asked for: a C host's
  // balance service sees it in its MSP buffer, as a C++ host would.
  static zoral_day seen = -1;
  CHostFixture host;
  casefile::Case c = BaseCase();
  SetVar(c, "K001", "Msp:VerificaPag", "S");
  host.h.Load(c);
  host.bridge.msp().F_Ult_Dscto = 0;
  host.bridge.services_table().O_SLDMSP = [](void* user, const zoral_text*, const zoral_text*) {
    seen = static_cast<CBridge*>(user)->msp().F_Ult_Dscto;
    return 900.0;
  };
  ASSERT_EQ(zoral_bind(&host.bridge.binding()), ZORAL_OK);
  Module().Call();
  EXPECT_EQ(seen, D("2026-01-01"));
  EXPECT_EQ(host.bridge.msp().F_Ult_Dscto, D("2026-01-01"));
}

TEST(CInterface, CallsFromInsideACallbackAreRefused) {
  // Each call a callback may try on its own thread is refused with BUSY, seen by the callback
  // right after it; once the outer call returns, the status describes the outer call, which
  // ran and appended its entry, and the thread is still bound.
  enum class Inner { Call, Bind, Unbind };
  static Inner inner = Inner::Call;
  static int inner_result = -1, inner_status = -1;
  static bool nest = true;
  const struct {
    Inner inner;
    bool bad_text;  // the outer call takes a callback's broken text as empty
    int outer_status;
  } rows[] = {
      {Inner::Call, false, ZORAL_OK},         {Inner::Bind, false, ZORAL_OK},
      {Inner::Unbind, false, ZORAL_OK},       {Inner::Call, true, ZORAL_TEXT_ADJUSTED},
      {Inner::Unbind, true, ZORAL_TEXT_ADJUSTED},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.inner) * 10 + row.bad_text);
    inner = row.inner;
    nest = true;
    inner_result = inner_status = -1;
    CHostFixture host;
    host.bridge.services_table().O_SLDMSP = [](void* user, const zoral_text*, const zoral_text*) {
      if (nest) {
        switch (inner) {
          case Inner::Call:
            Module().Call();  // does nothing
            inner_result = ZORAL_ERROR_BUSY;
            break;
          case Inner::Bind: inner_result = zoral_bind(&static_cast<CBridge*>(user)->binding()); break;
          case Inner::Unbind: inner_result = zoral_bind(nullptr); break;
        }
        inner_status = zoral_last_status();
      }
      return 900.0;
    };
    if (row.bad_text) host.h.services.SetSetting("Msp:DEBUGzoRAL", "\xff");
    ASSERT_EQ(zoral_bind(&host.bridge.binding()), ZORAL_OK);
    Module().Call();
    EXPECT_EQ(inner_result, ZORAL_ERROR_BUSY);
    EXPECT_EQ(inner_status, ZORAL_ERROR_BUSY);
    EXPECT_EQ(zoral_last_status(), row.outer_status) << zoral_last_error();
    if (row.outer_status == ZORAL_OK) {
      EXPECT_STREQ(zoral_last_error(), "");
    }
    EXPECT_EQ(host.h.own_queue.Take(kTag).size(), 1U);
    nest = false;
    host.h.services.SetSetting("Msp:DEBUGzoRAL", "0");
    Module().Call();
    EXPECT_EQ(zoral_last_status(), ZORAL_OK);
    EXPECT_EQ(host.h.own_queue.Take(kTag).size(), 1U);
  }
}

TEST(CInterface, ACxxBindingReplacesACBindingAndBack) {
  CHostFixture c_host;
  DirectHost cpp_host;
  cpp_host.Load(BaseCase());
  ASSERT_EQ(zoral_bind(&c_host.bridge.binding()), ZORAL_OK);
  cpp_host.Call();  // binds the C++ host for the call, then restores the previous (none)
  EXPECT_EQ(cpp_host.Taken().size(), 1U);
  EXPECT_EQ(host::Current(), nullptr);
  Module().Call();
  EXPECT_EQ(zoral_last_status(), ZORAL_ERROR_NOT_BOUND);
  ASSERT_EQ(zoral_bind(&c_host.bridge.binding()), ZORAL_OK);
  EXPECT_EQ(host::Current(), nullptr);
  EXPECT_TRUE(c_host.CallMadeCallbacks());
}

TEST(CInterface, SeveralThreadsCallAtOnce) {
  constexpr int kThreads = 8, kRuns = 100;
  casefile::ProcessQueue queue;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DirectHost h;
      h.services.RecordCalls(false);
      casefile::Case c = BaseCase();
      c.MSP.EMPLEADO = "E" + std::to_string(t);
      c.SLD = {{"P001", "K001", 900.0 - t}};
      h.Load(c);
      CBridge bridge(h.services, h.scripted, h.buffers.LIB, queue, h.trace, h.platform);
      host::TAB_NEntry fields;
      fields.EMPLEADO = c.MSP.EMPLEADO;
      if (zoral_bind(&bridge.binding()) != ZORAL_OK) ++failures;
      for (int i = 0; i < kRuns; ++i) {
        c.MSP.Cuota = 300 + i;
        fields.Loan = t * 1000 + i;
        bridge.Position(c.MSP, c.CMP, c.CPR, c.TNM, fields);
        Module().Call();
        if (zoral_last_status() != ZORAL_OK) ++failures;
      }
      zoral_bind(nullptr);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRuns; ++i) {
      auto taken = queue.Take(t * 1000 + i);
      ASSERT_EQ(taken.size(), 1U) << t << '/' << i;
      EXPECT_EQ(taken[0].Concepto, "K001");
      EXPECT_EQ(taken[0].Valor, std::min(300.0 + i, 900.0 - t)) << t << '/' << i;
      EXPECT_EQ(taken[0].EMPLEADO, "E" + std::to_string(t));
    }
  }
}

}  // namespace
}  // namespace zoral::testing
