// The demo payroll databases of `zoral demo`.
//
// The sample payroll is one month of a small company, period "2026-02" of the monthly payroll
// type "MEN" (plus a fortnight, "2026-02-Q2" of "QNA"), whose loans between them take every
// path of the policy: installments due and not due, overdue installments charged, both orders
// of capital and interest, payment modes "A" and "V", the additional charge, pending ledger
// rows that limit the capital, and one loan type traced through its own concept variables.
// The interest method is the system-wide setting MSP:TpCalcInt: "N" in the demo; setting it
// to "D" (one UPDATE of the VSV table) liquidates the same loans by the day-count method, and
// the loans' last interest dates and interest periods are chosen to mean something then too.
//
// The synthetic payroll of `zoral demo --loans N` is N loans of period "2026-02" with ten
// ledger rows each, for benchmarks: the same for the same N, tracing off, written in one
// transaction.
#pragma once

#include <cstdint>
#include <string>

#include "app/db/payroll_write.h"

namespace zoral::app {

inline constexpr const char* kDemoPeriod = "2026-02";            // payroll type MEN
inline constexpr const char* kDemoFortnightPeriod = "2026-02-Q2";  // payroll type QNA
inline constexpr int kSyntheticLedgerRowsPerLoan = 10;

// What `CreateDemoDatabase` wrote.
struct DemoSummary {
  std::int64_t loans = 0;
  std::int64_t ledger_rows = 0;
};

// Writes the sample payroll into `db`, which already holds the payroll schema and no data.
// Throws std::runtime_error when the database fails.
DemoSummary WriteSamplePayroll(PayrollRows& db);
// Writes a synthetic payroll of `loans` loans (1 or more) into `db`, likewise.
DemoSummary WriteSyntheticPayroll(PayrollRows& db, std::int64_t loans);

// Creates the payroll database at `path` (a file or a PostgreSQL connection string): the
// sample payroll when `loans` is 0, else a synthetic one. A file is written next to `path` and
// renamed into place when it is complete, so a failure leaves no half-written database. An
// existing file is replaced only when `force` is set. Throws StorageError on failure.
DemoSummary CreateDemoDatabase(const std::string& path, std::int64_t loans, bool force);

}  // namespace zoral::app
