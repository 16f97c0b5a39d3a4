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

// A file read immutable is read without locks: its owner may write it meanwhile (a checkpoint
// of its write-ahead log rewrites pages in place), and the rows read then mix the database
// before and after. Its state (size, times, inode) when first opened so is kept; after each read
// on `db`, the file must be as it was. Empty when it is, or when `db` is not immutable; else
// the message that says so.
std::string ChangedWhileRead(sqlite3* db);
// Throws StorageError with ChangedWhileRead's message, if any.
void RequireUnchanged(sqlite3* db);

}  // namespace zoral::app::sqlite
