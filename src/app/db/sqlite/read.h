// Reading on SQLite: the run's loans as a query, and the cursors of the loans, of their keys
// and of the period's earlier posting, each on a connection of its own in one read
// transaction.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/db/payroll_db.h"
#include "app/db/sqlite/connection.h"

namespace zoral::app::sqlite {

// A text key as the run compares it: trailing blanks ignored (RTRIM), whatever collation the
// table declares for the column. The tables of `zoral init` declare that one, so their
// indexes still serve.
std::string Key(std::string_view column);

// The WHERE clause of the run's loans on MSP aliased `M`, parameters numbered from `first`;
// a shard is selected by the hash function the connection registers.
std::string LoanWhere(const LoanSelection& sel, int first);

void BindSelection(sqlite3_stmt* s, const LoanSelection& sel, int first);

// The loans with their balances, one row per SLD row (or one for a loan without any); with
// `range`, only those between the two parameters after the selection's.
std::string LoanQuery(const LoanSelection& sel, bool range);

class SqliteLoanCursor final : public LoanCursor {
 public:
  // Streams the loans on `owned`, a connection of its own.
  SqliteLoanCursor(Db owned, const LoanSelection& sel);
  // Steps a statement prepared and bound by the caller.
  SqliteLoanCursor(sqlite3* db, sqlite3_stmt* stmt) : db_(db), borrowed_(stmt) { Step(); }

  bool Next(RawLoan& out) override;

 private:
  void Step();
  sqlite3_stmt* stmt() const { return borrowed_ ? borrowed_ : stmt_.get(); }

  Db owned_;
  sqlite3* db_;
  Stmt stmt_;
  sqlite3_stmt* borrowed_ = nullptr;
  bool have_row_ = false;
};

std::unique_ptr<LoanKeyCursor> OpenLoanKeyCursor(Db db, const LoanSelection& sel);

// The rows of the period's posting on `db`, a connection of its own, in one read transaction:
// what the database held before the run (the run holds the write lock, so no one commits
// meanwhile).
std::unique_ptr<PostedCursor> OpenPostedCursor(Db db, std::string_view period,
                                               const LoanSelection& sel);

}  // namespace zoral::app::sqlite
