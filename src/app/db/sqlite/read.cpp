// Reading on SQLite: the loan queries, and the cursors of the run's loans, of their keys and
// of the period's earlier posting.
#include <sqlite3.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "app/db/schema.h"
#include "app/db/sqlite/file.h"
#include "app/db/sqlite/read.h"
#include "app/db/sqlite/session.h"

namespace zoral::app::sqlite {

// A collation written on one operand governs the whole comparison, so the parameter on the other
// side needs none: "A12" and "A12  " compare equal.
std::string Key(std::string_view column) { return std::string(column) + " COLLATE RTRIM"; }

std::string LoanWhere(const LoanSelection& sel, int first) {
  std::string where = SelectionWhere(sel, first, "?", Key);
  if (!sel.shard.whole()) {
    where += " AND zoral_shard(M.N_PRESTAMO, " + std::to_string(sel.shard.count) +
             ") = " + std::to_string(sel.shard.index);
  }
  return where;
}

// Binds the payroll first, then the loans, then the employees, so the clause must number its
// parameters in that order. With `first` 2, two loans and one employee, the payroll is parameter
// 2, the loans are 3 and 4, and the employee is 5.
void BindSelection(sqlite3_stmt* s, const LoanSelection& sel, int first) {
  int i = first;
  BindText(s, i++, sel.nomina);
  for (const std::string& l : sel.loans) BindText(s, i++, l);
  for (const std::string& e : sel.employees) BindText(s, i++, e);
}

std::string LoanQuery(const LoanSelection& sel, bool range) {
  std::string where = LoanWhere(sel, 1);
  if (range) {
    where += " AND " + Key("M.N_PRESTAMO") + RangeBetween(sel, "?");
  }
  // Column 0 is the rowid, the n columns of cols::kMSP follow at 1 to n, then CONCEPTO, SALDO and
  // the SLD key at n+1, n+2 and n+3; SqliteLoanCursor::Next reads by these positions. Ordering by
  // rowid after the key keeps the rows of one loan together even when two MSP rows have equal
  // keys.
  return "SELECT M.rowid, " + ColumnList(cols::kMSP, "M.") +
         ", S.CONCEPTO, S.SALDO, S.N_PRESTAMO"
         " FROM MSP M LEFT JOIN SLD S ON " + Key("S.N_PRESTAMO") + " = " + Key("M.N_PRESTAMO") +
         " WHERE " + where + " ORDER BY " + Key("M.N_PRESTAMO") + ", M.rowid, S.CONCEPTO";
}

SqliteLoanCursor::SqliteLoanCursor(Db owned, const LoanSelection& sel)
    : owned_(std::move(owned)), db_(owned_.get()) {
  BeginRead(db_);
  stmt_ = Prepare(db_, LoanQuery(sel, false));
  BindSelection(stmt_.get(), sel, 1);
  Step();
}

// Works one row ahead: on entry the statement already stands on the loan's first row. A loan with
// three SLD rows takes three passes of the loop, and the third Step lands on the next loan, whose
// row waits for the next call. After the end it keeps returning false without touching the
// statement.
bool SqliteLoanCursor::Next(RawLoan& out) {
  if (!have_row_) return false;
  sqlite3_stmt* s = stmt();
  const std::int64_t id = sqlite3_column_int64(s, 0);
  constexpr int n = static_cast<int>(std::size(cols::kMSP));
  out.msp.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.msp[static_cast<std::size_t>(i)] = ReadSqliteCell(s, i + 1);
  out.balances.clear();
  do {
    // The join key is tested rather than CONCEPTO or SALDO: a matched row cannot have a null key,
    // while its other columns might be null.
    if (sqlite3_column_type(s, n + 3) != SQLITE_NULL) {  // the loan has this SLD row
      out.balances.emplace_back(ReadSqliteCell(s, n + 1), ReadSqliteCell(s, n + 2));
    }
    // Moves on only after the cells are copied out, since stepping replaces the current row.
    Step();
  } while (have_row_ && sqlite3_column_int64(s, 0) == id);
  return true;
}

void SqliteLoanCursor::Step() {
  int rc = sqlite3_step(stmt());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(db_, "cannot read the loans");
  have_row_ = rc == SQLITE_ROW;
  // Checked once the last row has been read, so that it covers the whole reading.
  if (!have_row_) RequireUnchanged(db_);
}

namespace {

// Streams only the loan keys, one step per call and without a row read ahead. Once Next has
// returned false it must not be called again, because SQLite would start the finished statement
// over.
class SqliteLoanKeyCursor final : public LoanKeyCursor {
 public:
  SqliteLoanKeyCursor(Db db, const LoanSelection& sel) : db_(std::move(db)) {
    BeginRead(db_.get());
    stmt_ = Prepare(db_.get(), "SELECT M.N_PRESTAMO FROM MSP M WHERE " + LoanWhere(sel, 1) +
                                   " ORDER BY " + Key("M.N_PRESTAMO"));
    BindSelection(stmt_.get(), sel, 1);
  }
  bool Next(std::string& loan) override {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_DONE) {
      RequireUnchanged(db_.get());
      return false;
    }
    if (rc != SQLITE_ROW) Fail(db_.get(), "cannot read the loans");
    const unsigned char* t = sqlite3_column_text(stmt_.get(), 0);
    // The text is fetched before its length, so the byte count belongs to the UTF-8 form. A null
    // key comes out as an empty string.
    loan.assign(t ? reinterpret_cast<const char*>(t) : "",
                static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), 0)));
    return true;
  }

 private:
  // Declared before the statement: members are destroyed in reverse order, so the statement goes
  // before its connection.
  Db db_;
  Stmt stmt_;
};

