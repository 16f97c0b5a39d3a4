// Liquidating a payroll period: every loan of the period's payroll type (or the ones asked
// for) run through ZORAL on N worker threads, the results posted and printed in loan order.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/db/errors.h"
#include "app/db/payroll_db.h"
#include "app/db/text_forms.h"
#include "case/runtime.h"
#include "app/run/what_if.h"

namespace zoral::app {

// What happens at the stop message of a failed ledger selection.
enum class LedgerErrorChoice {
  Ask,       // ask the user on the terminal: end, go on, or go on for every later one
  Stop,      // end the run: roll back, post nothing
  Continue,  // show the message and the statement on standard error and go on
};

enum class OutputFormat { Table, Csv, Json };

struct RunOptions {
  std::string period;
  std::vector<std::string> loans;      // --loan
  std::vector<std::string> employees;  // --employee
  bool dry_run = false;
  int jobs = 1;
  LedgerErrorChoice on_ledger_error = LedgerErrorChoice::Stop;
  OutputFormat format = OutputFormat::Table;
  bool quiet = false;      // no entries printed, only the summary
  std::string trace_path;  // empty: no trace file
  bool progress = false;   // a progress line on standard error
  Shard shard;             // --shard K/N: only the loans of this shard
  // When set, each loan's entries go here, in loan order, and nothing is printed.
  std::function<void(const std::string& employee, const std::string& loan,
                     const std::vector<host::TAB_NEntry>& entries)>
      on_loan;
  // The policy module's path and the SHA-256 of its file, for the run log.
  std::string module_path, module_sha256;
  // What-if: settings and concept variables that take the place of the database's.
  std::vector<Setting> settings;
  std::vector<ConceptVariable> variables;
  // What-if compared with these posted entries: the comparison is printed instead of the
  // entries and the summary.
  const PostedEntries* compare = nullptr;
};

// The user ended the run at the stop message of a failed ledger selection; nothing is posted.
class RunEnded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The period is posted, but printing its entries or its summary failed afterwards.
class PostedOutputFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Liquidates the period. Entries and summary go to standard output (for CSV the summary goes
// to standard error), messages to standard error. When the run does not complete it throws:
// InvalidData (invalid rows, nothing posted), BadArgument (a period, loan or employee the
// payroll does not hold, nothing posted), RunEnded, OutputFailed (an output cannot be written,
// nothing posted), PostedOutputFailed, or StorageError when the database fails.
void LiquidatePeriod(PayrollDatabase& db, const PolicyModule& module, const RunOptions& options);

}  // namespace zoral::app
