// Connections on SQLite: how one is opened, its statements prepared, bound and read, and the
// messages of its failures.
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/db/sqlite/connection.h"
#include "app/db/sqlite/file.h"
#include "app/db/sqlite/locks.h"
#include "app/db/sqlite/payroll_sqlite.h"
#include "app/db/sqlite/session.h"
#include "app/db/threads.h"
#include "app/user/interrupt.h"

namespace zoral::app {

// SQLite calls the handler about every 1000 virtual machine instructions while a statement runs; a
// nonzero return makes that statement fail with SQLITE_INTERRUPT, which callers meet as an
// ordinary error.
void StopOnInterrupt(sqlite3* db) {
  sqlite3_progress_handler(
      db, 1000, [](void*) { return interrupt::Requested() ? 1 : 0; }, nullptr);
}

namespace sqlite {
namespace {

// Worker threads each use connections of their own; the library's memory statistics would
// make every allocation of every connection take one process-wide lock.
void ConfigureOnce() {
  // A function-local static is initialised once, even when several threads open their first
  // connections together; later calls do nothing.
  static const bool configured = [] {
    // The first open initialises the library, which is why OpenConnection calls this before
    // anything else.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused once SQLite is in use: harmless
    return true;
  }();
  (void)configured;
}

// zoral_shard(N_PRESTAMO, N): the loan's shard number, as ShardOf gives it.
void ShardFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // The text is fetched before its length, since the conversion to UTF-8 can change the number of
  // bytes. A NULL loan is hashed as empty text.
  const unsigned char* t = sqlite3_value_text(argv[0]);
  const std::string_view loan(t ? reinterpret_cast<const char*>(t) : "",
                              static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  sqlite3_result_int(ctx, ShardOf(loan, sqlite3_value_int(argv[1])));
}

// The URI that opens `path` immutable: read as the file holds it, without locks, without the
// write-ahead log's files.
std::string ImmutableUri(const std::string& path) {
  std::string uri = "file:";
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // The percent sign is escaped too, or a literal "%20" in a file name would be decoded to a
    // space. So "/data/a b?.db" becomes "file:/data/a%20b%3F.db?immutable=1".
    if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      uri += buf;
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

std::string Message(sqlite3* db) {
  // sqlite3_open_v2 leaves a null handle when it cannot allocate the connection.
  if (db == nullptr) return "out of memory";
  std::string message = sqlite3_errmsg(db);
  const char* doing = nullptr;
  switch (sqlite3_extended_errcode(db)) {
    case SQLITE_IOERR_READ:
    case SQLITE_IOERR_SHORT_READ:
      doing = "reading a file";
      break;
    case SQLITE_IOERR_WRITE:
      doing = "writing a file";
      break;
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_DIR_FSYNC:
      doing = "flushing a file to disk";
      break;
    case SQLITE_IOERR_TRUNCATE:
      doing = "truncating a file";
      break;
    case SQLITE_IOERR_FSTAT:
      doing = "reading the size of a file";
      break;
    case SQLITE_IOERR_LOCK:
    case SQLITE_IOERR_RDLOCK:
    case SQLITE_IOERR_UNLOCK:
    case SQLITE_IOERR_CHECKRESERVEDLOCK:
      doing = "locking the database file";
      break;
    case SQLITE_IOERR_SHMOPEN:
    case SQLITE_IOERR_SHMSIZE:
    case SQLITE_IOERR_SHMMAP:
      doing = "mapping the shared-memory file";
      break;
    case SQLITE_IOERR_SHMLOCK:
      doing = "locking the shared-memory file";
      break;
    case SQLITE_IOERR_DELETE:
      doing = "deleting a file";
      break;
    default:
      break;
  }
  if (doing != nullptr) {
    message += " while ";
    message += doing;
  }
  // The low byte is the primary code, so the extended forms match as well: SQLITE_BUSY_SNAPSHOT is
  // 517, and 517 & 0xff is 5, SQLITE_BUSY.
  if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_BUSY) {
    message += " by another run or program after " +
               std::to_string(LockWait().count() / 1000) +
               " s of waiting (--wait SECONDS waits longer)";
  }
  if (sqlite3_errcode(db) == SQLITE_NOMEM) {
    message += " (the limits in force are " + ResourceLimits() + ")";
  }
  return message;
}

// The message comes from the connection's last error, so no other call on `db` may come between
// the failure and this one.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  // A file read without locks that its owner wrote meanwhile reads as damaged: that is said.
  RequireUnchanged(db);
  throw StorageError(what + ": " + Message(db));
}

Db OpenConnection(const std::string& path, OpenMode mode, bool create, bool immutable) {
  ConfigureOnce();
  // Without SQLite's own mutex, a connection must not be used by two threads at once.
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (create) flags |= SQLITE_OPEN_CREATE;
  if (immutable) flags |= SQLITE_OPEN_URI;
  const std::string name = immutable ? ImmutableUri(path) : path;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // Owned before the result is checked: a failed open usually still returns a handle, which Fail
  // reads for its message and which must be closed as the exception leaves.
  Db db(raw);
  if (rc != SQLITE_OK) Fail(raw, "cannot open the payroll database " + path);
  sqlite3_busy_handler(raw, WaitForLock, nullptr);
  StopOnInterrupt(raw);
  // From here on result codes carry their extended part, so a comparison with a primary code needs
  // the mask 0xff.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_create_function(raw, "zoral_shard", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          ShardFunction, nullptr, nullptr);
  return db;
}

void Exec(sqlite3* db, const std::string& sql, const std::string& what) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // SQLite's copy of the message is dropped because Fail builds a fuller one from the
    // connection.
    sqlite3_free(err);
    Fail(db, what);
  }
}

Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  // The persistent flag tells SQLite that the statement will be kept and reused. Only the first
  // statement in `sql` is compiled; on failure `raw` stays null, so there is nothing to finalize.
  if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &raw, nullptr) != SQLITE_OK) {
    Fail(db, "cannot read the payroll database");
  }
  return Stmt(raw);
}

void BindText(sqlite3_stmt* s, int i, std::string_view t) {
  // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so `t` may go away
  // before the statement is stepped.
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

std::vector<Row> ReadRows(sqlite3* db, sqlite3_stmt* s, int n) {
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Row row;
    row.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(ReadSqliteCell(s, i));
    rows.push_back(std::move(row));
  }
  // Any end but SQLITE_DONE, an interruption included, discards the rows gathered so far.
  if (rc != SQLITE_DONE) Fail(db, "cannot read the payroll database");
  // The reset keeps the bound parameters, so the caller can rebind only what differs and step
  // again.
  sqlite3_reset(s);
  // Checked after the last step, so that a write to an immutable file during the reading is
  // noticed before its rows are handed on.
  RequireUnchanged(db);
  return rows;
}

void BeginRead(sqlite3* db) {
  // Nothing here ends the transaction: it lasts until the caller ends it or the connection closes.
  // SQLite does not nest BEGIN, so a connection already in a transaction fails here.
  Exec(db, "BEGIN DEFERRED", "cannot read the payroll database");
  // The snapshot starts at the first read.
  Exec(db, "SELECT count(*) FROM sqlite_schema", "cannot read the payroll database");
}

}  // namespace sqlite
}  // namespace zoral::app
