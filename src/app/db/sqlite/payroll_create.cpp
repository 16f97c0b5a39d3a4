// New payroll databases on SQLite: the empty one of `zoral init`, the demo payrolls.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "app/db/schema_version.h"
#include "app/db/sqlite/payroll_sqlite.h"
#include "app/user/interrupt.h"

namespace zoral::app {
namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

void Exec(sqlite3* db, std::string_view sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw std::runtime_error(msg);
  }
}

// One table's rows: a prepared INSERT with one parameter per column, bound column by column
// and run once per row.
class InsertRows final : public TableRows {
 public:
  // `columns` is "TABLE (COL, ...)".
  InsertRows(sqlite3* db, std::string_view columns) : db_(db) {
    std::string sql = "INSERT INTO " + std::string(columns) + " VALUES (";
    for (std::size_t i = 0, n = 1 + static_cast<std::size_t>(std::count(columns.begin(), columns.end(), ','));
         i < n; ++i) {
      sql += i ? ",?" : "?";
    }
    sql += ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
  }
  ~InsertRows() override { sqlite3_finalize(stmt_); }
  InsertRows(const InsertRows&) = delete;
  InsertRows& operator=(const InsertRows&) = delete;

  void Text(std::string_view v) override {
    Check(sqlite3_bind_text(stmt_, ++col_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  void Null() override { Check(sqlite3_bind_null(stmt_, ++col_)); }
  void Real(double v) override { Check(sqlite3_bind_double(stmt_, ++col_, v)); }
  void Whole(std::int64_t v) override { Check(sqlite3_bind_int64(stmt_, ++col_, v)); }
  void Row() override {
    col_ = 0;
    if (sqlite3_step(stmt_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
  }
  void Flush() override {}

 private:
  void Check(int rc) const {
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int col_ = 0;
};

class InsertPayroll final : public PayrollRows {
 public:
  explicit InsertPayroll(sqlite3* db) : db_(db) {}
  std::unique_ptr<TableRows> Table(std::string_view columns) override {
    return std::make_unique<InsertRows>(db_, columns);
  }

 private:
  sqlite3* db_;
};

void RemoveQuietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

// The files a killed `zoral init` or `zoral demo` of `path` left beside it ("PATH.init-PID",
// "PATH.partial-PID" and their journals), once no process of that number runs.
void RemoveLeftovers(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const std::string base = target.filename().string();
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.compare(0, base.size() + 1, base + ".") != 0) continue;
    name.erase(0, base.size() + 1);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) name.resize(name.size() - std::strlen(suffix));
    }
    std::string digits;
    for (const char* kind : {"init-", "partial-"}) {
      if (name.rfind(kind, 0) == 0) digits = name.substr(std::strlen(kind));
    }
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid <= 0 || pid == getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    fs::file_status st = fs::symlink_status(it->path(), ec);
    if (!ec && fs::is_regular_file(st)) fs::remove(it->path(), ec);
    ec.clear();
  }
}

// A device, a pipe or a socket is never replaced by a database file, not even with --force:
// renamed over, /dev/null would become a file.
void RefuseSpecialFile(const std::string& path, bool exists, const struct stat& st) {
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    throw StorageError(path + " is not a regular file (a device, a pipe or a socket) and is left as it "
                              "is; name the database file to create");
  }
}

}  // namespace

void InitSqlitePayroll(const std::string& path, bool force) {
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    throw StorageError(path + " is a directory; name the database file to create");
  }
  RefuseSpecialFile(path, exists, st);
  if (exists && st.st_size > 0 && !force) {
    throw StorageError(path + " already exists; give --force to replace it "
                              "with an empty payroll database");
  }
  // Written beside the target and renamed into place once complete.
  RemoveLeftovers(path);
  const std::string temp = path + ".init-" + std::to_string(getpid());
  std::remove(temp.c_str());
  try {
    CreateSqlitePayroll(temp);
    KillPoint("writing");
    interrupt::ThrowIfRequested();
  } catch (const std::exception& e) {
    std::remove(temp.c_str());
    if (interrupt::Requested()) throw;
    throw StorageError(e.what());
  }
  // The logs of the database being replaced must not be applied to the new one.
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::string err = std::strerror(errno);
    std::remove(temp.c_str());
    throw StorageError("cannot create " + path + ": " + err);
  }
}

void WriteSqlitePayroll(const std::string& path, bool force,
                        const std::function<void(PayrollRows&)>& fill) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (fs::exists(status)) {
    if (fs::is_directory(status)) throw StorageError(path + " is a directory");
    struct stat st {};
    RefuseSpecialFile(path, stat(path.c_str(), &st) == 0, st);
    if (!force) {
      throw StorageError(path + " already exists; give --force to replace it");
    }
  }

  // Written beside the target and renamed into place once complete.
  RemoveLeftovers(path);
  const fs::path partial = target.string() + ".partial-" + std::to_string(getpid());
  RemoveQuietly(partial);
  try {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(partial.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK) throw std::runtime_error(raw != nullptr ? sqlite3_errmsg(raw) : "out of memory");
    StopOnInterrupt(raw);
    // A new file that is thrown away on failure needs no journal and no syncing until the end.
    Exec(raw, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
              "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -16384;");
    Exec(raw, "BEGIN");
    Exec(raw, SqliteSchemaScript());
    {
      InsertPayroll rows(raw);
      fill(rows);
    }
    KillPoint("writing");
    Exec(raw, "COMMIT");
    // The journal a payroll database keeps from then on, as `zoral init` creates it.
    Exec(raw, "PRAGMA locking_mode = NORMAL; PRAGMA journal_mode = WAL;");
    db.reset();
    if (int fd = ::open(partial.c_str(), O_RDONLY); fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    interrupt::ThrowIfRequested();
  } catch (const std::exception& e) {
    RemoveQuietly(partial);
    if (interrupt::Requested()) throw;
    throw StorageError("cannot write " + path + ": " + e.what());
  }

  // A journal or write-ahead log left by an earlier database of that name would be applied
  // to the new one: they go first.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) RemoveQuietly(target.string() + suffix);
  fs::rename(partial, target, ec);
  if (ec) {
    RemoveQuietly(partial);
    throw StorageError("cannot write " + path + ": " + ec.message());
  }
}

}  // namespace zoral::app
