// What the workers and the writer of a run share, and what a worker hands back for a loan.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/db/payroll_db.h"
#include "app/db/payroll_read.h"
#include "app/run/liquidation.h"
#include "case/runtime.h"
#include "host/buffers.h"

namespace zoral::app::run {

// What the workers and the writer share.
struct Shared {
  const casefile::PolicyModule& module;
  const Configuration& config;
  const PeriodInput& period;
  const RunOptions& options;
  casefile::ProcessQueue queue;       // GLO:TAB_N
  std::atomic<bool> failing{false};   // an invalid row was found: only check what is left
  std::atomic<bool> stopping{false};  // the run ends: do nothing more
  std::atomic<bool> ended{false};     // the user ended it at a stop message
  std::atomic<LedgerErrorChoice> choice;

  Shared(const casefile::PolicyModule& m, const Configuration& c, const PeriodInput& p,
         const RunOptions& o)
      : module(m), config(c), period(p), options(o), choice(o.on_ledger_error) {}
};

struct LoanTask {
  std::int64_t index = 0;
  RawLoan raw;
};

struct LoanResult {
  std::int64_t index = 0;
  bool skipped = false;  // not run: the run was ending
  bool ended = false;    // the user ended the program at the stop message
  std::string employee, loan;
  std::vector<host::TAB_NEntry> entries;
  bool fields_filled = false;  // the policy filled in F_Ult_Dscto, F_Ult_Int or Per_I
  host::MSPRecord msp;
  std::vector<std::string> trace;
  std::string printed;             // the loan's entries as printed, formatted by the worker
  std::vector<std::string> notes;  // stop messages and statements, for standard error
  std::vector<std::string> problems;
  std::string fault;
};

}  // namespace zoral::app::run
