// One worker's ledger on SQLite: the policy's selection of a loan's own rows as one prepared
// statement (any other text goes to the general ledger under its read-only guard), the
// host's own reading of a loan's ledger rows with each row checked, and the worker's ranges
// of loans.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/schema.h"
#include "app/db/sqlite/file.h"
#include "app/db/sqlite/ledger.h"
#include "app/db/sqlite/read.h"
#include "app/db/sqlite/session.h"
#include "app/db/sqlite/sqlite_ledger.h"
#include "case/services.h"
#include "core/date/forms.h"
#include "core/text.h"

namespace zoral::app::sqlite {
namespace {

class SqliteLedgerConnection final : public LoanLedgerConnection {
 public:
  SqliteLedgerConnection(Db db, host::LIBRecord* row)
      : db_(std::move(db)), row_(row), general_(db_.get(), row) {
    BeginRead(db_.get());
  }

  // The policy's selection of the loan's own rows runs as the prepared statement with the two
  // values bound: the same statement, the same rows in the same order. Any other text goes to
  // the ledger as it is, under its read-only guard.
  void Send(std::string_view sql) override {
    if (sql == expected_ && Fast()) {
      Bind(employee_, loan_);
      active_ = Active::Fast;
      selected_ = true;
      return;
    }
    active_ = Active::General;
    general_.Send(sql);
  }

  bool Next() override {
    switch (active_) {
      case Active::General:
        return general_.Next();
      case Active::Fast:
        if (Fetch(*row_)) return true;
        active_ = Active::None;
        return false;
      case Active::None:
        break;
    }
    return false;
  }

  std::string Error() const override {
    return active_ == Active::General ? general_.Error() : std::string();
  }
  std::string FileError() const override {
    return active_ == Active::General ? general_.FileError() : std::string();
  }

  void ReadLoanRows(std::string_view employee, std::string_view loan,
                    std::vector<casefile::LedgerRow>* out) override {
    if (!Fast()) return;
    active_ = Active::None;
    Bind(employee, loan);
    host::LIBRecord row;
    while (Fetch(row)) {
      if (out) out->push_back({row.EMPLEADO, row.N_PRESTAMO, row.FECHA, row.Marca, row.Valor,
                               row.Aplicado});
    }
  }

  void ReadLoans(const LoanSelection& sel, std::string_view first, std::string_view last,
                 std::vector<RawLoan>& out) override {
    if (!range_) {
      range_ = Prepare(db_.get(), LoanQuery(sel, true));
      BindSelection(range_.get(), sel, 1);
    }
    sqlite3_stmt* s = range_.get();
    sqlite3_reset(s);
    const int n = RangeParameter(sel);
    BindText(s, n, first);
    BindText(s, n + 1, last);
    SqliteLoanCursor cursor(db_.get(), s);
    ReadAllLoans(cursor, out);
    sqlite3_reset(s);
  }

 private:
  enum class Active { None, Fast, General };

