// What a run reads from the payroll database, checked and turned into the host's buffers:
// the period with its payroll type, the configuration tables, and each loan.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/db/payroll_db.h"
#include "case/services.h"
#include "host/buffers.h"
#include "host/host.h"

namespace zoral::app {

// Appends a problem for every table or column a run needs and the database lacks ("table CPR
// is missing"). A missing LIB table is not one: the policy's ledger selection reports it at the
// stop message. With `only`, the tables named there alone (those a command reads: a close, an
// undo). Returns false when anything is missing.
bool CheckTables(PayrollDatabase& db, std::vector<std::string>& problems,
                 std::span<const std::string_view> only = {});

struct PeriodInput {
  std::string PERIODO;  // as the CPR row holds it
  std::string NOMINA;
  host::CPRRecord CPR;
  host::TNMRecord TNM;
};

// The CPR row of `period` and the TNM row of its payroll type. Returns false (with a problem)
// when the period has no row; a payroll type without a row, or faulty fields, add problems.
bool ReadPeriodInput(PayrollDatabase& db, const std::string& period, PeriodInput& out,
                     std::vector<std::string>& problems);

// The messages of a period or loan asked for that the database does not hold: a mistake in
// the arguments, not in the data. The periods there are, and the nearest to `period`:
//   --period "2026-2": no such period in DB; did you mean "2026-02"? Its periods: ...
std::string UnknownPeriod(PayrollDatabase& db, const std::string& period);
// Of each loan of `loans` (with the period's payroll type `nomina`): the payroll type it is of
// and that type's periods, or that there is no such loan. In the order of `loans`.
std::vector<std::string> LoansNotOfPeriod(PayrollDatabase& db, const std::vector<std::string>& loans,
                                          const std::string& nomina);

// The configuration tables, read whole and checked whole.
struct Configuration {
  std::unordered_map<std::string, host::CMPRecord> loan_types;  // by TIPO, trailing blanks off
  std::vector<casefile::Setting> settings;                      // VSV, by NOMBRE
  std::vector<casefile::ConceptVariable> variables;             // VCG, by CONCEPTO, NOMBRE
};
Configuration ReadConfiguration(PayrollDatabase& db, std::vector<std::string>& problems);

// One loan checked: its buffer, its loan type's concepts and its balances.
struct LoanInput {
  host::MSPRecord MSP;
  std::string TIPO;
  const host::CMPRecord* CMP = nullptr;  // null when the loan type has no row
  std::vector<casefile::BalanceRow> balances;
};

// Checks `raw` and fills `out`; appends a problem for each rule broken and returns false then.
bool ReadLoan(const RawLoan& raw, const Configuration& config, LoanInput& out,
              std::vector<std::string>& problems);

// The source of a run's payroll services: the settings and concept variables of the
// configuration, and the balances of the loan being liquidated.
class PeriodSource final : public casefile::ServiceSource {
 public:
  explicit PeriodSource(const Configuration& config);
  // The balances Balance returns until the next call: those of `loan`.
  void SetLoan(const std::string& loan, const std::vector<casefile::BalanceRow>* balances) {
    loan_ = &loan;
    balances_ = balances;
  }

  const std::string* FindSetting(std::string_view name) const override;
  const std::string* FindVariable(std::string_view code, std::string_view name) const override;
  double Balance(std::string_view loan, std::string_view code) const override;

 private:
  std::unordered_map<std::string, std::string> settings_;
  // Concept code -> variable name -> value, keys without trailing blanks.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> variables_;
  const std::string* loan_ = nullptr;
  const std::vector<casefile::BalanceRow>* balances_ = nullptr;
};

}  // namespace zoral::app
