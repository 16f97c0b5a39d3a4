// Storage failures during `zoral run`: every write, sync, lock, open, map and read the run
// does on the demo payroll is made to fail in turn (once, and from then on), and so is every
// start of a thread of a parallel run; a full disk, a database locked by another process and
// a read-only file and directory are tried. Whatever fails, the command names it, exits
// non-zero, and the database holds the earlier posting untouched and passes its integrity
// check; a run that succeeds holds the new posting, whole.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "engines.h"
#include "fault_run.h"

// Every thread start of this program goes through here (the program's own definition comes
// before the C library's, and the sanitizers', which it calls): counted as the ThreadStart
// operation of the plan, and failed with EAGAIN, as a process or memory limit fails it, when
// the plan says so.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (faultvfs::Step(faultvfs::Op::ThreadStart) != SQLITE_OK) return EAGAIN;
  return next(thread, attr, start, arg);
}

namespace {

using faultrun::Outcome;
using faultrun::Scenario;
using faultvfs::Op;
namespace fs = std::filesystem;

// Makes every operation of the kinds given fail in turn: the k-th once, from the k-th on,
// and for writes a disk that is full from the k-th on. Returns the number of points tried
// and prints each distinct message.
long Walk(const Scenario& scenario, const std::vector<Op>& ops) {
  long tried = 0;
  std::map<std::string, int> messages;
  struct Mode {
    const char* name;
    bool sticky;
    int error;
  };
  const Mode modes[] = {{"once", false, 0}, {"from then on", true, 0},
                        {"disk full", true, SQLITE_FULL}};
  for (Op op : ops) {
    for (const Mode& mode : modes) {
      if (mode.error == SQLITE_FULL && op != Op::Write) continue;
      for (long k = 1; k <= scenario.count(op); ++k) {
        faultvfs::Plan plan;
        plan.op = op;
        plan.k = k;
        plan.sticky = mode.sticky;
        plan.error = mode.error;
        const std::string label = std::string(faultvfs::Name(op)) + " " + std::to_string(k) +
                                  " of " + std::to_string(scenario.count(op)) + " failing " + mode.name;
        Outcome o = scenario.Try(plan, label);
        ++tried;
        if (o.code != 0) ++messages[o.err.substr(0, o.err.find('\n'))];
      }
    }
  }
  std::printf("failure points tried: %ld; operations of a clean run:", tried);
  for (Op op : ops) std::printf(" %s %ld", faultvfs::Name(op), scenario.count(op));
  std::printf("\n");
  for (const auto& [m, n] : messages) std::printf("  %4d x %s\n", n, m.c_str());
  return tried;
}



const std::vector<Op> kEveryOp = {Op::Open,   Op::Read,    Op::Write,  Op::Truncate,   Op::Sync,
                                  Op::Lock,   Op::ShmLock, Op::ShmMap, Op::ThreadStart};

// What a close and a reopen change: the loans, their balances and the closes (without times).
std::vector<std::string> CloseStateOf(const fs::path& db) {
  std::vector<std::string> all;
  for (const char* sql : {"SELECT * FROM MSP ORDER BY N_PRESTAMO",
                          "SELECT * FROM SLD ORDER BY N_PRESTAMO, CONCEPTO",
                          "SELECT CLOSE, PERIODO, RUNS, LOANS, CHANGED, REOPENED IS NULL FROM ZORAL_CLOSE",
                          "SELECT * FROM ZORAL_CLOSE_LOANS ORDER BY CLOSE, N_PRESTAMO"}) {
    for (std::string& r : faultrun::Rows(db, sql)) all.push_back(std::move(r));
    all.emplace_back("--");
  }
  return all;
}

// A close of the posted demo period, and its reopen, with every operation failing in turn:
// each either succeeds whole or fails named, changing nothing.
TEST(FaultInjection, EveryOperationOfACloseAndAReopenFailingInTurn) {
  faultrun::KeepModuleLoaded();
  zoral_test::TempDir dir;
  const fs::path posted = dir / "posted.db", closed = dir / "closed.db", db = dir / "try.db";
  zoral::app::CreateDemoDatabase(posted.string(), 0, false);
  const std::vector<std::string> run = {"run", "--db", posted.string(), "--period", faultrun::kPeriod,
                                        "--quiet", "--module", ZORAL_MODULE_PATH};
  ASSERT_EQ(faultrun::RunInChild({}, run, dir / "run").code, 0);
  faultrun::CopyDatabase(posted, closed);
  const auto args = [&](const char* command) {
    return std::vector<std::string>{command, "--db", db.string(), "--period", faultrun::kPeriod};
  };
  const std::vector<std::string> open_state = CloseStateOf(posted);
  faultrun::CopyDatabase(posted, db);
  faultrun::Outcome clean = faultrun::RunInChild({}, args("close"), dir / "clean");
  ASSERT_EQ(clean.code, 0) << clean.err;
  faultrun::CopyDatabase(db, closed);
  const std::vector<std::string> closed_state = CloseStateOf(closed);
  faultrun::Outcome clean_reopen = faultrun::RunInChild({}, args("reopen"), dir / "clean");
  ASSERT_EQ(clean_reopen.code, 0) << clean_reopen.err;
  const std::vector<std::string> reopened_state = CloseStateOf(db);
  ASSERT_NE(open_state, closed_state);
  struct Step {
    const char* command;
    const fs::path& from;
    const std::vector<std::string>& before;
    const std::vector<std::string>& after;
    const faultrun::Outcome& clean;
  };
  long tried = 0;
  for (const Step& step : {Step{"close", posted, open_state, closed_state, clean},
                           Step{"reopen", closed, closed_state, reopened_state, clean_reopen}}) {
    for (Op op : {Op::Open, Op::Read, Op::Write, Op::Truncate, Op::Sync, Op::Lock, Op::ShmLock,
                  Op::ShmMap}) {
      for (bool sticky : {false, true}) {
        for (long k = 1; k <= step.clean.counts[static_cast<std::size_t>(op)]; ++k) {
          faultvfs::Plan plan;
          plan.op = op;
          plan.k = k;
          plan.sticky = sticky;
          const std::string label = std::string(step.command) + ": " + faultvfs::Name(op) + " " +
                                    std::to_string(k) + (sticky ? " failing from then on" : " failing once");
          faultrun::CopyDatabase(step.from, db);
          faultrun::Outcome o = faultrun::RunInChild(plan, args(step.command), dir / "try");
          ++tried;
          EXPECT_EQ(o.signal, 0) << label;
          EXPECT_EQ(faultrun::IntegrityCheck(db), "ok") << label;
          if (o.code == 0) {
            EXPECT_EQ(CloseStateOf(db), step.after) << label;
          } else {
            EXPECT_EQ(CloseStateOf(db), step.before) << label << "\n" << o.err;
            EXPECT_EQ(o.code, zoral::app::kExitStorage) << label << "\n" << o.err;
            EXPECT_NE(o.err.find("nothing changed"), std::string::npos) << label << "\n" << o.err;
          }
        }
      }
    }
  }
  EXPECT_GT(tried, 20);
}

TEST(FaultInjection, EveryOperationOfADemoRunFailingInTurn) {
  Scenario demo("demo", 0, {});
  EXPECT_GT(Walk(demo, kEveryOp), 100);
}

TEST(FaultInjection, EveryOperationOfAParallelRunFailingInTurn) {
  Scenario parallel("parallel", 150, {"--jobs", "3"});
  EXPECT_GT(Walk(parallel, kEveryOp), 100);
  // Each thread failing to start once: the one that takes Ctrl-C leaves the signals their own
  // effect and the run goes on; the two that open the second and third workers' connections,
  // the reader of the loans, each of the three workers, the reader of the earlier posting and
  // the thread that posts (the earlier rows it removes are enough for one) end it, named with
  // the limits that may be why.
  long ended = 0;
  for (long k = 1; k <= parallel.count(Op::ThreadStart); ++k) {
    faultvfs::Plan plan;
    plan.op = Op::ThreadStart;
    plan.k = k;
    const std::string label = "thread start " + std::to_string(k) + " failing";
    Outcome o = parallel.Try(plan, label);
    if (o.code == 0) continue;
    ++ended;
    EXPECT_EQ(o.code, zoral::app::kExitStorage) << label << "\n" << o.err;
    EXPECT_EQ(o.err.rfind("zoral: cannot start ", 0), 0u) << label << "\n" << o.err;
    EXPECT_NE(o.err.find("(ulimit -u)"), std::string::npos) << label << "\n" << o.err;
    EXPECT_NE(o.err.find("(ulimit -v)"), std::string::npos) << label << "\n" << o.err;
  }
  EXPECT_EQ(ended, 8);
}

// A run again that writes only what changed: some entries changed, removed and added, and loan
// fields saved, over a posting of an earlier run.
TEST(FaultInjection, EveryOperationOfARunAgainFailingInTurn) {
  Scenario again("again", 0, {}, true);
  EXPECT_GT(Walk(again, kEveryOp), 100);
  Scenario parallel("again-parallel", 150, {"--jobs", "3"}, true);
  EXPECT_GT(Walk(parallel, kEveryOp), 100);
}

TEST(FaultInjection, EveryOperationOfADryRunFailingInTurn) {
  Scenario dry("dry", 0, {"--dry-run"});
  EXPECT_GT(Walk(dry, kEveryOp), 50);
}

// On PostgreSQL a parallel run starts the reader and the workers, and a thread that sends
// each batch of the posting to the server: each start fails in turn.
TEST(FaultInjection, EveryThreadStartOfAParallelRunOnPostgres) {
  ZORAL_SKIP_WITHOUT_PG(zoral_test::Engine::Postgres);
  faultrun::KeepModuleLoaded();
  zoral_test::TempDir dir;
  zoral_test::TestDb base(zoral_test::Engine::Postgres, dir);
  zoral::app::CreateDemoDatabase(base.string(), 3000, false);
  base.Exec("INSERT INTO TAB_N SELECT '2026-02', EMPLEADO, N_PRESTAMO, 1, 'OLD', 1.5 FROM MSP");
  const std::vector<std::string> posted = base.Posted(), loans = base.Loans();
  auto args = [](const zoral_test::TestDb& db) {
    return std::vector<std::string>{"run",     "--db",   db.string(), "--period",
                                    "2026-02", "--quiet", "--module", ZORAL_MODULE_PATH,
                                    "--jobs",  "3"};
  };
  auto clean_db = base.Copy(dir, "clean");
  Outcome clean = faultrun::RunInChild({}, args(*clean_db), dir / "clean");
  ASSERT_EQ(clean.code, 0) << clean.err;
  const long starts = clean.counts[static_cast<std::size_t>(Op::ThreadStart)];
  // Ctrl-C's, the reader, three workers, and the posting's batch at the commit.
  EXPECT_GE(starts, 6);
  long ended = 0;
  for (long k = 1; k <= starts; ++k) {
    const std::string label = "thread start " + std::to_string(k) + " of " + std::to_string(starts);
    auto db = base.Copy(dir, "try");
    faultvfs::Plan plan;
    plan.op = Op::ThreadStart;
    plan.k = k;
    Outcome o = faultrun::RunInChild(plan, args(*db), dir / "try");
    EXPECT_EQ(o.signal, 0) << label;
    if (o.code == 0) continue;  // Ctrl-C's thread: the run goes on without it
    ++ended;
    EXPECT_EQ(o.code, zoral::app::kExitStorage) << label << "\n" << o.err;
    EXPECT_EQ(o.err.rfind("zoral: cannot start ", 0), 0u) << label << "\n" << o.err;
    EXPECT_NE(o.err.find("(ulimit -u)"), std::string::npos) << label << "\n" << o.err;
    EXPECT_NE(o.err.find("nothing posted\n"), std::string::npos) << label << "\n" << o.err;
    EXPECT_EQ(db->Posted(), posted) << label;
    EXPECT_EQ(db->Loans(), loans) << label;
  }
  EXPECT_EQ(ended, starts - 1);
}

// The page count the database may reach, for the connections the child opens.
long max_pages = 0;

int LimitPages(sqlite3* db, char**, const sqlite3_api_routines*) {
  const std::string sql = "PRAGMA max_page_count = " + std::to_string(max_pages);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

void LimitEveryConnection() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(LimitPages)); }

