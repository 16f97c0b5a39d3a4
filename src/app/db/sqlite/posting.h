// The one writer's transaction on SQLite.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "app/db/payroll_db.h"

namespace zoral::app::sqlite {

// The posting on `db`, the database's main connection, in write-ahead-log mode: takes the
// write lock (BEGIN IMMEDIATE) and holds it to the commit; `name` is the database as shown.
// Destroying it without Commit rolls back.
std::unique_ptr<Posting> StartPosting(sqlite3* db, const std::string& name);

}  // namespace zoral::app::sqlite
