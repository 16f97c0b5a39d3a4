// The PostgreSQL client library is the command's only when a PostgreSQL payroll is opened: no
// binary of the command names it, a command on a SQLite payroll never maps it, and a library
// that cannot be used fails the open with a message that says what is missing and what to
// install, exit 4, nothing done.
//
// Faults these catch: a part that links libpq again (the dynamic loader then maps it and its
// dozen libraries at every start); a check of the arguments or of `--db` that asks libpq
// whether a text is a connection string (`--set NAME=VALUE` then loads it on SQLite); a table
// entry resolved to the wrong function; a keyword of libpq that is not known without it (a
// connection string starting with it would be taken for a file); a library without a needed
// function that crashes the command at the first call instead of being refused, or a refusal
// that shows the connection string's password.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/db/conninfo.h"
#include "app/db/postgres/libpq_api.h"
#include "engines.h"

namespace {

using namespace zoral_test;
namespace app = zoral::app;

// What `command` prints on standard output.
std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  return out;
}

TEST(ClientLibrary, NoBinaryOfTheCommandNeedsIt) {
  const std::string binaries[] = {ZORAL_COMMAND_PATH, ZORAL_MODULE_PATH,
                                  ZORAL_BUILD_DIR "/libzoral_host.so"};
  for (const std::string& file : binaries) {
    const std::string dynamic = Output("readelf -d '" + file + "'");
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << file << ": readelf says nothing";
    EXPECT_EQ(dynamic.find("libpq"), std::string::npos) << file << "\n" << dynamic;
  }
}

// Each function of the table is the library's own: the tests link libpq, so the library the
// engine opens by its soname is the same copy, and each pointer is the function of its name.
TEST(ClientLibrary, TableHoldsTheFunctionOfEachName) {
  const app::pq::Functions& table = app::pq::Library();
#define ZORAL_SAME(name) \
  EXPECT_EQ(reinterpret_cast<void*>(table.name), reinterpret_cast<void*>(&::name)) << #name;
  ZORAL_LIBPQ_FUNCTIONS(ZORAL_SAME)
#undef ZORAL_SAME
}

// Opened once, from whichever thread comes first: every thread gets the one table.
TEST(ClientLibrary, LoadedOnceFromManyThreads) {
  std::vector<const app::pq::Functions*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &app::pq::Library(); });
  }
  for (std::thread& t : threads) t.join();
  for (const app::pq::Functions* f : seen) EXPECT_EQ(f, seen[0]);
}

// The keywords that tell a connection string from a file without the library are libpq's.
TEST(ClientLibrary, KeywordsAreTheLibrarysOwn) {
  std::set<std::string> libpq;
  PQconninfoOption* options = PQconndefaults();
  ASSERT_NE(options, nullptr);
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) libpq.insert(o->keyword);
  PQconninfoFree(options);
  const std::span<const std::string_view> known = app::ConnectionKeywords();
  const std::set<std::string> ours(known.begin(), known.end());
  EXPECT_EQ(ours, libpq);
  for (const std::string& k : libpq) EXPECT_TRUE(app::IsPostgresConnection(k + "=x")) << k;
}