  bool Fast() {
    if (fast_) return true;
    if (fast_unavailable_) return false;
    sqlite3_stmt* raw = nullptr;
    // The rows are named by their ID column, not the rowid: a table may have none (WITHOUT
    // ROWID), or one that is not its ID.
    const std::string sql = "SELECT " + ColumnList(cols::kLIB, "") +
                            " FROM LIB WHERE LIB.EMPLEADO = ?1 AND LIB.N_PRESTAMO = ?2"
                            " ORDER BY LIB.FECHA";
    if (sqlite3_prepare_v3(db_.get(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      fast_unavailable_ = true;
      // No ledger table: the selection as sent reports it at the stop message. A table the
      // host cannot read as it expects never lets rows through unchecked.
      if (!std::string_view(sqlite3_errmsg(db_.get())).starts_with("no such table")) {
        fault_ = "cannot read the ledger: " + Message(db_.get());
      }
      return false;
    }
    fast_.reset(raw);
    return true;
  }

  void Bind(std::string_view employee, std::string_view loan) {
    sqlite3_stmt* s = fast_.get();
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, employee.data(), static_cast<int>(employee.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, loan.data(), static_cast<int>(loan.size()), SQLITE_TRANSIENT);
  }

  static bool IsAmount(sqlite3_stmt* s, int col) {
    int t = sqlite3_column_type(s, col);
    if (t == SQLITE_INTEGER) return true;
    if (t != SQLITE_FLOAT) return false;
    double v = sqlite3_column_double(s, col);
    return v - v == 0;  // finite
  }
  // UTF-8 without a NUL: what a host text field can hold.
  static bool IsTextColumn(sqlite3_stmt* s, int col) {
    const unsigned char* t = sqlite3_column_text(s, col);
    if (t == nullptr) return true;
    const std::string_view v(reinterpret_cast<const char*>(t),
                             static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
    return core::text::IsUtf8(v) && v.find('\0') == std::string_view::npos;
  }
  static bool IsTextOrNull(sqlite3_stmt* s, int col) {
    int t = sqlite3_column_type(s, col);
    return t == SQLITE_TEXT || t == SQLITE_NULL;
  }

  // Fills `row` with the next row of the prepared selection, checking it.
  bool Fetch(host::LIBRecord& row) {
    sqlite3_stmt* s = fast_.get();
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
      // (Of a file read without locks that its owner wrote meanwhile: that it was written.)
      if (fault_.empty()) fault_ = ChangedWhileRead(db_.get());
      if (rc != SQLITE_DONE && fault_.empty()) {
        fault_ = "cannot read the ledger: " + Message(db_.get());
      }
      sqlite3_reset(s);
      return false;
    }
    // Columns: ID, EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado.
    bool fecha_ok = false;
    row.FECHA = 0;
    switch (sqlite3_column_type(s, 3)) {
      case SQLITE_NULL:
        fecha_ok = true;
        break;
      case SQLITE_TEXT: {
        auto dn = core::date::FromIso(std::string_view(
            reinterpret_cast<const char*>(sqlite3_column_text(s, 3)),
            static_cast<std::size_t>(sqlite3_column_bytes(s, 3))));
        if (dn) {
          row.FECHA = *dn;
          fecha_ok = true;
        }
        break;
      }
      default:
        break;
    }
    if (fecha_ok && IsAmount(s, 5) && IsAmount(s, 6) && IsTextOrNull(s, 4) &&
        sqlite3_column_type(s, 1) == SQLITE_TEXT && sqlite3_column_type(s, 2) == SQLITE_TEXT &&
        IsTextColumn(s, 1) && IsTextColumn(s, 2) && IsTextColumn(s, 4)) {
      auto text = [&](int col, std::string& into) {
        const unsigned char* t = sqlite3_column_text(s, col);
        into.assign(t ? reinterpret_cast<const char*>(t) : "",
                    static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
      };
      text(1, row.EMPLEADO);
      text(2, row.N_PRESTAMO);
      text(4, row.Marca);
      row.Valor = sqlite3_column_double(s, 5);
      row.Aplicado = sqlite3_column_double(s, 6);
      return true;
    }
    // A row that breaks a rule: name each faulty field.
    Cell emp = ReadSqliteCell(s, 1), loan = ReadSqliteCell(s, 2);
    RowCheck check("LIB ID " + Show(ReadSqliteCell(s, 0)) + " (EMPLEADO " + Show(emp) +
                       ", N_PRESTAMO " + Show(loan) + ")",
                   problems_);
    check.Fields(casefile::kLIBFields, cols::kLIB, 1,
                 [s](std::size_t c) { return ReadSqliteCell(s, static_cast<int>(c)); }, row);
    return true;
  }

  Db db_;
  host::LIBRecord* row_;
  SqliteLedger general_;
  Stmt fast_;
  Stmt range_;  // the worker's range of loans, for the one selection of the run
  bool fast_unavailable_ = false;
  Active active_ = Active::None;
};

}  // namespace

std::unique_ptr<LedgerConnection> OpenLedger(Db db, host::LIBRecord* row) {
  return std::make_unique<SqliteLedgerConnection>(std::move(db), row);
}

}  // namespace zoral::app::sqlite
