// Storage failures during `zoral run`: every write, sync, lock, open, map and read the run
// does on the demo payroll is made to fail in turn (once, and from then on), and a full disk, a
// database locked by another process and a read-only file are tried. Whatever fails, the
// command names it, exits non-zero, and the database holds the earlier posting untouched and
// passes its integrity check; a run that succeeds holds the new posting, whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "fault_run.h"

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



const std::vector<Op> kEveryOp = {Op::Open, Op::Read,    Op::Write,  Op::Truncate,
                                  Op::Sync, Op::Lock, Op::ShmLock, Op::ShmMap};

TEST(FaultInjection, EveryOperationOfADemoRunFailingInTurn) {
  Scenario demo("demo", 0, {});
  EXPECT_GT(Walk(demo, kEveryOp), 100);
}

TEST(FaultInjection, EveryOperationOfAParallelRunFailingInTurn) {
  Scenario parallel("parallel", 150, {"--jobs", "3"});
  EXPECT_GT(Walk(parallel, kEveryOp), 100);
}

TEST(FaultInjection, EveryOperationOfADryRunFailingInTurn) {
  Scenario dry("dry", 0, {"--dry-run"});
  EXPECT_GT(Walk(dry, kEveryOp), 50);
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
  Scenario run("locked", 0, {});
  Scenario dry("locked-dry", 0, {"--dry-run"});
  {
    // Another program posting: the run waits for the write lock, then gives up.
    const fs::path db = run.Copy();
    Outcome o;
    {
      LockHolder writer(db, "BEGIN IMMEDIATE; DELETE FROM TAB_N");
      o = run.Run({}, db);
    }
    run.Check(o, db, "write lock held");
    EXPECT_EQ(o.code, zoral::app::kExitStorage) << o.err;
    EXPECT_NE(o.err.find("database is locked"), std::string::npos) << o.err;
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

TEST(FaultInjection, ReadOnlyDatabaseFile) {
  Scenario run("read-only", 0, {});
  Scenario dry("read-only-dry", 0, {"--dry-run"});
  const fs::path& dir = Scenario::dir_.path();
  fs::permissions(dir, fs::perms::all);  // the directory stays writable, as usual
  for (const Scenario* s : {&run, &dry}) {
    const fs::path db = s->Copy();
    ASSERT_EQ(chmod(db.c_str(), 0444), 0);
    Outcome o = s->Run({}, db, BecomeAnOrdinaryUser);
    ASSERT_NE(o.code, 99) << "cannot run as an ordinary user";
    ASSERT_EQ(chmod(db.c_str(), 0644), 0);
    s->Check(o, db, s->dry_run() ? "dry run of a read-only file" : "read-only file");
    if (s->dry_run()) {
      EXPECT_EQ(o.code, 0) << o.err;  // a dry run only reads it
    } else {
      EXPECT_EQ(o.code, zoral::app::kExitStorage) << o.err;
      EXPECT_NE(o.err.find("read-only"), std::string::npos) << o.err;
    }
  }
  fs::permissions(dir, fs::perms::owner_all);
}

}  // namespace
