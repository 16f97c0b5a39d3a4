// The two engines side by side, and what only a database server brings: the same payroll
// liquidated on SQLite and PostgreSQL gives the same bytes; a period split in shards posts
// what one whole run posts; a run killed or interrupted anywhere leaves the earlier posting or
// the new one (an interrupted one says so, its progress line cleared);
// two runs of a period at once never both post; the ledger selection returns the same rows in
// the same order on both; the session rules and the password on PostgreSQL.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/db/open.h"
#include "app/db/payroll_db.h"
#include "app/db/postgres/payroll_pg.h"
#include "commit_proxy.h"
#include "engines.h"

namespace {

using namespace zoral_test;
namespace app = zoral::app;
namespace casefile = zoral::casefile;

const std::vector<std::string> kPeriods = {"2026-02", "2026-02-Q2"};

// Everything a run leaves behind: what it printed, the trace, the posted rows, the loans.
struct Outcome {
  Result result;
  std::string trace;
  std::vector<std::string> posted, loans;
};

Outcome RunOn(const TestDb& db, const TempDir& dir, std::vector<std::string> extra,
              const std::string& period = "2026-02") {
  const fs::path trace = dir / "trace.txt";
  std::vector<std::string> args = {"run", "--db", db.string(), "--period", period, "--trace",
                                   trace.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  Result r = Zoral(args, dir / "run");
  return Outcome{r, ReadFile(trace), db.Posted(), db.Loans()};
}

TEST(Engines, TheDemoPayrollsGiveTheSameBytesOnBoth) {
  ZORAL_SKIP_WITHOUT_PG(Engine::Postgres);
  TempDir dir;
  for (const std::string loans : {"0", "400"}) {
    TestDb sqlite(Engine::Sqlite, dir, "demo-" + loans + ".db"), pg(Engine::Postgres, dir);
    for (const TestDb* db : {&sqlite, &pg}) {
      std::vector<std::string> args = {"demo", db->string(), "--force"};
      if (loans != "0") args.insert(args.end(), {"--loans", loans});
      Result made = Zoral(args, dir / "demo");
      ASSERT_EQ(made.code, 0) << made.err;
    }
    for (const std::string& period : kPeriods) {
      if (loans != "0" && period != "2026-02") continue;
      for (const std::vector<std::string>& extra :
           {std::vector<std::string>{"--dry-run", "--format", "json"}, {"--jobs", "4"}, {}}) {
        Outcome a = RunOn(sqlite, dir, extra, period), b = RunOn(pg, dir, extra, period);
        ASSERT_EQ(a.result.code, 0) << a.result.err;
        ASSERT_EQ(b.result.code, 0) << b.result.err;
        EXPECT_EQ(a.result.out, b.result.out) << period;
        EXPECT_EQ(a.result.err, b.result.err) << period;
        EXPECT_EQ(a.trace, b.trace) << period;
        EXPECT_EQ(a.posted, b.posted) << period;
        EXPECT_EQ(a.loans, b.loans) << period;
        if (loans == "0" && period == "2026-02") {
          EXPECT_FALSE(a.trace.empty());
        }
      }
    }
    EXPECT_FALSE(sqlite.Posted().empty());
  }
}

class EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ZORAL_SKIP_WITHOUT_PG(GetParam());
    db_ = std::make_unique<TestDb>(GetParam(), dir_);
    Result made = Zoral({"demo", db_->string(), "--loans", "300", "--force"}, dir_ / "demo");
    ASSERT_EQ(made.code, 0) << made.err;
  }
  Result Run(std::vector<std::string> extra, const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {"run", "--db", db_->string(), "--period", "2026-02",
                                     "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Zoral(args, dir_ / "run", env);
  }
  TempDir dir_;
  std::unique_ptr<TestDb> db_;
};

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, ::testing::ValuesIn(kEngines),
                         [](const auto& param) { return EngineName(param.param); });

