// What the report of a payroll period shows, gathered from its database.
#pragma once

#include <cstdint>
#include <string>

#include "app/db/payroll_db.h"
#include "app/db/sql_session.h"
#include "app/report/report.h"
#include "case/runtime.h"

namespace zoral::app {

// The report of `period`: its loans, checked as a run checks them; their entries, those posted
// (with the runs that posted them) or, when none are, a dry run's on `jobs` threads; the
// period's close; and, when the period has at most `accounts_limit` loans, each loan's account
// and its next 12 periods. Nothing is written. Throws InvalidRows (every invalid value named),
// NotInDatabase, StorageError, std::invalid_argument for a value the policy cannot be given,
// and what a dry run throws (see LiquidatePeriod).
ReportData GatherReport(PayrollDatabase& db, SqlSession& session, const PolicyModule& module,
                        const std::string& period, int jobs, std::int64_t accounts_limit);

}  // namespace zoral::app