// Commands on a SQLite payroll, run through all of a period's life: none maps libpq (the
// loader's own account of the files it opens, LD_DEBUG=files). The command on a PostgreSQL
// payroll does, the same way: the check sees a library when there is one.
TEST(ClientLibrary, SqliteCommandsNeverMapIt) {
  TempDir dir;
  const std::string db = (dir / "notes=2026.db").string();  // a file name with '=' in it
  const std::string case_file = (dir / "P1001.json").string();
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"--help"},
      {"init", (dir / "empty.db").string()},
      {"demo", db, "--force"},
      {"run", "--db", db, "--period", "2026-02", "--dry-run", "--set", "MSP:TpCalcInt=D",
       "--set-variable", "VIVK:Msp:VerificaPag=N"},
      {"run", "--db", db, "--period", "2026-02", "--quiet"},
      {"runs", "--db", db},
      {"report", "--db", db, "--period", "2026-02", "--output", (dir / "report.html").string()},
      {"explain", "--db", db, "--period", "2026-02", "--loan", "P1001"},
      {"case", "--db", db, "--period", "2026-02", "--loan", "P1001", "--output", case_file},
      {"eval", case_file},
      {"close", "--db", db, "--period", "2026-02"},
      {"project", "--db", db, "--loan", "P1001", "--periods", "3"},
      {"reopen", "--db", db, "--period", "2026-02"},
      {"undo", "--db", db, "--run", "1"},
      {"upgrade", "--db", db},
  };
  for (const std::vector<std::string>& args : commands) {
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    const Result r = Zoral(args, dir / "cmd", {"LD_DEBUG=files"});
    std::string said;  // the command's own lines among the loader's
    for (std::size_t at = r.err.find("zoral:"); at != std::string::npos; at = r.err.find("zoral:", at + 1)) {
      said += r.err.substr(at, r.err.find('\n', at) - at) + "\n";
    }
    EXPECT_EQ(r.code, 0) << shown << "\n" << said;
    EXPECT_NE(r.err.find("file="), std::string::npos) << shown << ": LD_DEBUG said nothing";
    EXPECT_EQ(r.err.find("libpq"), std::string::npos) << shown;
  }
  if (TestCluster().empty()) GTEST_SKIP() << "ZORAL_TEST_PG is not set: no PostgreSQL cluster";
  TestDb pg(Engine::Postgres, dir);
  const Result made = Zoral({"demo", pg.string(), "--force"}, dir / "pg", {"LD_DEBUG=files"});
  EXPECT_EQ(made.code, 0) << made.err;
  EXPECT_NE(made.err.find("file=libpq.so.5"), std::string::npos);
}

// A libpq.so.5 found first on the library path that cannot be used: not a library at all, or
// one without a function the engine calls. Every way of naming a PostgreSQL payroll fails
// with what is missing and what to install, before anything is done.
TEST(ClientLibrary, UnusableLibraryIsRefusedClearly) {
  TempDir dir;
  fs::create_directories(dir / "broken");
  { std::ofstream(dir / "broken" / "libpq.so.5") << "not a library\n"; }
  struct Library {
    std::string folder;
    std::string says;  // what the message says is wrong
  };
  const Library libraries[] = {
      {(dir / "broken").string(), "libpq.so.5 cannot be loaded"},
      {ZORAL_FAKE_LIBPQ_DIR, "fake_libpq/libpq.so.5 lacks the function PQenterPipelineMode"},
  };
  const std::string conn = "host=/nonexistent dbname=payroll password=sekret";
  const std::vector<std::vector<std::string>> commands = {
      {"run", "--db", conn, "--period", "2026-02"},
      {"run", "--db=postgresql://u:sekret@localhost/payroll", "--period", "2026-02", "--dry-run"},
      {"init", conn},
      {"demo", conn},
      {"project", "--db", conn, "--loan", "P1001"},
      {"runs", "--db", conn},
  };
  for (const Library& lib : libraries) {
    for (const std::vector<std::string>& args : commands) {
      std::string shown;
      for (const std::string& a : args) shown += " " + a;
      const Result r = Zoral(args, dir / "cmd", {"LD_LIBRARY_PATH=" + lib.folder});
      EXPECT_EQ(r.code, 4) << lib.folder << shown << "\n" << r.err;
      EXPECT_NE(r.err.find(lib.says), std::string::npos) << lib.folder << shown << "\n" << r.err;
      EXPECT_NE(r.err.find("install the Debian package libpq5"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("sekret"), std::string::npos) << shown << "\n" << r.err;
      EXPECT_EQ(r.out, "") << shown;
    }
  }
}

}  // namespace
