// A loan's schedule to come (`zoral project`): each period from the one after the last closed
// period of its payroll type is run on the loan and closed, in memory, by the same policy call
// as a run and the same close model as `zoral close`; the database is only read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/db/errors.h"
#include "case/case_run.h"
#include "app/db/close.h"
#include "app/db/payroll_db.h"
#include "app/db/sql_session.h"
#include "case/runtime.h"

namespace zoral::app {

struct ProjectionPeriod {
  std::string name;       // CPR.PERIODO, or the name a projected period is given
  host::CPRRecord cpr;
  bool projected = false;  // not in CPR: continues the payroll type's cadence
};

// The periods of payroll type `nomina` after its last closed period: its CPR periods by their
// last day, then `count` in all by the cadence of its last CPR period: a whole calendar month
// is followed by the next month ("YYYY-MM"), the first or second half of a month (1 to 15, 16
// to the end) by the next half ("YYYY-MM-Q1", "YYYY-MM-Q2"), any other length by as many days
// (named by the first day, "YYYY-MM-DD"). Throws BadArgument for a payroll type
// without periods, InvalidData for a period whose dates are faulty.
// `cpr_period` receives the name of a CPR period of the type (to read the loans' cases with).
std::vector<ProjectionPeriod> ProjectionPeriods(PayrollDatabase& db, SqlSession& session,
                                                const std::string& nomina, int count,
                                                std::string* cpr_period = nullptr);

// One period of a loan's projection.
struct ProjectedLoanPeriod {
  std::size_t period = 0;                 // index into the periods
  std::vector<host::TAB_NEntry> entries;  // what the run charges
  double balance = 0;                     // the capital balance after the close
};

// Runs `c` (the loan as the database holds it) through `periods` in order, closing each in
// memory; stops after the last period or once the loan is paid (a capital balance of 0 or less
// and nothing charged; that period is not listed).
std::vector<ProjectedLoanPeriod> ProjectLoan(Case c, const std::vector<ProjectionPeriod>& periods,
                                             const PolicyModule& module);

// When `period` is closed: gives `c` (the loan's case as the database holds it now) the values
// its run saw, before the closes of the period and of later ones moved them, and returns the
// close; else leaves `c` as it is.
std::optional<CloseMark> AsTheRunSawIt(SqlSession& session, const std::string& period, Case& c);

}  // namespace zoral::app