TEST(FaultInjection, FullDatabaseAtItsMaximumPageCount) {
  Scenario run("full", 400, {});
  const long growth = run.pages_after() - run.pages_before();
  ASSERT_GT(growth, 2);
  // Room for none, some, or all but one of the pages the posting needs.
  for (long extra : {0L, growth / 2, growth - 1}) {
    max_pages = run.pages_before() + extra;
    Outcome o = run.Try({}, "max_page_count +" + std::to_string(extra), LimitEveryConnection);
    EXPECT_EQ(o.code, zoral::app::kExitStorage) << o.err;
    EXPECT_NE(o.err.find("database or disk is full"), std::string::npos) << o.err;
  }
  // A run again of it, with removals enough for the posting thread: that thread and the one
  // that reads the earlier posting each failing to start end the run, named.
  Scenario again("large-again", 3000, {"--jobs", "2"}, true);
  long posting = 0, reading = 0;
  for (long k = 1; k <= again.count(Op::ThreadStart); ++k) {
    faultvfs::Plan plan;
    plan.op = Op::ThreadStart;
    plan.k = k;
    Outcome o = again.Try(plan, "run again, thread start " + std::to_string(k) + " failing");
    posting += o.err.find("cannot start the thread that posts the entries") != std::string::npos;
    reading += o.err.find("cannot start the thread that reads the earlier posting") != std::string::npos;
  }
  EXPECT_EQ(posting, 1);
  EXPECT_EQ(reading, 1);
}