TEST_P(EngineTest, ThreeShardsPostWhatOneWholeRunPosts) {
  ASSERT_EQ(Run({}).code, 0);
  const auto whole = db_->Posted();
  const auto whole_loans = db_->Loans();
  ASSERT_GT(whole.size(), 300u);
  // Mark the earlier posting: each shard must replace its own loans' rows and no others.
  db_->Exec("UPDATE TAB_N SET Valor = -1");
  std::set<std::string> seen;
  for (int k = 1; k <= 3; ++k) {
    Result r = Run({"--shard", std::to_string(k) + "/3", "--jobs", k == 2 ? "3" : "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const std::string& row : db_->Posted()) {
      const std::size_t a = row.find('|') + 1, b = row.find('|', a) + 1;
      const std::string loan = row.substr(b, row.find('|', b) - b);
      const bool posted = row.substr(row.rfind('|') + 1) != "-1";
      if (!posted) continue;
      // Loans of later shards are still marked; those of this and earlier shards are new.
      EXPECT_LE(app::ShardOf(loan, 3) + 1, k) << row;
      seen.insert(loan);
    }
  }
  EXPECT_EQ(db_->Posted(), whole);
  EXPECT_EQ(db_->Loans(), whole_loans);
  // The documented hash: FNV-1a 64 of the loan number, blanks at the end removed.
  EXPECT_EQ(app::ShardOf("S0000001", 1000000007), app::ShardOf("S0000001  ", 1000000007));
  EXPECT_EQ(app::ShardOf("a", 1 << 30), static_cast<int>(0xaf63dc4c8601ec8cull % (1u << 30)));

  Result bad = Run({"--shard", "4/3"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("--shard takes K/N"), std::string::npos) << bad.err;
}

// A run killed at each point leaves the earlier posting whole, and the next run posts anew: a
// run again that changes some rows, removes one and adds others, and saves a loan field.
TEST_P(EngineTest, AKilledRunLeavesTheEarlierPostingWhole) {
  ASSERT_EQ(Run({}).code, 0);
  const auto fresh = db_->Posted();
  const auto fresh_loans = db_->Loans();
  db_->Exec("UPDATE TAB_N SET Valor = Valor + 0.5 WHERE SEQ = 1");
  db_->Exec("INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor) SELECT"
            " PERIODO, EMPLEADO, N_PRESTAMO, 9, 'OLD', 1 FROM TAB_N WHERE SEQ = 2");
  db_->Exec("DELETE FROM TAB_N WHERE SEQ = 2 AND N_PRESTAMO = 'S0000003'");
  db_->Exec("UPDATE MSP SET F_Ult_Dscto = NULL WHERE N_PRESTAMO = 'S0000002'");
  const auto earlier = db_->Posted();
  const auto earlier_loans = db_->Loans();
  ASSERT_NE(earlier, fresh);
  const char* kLogCounts =
      "SELECT (SELECT count(*) FROM ZORAL_RUN), (SELECT count(*) FROM ZORAL_RUN_TOTAL),"
      " (SELECT count(*) FROM ZORAL_RUN_REPLACED), (SELECT count(*) FROM ZORAL_RUN_FIELDS)";
  const auto log = db_->Rows(kLogCounts);
  // Killed, or interrupted as a user interrupts it (Ctrl-C, SIGTERM): an interrupted run
  // stops, rolls back and says so, and ends as the signal ends it.
  struct Ending {
    const char* suffix;
    int signal;
    const char* said;
  };
  const Ending endings[] = {
      {"", SIGKILL, ""},
      {":INT", SIGINT,
       "zoral: interrupted by SIGINT; the run stopped and was rolled back; nothing posted\n"},
      {":TERM", SIGTERM,
       "zoral: interrupted by SIGTERM; the run stopped and was rolled back; nothing posted\n"},
  };
  for (const Ending& ending : endings) {
    for (const char* point : {"reading", "computing", "posting", "commit"}) {
      for (const char* jobs : {"1", "4"}) {
        const std::string at = std::string(point) + ending.suffix;
        Result r = Run({"--jobs", jobs}, {"ZORAL_KILL_AT=" + at});
        EXPECT_EQ(r.code, 128 + ending.signal) << at << "\n" << r.err;
        // On a loaded machine the server may not have ended the killed run's session yet: the
        // run then says that it waits for that run's lock, which the server soon lets go.
        std::string said = r.err;
        if (said.rfind("zoral: another run is posting period ", 0) == 0) said.erase(0, said.find('\n') + 1);
        EXPECT_EQ(said, ending.said) << at;
        EXPECT_EQ(r.out, "") << at;
        EXPECT_EQ(db_->Posted(), earlier) << at;
        EXPECT_EQ(db_->Loans(), earlier_loans) << at;
        // Nor is the killed run in the log, nor anything it kept aside.
        EXPECT_EQ(db_->Rows(kLogCounts), log) << at;
      }
    }
  }
  if (GetParam() == Engine::Sqlite) {
    EXPECT_EQ(db_->Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
  Result r = Run({});
  ASSERT_EQ(r.code, 0) << r.err;
  db_->Exec("UPDATE MSP SET F_Ult_Dscto = NULL WHERE N_PRESTAMO = 'S0000002'");
  EXPECT_EQ(db_->Posted(), fresh);
}

// Ctrl-C on a terminal while the progress line shows: the line is cleared before the command
// says it was interrupted, and nothing is posted.
TEST(Interruption, OnATerminalClearsTheProgressLine) {
  TempDir dir;
  TestDb db(Engine::Sqlite, dir);
  // Enough loans for the progress line, which shows after the first second.
  Result made = Zoral({"demo", db.string(), "--loans", "300000"}, dir / "demo");
  ASSERT_EQ(made.code, 0) << made.err;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(ZORAL_COMMAND_PATH, ZORAL_COMMAND_PATH, "run", "--db", db.string().c_str(), "--period",
          "2026-02", "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  bool sent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd fd{terminal, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = read(terminal, buf, sizeof buf);
      if (n <= 0) break;  // the command has ended
      shown.append(buf, static_cast<std::size_t>(n));
    }
    if (!sent && (shown.find(" loans/s, ") != std::string::npos ||
                  std::chrono::steady_clock::now() > deadline)) {
      kill(pid, SIGINT);
      sent = true;
    }
  }
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << shown;
  ASSERT_NE(shown.find(" loans/s, "), std::string::npos) << "no progress line: " << shown;
  const std::string said =
      "zoral: interrupted by SIGINT; the run stopped and was rolled back; nothing posted\r\n";
  ASSERT_GE(shown.size(), said.size());
  EXPECT_EQ(shown.substr(shown.size() - said.size()), said) << shown;
  // The progress line's text is erased before the message (the terminal echoes ^C into it).
  const std::size_t last_line = shown.rfind("\r\033[K");
  EXPECT_EQ(shown.find("zoral: interrupted"), last_line + 4) << shown;
  EXPECT_TRUE(db.Posted().empty());
}

TEST_P(EngineTest, TwoRunsOfAPeriodAtOnceNeverBothPost) {
  ASSERT_EQ(Run({}).code, 0);
  const auto once = db_->Posted();
  db_->Exec("UPDATE TAB_N SET Valor = -1");
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    pids.push_back(SpawnZoral({"run", "--db", db_->string(), "--period", "2026-02", "--quiet",
                               "--jobs", "2"},
                              dir_ / ("at-once-" + std::to_string(i))));
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    Result r = WaitZoral(pids[i], dir_ / ("at-once-" + std::to_string(i)));
    EXPECT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(db_->Posted(), once);
}

// A command that waits for a lock another run or program holds says so, with how long it
// waits and that Ctrl-C stops it, in the same words on both engines; and Ctrl-C does stop it,
// says what it left (rolled back, nothing posted) and posts nothing.
TEST_P(EngineTest, AWaitForALockSaysThatCtrlCStopsItAndItDoes) {
  ASSERT_EQ(Run({}).code, 0);
  db_->Exec("UPDATE TAB_N SET Valor = -1");
  const auto marked = db_->Posted();
  const bool sqlite = GetParam() == Engine::Sqlite;
  const std::string tail = "(at most 60 s; --wait SECONDS sets how long; Ctrl-C stops and rolls back)\n";
  const std::vector<std::string> run = {"run", "--period", "2026-02", "--quiet"};
  const std::string nothing_posted = "the run stopped and was rolled back; nothing posted";
  const struct {
    const char* name;
    Engine engine;
    std::string hold;  // what the other program holds, in its open transaction
    std::vector<std::string> args;
    std::string said;    // the line, up to `tail`
    std::string undone;  // what the interruption says it left
  } rows[] = {
      {"a run, another program writing", Engine::Sqlite, "BEGIN IMMEDIATE; DELETE FROM TAB_N", run,
       "zoral: another run or program holds a lock on " + db_->string() +
           "; waiting for the write lock to post ",
       nothing_posted},
      {"the runs, another program holding the file", Engine::Sqlite,
       "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", {"runs"},
       "zoral: another run or program holds a lock on " + db_->string() + "; waiting to read it ",
       "no runs listed"},
      {"a run, another run posting the period", Engine::Postgres,
       "BEGIN; SELECT pg_advisory_lock(" + std::to_string(app::PostingLockKey("2026-02")) + ")", run,
       "zoral: another run is posting period 2026-02 on ", nothing_posted},
      {"a run, another session holding the run log", Engine::Postgres,
       "BEGIN; LOCK TABLE zoral_run IN EXCLUSIVE MODE", run,
       "zoral: another session holds a lock on ", nothing_posted},
      {"the runs, another session holding the run log", Engine::Postgres,
       "BEGIN; LOCK TABLE zoral_run IN ACCESS EXCLUSIVE MODE", {"runs"},
       "zoral: another session holds a lock on ", "no runs listed"},
  };
  for (const auto& row : rows) {
    if (row.engine != GetParam()) continue;
    SCOPED_TRACE(row.name);
    sqlite3* file = nullptr;
    PgHandle session;
    if (sqlite) {
      ASSERT_EQ(sqlite3_open(db_->string().c_str(), &file), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(file, row.hold.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    } else {
      session = PgConnect(db_->string());
      PgExec(session.get(), row.hold);
    }
    std::vector<std::string> args = row.args;
    args.insert(args.begin() + 1, {"--db", db_->string()});
    const fs::path scratch = dir_ / "waits";
    const pid_t pid = SpawnZoral(args, scratch);
    std::string err;
    for (int i = 0; i < 200 && err.find(tail) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      err = ReadFile(scratch.string() + ".err");
    }
    kill(pid, SIGINT);
    const Result r = WaitZoral(pid, scratch);
    if (file != nullptr) {
      sqlite3_exec(file, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(file);
    }
    session.reset();
    EXPECT_EQ(r.err.find(row.said), 0u) << r.err;
    EXPECT_EQ(r.err.find(tail), r.err.find('\n') + 1 - tail.size()) << r.err;
    EXPECT_EQ(r.code, 128 + SIGINT) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nzoral: interrupted by SIGINT; " + row.undone + "\n")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(db_->Posted(), marked);
  }
}

// ---- PostgreSQL only ----

class Postgres : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORAL_SKIP_WITHOUT_PG(Engine::Postgres);
    db_ = std::make_unique<TestDb>(Engine::Postgres, dir_);
    Result made = Zoral({"demo", db_->string(), "--force"}, dir_ / "demo");
    ASSERT_EQ(made.code, 0) << made.err;
  }
  Result Run(const std::string& db, std::vector<std::string> extra = {},
             const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {"run", "--db", db, "--period", "2026-02", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Zoral(args, dir_ / "run", env);
  }
  TempDir dir_;
  std::unique_ptr<TestDb> db_;
};

// Each of `parts` is in `text`, in this order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& s : parts) {
    const std::size_t found = text.find(s, at);
    EXPECT_NE(found, std::string::npos) << s << " in:\n" << text;
    if (found != std::string::npos) at = found;
  }
}

// The connection of a posting lost at its COMMIT: a new connection tells from the run log
// whether the server committed, and the run says which; where nothing can be asked (no new
// connection is taken, or one is taken and never answered, as by a server that hangs), it says
// within a bounded time that the outcome is unknown and how to find it out.
TEST_F(Postgres, ACommitWhoseConnectionIsLostSaysWhetherItPosted) {
  using Drop = CommitProxy::Drop;
  using After = CommitProxy::After;
  ASSERT_EQ(Run(db_->string()).code, 0);
  const auto once = db_->Posted();
  const std::string cluster = TestCluster();
  const std::string host = cluster.substr(5, cluster.find(' ') - 5);
  const std::vector<std::string> unknown = {
      " was lost as the posting of run ", "; whether the server committed it cannot be found out now (",
      "): the period may or may not be posted; once the server answers, ", " runs --db ",
      " --period 2026-02 lists run ", " if the period was posted\n"};
  const struct {
    Drop drop;
    After after;  // what a new connection meets once it is lost
    std::string options;  // added to the connection string
    int code;
    bool posted;
    std::vector<std::string> says;
  } rows[] = {
      {Drop::BeforeTheServerHasIt, After::Served, "", 4, false,
       {" was lost as the posting of run ", "; a new connection finds no run ",
        " in the run log: the server did not commit it; nothing posted\n"}},
      {Drop::AfterTheServerCommitted, After::Served, "", 0, true,
       {" was lost as the posting of run ", "; a new connection finds run ",
        " in the run log: the period is posted\n"}},
      {Drop::AfterTheServerCommitted, After::Refused, "", 4, true, unknown},
      {Drop::BeforeTheServerHasIt, After::Refused, "", 4, false, {"cannot be found out now ("}},
      // The limit of the posting's own connection, else 10 s.
      {Drop::AfterTheServerCommitted, After::NeverAnswered, "", 4, true,
       {"cannot be found out now (no new connection could be made within 10 s: ",
        "timeout expired): ", " lists run "}},
      {Drop::BeforeTheServerHasIt, After::NeverAnswered, " connect_timeout=3", 4, false,
       {"cannot be found out now (no new connection could be made within 3 s: "}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.drop) * 10 + static_cast<int>(row.after));
    db_->Exec("UPDATE TAB_N SET Valor = -1");
    const auto marked = db_->Posted();
    TempDir socket_dir;
    Result r;
    {
      CommitProxy proxy(socket_dir.path(), host, "5432", row.drop, row.after);
      const fs::path scratch = dir_ / "lost";
      const pid_t pid = SpawnZoral({"run", "--db", "host=" + socket_dir.path().string() +
                                    " port=5432 user=zoral dbname=" + db_->database() + row.options,
                                    "--period", "2026-02", "--quiet"}, scratch);
      // Bounded: a run still there after a minute hangs, and is stopped.
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 600 && !(ended = waitpid(pid, &status, WNOHANG) == pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!ended) {
        ADD_FAILURE() << "the run still waits a minute after its commit was lost";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.err = ReadFile(scratch.string() + ".err");
      EXPECT_TRUE(proxy.dropped());
    }
    EXPECT_EQ(r.code, row.code) << r.err;
    ExpectInOrder(r.err, row.says);
    if (row.after != After::Served) {
      EXPECT_EQ(r.err.find("nothing posted"), std::string::npos) << r.err;
    }
    EXPECT_EQ(db_->Posted(), row.posted ? once : marked);
  }
}

TEST_F(Postgres, ASecondRunWaitsForTheFirstToPost) {
  ASSERT_EQ(Run(db_->string()).code, 0);
  const auto once = db_->Posted();
  db_->Exec("UPDATE TAB_N SET Valor = -1");
  const auto marked = db_->Posted();
  // This session stands for a run that is posting the period.
  PgHandle holder = PgConnect(db_->string());
  PgExec(holder.get(), "SELECT pg_advisory_lock(" + std::to_string(app::PostingLockKey("2026-02")) + ")");
  const fs::path scratch = dir_ / "second";
  pid_t pid = SpawnZoral({"run", "--db", db_->string(), "--period", "2026-02", "--quiet"}, scratch);
  std::string err;
  for (int i = 0; i < 200 && err.find("waiting") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    err = ReadFile(scratch.string() + ".err");
  }
  EXPECT_EQ(err.find("zoral: another run is posting period 2026-02 on "), 0u) << err;
  EXPECT_NE(err.find("; waiting for it to end (at most 60 s; --wait SECONDS sets how long; "
                     "Ctrl-C stops and rolls back)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(db_->Posted(), marked);
  // A run that may wait less gives up, and says what it waited for.
  for (const char* wait : {"0", "1"}) {
    Result gave_up = Run(db_->string(), {"--wait", wait});
    EXPECT_EQ(gave_up.code, 4) << gave_up.err;
    EXPECT_NE(gave_up.err.find(std::string(wait) == "0"
                                   ? "zoral: another run is posting period 2026-02 on "
                                   : "zoral: another run is still posting period 2026-02 on "),
              std::string::npos)
        << gave_up.err;
    EXPECT_NE(gave_up.err.find(std::string(wait) == "0"
                                   ? " (--wait SECONDS waits for it); nothing posted\n"
                                   : " after 1 s of waiting (--wait SECONDS waits longer); nothing posted\n"),
              std::string::npos)
        << gave_up.err;
  }
  EXPECT_EQ(db_->Posted(), marked);
  holder.reset();  // the first run ends
  Result r = WaitZoral(pid, scratch);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(db_->Posted(), once);
}

// A run, an undo or a close that waits for a lock another session holds on the payroll (rows
// of TAB_N or MSP, the run log) says so once on standard error, after a second: what it waits
// for, who holds it, how long it waits and how to stop; once the lock goes it carries on. A run
// waits no longer than --wait either: past it, it gives up and posts nothing.
TEST_F(Postgres, AWaitForAnotherSessionsLockIsSaidOnce) {
  ASSERT_EQ(Run(db_->string()).code, 0);
  const std::string said = "zoral: another session holds a lock on ";
  const struct {
    const char* name;
    std::string before;  // run on the payroll first
    std::string lock;    // what the other session holds, in its open transaction
    std::vector<std::string> args;
    bool released;  // the other session ends a moment after the wait is said (else: after)
    int code;
    std::vector<std::string> says;  // in this order
  } rows[] = {
      {"run", "UPDATE tab_n SET valor = -1 WHERE n_prestamo = 'P1001'",
       "SELECT 1 FROM tab_n WHERE n_prestamo = 'P1001' FOR UPDATE",
       {"run", "--period", "2026-02", "--quiet"}, true, 0,
       {said, " (on rows that session changed or locked; held by process ", " of user ",
        "); waiting for it (at most 60 s; --wait SECONDS sets how long; Ctrl-C stops and rolls back)\n"}},
      {"undo", "", "LOCK TABLE zoral_run IN EXCLUSIVE MODE", {"undo", "--run", "2", "--wait", "30"},
       true, 0, {said, " (on table zoral_run; held by process ", "(at most 30 s; "}},
      {"run past --wait", "UPDATE tab_n SET valor = -1 WHERE n_prestamo = 'P1001'",
       "SELECT 1 FROM tab_n WHERE n_prestamo = 'P1001' FOR UPDATE",
       {"run", "--period", "2026-02", "--quiet", "--wait", "2"}, false, 4,
       {said, "(at most 2 s; ", "zoral: another run or program holds a lock on ",
        "; gave up after 2 s of waiting (--wait SECONDS waits longer); nothing posted\n"}},
      {"close", "", "SELECT 1 FROM msp FOR UPDATE", {"close", "--period", "2026-02"}, true, 0,
       {said, " (on rows that session changed or locked; held by process "}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.before.empty()) db_->Exec(row.before);
    const auto posted = db_->Posted();
    PgHandle holder = PgConnect(db_->string());
    PgExec(holder.get(), "BEGIN");
    PgExec(holder.get(), row.lock);
    std::vector<std::string> args = row.args;
    args.insert(args.begin() + 1, {"--db", db_->string()});
    const fs::path scratch = dir_ / "waits";
    const pid_t pid = SpawnZoral(args, scratch);
    std::string err;
    for (int i = 0; i < 100 && err.find(said) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      err = ReadFile(scratch.string() + ".err");
    }
    if (row.released) PgExec(holder.get(), "ROLLBACK");
    const Result r = WaitZoral(pid, scratch);
    holder.reset();
    EXPECT_EQ(r.code, row.code) << r.err;
    ExpectInOrder(r.err, row.says);
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << "said more than once:\n" << r.err;
    EXPECT_EQ(r.out.find("zoral:"), std::string::npos) << r.out;
    if (row.code != 0) {
      EXPECT_EQ(db_->Posted(), posted);
    }
  }
}

// Tables a user made with the names of the run's own temporary tables, in a schema the
// search_path lists before pg_temp: the run never takes them for its own, whichever search_path
// the database gives its sessions.
TEST_F(Postgres, UserTablesNamedLikeTheRunsOwnAreLeftAlone) {
  ASSERT_EQ(Run(db_->string()).code, 0);
  const auto posted = db_->Posted();
  const auto loans = db_->Loans();
  db_->Exec("CREATE TABLE public.zoral_loans (n_prestamo bpchar);"
            "INSERT INTO public.zoral_loans VALUES ('P1001'), ('P2001');"
            "CREATE TABLE public.zoral_fields (n_prestamo bpchar, f_ult_dscto text,"
            " f_ult_int text, per_i bigint);"
            "INSERT INTO public.zoral_fields VALUES ('P3001', '1999-01-01', '1999-01-01', 99)");
  const std::string user_rows =
      "SELECT 'L', n_prestamo::text, NULL, NULL, NULL FROM public.zoral_loans UNION ALL "
      "SELECT 'F', n_prestamo::text, f_ult_dscto, f_ult_int, per_i::text FROM public.zoral_fields"
      " ORDER BY 1, 2";
  const auto user = db_->Rows(user_rows);
  ASSERT_EQ(user.size(), 3u);
  for (const char* path : {"public, pg_temp", "pg_temp, public", "\"$user\", public, pg_temp"}) {
    SCOPED_TRACE(path);
    {
      PgHandle admin = PgConnect(TestCluster());
      PgExec(admin.get(), "ALTER DATABASE " + db_->database() + " SET search_path = " + path);
    }
    for (const char* jobs : {"1", "3"}) {
      Result r = Run(db_->string(), {"--loan", "P1004", "--jobs", jobs});
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(db_->Posted(), posted);
      EXPECT_EQ(db_->Loans(), loans);
      EXPECT_EQ(db_->Rows(user_rows), user);
    }
  }
}

TEST_F(Postgres, SessionsWithoutStandardConformingStringsAreRefused) {
  ASSERT_EQ(Run(db_->string()).code, 0);
  db_->Exec("UPDATE TAB_N SET Valor = -1");
  const auto marked = db_->Posted();
  const auto loans = db_->Loans();
  // Off for the database, or for the session through the environment.
  {
    PgHandle admin = PgConnect(TestCluster());
    PgExec(admin.get(), "ALTER DATABASE " + db_->database() + " SET standard_conforming_strings = off");
  }
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, {"PGOPTIONS=-c standard_conforming_strings=off"}}) {
    if (!env.empty()) {
      PgHandle admin = PgConnect(TestCluster());
      PgExec(admin.get(), "ALTER DATABASE " + db_->database() + " RESET standard_conforming_strings");
    }
    for (const char* jobs : {"1", "3"}) {
      Result r = Run(db_->string(), {"--jobs", jobs}, env);
      EXPECT_EQ(r.code, 4) << r.err;
      EXPECT_NE(r.err.find("has standard_conforming_strings off"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing posted"), std::string::npos) << r.err;
      EXPECT_EQ(db_->Posted(), marked);
      EXPECT_EQ(db_->Loans(), loans);
    }
  }
}

// `zoral init` and `zoral demo` of a database the server does not hold create it, as createdb
// does, when the user may; otherwise they say what to run, and that command works.
TEST_F(Postgres, InitAndDemoCreateADatabaseTheServerDoesNotHold) {
  const std::string tag = std::to_string(getpid());
  const std::string host = TestCluster().substr(5, TestCluster().find(' ') - 5);
  const std::string role = "zoral_nocreate_" + tag;
  {
    PgHandle admin = PgConnect(TestCluster());
    PgExec(admin.get(), "DROP ROLE IF EXISTS " + role);
    PgExec(admin.get(), "CREATE ROLE " + role + " LOGIN");
  }
  struct Case {
    std::string command, database, user, says;
    bool created;
  } const cases[] = {
      {"init", "zoral new \"odd\" 'name' " + tag, "zoral", "zoral: created the database ", true},
      {"demo", "zoral_new_demo_" + tag, "zoral", "zoral: created the database ", true},
      {"init", "zoral_not_allowed_" + tag, role,
       "ask a user who may create databases to run createdb -h " + host + " -p 5432 -O " + role +
           " zoral_not_allowed_" + tag + " (or, in psql: CREATE DATABASE \"zoral_not_allowed_" +
           tag + "\" OWNER \"" + role + "\"), then run this command again",
       false},
  };
  auto exists = [](const std::string& name) {
    PgHandle admin = PgConnect(TestCluster());
    const char* params[] = {name.c_str()};
    PGresult* r = PQexecParams(admin.get(), "SELECT 1 FROM pg_database WHERE datname = $1", 1,
                               nullptr, params, nullptr, nullptr, 0);
    const bool found = PQntuples(r) == 1;
    PQclear(r);
    return found;
  };
  std::vector<std::string> made;
  for (const Case& c : cases) {
    std::string literal;  // the name as a libpq keyword value
    for (char ch : c.database) literal += ch == '\'' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    const std::string db = "host=" + host + " port=5432 user=" + c.user + " dbname='" + literal + "'";
    Result r = Zoral({c.command, db}, dir_ / "create");
    EXPECT_EQ(r.code, c.created ? 0 : 4) << c.database << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.database << ": " << r.err;
    EXPECT_EQ(exists(c.database), c.created) << c.database;
    if (c.created) {
      made.push_back(c.database);
      PgHandle in = PgConnect(db);
      PGresult* settings = PQexec(in.get(), "SELECT COUNT(*) FROM VSV");
      EXPECT_EQ(PQgetvalue(settings, 0, 0), std::string("2")) << c.database;
      PQclear(settings);
      continue;
    }
    // The command it names, run by a user who may create databases, makes it; then init works.
    const std::size_t at = r.err.find("createdb -h ");
    const std::string createdb = r.err.substr(at, r.err.find(" (or, in psql") - at);
    EXPECT_EQ(std::system(("PGUSER=zoral " + createdb + " >/dev/null 2>&1").c_str()), 0) << createdb;
    EXPECT_TRUE(exists(c.database));
    made.push_back(c.database);
    Result again = Zoral({c.command, db}, dir_ / "again");
    EXPECT_EQ(again.code, 0) << again.err;
  }
  PgHandle admin = PgConnect(TestCluster());
  for (const std::string& name : made) {
    char* quoted = PQescapeIdentifier(admin.get(), name.c_str(), name.size());
    PgExec(admin.get(), std::string("DROP DATABASE IF EXISTS ") + quoted);
    PQfreemem(quoted);
  }
  PgExec(admin.get(), "DROP ROLE IF EXISTS " + role);
}

TEST_F(Postgres, PasswordsAreNeverShown) {
  const std::string secret = "Pw'd s3cr3t";
  const std::string plain = "Pl41nS3cr3t";
  // Each way of giving a password, with a run that fails (unknown period: the database is
  // named in the message) and a connection that fails.
  const std::string host = TestCluster().substr(5, TestCluster().find(' ') - 5);
  std::string host_enc;
  for (char c : host) host_enc += c == '/' ? std::string("%2F") : std::string(1, c);
  struct Way {
    std::string db;
    std::vector<std::string> env;
  };
  const std::vector<Way> ways = {
      {db_->string() + " password='Pw\\'d s3cr3t'", {}},
      {"postgresql://zoral:" + plain + "@/" + db_->database() + "?host=" + host_enc, {}},
      {"postgres://zoral@/" + db_->database() + "?host=" + host_enc + "&password=" + plain, {}},
      {db_->string(), {"PGPASSWORD=" + plain}},
      {"postgresql:///" + db_->database() + "?host=" + host_enc + "&user=zoral&pass%77ord=" +
           "Pl41n%53%33cr3t",
       {}},
  };
  for (const Way& way : ways) {
    Result bad = Zoral({"run", "--db", way.db, "--period", "2026-13"}, dir_ / "run", way.env);
    EXPECT_EQ(bad.code, 2) << bad.err;
    EXPECT_NE(bad.err.find(": no such period in "), std::string::npos) << bad.err;
    const std::string none = way.db.find("://") != std::string::npos
                                 ? std::string(way.db).replace(way.db.find(db_->database()),
                                                               db_->database().size(), "zoral_none")
                                 : way.db + " dbname=zoral_none";
    Result down = Zoral({"run", "--db", none, "--period", "2026-02"}, dir_ / "run", way.env);
    EXPECT_EQ(down.code, 4) << down.err;
    Result demo = Zoral({"demo", way.db, "--force"}, dir_ / "demo", way.env);
    EXPECT_EQ(demo.code, 0) << demo.err;
    for (const Result* r : {&bad, &down, &demo}) {
      for (const std::string& s : {secret, plain, std::string("s3cr3t"), std::string("Pl41n%53")}) {
        EXPECT_EQ(r->out.find(s), std::string::npos) << r->out;
        EXPECT_EQ(r->err.find(s), std::string::npos) << r->err;
      }
    }
    if (way.env.empty()) {
      EXPECT_NE(bad.err.find("***"), std::string::npos) << bad.err;
    }
    // A run waiting for the period's lock: its arguments, as other users see them, hold no
    // password; the user is warned once when one was given there.
    PgHandle holder = PgConnect(db_->string());
    PgExec(holder.get(),
           "SELECT pg_advisory_lock(" + std::to_string(app::PostingLockKey("2026-02")) + ")");
    const fs::path scratch = dir_ / "waiting";
    pid_t pid = SpawnZoral({"run", "--db=" + way.db, "--period", "2026-02", "--quiet"}, scratch,
                           way.env);
    std::string err;
    for (int i = 0; i < 200 && err.find("waiting") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      err = ReadFile(scratch.string() + ".err");
    }
    const std::string args = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    holder.reset();
    Result waited = WaitZoral(pid, scratch);
    EXPECT_EQ(waited.code, 0) << waited.err;
    EXPECT_NE(args.find("--period"), std::string::npos);
    for (const std::string& s : {secret, plain, std::string("s3cr3t"), std::string("Pl41n%53")}) {
      EXPECT_EQ(args.find(s), std::string::npos) << args;
    }
    const std::string warning = "zoral: warning: a password on the command line can be seen";
    const std::size_t at = waited.err.find(warning);
    if (way.env.empty()) {
      EXPECT_EQ(at, 0u) << waited.err;
      EXPECT_EQ(waited.err.find(warning, at + 1), std::string::npos) << waited.err;
      EXPECT_NE(waited.err.find("PGPASSWORD"), std::string::npos) << waited.err;
    } else {
      EXPECT_EQ(at, std::string::npos) << waited.err;
    }
  }
}

// A connection string given as the database's name (libpq takes it as the name, and the
// server's messages quote it): no command that takes --db shows its password.
TEST_F(Postgres, APasswordInsideTheDatabaseNameIsNeverShown) {
  const fs::path page = dir_ / "page.html";
  for (const std::string name : {"'postgresql://payuser:S3cr%21t%23Pw@/hpg?host=/nowhere'",
                                 "postgresql:///hpg?password=S3cr%21t%23Pw",
                                 "'host=/nowhere password=S3cr!t#Pw'"}) {
    const std::string db = TestCluster() + " dbname=" + name;
    const std::vector<std::vector<std::string>> commands = {
        {"init", db},
        {"demo", db, "--force"},
        {"run", "--db", db, "--period", "2026-02"},
        {"case", "--db", db, "--period", "2026-02", "--loan", "P1001"},
        {"explain", "--db", db, "--period", "2026-02", "--loan", "P1001"},
        {"report", "--db", db, "--period", "2026-02", "-o", page.string()},
        {"runs", "--db", db},
        {"undo", "--db", db, "--run", "1"},
        {"upgrade", "--db", db},
    };
    for (const auto& args : commands) {
      Result r = Zoral(args, dir_ / "cmd");
      EXPECT_NE(r.code, 0) << args[0];
      EXPECT_NE(r.err.find("***"), std::string::npos) << args[0] << ": " << r.err;
      for (const char* secret : {"S3cr", "t%23Pw", "t#Pw"}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << args[0] << ": " << r.out;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << args[0] << ": " << r.err;
      }
    }
  }
}

TEST(MaskConnection, ReplacesThePasswordInEveryForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"host=/tmp/x dbname=pay password=abc", "host=/tmp/x dbname=pay password=***"},
      {"password = 'a b\\'c' user=u", "password = *** user=u"},
      // A keyword libpq does not know (mistyped) makes libpq refuse the string; its value
      // may be the password meant, so it is not shown either.
      {"host=h passwordx=1", "host=h passwordx=***"},
      {"host=/tmp dbname=pay Password='s3 cr'", "host=/tmp dbname=pay Password=***"},
      {"postgresql://u@h/pay?sslmode=disable&passwd=pw&ssl=true",
       "postgresql://u@h/pay?sslmode=disable&passwd=***&ssl=true"},
      {"postgresql://u:secret@db.example:5432/pay?sslmode=require",
       "postgresql://u:***@db.example:5432/pay?sslmode=require"},
      {"postgres://u:p%40ss@h/pay", "postgres://u:***@h/pay"},
      {"postgresql://u@h/pay?sslmode=disable&password=pw&x=1",
       "postgresql://u@h/pay?sslmode=disable&password=***&x=***"},
      {"postgresql:///pay", "postgresql:///pay"},
      // libpq undoes the percent-encoding of a parameter's name: pass%77ord is password.
      {"postgresql:///hpg?host=/tmp&user=payuser&pass%77ord=S3cr%21t%23Pw",
       "postgresql:///hpg?host=/tmp&user=payuser&pass%77ord=***"},
      {"postgresql:///hpg?%70assword=S3cr%21t", "postgresql:///hpg?%70assword=***"},
      // A connection string given as the database's name: libpq takes it as the name, and
      // the server's messages quote it; its passwords are masked where they stand, or the
      // whole name where they cannot be told apart in it.
      {"dbname=postgresql://payuser:S3cr%21t%23Pw@/hpg?host=/run/pg",
       "dbname=postgresql://payuser:***@/hpg?host=/run/pg"},
      {"host=h dbname='postgresql:///hpg?user=u&password=S3cr3t&port=5'",
       "host=h dbname='postgresql:///hpg?user=u&password=***&port=5'"},
      {"dbname='host=x password=S3cr3t'", "dbname='host=x password=***'"},
      {"dbname='host=x password=\\'S3 cr3t\\''", "dbname=***"},
      {"postgresql://u@/postgresql%3A%2F%2Fv%3AS3cr3t%40%2Fx?host=/tmp",
       "postgresql://u@/***?host=/tmp"},
      {"postgresql://u@/?dbname=user%3Dx%20password%3DS3cr3t&host=/tmp",
       "postgresql://u@/?dbname=***&host=/tmp"},
      {"postgresql://u@/?dbname=postgresql://v:S3cr3t@/x", "postgresql://u@/?dbname=postgresql://v:***@/x"},
      {"dbname=pay host=/tmp", "dbname=pay host=/tmp"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(app::MaskConnection(in), out) << in;
    // The arguments other users see (ps), the command printed to be pasted, and the
    // secrets taken out of the server's messages: none holds the password.
    std::string arg = in;
    app::BlankPassword(arg.data());
    const std::string without = app::WithoutPassword(in);
    for (const std::string& shown : {arg, without, app::MaskConnection(in)}) {
      EXPECT_EQ(shown.find("S3cr"), std::string::npos) << in << ": " << shown;
      EXPECT_EQ(shown.find("secret"), std::string::npos) << in << ": " << shown;
    }
    if (in.find("S3cr") != std::string::npos) {
      EXPECT_FALSE(app::PasswordsOf(in).empty()) << in;
    }
  }
  EXPECT_TRUE(app::IsPostgresConnection("host=/tmp dbname=x"));
  EXPECT_TRUE(app::IsPostgresConnection("dbname = x"));
  EXPECT_TRUE(app::IsPostgresConnection("postgres://h/x"));
  EXPECT_FALSE(app::IsPostgresConnection("payroll.db"));
  EXPECT_FALSE(app::IsPostgresConnection("dir/a=b.db"));
  EXPECT_FALSE(app::IsPostgresConnection("nokeyword=1"));
}

// The ledger selection on both engines: equal dates come back in the order the rows were
// written (also after a row was rewritten), the empty date first; codes compare with trailing
// blanks ignored.
TEST(LedgerSelection, SameRowsInTheSameOrderOnBothEngines) {
  std::vector<std::vector<double>> orders;
  for (Engine engine : kEngines) {
    if (engine == Engine::Postgres && TestCluster().empty()) continue;
    TempDir dir;
    TestDb db(engine, dir);
    ASSERT_EQ(Zoral({"init", db.string()}, dir / "init").code, 0);
    db.Exec("INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado) VALUES"
            " ('E1', 'L1', '2026-01-31', 'X', 1, 0), ('E1', 'L1  ', NULL, 'X', 2, 0),"
            " ('E1 ', 'L1', '2026-01-31', 'X', 3, 0), ('E1', 'L1', '2026-01-15', 'X', 4, 0),"
            " ('E1', 'L2', '2026-01-01', 'X', 9, 0), ('E2', 'L1', '2026-01-01', 'X', 9, 0),"
            " ('E1', 'L1', '2026-01-31', 'X', 5, 0);"
            "UPDATE LIB SET Aplicado = 1 WHERE Valor = 1;");
    auto payroll = app::OpenPayroll(db.string(), app::OpenMode::ReadOnly);
    zoral::host::LIBRecord row;
    auto ledger = payroll->OpenLedger(&row);
    ledger->StartLoan("E1  ", "L1", nullptr);
    ledger->Send("Select * from LIB  WHERE  LIB.EMPLEADO = 'E1  ' AND  LIB.N_PRESTAMO = 'L1' "
                 "ORDER BY LIB.FECHA");
    ASSERT_EQ(ledger->Error(), "");
    std::vector<double> order;
    while (ledger->Next()) order.push_back(row.Valor);
    orders.push_back(order);
    // Another statement goes as it stands: the same rows.
    ledger->Send("select * from LIB where LIB.EMPLEADO = 'E1' and LIB.N_PRESTAMO = 'L1 '");
    ASSERT_EQ(ledger->Error(), "");
    std::multiset<double> as_sent;
    while (ledger->Next()) as_sent.insert(row.Valor);
    EXPECT_EQ(as_sent, (std::multiset<double>{1, 2, 3, 4, 5})) << EngineName(engine);
    // It may only read.
    ledger->Send("DELETE FROM LIB");
    EXPECT_NE(ledger->Error(), "") << EngineName(engine);
    ledger->Send("SELECT 1; DELETE FROM LIB");
    EXPECT_NE(ledger->Error(), "") << EngineName(engine);
    EXPECT_EQ(db.Rows("SELECT count(*) FROM LIB"), std::vector<std::string>{"7"});
  }
  ASSERT_FALSE(orders.empty());
  EXPECT_EQ(orders.front(), (std::vector<double>{2, 4, 1, 3, 5}));
  for (const auto& o : orders) EXPECT_EQ(o, orders.front());
}

// On PostgreSQL the ledger rows come with the loans (one ordered stream beside the loans for
// a run of one job, one round trip per range of loans for a worker). Each loan's own
// selection is answered from them, exactly as the statement would answer it, and needs no
// server: it still works once the server has dropped the run's sessions, while any other
// statement is still sent.
class PrefetchedLedger : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestCluster().empty()) GTEST_SKIP() << "ZORAL_TEST_PG is not set";
    db_ = std::make_unique<TestDb>(Engine::Postgres, dir_);
    ASSERT_EQ(Zoral({"init", db_->string()}, dir_ / "init").code, 0);
    db_->Exec("INSERT INTO MSP (N_PRESTAMO, EMPLEADO, NOMINA, TIPO) VALUES"
              " ('L1', 'E1  ', 'MEN', 'VIV'), ('L2', 'E1', 'MEN', 'VIV'), ('L3', 'E2', 'MEN', 'VIV'),"
              " ('L4', 'E1', 'QNA', 'VIV');"
              "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado) VALUES"
              " ('E1', 'L1', '2026-01-31', 'X', 1, 0), ('E1', 'L1  ', NULL, 'X', 2, 0),"
              " ('E1 ', 'L1', '2026-01-31', 'X', 3, 0), ('E1', 'L1', '2026-01-15', 'X', 4, 0),"
              " ('E1', 'L2', '2026-01-01', 'X', 9, 0), ('E2', 'L1', '2026-01-01', 'X', 8, 0),"
              " ('E1', 'L4', '2026-01-01', 'X', 7, 0), ('E1', 'L1', '2026-01-31', 'X', 5, 0);"
              "UPDATE LIB SET Aplicado = 1 WHERE Valor = 1;");
  }

  // The loans of payroll type MEN as the run of one job reads them.
  std::vector<app::RawLoan> Stream(app::PayrollDatabase& payroll) {
    std::vector<app::RawLoan> loans;
    auto cursor = payroll.OpenLoansWithLedger(selection_);
    app::ReadAllLoans(*cursor, loans);
    return loans;
  }

  // The payroll opened as a run opens it, its ledger, and the three loans of payroll type MEN
  // read ahead with their ledger rows both ways a run reads them: streamed as by a run of one
  // job, and as one range of loans as by a worker.
  struct LoansReadAhead {
    std::unique_ptr<app::PayrollDatabase> payroll;
    zoral::host::LIBRecord row;
    std::unique_ptr<app::LedgerConnection> ledger;
    std::vector<app::RawLoan> streamed, ranged;
  };
  void ReadBothWays(LoansReadAhead& opened) {
    opened.payroll = app::OpenPayroll(db_->string(), app::OpenMode::ReadOnly);
    opened.ledger = opened.payroll->OpenLedger(&opened.row);
    opened.streamed = Stream(*opened.payroll);
    opened.ledger->ReadLoans(selection_, "L1", "L3", opened.ranged);
    ASSERT_EQ(opened.streamed.size(), 3u);
    ASSERT_EQ(opened.ranged.size(), 3u);
  }

  // What the loan's own selection gives: Valor of each row, in order.
  static std::vector<double> Own(app::LedgerConnection& ledger, zoral::host::LIBRecord& row,
                                 const std::string& employee, const std::string& loan,
                                 const app::PrefetchedLedger* prefetched) {
    ledger.StartLoan(employee, loan, prefetched);
    ledger.Send("Select * from LIB  WHERE  LIB.EMPLEADO = '" + employee +
                "' AND  LIB.N_PRESTAMO = '" + loan + "' ORDER BY LIB.FECHA");
    EXPECT_EQ(ledger.Error(), "") << ledger.FileError();
    std::vector<double> values;
    while (ledger.Next()) values.push_back(row.Valor);
    return values;
  }

  TempDir dir_;
  std::unique_ptr<TestDb> db_;
  app::LoanSelection selection_{"MEN", {}, {}, {}};
};

TEST_F(PrefetchedLedger, AnswersTheLoansOwnSelectionAsTheStatementWould) {
  LoansReadAhead opened;
  ASSERT_NO_FATAL_FAILURE(ReadBothWays(opened));
  auto& [payroll, row, ledger, streamed, ranged] = opened;
  const std::vector<std::vector<double>> want = {{2, 4, 1, 3, 5}, {9}, {}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::string loan = streamed[i].msp[0].text, employee = streamed[i].msp[1].text;
    EXPECT_TRUE(streamed[i].ledger.read && ranged[i].ledger.read) << loan;
    EXPECT_EQ(Own(*ledger, row, employee, loan, &streamed[i].ledger), want[i]) << loan;
    EXPECT_EQ(Own(*ledger, row, employee, loan, &ranged[i].ledger), want[i]) << loan;
    EXPECT_EQ(Own(*ledger, row, employee, loan, nullptr), want[i]) << loan;
    // The host's own reading of the rows takes them too, checked as the statement's are.
    std::vector<casefile::LedgerRow> rows;
    ledger->StartLoan(employee, loan, &streamed[i].ledger);
    ledger->ReadLoanRows(employee, loan, &rows);
    EXPECT_EQ(rows.size(), want[i].size()) << loan;
  }
  // Rows read for one loan answer no other employee's selection.
  EXPECT_EQ(Own(*ledger, row, "E2", "L1", &streamed[0].ledger), std::vector<double>{8});

  // A ledger longer than one fetch of the stream comes in parts, in order.
  db_->Exec("INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado)"
            " SELECT 'E2', 'L3', NULL, 'X', g, 0 FROM generate_series(1, 45000) g");
  auto long_payroll = app::OpenPayroll(db_->string(), app::OpenMode::ReadOnly);
  auto long_ledger = long_payroll->OpenLedger(&row);
  streamed = Stream(*long_payroll);
  ASSERT_EQ(streamed.size(), 3u);
  EXPECT_GT(streamed[2].ledger.parts.size(), 1u);
  std::vector<double> ascending(45000);
  for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<double>(i + 1);
  EXPECT_EQ(Own(*long_ledger, row, "E2", "L3", &streamed[2].ledger), ascending);
  EXPECT_EQ(Own(*long_ledger, row, "E1", "L2", &streamed[1].ledger), std::vector<double>{9});
  long_ledger.reset();
  long_payroll.reset();

  // The server drops the run's sessions: the loan's own selection is still answered, any other
  // statement fails as the server's.
  PgHandle admin = PgConnect(db_->string());
  PgExec(admin.get(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                      " WHERE datname = current_database() AND application_name = 'zoral'");
  EXPECT_EQ(Own(*ledger, row, "E1  ", "L1", &streamed[0].ledger), want[0]);
  ledger->StartLoan("E1  ", "L1", &streamed[0].ledger);
  ledger->Send("Select * from LIB WHERE LIB.EMPLEADO = 'E1' ORDER BY LIB.FECHA");
  EXPECT_NE(ledger->Error(), "");
}

// Keys of different types compare differently in a join than against the statement's literal
// (a bpchar loan's employee cast to text loses its trailing blanks); such a ledger is never
// read ahead, and each loan's selection goes to the server.
TEST_F(PrefetchedLedger, KeysOfTwoTypesAreNotJoined) {
  db_->Exec("ALTER TABLE LIB ALTER COLUMN EMPLEADO TYPE text");
  LoansReadAhead opened;
  ASSERT_NO_FATAL_FAILURE(ReadBothWays(opened));
  auto& [payroll, row, ledger, streamed, ranged] = opened;
  EXPECT_FALSE(streamed[0].ledger.read || ranged[0].ledger.read);
  // 'E1  ' as text: only the row written with those blanks.
  EXPECT_EQ(Own(*ledger, row, "E1  ", "L1", &streamed[0].ledger), std::vector<double>{});
  db_->Exec("INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado) VALUES"
            " ('E1  ', 'L1', '2026-01-02', 'X', 6, 0)");
  auto again = app::OpenPayroll(db_->string(), app::OpenMode::ReadOnly);
  auto fresh = again->OpenLedger(&row);
  streamed = Stream(*again);
  EXPECT_EQ(Own(*fresh, row, "E1  ", "L1", &streamed[0].ledger), std::vector<double>{6});
}

}  // namespace
