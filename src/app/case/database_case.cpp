/*
 * Turns rows of the payroll database into the self-contained case of one loan. The constructor
 * checks the tables, then reads the period and the configuration, which later calls share. Read()
 * fetches and checks one loan and passes it to FromLoan(), which adds the ledger rows, period,
 * balances, settings and variables. Broken rules are gathered in a list and thrown together, so
 * one failure can report several.
 */
#include "app/case/database_case.h"

#include <iostream>

#include "core/text.h"

namespace zoral::app {

DatabaseCases::DatabaseCases(PayrollDatabase& db, const std::string& period) : db_(db) {
  std::vector<std::string> problems;
  if (!CheckTables(db, problems)) throw InvalidRows(std::move(problems));
  if (db.ReadPeriod(period).empty()) throw NotInDatabase(UnknownPeriod(db, period));
  if (!ReadPeriodInput(db, period, period_, problems)) throw InvalidRows(std::move(problems));
  // Problems found here do not throw: they are kept, and Read() starts its own list with a copy.
  config_ = ReadConfiguration(db, problems);
  config_problems_ = std::move(problems);
}

Case DatabaseCases::Read(const std::string& loan_number) {
  std::vector<std::string> problems = config_problems_;
  LoanSelection selection{period_.NOMINA, {loan_number}, {}, {}};
  std::unique_ptr<LoanCursor> cursor = db_.OpenLoans(selection);
  RawLoan raw;
  LoanInput loan;
  Cell key{Cell::Kind::Text, 0, 0, loan_number};
  if (!cursor->Next(raw)) {
    // The cursor is closed before db_ is queried again to word the message.
    cursor.reset();
    // Invalid data first: a period whose payroll type is broken has no loans.
    if (!problems.empty()) throw InvalidRows(std::move(problems));
    throw NotInDatabase(LoansNotOfPeriod(db_, {loan_number}, period_.NOMINA).front());
  }
  ReadLoan(raw, config_, loan, problems);
  // The selection names one loan number, so a second row means that number is repeated.
  if (cursor->Next(raw)) problems.push_back(KeyOf("MSP", "N_PRESTAMO", key) + ": is given twice");
  cursor.reset();
  if (!problems.empty()) throw InvalidRows(std::move(problems));
  return FromLoan(loan);
}

Case DatabaseCases::FromLoan(const LoanInput& loan) {
  std::vector<std::string> problems;
  Case c;
  // Opened on the first call and reused for later loans, so the warning below appears at most once
  // per object. The connection is given the address of lib_, which is declared before ledger_ and
  // so outlives it.
  if (!ledger_) {
    ledger_ = db_.OpenLedger(&lib_);
    if (!db_.MissingColumns("LIB", cols::kLIB)) {
      std::cerr << "zoral: the database has no LIB table; the case has no ledger rows\n";
    }
  }
  ledger_->ReadLoanRows(loan.MSP.EMPLEADO, loan.MSP.N_PRESTAMO, &c.LIB);
  for (std::string& p : ledger_->TakeProblems()) problems.push_back(std::move(p));
  // A storage fault takes precedence over bad rows: the problems taken above are then dropped.
  if (!ledger_->Fault().empty()) throw StorageError(ledger_->Fault());
  if (!problems.empty()) throw InvalidRows(std::move(problems));

  c.MSP = loan.MSP;
  c.CMP = *loan.CMP;
  c.CPR = period_.CPR;
  c.TNM = period_.TNM;
  c.SLD = loan.balances;
  c.VSV = config_.settings;
  // The variables of the loan's own concepts: the only ones its run can ask for.
  for (const ConceptVariable& v : config_.variables) {
    // One condition covers the three concepts, so a variable whose concept serves as both Cpto_K
    // and Cpto_I is still added once.
    if (text::Equal(v.CONCEPTO, c.CMP.Cpto_K) || text::Equal(v.CONCEPTO, c.CMP.Cpto_I) ||
        text::Equal(v.CONCEPTO, c.CMP.Cpto_A)) {
      c.VCG.push_back(v);
    }
  }
  return c;
}

}  // namespace zoral::app
