// `zoral run` killed with SIGKILL at many points of a synthetic period: just before each write,
// sync, lock, truncation and open of the database's files, before reads spread over the whole
// run (reading and computing), at evenly spaced moments of a run of the built command
// (reading, computing, posting, committing), and at the run's own named kill points. Whenever it dies, the database passes its
// integrity check and holds the earlier posting or the new one, whole, with the loan fields
// (F_Ult_Dscto, F_Ult_Int, Per_I) and the run log that go with it. `zoral undo` and `zoral
// upgrade` killed before each operation likewise leave the database as before or as after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/db/schema.h"
#include "fault_run.h"

namespace {

using faultrun::Outcome;
using faultrun::Scenario;
using faultvfs::Op;
namespace fs = std::filesystem;
using Holds = Scenario::Holds;

struct Tally {
  long points = 0, earlier = 0, posted = 0;
};

// Kills the run just before the k-th operation of each kind, for every k (at most `most` of
// them per kind, evenly spread).
Tally KillAtEveryOperation(const Scenario& s, const std::vector<Op>& ops, long most) {
  Tally t;
  for (Op op : ops) {
    const long n = s.count(op);
    const long step = n > most ? (n + most - 1) / most : 1;
    for (long k = 1; k <= n; k += step) {
      faultvfs::Plan plan;
      plan.op = op;
      plan.k = k;
      plan.action = faultvfs::Action::Kill;
      const std::string label = std::string("killed before ") + faultvfs::Name(op) + " " +
                                std::to_string(k) + " of " + std::to_string(n);
      const fs::path db = s.Copy();
      Outcome o = s.Run(plan, db);
      EXPECT_EQ(faultrun::IntegrityCheck(db), "ok") << label;
      const Holds h = s.Which(db);
      EXPECT_NE(h, Holds::Neither) << label << ": the database holds a half-written posting";
      if (o.signal != SIGKILL) {
        // Threads share out the reads differently each time: a run may do fewer than k.
        EXPECT_EQ(o.code, 0) << label << "\n" << o.err;
        EXPECT_EQ(h, Holds::Posted) << label << ": the run ended well";
      }
      ++t.points;
      t.earlier += h == Holds::Earlier;
      t.posted += h == Holds::Posted;
    }
  }
  return t;
}

const std::vector<Op> kOps = {Op::Open, Op::Read,    Op::Write,  Op::Truncate,
                              Op::Sync, Op::Lock, Op::ShmLock, Op::ShmMap};

void Report(const char* what, const Tally& t) {
  std::printf("%s: %ld kill points; %ld left the earlier posting, %ld the new one\n", what,
              t.points, t.earlier, t.posted);
}

TEST(CrashSafety, KilledBeforeEachOperationOnTheDatabase) {
  // A first posting over rows written by hand, and a run again that writes only what changed.
  for (const auto& [jobs, again] : {std::pair{"1", false}, {"3", false}, {"1", true}, {"3", true}}) {
    const std::string name = std::string(again ? "again-" : "ops-") + jobs;
    Scenario s(name, 300, {"--jobs", jobs}, again);
    const Tally t = KillAtEveryOperation(s, kOps, 60);
    Report((name + ", --jobs " + jobs).c_str(), t);
    EXPECT_GT(t.earlier, 0);
    EXPECT_GT(t.posted, 0);  // some kills come after the commit
  }
}

// Starts the built command with `args` (and `env`, "NAME=value", added to the environment);
// returns its process id.
pid_t Spawn(const std::vector<std::string>& args, const std::string& env = "") {
  std::vector<std::string> extra;
  if (!env.empty()) extra.push_back(env);
  return zoral_test::SpawnZoralTo(args, "/dev/null", "/dev/null", extra);
}

TEST(CrashSafety, CommandKilledAtEvenlySpacedMoments) {
  using Clock = std::chrono::steady_clock;
  for (const char* jobs : {"1", "4"}) {
    Scenario s(std::string("timed-") + jobs, 2500, {"--jobs", jobs});
    // How long a whole run takes.
    const fs::path db = s.Copy();
    const auto start = Clock::now();
    pid_t pid = Spawn(s.Args(db));
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const auto whole = Clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(s.Which(db), Holds::Posted);

    Tally t;
    constexpr int kPoints = 40;
    for (int i = 0; i < kPoints; ++i) {
      const auto delay = whole * (i + 1) / kPoints;  // the last ones come at the very end
      const fs::path run = s.Copy();
      pid = Spawn(s.Args(run));
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(delay);
      kill(pid, SIGKILL);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      const std::string label =
          "killed after " +
          std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
          " us";
      EXPECT_EQ(faultrun::IntegrityCheck(run), "ok") << label;
      const Holds h = s.Which(run);
      EXPECT_NE(h, Holds::Neither) << label << ": the database holds a half-written posting";
      if (WIFEXITED(status)) {
        EXPECT_EQ(h, Holds::Posted) << label << ": the run ended well";
      }
      ++t.points;
      t.earlier += h == Holds::Earlier;
      t.posted += h == Holds::Posted;
    }
    Report((std::string("the command, --jobs ") + jobs).c_str(), t);
    // How many kills come before the commit depends on the machine's load; some do.
    EXPECT_GT(t.earlier, 0);
  }
}

// The run's own kill points (ZORAL_KILL_AT): after the period and the configuration are read,
// in the first loan's computation, after the first loan is posted, and just before the
// commit. Each leaves the earlier posting.
TEST(CrashSafety, CommandKilledAtItsNamedPoints) {
  for (const auto& [jobs, again] : {std::pair{"1", false}, {"4", false}, {"1", true}, {"4", true}}) {
    Scenario s(std::string(again ? "named-again-" : "named-") + jobs, 500, {"--jobs", jobs}, again);
    for (const char* point : {"reading", "computing", "posting", "commit"}) {
      const std::string label = std::string("killed at ") + point + ", --jobs " + jobs +
                                (again ? ", a run again" : "");
      const fs::path db = s.Copy();
      pid_t pid = Spawn(s.Args(db), std::string("ZORAL_KILL_AT=") + point);
      ASSERT_GT(pid, 0);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;
      EXPECT_EQ(faultrun::IntegrityCheck(db), "ok") << label;
      EXPECT_EQ(s.Which(db), Holds::Earlier) << label;
    }
  }
}

// Every table, its schema and the schema version, as the tests compare a database whole (an
// undo's time aside).
std::vector<std::string> Whole(const fs::path& db) {
  std::vector<std::string> all = faultrun::Rows(db, "PRAGMA user_version");
  for (const std::string& t :
       faultrun::Rows(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    all.push_back("table " + t);
    // When a run was undone differs from one undo to the next; whether it was does not.
    const std::string columns = t == "ZORAL_RUN" ? "RUN, PERIODO, STARTED, ENDED, UNDONE IS NULL, UNDONE_BY" : "*";
    for (std::string& r :
         faultrun::Rows(db, "SELECT " + columns + " FROM \"" + t + "\" ORDER BY 1, 2, 3, 4")) {
      all.push_back(std::move(r));
    }
  }
  for (std::string& r : faultrun::Rows(db, "SELECT type, name, sql FROM sqlite_schema ORDER BY name")) {
    all.push_back(std::move(r));
  }
  return all;
}

// `zoral undo` and `zoral upgrade` killed just before each operation on the database's files
// (at most 40 of each kind): the database passes its integrity check and is as it was before
// or as the command leaves it, whole.
TEST(CrashSafety, UndoAndUpgradeKilledBeforeEachOperation) {
  zoral_test::TempDir dir;
  faultrun::KeepModuleLoaded();
  // Undo: the second of two postings of a synthetic period, over an earlier posting.
  const fs::path posted = dir / "posted.db";
  zoral::app::CreateDemoDatabase(posted.string(), 300, false);
  ASSERT_EQ(faultrun::Exec(posted, "UPDATE MSP SET F_Ult_Dscto = NULL WHERE rowid % 7 = 0"), "");
  for (int i = 0; i < 2; ++i) {
    faultrun::Outcome o = faultrun::RunInChild(
        {}, {"run", "--db", posted.string(), "--period", "2026-02", "--quiet", "--module",
             ZORAL_MODULE_PATH},
        dir / "post");
    ASSERT_EQ(o.code, 0) << o.err;
    ASSERT_EQ(faultrun::Exec(posted, "UPDATE MSP SET F_Ult_Int = NULL WHERE rowid % 5 = 0"), "");
  }
  // Upgrade: the same payroll in the schema before the run log.
  const fs::path old = dir / "old.db";
  std::string copy = std::string(zoral::app::kPayrollSchema) + "ATTACH '" + posted.string() + "' AS p;";
  for (const char* t : {"TNM", "CPR", "CMP", "VSV", "VCG", "MSP", "SLD", "LIB"}) {
    copy += std::string("INSERT INTO ") + t + " SELECT * FROM p." + t + ";";
  }
  copy += "INSERT INTO TAB_N SELECT PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor FROM p.TAB_N;"
          "DETACH p; PRAGMA journal_mode = WAL;";
  ASSERT_EQ(faultrun::Exec(old, copy), "");

  struct Command {
    const char* name;
    fs::path base;
    std::vector<std::string> args;  // "DB" stands for the database
  };
  for (const Command& c : {Command{"undo", posted, {"undo", "--db", "DB", "--run", "2"}},
                           Command{"upgrade", old, {"upgrade", "--db", "DB"}}}) {
    const fs::path db = dir / "try.db";
    auto args = [&] {
      std::vector<std::string> a = c.args;
      for (std::string& x : a) x = x == "DB" ? db.string() : x;
      return a;
    };
    faultrun::CopyDatabase(c.base, db);
    const std::vector<std::string> before = Whole(db);
    faultrun::Outcome clean = faultrun::RunInChild({}, args(), dir / "clean");
    ASSERT_EQ(clean.code, 0) << c.name << "\n" << clean.err;
    const std::vector<std::string> after = Whole(db);
    ASSERT_NE(after, before) << c.name;
    Tally t;
    for (Op op : kOps) {
      const long n = clean.counts[static_cast<std::size_t>(op)];
      const long step = n > 40 ? (n + 39) / 40 : 1;
      for (long k = 1; k <= n; k += step) {
        faultvfs::Plan plan;
        plan.op = op;
        plan.k = k;
        plan.action = faultvfs::Action::Kill;
        const std::string label = std::string(c.name) + " killed before " + faultvfs::Name(op) +
                                  " " + std::to_string(k) + " of " + std::to_string(n);
        faultrun::CopyDatabase(c.base, db);
        faultrun::Outcome o = faultrun::RunInChild(plan, args(), dir / "try");
        EXPECT_EQ(faultrun::IntegrityCheck(db), "ok") << label;
        const std::vector<std::string> now = Whole(db);
        EXPECT_TRUE(now == before || now == after) << label << ": the database is half changed";
        if (o.signal != SIGKILL) {
          EXPECT_EQ(now, after) << label << ": it ended well\n" << o.err;
        }
        ++t.points;
        t.earlier += now == before;
        t.posted += now == after;
      }
    }
    Report(c.name, t);
    EXPECT_GT(t.earlier, 0) << c.name;
    EXPECT_GT(t.posted, 0) << c.name;
  }
}

}  // namespace

namespace {

// The hidden files of `dir`, and the files whose names begin with `db` + ".": what a killed
// command may leave beside its target.
std::vector<std::string> Leftovers(const fs::path& dir, const std::string& db) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' || (name.rfind(db + ".", 0) == 0 && name != db)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A command killed while it writes a file leaves its hidden temporary file; the next command
// that writes the same target removes it, once the process that made it is gone. A
// temporary file whose writer still runs (its lock held, its process alive) stays.
TEST(CrashSafety, TheNextCommandRemovesWhatAKilledOneLeftBesideItsTarget) {
  zoral_test::TempDir dir;
  const fs::path db = dir.path() / "pay.db";
  ASSERT_EQ(zoral_test::Zoral({"demo", db.string()}, dir.path() / "demo").code, 0);
  const std::string d = db.string();
  const std::string page = (dir.path() / "page.html").string();
  const std::string trace = (dir.path() / "trace.txt").string();
  const std::string made = (dir.path() / "made.db").string();
  const struct {
    const char* kill_at;
    std::vector<std::string> args;
  } rows[] = {
      {"reading", {"report", "--db", d, "--period", "2026-02", "-o", page}},
      {"computing", {"run", "--db", d, "--period", "2026-02", "--dry-run", "--trace", trace}},
      {"writing", {"demo", made, "--force"}},
      {"writing", {"init", made, "--force"}},
  };
  // Stand-ins for commands still running: a temporary file locked by this process, and a
  // partial database of this process's number.
  const fs::path live_page = dir.path() / ".page.html.L1v3ab";
  std::ofstream(live_page) << "being written";
  const int live = ::open(live_page.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  const std::string live_partial = "made.db.partial-" + std::to_string(::getpid());
  std::ofstream(dir.path() / live_partial) << "being written";
  const std::vector<std::string> before = Leftovers(dir.path(), "made.db");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0]);
    zoral_test::Result killed =
        zoral_test::Zoral(row.args, dir.path() / "killed", {std::string("ZORAL_KILL_AT=") + row.kill_at});
    EXPECT_EQ(killed.code, 128 + SIGKILL) << killed.err;
    EXPECT_GT(Leftovers(dir.path(), "made.db").size(), before.size());
    zoral_test::Result again = zoral_test::Zoral(row.args, dir.path() / "again");
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(Leftovers(dir.path(), "made.db"), before);
  }
  ::close(live);
}
