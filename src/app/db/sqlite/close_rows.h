// A period's close on a SQLite file (CloseRows), on the connection of a session.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "app/db/payroll_db.h"

namespace zoral::app {

// The close's reads and writes on `db`, named `name` in messages; `db` must outlive them.
std::unique_ptr<CloseRows> OpenSqliteCloseRows(sqlite3* db, const std::string& name);

}  // namespace zoral::app
