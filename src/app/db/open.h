// The payroll database `--db` names, opened on its engine. The one place that knows every
// engine; the rest of the host sees a PayrollDatabase.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/db/payroll_db.h"
#include "app/db/sql_session.h"

namespace zoral::app {

// `--db` names a SQLite file or a PostgreSQL database: a connection string
// ("postgresql://...", "postgres://..." or "host=... dbname=..."). Opens either. Throws
// StorageError.
std::unique_ptr<PayrollDatabase> OpenPayroll(const std::string& db, OpenMode mode);

// Whether writing `output` would write the SQLite payroll database `db` or one of the files
// SQLite keeps beside it (`-wal`, `-shm`, `-journal`), however either is named: another path
// to it, a symbolic link (also one to a file not made yet), a hard link. Returns the message
// that says so, or nullopt. A PostgreSQL database has no file to clash with.
std::optional<std::string> OutputIsTheDatabase(const std::string& db, const std::string& output);
// The same for a file already open on `fd` (standard output or error redirected).
bool DescriptorIsTheDatabase(const std::string& db, int fd);

// A plain SQL session of its own on the database `db` names (a SQLite file must exist).
// Throws StorageError.
std::unique_ptr<SqlSession> OpenSqlSession(const std::string& db, OpenMode mode);

}  // namespace zoral::app
