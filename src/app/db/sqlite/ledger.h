// One worker's ledger connection on SQLite.
#pragma once

#include <memory>

#include "app/db/payroll_db.h"
#include "app/db/sqlite/connection.h"

namespace zoral::app::sqlite {

// The ledger of one worker on `db`, a connection of its own that holds one read transaction
// for the run; `row` is the worker's LIB buffer. It also reads the worker's ranges of loans.
std::unique_ptr<LedgerConnection> OpenLedger(Db db, host::LIBRecord* row);

}  // namespace zoral::app::sqlite
