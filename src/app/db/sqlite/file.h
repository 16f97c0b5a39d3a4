// The database file on SQLite: how it is opened, where this user or the medium may not write
// it or the files beside it.
#pragma once

#include <string>

#include "app/db/payroll_db.h"
#include "app/db/sqlite/connection.h"

namespace zoral::app::sqlite {

// The file `path` names must exist and not be a directory. Throws StorageError.
void CheckFileNamed(const std::string& path);

// Opens the payroll database at `path` and reads its schema, so that a file that is not a
// database fails here rather than in the middle of a run. Reading a database in
// write-ahead-log mode makes its -shm file beside it (and reads its -wal file); where neither
// can be made, on a medium that cannot be written, it is read immutable (`immutable` is set):
// as the database file holds it. With `warn`, says so when a -wal file is left out.
Db OpenDatabase(const std::string& path, OpenMode mode, bool& immutable, bool warn);

}  // namespace zoral::app::sqlite
