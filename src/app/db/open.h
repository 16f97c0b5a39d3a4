// The payroll database `--db` names, opened on its engine. The one place that knows every
// engine; the rest of the host sees a PayrollDatabase.
#pragma once

#include <memory>
#include <string>

#include "app/db/payroll_db.h"

namespace zoral::app {

// `--db` names a SQLite file or a PostgreSQL database: a connection string
// ("postgresql://...", "postgres://..." or "host=... dbname=..."). Opens either. Throws
// StorageError.
std::unique_ptr<PayrollDatabase> OpenPayroll(const std::string& db, OpenMode mode);

}  // namespace zoral::app
