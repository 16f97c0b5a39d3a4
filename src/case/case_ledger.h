// ACCESS:LIB over a case's own ledger rows, in memory: the policy's ledger selection is read
// off the statement (the employee and loan literals) and answered from the rows as the payroll
// database answers it. Text keys compare with trailing blanks ignored; the selection is the
// loan's rows ordered by FECHA, empty dates first, rows of equal dates in the order the case
// lists them; amounts come back as a database column keeps them (-0 as 0, NaN as 0).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "case/rows.h"
#include "case/services.h"
#include "host/host.h"

namespace zoral::casefile {

class CaseLedger final : public host::LedgerAccess {
 public:
  // `rows` (the case's, in its order) and `lib` (the thread's LIB buffer) outlive the ledger.
  // A `missing` ledger has no table: every selection fails as it fails on such a database.
  CaseLedger(const std::vector<LedgerRow>& rows, host::LIBRecord& lib, bool missing = false)
      : rows_(&rows), lib_(lib), missing_(missing) {}
  // Answers from `rows` from now on, as a ledger made for them would (nothing selected yet).
  void Reset(const std::vector<LedgerRow>& rows, bool missing = false) {
    rows_ = &rows;
    missing_ = missing;
    selected_.clear();
    next_ = 0;
    error_.clear();
    file_error_.clear();
  }
  // Records each statement sent in `log` from now on (nullptr: records none).
  void LogInto(CallLog* log) { log_ = log; }
  // Bytes of room the last selection holds.
  std::size_t Footprint() const { return selected_.capacity() * sizeof(std::size_t); }

  // Answers the policy's ledger selection (the statement LedgerStatement builds, as the policy
  // sends it); any other statement fails as a selection that is not allowed.
  void Send(std::string_view sql) override;
  bool Next() override;
  std::string Error() const override { return error_; }
  std::string FileError() const override { return file_error_; }

 private:
  const std::vector<LedgerRow>* rows_;
  host::LIBRecord& lib_;
  bool missing_;
  CallLog* log_ = nullptr;
  std::vector<std::size_t> selected_;  // indexes into rows_, in the selection's order
  std::size_t next_ = 0;
  std::string error_, file_error_;
  std::string employee_, loan_;  // the literals of the last selection, as read
};

}  // namespace zoral::casefile
