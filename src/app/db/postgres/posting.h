// The one writer's transaction on PostgreSQL.
#pragma once

#include <memory>

#include "app/db/payroll_db.h"
#include "app/db/postgres/connection.h"

namespace zoral::app::pg {

// The posting on `conn`, whose transaction (holding the run's snapshot) has begun: its loans,
// entries and loan fields go in by COPY. Destroying it without Commit rolls back and releases
// the session's advisory locks. A connection lost during the commit is followed by a new one
// to `conninfo` (both outlive the posting), which tells whether the server committed.
std::unique_ptr<Posting> StartPosting(PgConn& conn, const std::string& conninfo,
                                      const Secrets& secrets);

}  // namespace zoral::app::pg
