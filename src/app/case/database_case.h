// The case of a loan of a payroll period, read from the database: everything a run positions
// for that loan's call, checked as a run checks it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "case/case_run.h"
#include "app/db/payroll_db.h"
#include "app/db/payroll_read.h"

namespace zoral::app {

// Rows of the database that break a rule (or a loan or period that is not there): each
// problem names the table, the row's key and the field.
class InvalidRows : public std::runtime_error {
 public:
  explicit InvalidRows(std::vector<std::string> problems)
      : std::runtime_error(std::to_string(problems.size()) +
                           (problems.size() == 1 ? " invalid value" : " invalid values")),
        problems_(std::move(problems)) {}
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// A period or loan asked for that the database does not hold: a mistake in the arguments.
// The message names what there is.
class NotInDatabase : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the period, its payroll type and the configuration once, then the cases of its loans.
// Throws InvalidRows, NotInDatabase, or StorageError when the database fails.
class DatabaseCases {
 public:
  DatabaseCases(PayrollDatabase& db, const std::string& period);

  const PeriodInput& period() const { return period_; }
  const Configuration& config() const { return config_; }
  // What breaks a rule in the configuration tables; Read() refuses the loan with them.
  const std::vector<std::string>& config_problems() const { return config_problems_; }

  // The case of the loan numbered `loan` (trailing blanks ignored) of the period's payroll
  // type. Throws NotInDatabase for a loan that is not one of the period's.
  casefile::Case Read(const std::string& loan);
  // The case of a loan already read and checked (its loan type has a row).
  casefile::Case FromLoan(const LoanInput& loan);

 private:
  PayrollDatabase& db_;
  PeriodInput period_;
  Configuration config_;
  std::vector<std::string> config_problems_;
  host::LIBRecord lib_;
  std::unique_ptr<LedgerConnection> ledger_;
};

}  // namespace zoral::app
