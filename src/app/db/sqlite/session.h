// SqlSession on SQLite: on a connection of its own, or on one the caller keeps open (a
// posting's).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "app/db/sql_session.h"

namespace zoral::app {

// The value in column `col` of the row `s` stands on: NULL as Cell::Kind::Null, text as UTF-8.
Cell ReadSqliteCell(sqlite3_stmt* s, int col);
// Binds `cell` to parameter `at` of `s`, as the value it holds.
void BindSqliteCell(sqlite3_stmt* s, int at, const Cell& cell);

std::unique_ptr<SqlSession> LendSqliteSession(sqlite3* db, const std::string& name);
// A session that closes `db` at its end.
std::unique_ptr<SqlSession> OwnSqliteSession(sqlite3* db, const std::string& name);
// Opens the file at `path`, which must exist and be a database. Throws StorageError.
std::unique_ptr<SqlSession> OpenSqliteSession(const std::string& path, OpenMode mode);

}  // namespace zoral::app
