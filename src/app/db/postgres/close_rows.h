// A period's close on PostgreSQL (CloseRows), on the connection of a session.
#pragma once

#include <memory>
#include <string>

#include "app/db/payroll_db.h"
#include "app/db/postgres/connection.h"

namespace zoral::app::pg {

// The close's reads and writes on `conn`, the database named `name` in messages; `conn` must
// outlive them. With `conninfo` (and the `secrets` of its connections), the loans and the
// balances are read on connections of their own, in the snapshot of `conn`'s transaction.
std::unique_ptr<CloseRows> OpenPgCloseRows(PgConn& conn, const std::string& name,
                                           const std::string& conninfo = {},
                                           const Secrets* secrets = nullptr);

}  // namespace zoral::app::pg