// A run with rows enough for a posting thread of its own: that thread failing to start ends
// the run; the database filling up under it (a posting thread's insert failing in the middle
// of the run) ends the run too, named, with the earlier posting whole.
TEST(FaultInjection, ThePostingThreadOfALargeRun) {
  Scenario large("large", 3000, {"--jobs", "2"});
  long ended = 0;
  for (long k = 1; k <= large.count(Op::ThreadStart); ++k) {
    faultvfs::Plan plan;
    plan.op = Op::ThreadStart;
    plan.k = k;
    Outcome o = large.Try(plan, "thread start " + std::to_string(k) + " failing");
    if (o.err.find("cannot start the thread that posts the entries") != std::string::npos) ++ended;
  }
  EXPECT_EQ(ended, 1);
  const long growth = large.pages_after() - large.pages_before();
  ASSERT_GT(growth, 10);
  for (long extra : {growth / 4, growth / 2}) {
    max_pages = large.pages_before() + extra;
    Outcome o = large.Try({}, "max_page_count +" + std::to_string(extra), LimitEveryConnection);
    EXPECT_EQ(o.code, zoral::app::kExitStorage) << o.err;
    EXPECT_NE(o.err.find("database or disk is full"), std::string::npos) << o.err;
  }
}

// A connection of the test's own that holds a lock on `db` while it lives.
class LockHolder {
 public:
  LockHolder(const fs::path& db, const std::string& sql) {
    EXPECT_EQ(sqlite3_open(db.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  ~LockHolder() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(FaultInjection, DatabaseLockedByAnotherProcess) {
  Scenario run("locked", 0, {"--wait", "1"});
  Scenario dry("locked-dry", 0, {"--dry-run", "--wait", "1"});
  {
    // Another program posting: the run says that it waits for the write lock, then gives up.
    const fs::path db = run.Copy();
    Outcome o;
    {
      LockHolder writer(db, "BEGIN IMMEDIATE; DELETE FROM TAB_N");
      o = run.Run({}, db);
    }
    run.Check(o, db, "write lock held");
    EXPECT_EQ(o.code, zoral::app::kExitStorage) << o.err;
    EXPECT_EQ(o.err.find("zoral: another run or program holds a lock on " + db.string() +
                         "; waiting for the write lock to post (at most 1 s; --wait SECONDS sets "
                         "how long; Ctrl-C stops and rolls back)\n"),
              0u)
        << o.err;
    EXPECT_NE(o.err.find("database is locked by another run or program after 1 s of waiting "
                         "(--wait SECONDS waits longer); nothing posted\n"),
              std::string::npos)
        << o.err;
  }
  {
    // Let go within the wait: the run said it waited, then posts.
    const fs::path db = run.Copy();
    Scenario waits("waits", 0, {"--wait", "30"});
    // The lock is held by a process of its own: SQLite's locks are the process's, and a child
    // forked while its parent holds one would believe it held for ever.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      {
        LockHolder writer(db, "BEGIN IMMEDIATE; DELETE FROM TAB_N");
        if (write(ready[1], "x", 1) != 1) _exit(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    const Outcome o = waits.Run({}, db);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.err.find("; waiting for the write lock to post (at most 30 s;"), std::string::npos)
        << o.err;
    EXPECT_EQ(waits.Which(db), Scenario::Holds::Posted);
  }
  {
    // A dry run only reads, and reading goes on beside another program's writing.
    const fs::path db = dry.Copy();
    Outcome o;
    {
      LockHolder writer(db, "BEGIN IMMEDIATE; DELETE FROM TAB_N");
      o = dry.Run({}, db);
    }
    dry.Check(o, db, "dry run beside a write lock");
    EXPECT_EQ(o.code, 0) << o.err;
  }
  {
    // A program that holds the file exclusively: not even a dry run can read it.
    const fs::path db = dry.Copy();
    Outcome o;
    {
      LockHolder exclusive(db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE");
      o = dry.Run({}, db);
    }
    dry.Check(o, db, "exclusive lock held");
    EXPECT_EQ(o.code, zoral::app::kExitStorage) << o.err;
    EXPECT_NE(o.err.find("database is locked"), std::string::npos) << o.err;
  }
}

// The test runs as the superuser, whom a file's mode does not stop: the child gives that up.
void BecomeAnOrdinaryUser() {
  if (geteuid() != 0) return;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
}

// `zoral ARGS` as the user with id `uid`; its exit code and standard error. With `stopped`,
// the command stops at the point `stop_at` names (ZORAL_KILL_AT=POINT:STOP), `stopped` is
// called, and the command goes on.
Outcome CommandAs(uid_t uid, const std::vector<std::string>& args, const fs::path& scratch,
                  const char* stop_at = nullptr, const std::function<void()>& stopped = {}) {
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string out = scratch.string() + ".out", err = scratch.string() + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (stop_at != nullptr) setenv("ZORAL_KILL_AT", (std::string(stop_at) + ":STOP").c_str(), 1);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(uid) != 0)) _exit(99);
    std::vector<std::string> argv_s = {ZORAL_COMMAND_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome o;
  int status = 0;
  if (pid > 0 && stop_at != nullptr) {
    if (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
      stopped();
    } else {
      ADD_FAILURE() << "the command did not stop at " << stop_at;
    }
    kill(pid, SIGCONT);
  }
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.code = WEXITSTATUS(status);
  o.err = faultrun::ReadFile(err);
  return o;
}

// Whether the user with id `uid` can run the built command: a build tree inside a private
// folder (a checkout under `mktemp -d`, mode 0700) keeps every other user out of it.
bool CommandRunnableBy(uid_t uid) {
  if (geteuid() != 0) return true;
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(uid) != 0) _exit(99);
    _exit(access(ZORAL_COMMAND_PATH, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

#define ZORAL_SKIP_UNLESS_RUNNABLE_BY(uid)                                                \
  do {                                                                                     \
    if (!CommandRunnableBy(uid))                                                           \
      GTEST_SKIP() << "the build tree is in a folder user " << (uid)                      \
                   << " cannot enter, so the command cannot be run as that user";          \
  } while (0)

// `zoral ARGS` as an ordinary user (see BecomeAnOrdinaryUser).
faultrun::Outcome CommandAsAnOrdinaryUser(const std::vector<std::string>& args,
                                          const fs::path& scratch) {
  return CommandAs(65534, args, scratch);
}

// A database the command cannot write: the file is read-only, or its directory is too (as on a
// read-only medium), where the write-ahead log's files cannot be made either, also with a log
// left beside it that holds a commit the file does not. Reading works there (a dry run, `zoral
// case`) and says that it read without the log only where there is one; a run that would post
// is refused, naming why; nothing changes.
struct ReadOnlyPlace {
  const char* name;
  bool directory;  // the directory is read-only, not only the file
  bool log_left;   // a write-ahead log with a commit not in the file yet is beside it
};
const ReadOnlyPlace kReadOnlyPlaces[] = {
    {"read-only file", false, false},
    {"read-only directory", true, false},
    {"read-only directory with a log left", true, true},
};

TEST(FaultInjection, ReadOnlyDatabase) {
  ZORAL_SKIP_UNLESS_RUNNABLE_BY(65534);
  Scenario run("read-only", 0, {});
  Scenario dry("read-only-dry", 0, {"--dry-run"});
  const fs::path& dir = Scenario::dir_.path();
  fs::permissions(dir, fs::perms::all);  // the directory stays writable, as usual
  const std::string warning = "without its write-ahead log";
  int n = 0;
  for (const ReadOnlyPlace& place : kReadOnlyPlaces) {
    for (const Scenario* s : {&run, &dry}) {
      const std::string label = std::string(place.name) + (s->dry_run() ? ", dry run" : "");
      const fs::path ro = dir / ("ro" + std::to_string(n++));
      fs::create_directory(ro);
      const fs::path db = ro / "payroll.db";
      faultrun::CopyDatabase(s->base(), db);
      sqlite3* holder = nullptr;
      if (place.log_left) {
        // A commit of a column no run reads, still only in the log: the file and the log are
        // copied while another connection keeps the log from being folded into the file.
        const fs::path staging = dir / "staging.db";
        faultrun::CopyDatabase(s->base(), staging);
        ASSERT_EQ(sqlite3_open(staging.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        ASSERT_EQ(faultrun::Exec(staging, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                          "UPDATE VSV SET DESCRIPCION = 'changed'"),
                  "");
        fs::remove(db);
        fs::copy_file(staging, db);
        fs::copy_file(staging.string() + "-wal", db.string() + "-wal");
        sqlite3_close(holder);
      }
      if (place.directory) {
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
      } else {
        fs::permissions(ro, fs::perms::all);
        ASSERT_EQ(chmod(db.c_str(), 0444), 0);
      }
      Outcome o = s->Run({}, db, BecomeAnOrdinaryUser);
      Outcome c = CommandAsAnOrdinaryUser({"case", "--db", db.string(), "--period", "2026-02",
                                           "--loan", "P1001", "-o", "-"},
                                          dir / "case");
      fs::permissions(ro, fs::perms::owner_all);
      ASSERT_EQ(chmod(db.c_str(), 0644), 0);
      ASSERT_NE(o.code, 99) << "cannot run as an ordinary user";
      EXPECT_EQ(s->Which(db), Scenario::Holds::Earlier) << label;
      EXPECT_EQ(faultrun::IntegrityCheck(db), "ok") << label;
      if (s->dry_run()) {
        EXPECT_EQ(o.code, 0) << label << "\n" << o.err;  // a dry run only reads it
        EXPECT_EQ(c.code, 0) << label << "\n" << c.err;
        EXPECT_NE(faultrun::ReadFile(dir / "case.out").find("\"N_PRESTAMO\": \"P1001\""),
                  std::string::npos)
            << label;
        for (const Outcome* r : {&o, &c}) {
          if (place.log_left) {
            EXPECT_EQ(r->err.rfind("zoral: warning: the directory of " + db.string(), 0), 0u)
                << label << "\n" << r->err;
            EXPECT_NE(r->err.find(warning), std::string::npos) << label << "\n" << r->err;
          } else {
            EXPECT_EQ(r->err, "") << label;
          }
        }
      } else {
        EXPECT_EQ(o.code, zoral::app::kExitStorage) << label << "\n" << o.err;
        EXPECT_NE(o.err.find(place.directory ? "its directory cannot be written" : "read-only"),
                  std::string::npos)
            << label << "\n" << o.err;
        EXPECT_NE(o.err.find("nothing posted"), std::string::npos) << label << "\n" << o.err;
      }
    }
  }
  fs::permissions(dir, fs::perms::owner_all);
}

// A database of one user (its file writable by that user only) in a folder every user may
// write, used by another user: what the other user's commands read works, what would write is
// refused, and none of them leaves a file beside the database that would block its owner's
// next run; a log file that another user did leave is named when it blocks.
TEST(FaultInjection, AnotherUsersDatabaseIsLeftAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser, to run commands as two users";
  const uid_t owner = 1, other = 65534;
  ZORAL_SKIP_UNLESS_RUNNABLE_BY(owner);
  ZORAL_SKIP_UNLESS_RUNNABLE_BY(other);
  zoral_test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path db = dir / "payroll.db";
  ASSERT_EQ(zoral_test::Zoral({"demo", db.string()}, dir / "demo").code, 0);
  ASSERT_EQ(chown(db.c_str(), owner, 65534), 0);
  ASSERT_EQ(chmod(db.c_str(), 0644), 0);
  auto left = [&] {
    std::string files;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      if (fs::exists(db.string() + suffix)) files += std::string(" ") + suffix;
    }
    return files;
  };
  const std::string page = (dir / "page.html").string();
  struct Step {
    const char* what;
    uid_t uid;
    std::vector<std::string> args;
    int code;
    std::string says;  // in standard error
  } const steps[] = {
      {"the other user's dry run", other, {"run", "--db", db.string(), "--period", "2026-02", "--dry-run"}, 0, ""},
      {"the other user's report", other, {"report", "--db", db.string(), "--period", "2026-02", "-o", page}, 0, ""},
      {"the other user's case", other, {"case", "--db", db.string(), "--period", "2026-02", "--loan", "P1001", "-o", "-"}, 0, ""},
      {"the other user's run", other, {"run", "--db", db.string(), "--period", "2026-02"}, 4,
       "cannot write to the payroll database " + db.string() + ": the file is read-only for user "},
      {"the other user's undo", other, {"undo", "--db", db.string(), "--run", "1"}, 4, "the file is read-only for user "},
      {"the owner's run after them", owner, {"run", "--db", db.string(), "--period", "2026-02", "--quiet"}, 0, ""},
  };
  for (const Step& s : steps) {
    const Outcome o = CommandAs(s.uid, s.args, dir / "cmd");
    ASSERT_NE(o.code, 99) << "cannot run as user " << s.uid;
    EXPECT_EQ(o.code, s.code) << s.what << "\n" << o.err;
    EXPECT_NE(o.err.find(s.says), std::string::npos) << s.what << "\n" << o.err;
    EXPECT_EQ(left(), "") << s.what;
  }
  // A log file the other user left by other means (an older zoral, sqlite3): named, not
  // "attempt to write a readonly database"; once removed, the owner's run posts.
  for (const char* suffix : {"-shm", "-wal"}) {
    const std::string file = db.string() + suffix;
    close(open(file.c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(chown(file.c_str(), other, 65534), 0);
  }
  const std::vector<std::string> run = {"run", "--db", db.string(), "--period", "2026-02", "--quiet"};
  Outcome blocked = CommandAs(owner, run, dir / "blocked");
  EXPECT_EQ(blocked.code, 4) << blocked.err;
  EXPECT_NE(blocked.err.find("the file " + db.string() + "-shm beside it, of its write-ahead log, "
                             "cannot be written by user "),
            std::string::npos)
      << blocked.err;
  EXPECT_NE(blocked.err.find("remove " + db.string() + "-shm and " + db.string() + "-wal"),
            std::string::npos)
      << blocked.err;
  fs::remove(db.string() + "-shm");
  fs::remove(db.string() + "-wal");
  EXPECT_EQ(CommandAs(owner, run, dir / "after").code, 0);
}

// Another user's database read by a dry run while its owner writes it: the file is read without
// locks (nothing may be made beside it), so a write in the middle of the read (its pages
// rewritten in place as the owner's log is folded into it) would give rows of before and after
// at once. The run finds the file changed and refuses what it read; left alone, it runs.
TEST(FaultInjection, AnotherUsersDatabaseWrittenWhileItIsReadIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser, to run commands as two users";
  const uid_t owner = 1, other = 65534;
  ZORAL_SKIP_UNLESS_RUNNABLE_BY(other);
  zoral_test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path db = dir / "payroll.db";
  const struct {
    const char* name;
    bool written;  // the owner writes the database while the run is stopped
    int code;
    std::string says;
  } rows[] = {
      {"written meanwhile", true, 4,
       "zoral: the payroll database " + db.string() + " was written while it was read: a file "
       "this user may not write is read without locks, so what was read may mix the database "
       "before and after the write; run this again once no program of its owner is writing it; "
       "nothing posted\n"},
      {"left alone", false, 0, ""},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(zoral_test::Zoral({"demo", db.string(), "--force"}, dir / "demo").code, 0);
    ASSERT_EQ(chown(db.c_str(), owner, 65534), 0);
    ASSERT_EQ(chmod(db.c_str(), 0644), 0);
    // The owner's change, as its payroll program (or run) makes it: in the log, then folded
    // into the file as its connection closes.
    const auto write = [&] {
      const pid_t pid = fork();
      if (pid == 0) {
        if (setgid(65534) != 0 || setuid(owner) != 0) _exit(99);
        _exit(faultrun::Exec(db, "UPDATE MSP SET Cuota = Cuota + 1").empty() ? 0 : 1);
      }
      int status = 0;
      EXPECT_TRUE(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    const Outcome o = CommandAs(other, {"run", "--db", db.string(), "--period", "2026-02", "--dry-run"},
                                dir / "dry", "reading", [&] {
                                  if (row.written) write();
                                });
    ASSERT_NE(o.code, 99) << "cannot run as user " << other;
    EXPECT_EQ(o.code, row.code) << row.name << "\n" << o.err;
    EXPECT_EQ(o.err, row.says) << row.name;
    EXPECT_EQ(fs::exists(db.string() + "-wal") || fs::exists(db.string() + "-shm"), false) << row.name;
  }
}

}  // namespace
