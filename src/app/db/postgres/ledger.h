// One worker's ledger connection on PostgreSQL.
#pragma once

#include <memory>

#include "app/db/payroll_db.h"
#include "app/db/postgres/connection.h"

namespace zoral::app::pg {

// The ledger of one worker on `conn`, a reader on the run's snapshot; `row` is the worker's
// LIB buffer. With `joinable` (LedgerJoinable), each range of loans it reads comes with the
// loans' ledger rows, read in the same round trip.
std::unique_ptr<LedgerConnection> OpenLedger(std::unique_ptr<PgConn> conn, host::LIBRecord* row,
                                             bool joinable);

}  // namespace zoral::app::pg