class SqlitePostedCursor final : public PostedCursor {
 public:
  SqlitePostedCursor(Db db, std::string_view period, const LoanSelection& sel) : db_(std::move(db)) {
    BeginRead(db_.get());
    std::string where = Key("T.PERIODO") + " = ?1";
    // With a filter, loans are picked through MSP, and the selection's parameters start at 2
    // because the period is 1. Without one, the shard is tested on TAB_N directly, so entries
    // whose loan has no MSP row are returned too.
    if (sel.filtered()) {
      where += " AND " + Key("T.N_PRESTAMO") + " IN (SELECT M.N_PRESTAMO FROM MSP M WHERE " +
               LoanWhere(sel, 2) + ")";
    } else if (!sel.shard.whole()) {
      where += " AND zoral_shard(T.N_PRESTAMO, " + std::to_string(sel.shard.count) + ") = " +
               std::to_string(sel.shard.index);
    }
    stmt_ = Prepare(db_.get(), "SELECT T.N_PRESTAMO, T.PERIODO, T.EMPLEADO, T.SEQ, T.Concepto,"
                               " T.Valor, T.RUN FROM TAB_N T WHERE " + where + " ORDER BY " +
                               Key("T.N_PRESTAMO") + ", T.SEQ");
    BindText(stmt_.get(), 1, period);
    // Under the same condition as the subquery above: without a filter the statement has no
    // parameter but the period.
    if (sel.filtered()) BindSelection(stmt_.get(), sel, 2);
  }
  bool Next(PostedRow& out) override {
    sqlite3_stmt* s = stmt_.get();
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) Fail(db_.get(), "cannot read the earlier posting");
    out.loan = KeyText(ReadSqliteCell(s, 0));
    out.periodo = ReadSqliteCell(s, 1);
    out.employee = ReadSqliteCell(s, 2);
    out.seq = ReadSqliteCell(s, 3);
    out.concepto = ReadSqliteCell(s, 4);
    out.valor = ReadSqliteCell(s, 5);
    out.run = ReadSqliteCell(s, 6);
    return true;
  }

 private:
  Db db_;
  Stmt stmt_;
};

}  // namespace

std::unique_ptr<LoanKeyCursor> OpenLoanKeyCursor(Db db, const LoanSelection& sel) {
  return std::make_unique<SqliteLoanKeyCursor>(std::move(db), sel);
}

std::unique_ptr<PostedCursor> OpenPostedCursor(Db db, std::string_view period,
                                               const LoanSelection& sel) {
  return std::make_unique<SqlitePostedCursor>(std::move(db), period, sel);
}

}  // namespace zoral::app::sqlite
