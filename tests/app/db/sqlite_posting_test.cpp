// The SQLite posting's commit: the descriptor of the database file its early writing uses is
// SQLite's own, found without opening one (closing a descriptor of a file drops every POSIX
// lock the process holds on it: another program could then take the database for itself in
// the middle of the posting), and a posting past the log's checkpoint threshold leaves the
// whole posting in the database file itself, nothing beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/db/sqlite/posting_writeback.h"
#include "command.h"

namespace {

using namespace zoral_test;
namespace sq = zoral::app::sqlite;

// The first byte and the length of the range SQLite's readers lock in the database file.
constexpr off_t kSharedFirst = 0x40000002;
constexpr off_t kSharedSize = 510;

// Whether a process other than this one sees a lock on `path`'s readers' range: a connection
// of this process is open on it, as another program deciding whether it is alone would see.
bool OthersSeeALock(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kSharedFirst;
    probe.l_len = kSharedSize;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0) _exit(2);
    _exit(probe.l_type == F_UNLCK ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SqlitePostingWriteBack, FindsTheDescriptorSqliteHoldsAndKeepsItsLocks) {
  TempDir dir;
  const std::string file = (dir / "payroll.db").string();
  struct Case {
    const char* name;
    std::string path;  // as sqlite3_open_v2 takes it
    bool has_file;
  };
  const Case cases[] = {
      {"a payroll file being written", file, true},
      {"a database in memory", ":memory:", false},
      {"a temporary database", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(c.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS T (V);"
                           " BEGIN IMMEDIATE; INSERT INTO T VALUES (1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    if (c.has_file) {
      ASSERT_TRUE(OthersSeeALock(file));
    }
    const int fd = sq::DatabaseDescriptor(db);
    if (!c.has_file) {
      EXPECT_EQ(fd, -1);
    } else {
      ASSERT_GE(fd, 0);
      struct stat of_fd {}, of_file {};
      ASSERT_EQ(::fstat(fd, &of_fd), 0);
      ASSERT_EQ(::stat(file.c_str(), &of_file), 0);
      EXPECT_EQ(of_fd.st_dev, of_file.st_dev);
      EXPECT_EQ(of_fd.st_ino, of_file.st_ino);
      {
        const sq::EarlyWriteBack early(-1, fd);
        EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
      }
      // Still this process's: no other program may take the database as its own.
      EXPECT_TRUE(OthersSeeALock(file));
    }
    sqlite3_close(db);
  }
}

// Small postings leave the checkpoint to the connection's close; large ones, past SQLite's
// threshold of the log, have it at the commit, with the early writing. Either way the file
// alone, copied without anything beside it, holds the whole posting.
TEST(SqlitePostingWriteBack, TheFileAloneHoldsThePosting) {
  for (const char* loans : {"40", "30000"}) {
    SCOPED_TRACE(std::string(loans) + " loans");
    TempDir dir;
    const fs::path db = dir / "payroll.db";
    ASSERT_EQ(Zoral({"demo", db.string(), "--force", "--loans", loans}, dir / "demo").code, 0);
    const Result r = Zoral({"run", "--db", db.string(), "--period", "2026-02", "--quiet"},
                           dir / "run");
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* beside : {"-wal", "-shm"}) {
      EXPECT_FALSE(fs::exists(db.string() + beside)) << beside;
    }
    const fs::path copy = dir / "copy.db";
    fs::copy_file(db, copy);
    auto entries = [](const fs::path& p) {
      sqlite3* c = nullptr;
      EXPECT_EQ(sqlite3_open_v2(p.c_str(), &c, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      sqlite3_stmt* s = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(c,
                                   "SELECT count(*), total(Valor) FROM TAB_N WHERE PERIODO = "
                                   "'2026-02' AND RUN = (SELECT max(RUN) FROM ZORAL_RUN)",
                                   -1, &s, nullptr),
                SQLITE_OK);
      EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
      const std::string got = std::to_string(sqlite3_column_int64(s, 0)) + " " +
                              std::to_string(sqlite3_column_double(s, 1));
      sqlite3_finalize(s);
      sqlite3_close(c);
      return got;
    };
    const std::string posted = entries(copy);
    EXPECT_NE(posted.rfind("0 ", 0), 0u) << posted;
    EXPECT_EQ(posted, entries(db));
  }
}

}  // namespace
