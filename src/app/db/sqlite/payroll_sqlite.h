// The payroll database on SQLite.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>

#include "app/db/payroll_db.h"
#include "app/db/payroll_write.h"

namespace zoral::app {

// Opens an existing SQLite payroll database. Throws StorageError.
std::unique_ptr<PayrollDatabase> OpenSqlitePayroll(const std::string& path, OpenMode mode);
// Creates an empty payroll database at `path`, which must not exist. Throws StorageError.
void CreateSqlitePayroll(const std::string& path);
// Creates an empty payroll database at `path` as `zoral init` does: written beside it and
// renamed into place when complete; an existing non-empty file is replaced only when `force`
// is set. Throws StorageError.
void InitSqlitePayroll(const std::string& path, bool force);
// Creates the payroll database at `path` and lets `fill` write its rows, in one transaction
// on a file written beside `path` and renamed into place when complete: a failure leaves no
// half-written database. An existing file is replaced only when `force` is set. Throws
// StorageError.
void WriteSqlitePayroll(const std::string& path, bool force,
                        const std::function<void(PayrollRows&)>& fill);

// Makes the statements of `db` stop (SQLITE_INTERRUPT) once the command is interrupted.
void StopOnInterrupt(sqlite3* db);

}  // namespace zoral::app
