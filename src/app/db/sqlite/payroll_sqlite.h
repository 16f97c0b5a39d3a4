// The payroll database on SQLite.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "app/db/payroll_db.h"

namespace zoral::app {

// Opens an existing SQLite payroll database. Throws StorageError.
std::unique_ptr<PayrollDatabase> OpenSqlitePayroll(const std::string& path, OpenMode mode);
// Creates an empty payroll database at `path`, which must not exist. Throws StorageError.
void CreateSqlitePayroll(const std::string& path);

// Makes the statements of `db` stop (SQLITE_INTERRUPT) once the command is interrupted.
void StopOnInterrupt(sqlite3* db);

}  // namespace zoral::app
