// One connection to the payroll database on SQLite: opened with what every connection of a run
// needs (the wait for a lock, the watch for an interruption, the shard function), and the calls
// the engine makes on it, each failing with a StorageError that says what it was doing.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/payroll_db.h"

namespace zoral::app::sqlite {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// SQLite's message for the last failure on `db`, with what it was doing when a file failed
// (its message alone says "disk I/O error" for all of them).
std::string Message(sqlite3* db);

[[noreturn]] void Fail(sqlite3* db, const std::string& what);

// Opens a connection to `path` that waits for locks, stops on an interruption and knows
// zoral_shard(N_PRESTAMO, N); `create` makes the file, `immutable` reads it as the file holds
// it, without locks and without the write-ahead log's files. Throws StorageError.
Db OpenConnection(const std::string& path, OpenMode mode, bool create = false,
                  bool immutable = false);

void Exec(sqlite3* db, const std::string& sql, const std::string& what);

Stmt Prepare(sqlite3* db, const std::string& sql);

void BindText(sqlite3_stmt* s, int i, std::string_view t);

// Steps `s` to its end, collecting each row's first `n` columns.
std::vector<Row> ReadRows(sqlite3* db, sqlite3_stmt* s, int n);

// Keeps one read transaction open on a connection for its lifetime.
void BeginRead(sqlite3* db);

}  // namespace zoral::app::sqlite
