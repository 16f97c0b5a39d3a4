// The payroll database `--db` names, opened on its engine. The one place that knows every
// engine; the rest of the host sees a PayrollDatabase.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/db/conninfo.h"
#include "app/db/payroll_db.h"
#include "app/db/payroll_write.h"
#include "app/db/sql_session.h"

namespace zoral::app {

// `--db` names a SQLite file or a PostgreSQL database: a connection string
// ("postgresql://...", "postgres://..." or "host=... dbname=..."). Opens either. Throws
// StorageError.
std::unique_ptr<PayrollDatabase> OpenPayroll(const std::string& db, OpenMode mode);

// Creates an empty payroll database (`zoral init`): on SQLite a new file, written beside `db`
// and renamed into place when complete (an existing non-empty file is replaced only when
// `force` is set); on PostgreSQL the payroll tables, in one transaction (tables that exist
// already are replaced only when `force` is set). A failure leaves `db` as it was. Throws
// StorageError.
void CreatePayroll(const std::string& db, bool force);

// Creates a payroll database holding the rows `fill` writes (`zoral demo`), in one
// transaction: on SQLite a file written beside `db` and renamed into place when complete
// (an existing file is replaced only when `force` is set), on PostgreSQL the payroll tables
// (as CreatePayroll). A failure leaves `db` as it was. Throws StorageError.
void WritePayroll(const std::string& db, bool force,
                  const std::function<void(PayrollRows&)>& fill);

// Whether writing `output` would write the SQLite payroll database `db` or one of the files
// SQLite keeps beside it (`-wal`, `-shm`, `-journal`), however either is named: another path
// to it, a symbolic link (also one to a file not made yet), a hard link. Returns the message
// that says so, or nullopt. A PostgreSQL database has no file to clash with.
std::optional<std::string> OutputIsTheDatabase(const std::string& db, const std::string& output);
// The same for a file already open on `fd` (standard output or error redirected).
bool DescriptorIsTheDatabase(const std::string& db, int fd);

// The database `db` names as one word of a command printed to be run: quoted for a POSIX
// shell, a PostgreSQL connection string without its password (libpq then finds it in
// PGPASSWORD or the password file).
std::string DatabaseWord(const std::string& db);
// The same before quoting, for PastedCommand.
std::string DatabaseArgument(const std::string& db);

// A plain SQL session of its own on the database `db` names (a SQLite file must exist).
// Throws StorageError.
std::unique_ptr<SqlSession> OpenSqlSession(const std::string& db, OpenMode mode);

}  // namespace zoral::app
