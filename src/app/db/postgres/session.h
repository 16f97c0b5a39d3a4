// SqlSession on PostgreSQL: on a connection of its own, or on one the caller keeps open (a
// posting's).
#pragma once

#include <memory>
#include <string>

#include "app/db/postgres/connection.h"
#include "app/db/sql_session.h"

namespace zoral::app::pg {

std::unique_ptr<SqlSession> LendPgSession(PgConn& conn, const std::string& name);

// The failure of a statement `r` on `conn` (of the database named `name`), as a session
// reports it: a lock waited for too long is named as such.
StorageError StatementFailure(const PgConn& conn, const PGresult* r, const std::string& name);

}  // namespace zoral::app::pg
