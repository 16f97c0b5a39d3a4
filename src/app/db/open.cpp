#include "app/db/open.h"

#include "app/db/postgres/payroll_pg.h"
#include "app/db/sqlite/payroll_sqlite.h"

namespace zoral::app {

std::unique_ptr<PayrollDatabase> OpenPayroll(const std::string& db, OpenMode mode) {
  if (IsPostgresConnection(db)) return OpenPgPayroll(db, mode);
  return OpenSqlitePayroll(db, mode);
}

}  // namespace zoral::app
