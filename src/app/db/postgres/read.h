// Reading on PostgreSQL: the values of a result as cells, the queries of the run's loans, and
// the cursors that hand the loans over in loan order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/db/payroll_db.h"
#include "app/db/postgres/connection.h"
#include "app/db/postgres/libpq_api.h"

namespace zoral::app::pg {

// Type OIDs of the built-in types (pg_type.h).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26,
              kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

// `s` whole as a double; false when it is not one.
bool ParseDouble(const char* s, double& out);
// The value of one field of a result, as the database holds it.
Cell CellAt(const PGresult* r, int row, int col);

// The WHERE clause of the run's loans on MSP aliased `M`, parameters numbered from `first`.
// The shard is not in it: its hash is taken by the client on each loan number read.
std::string LoanWhere(const LoanSelection& sel, int first);

// A text key as the run compares it: blank-padded text in the "C" collation, so trailing blanks
// are ignored and bytes compared whatever type and collation the table declares for the
// column. On the tables of `zoral init` (bpchar "C") it changes nothing and their indexes serve.
std::string Key(std::string_view column);
// The parameters of that clause, in its order.
std::vector<std::string> SelectionParams(const LoanSelection& sel);
// The loans with their balances, one row per SLD row (or one for a loan without any). The
// first column tells the MSP rows apart (a table without its key may hold a loan twice).
// With `range`, only the loans between the two parameters that follow the selection's.
std::string LoanQuery(const LoanSelection& sel, bool range);
// The ledger rows of the same loans, in the same order, each loan's in the order of the
// policy's ledger selection: the MSP row's ctid, whether a LIB row follows (a loan without any
// still has one row), then the columns of the prepared selection (kLedgerColumns) from
// column kLedgerFirst on. A LIB row belongs to the loan when its EMPLEADO and N_PRESTAMO
// equal the loan's, as the policy's selection compares them (LedgerJoinable).
std::string LedgerQuery(const LoanSelection& sel, bool range);
inline constexpr int kLedgerFirst = 2;
// The columns of the prepared ledger selection: ID, EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor,
// Aplicado.
inline constexpr const char* kLedgerColumns = "ID, EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado";

// Whether the ledger rows of many loans can be read with one statement joining MSP to LIB and
// still be exactly the rows and order of each loan's own selection: LIB and MSP hold
// EMPLEADO and N_PRESTAMO as texts of the same type and collation (the join then compares as
// the selection's literal does), LIB has the selection's columns, and LIB.ID is unique (rows
// of equal dates keep one order). Otherwise each loan's selection is sent on its own.
bool LedgerJoinable(PgConn& conn);

// A result of the server's, shared by the loans whose rows it holds.
struct ResultBlock final : LedgerBlock {
  explicit ResultBlock(Result r) : result(std::move(r)) {}
  Result result;
};

// Rows of a query, read a result at a time: a cursor of the connection's transaction, or one
// result handed over whole.
class RowSource {
 public:
  // DECLAREs a cursor `name` for `sql` with `params` on `conn`, read `fetch` rows at a time.
  RowSource(PgConn& conn, std::string name, const std::string& sql,
            const std::vector<std::string>& params, int fetch = 2000)
      : conn_(&conn), name_(std::move(name)),
        fetch_sql_("FETCH FORWARD " + std::to_string(fetch) + " FROM " + name_) {
    conn.Params("DECLARE " + name_ + " NO SCROLL CURSOR FOR " + sql, params,
                "cannot read the loans", PGRES_COMMAND_OK);
  }
  explicit RowSource(Result whole) : block_(std::make_shared<ResultBlock>(std::move(whole))) {
    rows_ = pq::PQntuples(result());
    row_ = 0;
    done_ = true;
  }
  ~RowSource() {
    if (conn_ != nullptr && !name_.empty()) {
      Drain();
      pq::PQclear(pq::PQexec(conn_->get(), ("CLOSE " + name_).c_str()));
    }
  }
  RowSource(const RowSource&) = delete;
  RowSource& operator=(const RowSource&) = delete;

  // Moves to the next row; false after the last.
  bool Advance() {
    if (row_ + 1 < rows_) {
      ++row_;
      return true;
    }
    if (done_) {
      row_ = rows_;
      return false;
    }
    // The next rows were asked for when the last ones came: the server reads them while the
    // run works through these.
    if (!in_flight_) SendFetch();
    in_flight_ = false;
    Result next(pq::PQgetResult(conn_->get()));
    Drain();
    conn_->Check(next, "cannot read the loans", PGRES_TUPLES_OK);
    block_ = std::make_shared<ResultBlock>(std::move(next));
    rows_ = pq::PQntuples(result());
    row_ = 0;
    if (rows_ == 0) {
      done_ = true;
      return false;
    }
    SendFetch();
    return true;
  }
  // Positions on the first row; false when there is none.
  bool Start() {
    if (done_) return rows_ > 0;
    row_ = -1;
    rows_ = 0;
    return Advance();
  }
  const PGresult* result() const { return block_ ? block_->result.get() : nullptr; }
  // The result that holds the current row, shared.
  const std::shared_ptr<const ResultBlock>& block() const { return block_; }
  int row() const { return row_; }

 private:
  void SendFetch() {
    if (pq::PQsendQuery(conn_->get(), fetch_sql_.c_str()) != 1) {
      throw StorageError("cannot read the loans: " + conn_->Error());
    }
    in_flight_ = true;
  }
  // Reads what is left of the query in flight.
  void Drain() {
    if (in_flight_) {
      in_flight_ = false;
      while (PGresult* r = pq::PQgetResult(conn_->get())) pq::PQclear(r);
    }
    while (PGresult* r = pq::PQgetResult(conn_->get())) pq::PQclear(r);
  }

  PgConn* conn_ = nullptr;
  std::string name_;
  std::string fetch_sql_;
  std::shared_ptr<const ResultBlock> block_;
  int rows_ = 0, row_ = -1;
  bool done_ = false;
  bool in_flight_ = false;
};

// Groups the rows of a loan query (LoanQuery) into loans, keeping only the selection's shard;
// with `ledger`, the rows of the ledger query of the same loans (LedgerQuery) go with them.
class LoanGrouper {
 public:
  LoanGrouper(std::unique_ptr<RowSource> rows, const LoanSelection& sel,
              std::unique_ptr<RowSource> ledger = nullptr)
      : rows_(std::move(rows)), ledger_(std::move(ledger)), sel_(sel) {
    have_row_ = rows_->Start();
    if (ledger_) have_ledger_row_ = ledger_->Start();
  }

  bool Next(RawLoan& out) {
    while (have_row_) {
      const PGresult* r = rows_->result();
      const std::string id = pq::PQgetvalue(r, rows_->row(), 0);
      constexpr int n = static_cast<int>(std::size(cols::kMSP));
      out.msp.resize(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) out.msp[static_cast<std::size_t>(i)] = CellAt(r, rows_->row(), i + 1);
      out.balances.clear();
      do {
        r = rows_->result();
        if (*pq::PQgetvalue(r, rows_->row(), n + 3) == 't') {  // the loan has this SLD row
          out.balances.emplace_back(CellAt(r, rows_->row(), n + 1), CellAt(r, rows_->row(), n + 2));
        }
        have_row_ = rows_->Advance();
      } while (have_row_ && id == pq::PQgetvalue(rows_->result(), rows_->row(), 0));
      TakeLedger(id, out);
      if (sel_.Has(out.msp[0].text)) return true;
    }
    return false;
  }

 private:
  // The ledger rows of the MSP row `id`: the next ones of the ledger query, which holds the
  // same MSP rows in the same order.
  void TakeLedger(const std::string& id, RawLoan& out) {
    PrefetchedLedger& l = out.ledger;
    l.read = false;
    l.parts.clear();
    if (!ledger_) return;
    if (!have_ledger_row_ || id != pq::PQgetvalue(ledger_->result(), ledger_->row(), 0)) {
      throw StorageError("the ledger of the period changed while it was being read");
    }
    do {
      const PGresult* r = ledger_->result();
      const int row = ledger_->row();
      if (*pq::PQgetvalue(r, row, 1) == 't') {  // a LIB row of the loan
        if (l.parts.empty() || l.parts.back().block != ledger_->block() ||
            l.parts.back().end != row) {
          l.parts.push_back({ledger_->block(), row, row});
        }
        ++l.parts.back().end;
      }
      have_ledger_row_ = ledger_->Advance();
    } while (have_ledger_row_ && id == pq::PQgetvalue(ledger_->result(), ledger_->row(), 0));
    // The rows are the selection's for the loan's key as stored; a key that is not a text
    // (refused anyway) has its rows read by the selection itself.
    const Cell& loan = out.msp[0];
    const Cell& employee = out.msp[1];
    if (loan.kind != Cell::Kind::Text || employee.kind != Cell::Kind::Text) return;
    l.read = true;
    l.loan = loan.text;
    l.employee = employee.text;
  }

  std::unique_ptr<RowSource> rows_;
  std::unique_ptr<RowSource> ledger_;
  const LoanSelection& sel_;
  bool have_row_ = false;
  bool have_ledger_row_ = false;
};

// The loans in loan order; with `ledger_conn` (a second reader on the snapshot), their ledger
// rows too, read on it as one ordered stream while the loans come on `conn`.
class PgLoanCursor final : public LoanCursor {
 public:
  PgLoanCursor(std::unique_ptr<PgConn> conn, const LoanSelection& sel,
               std::unique_ptr<PgConn> ledger_conn = nullptr)
      : conn_(std::move(conn)), ledger_conn_(std::move(ledger_conn)), sel_(sel) {
    std::unique_ptr<RowSource> ledger;
    if (ledger_conn_) {
      // About ten ledger rows a loan: a fetch brings the rows of a few thousand loans.
      ledger = std::make_unique<RowSource>(*ledger_conn_, "zoral_ledger", LedgerQuery(sel_, false),
                                           SelectionParams(sel_), 20000);
    }
    grouper_ = std::make_unique<LoanGrouper>(
        std::make_unique<RowSource>(*conn_, "zoral_loans", LoanQuery(sel_, false), SelectionParams(sel_)),
        sel_, std::move(ledger));
  }
  bool Next(RawLoan& out) override { return grouper_->Next(out); }

 private:
  std::unique_ptr<PgConn> conn_;
  std::unique_ptr<PgConn> ledger_conn_;
  LoanSelection sel_;
  std::unique_ptr<LoanGrouper> grouper_;
};

class PgLoanKeyCursor final : public LoanKeyCursor {
 public:
  PgLoanKeyCursor(std::unique_ptr<PgConn> conn, const LoanSelection& sel)
      : conn_(std::move(conn)), sel_(sel),
        rows_(*conn_, "zoral_keys",
              "SELECT M.N_PRESTAMO FROM MSP M WHERE " + LoanWhere(sel_, 1) + " ORDER BY " +
                  Key("M.N_PRESTAMO"),
              SelectionParams(sel_)) {
    have_row_ = rows_.Start();
  }
  bool Next(std::string& loan) override {
    while (have_row_) {
      const PGresult* r = rows_.result();
      loan.assign(pq::PQgetvalue(r, rows_.row(), 0),
                  static_cast<std::size_t>(pq::PQgetlength(r, rows_.row(), 0)));
      have_row_ = rows_.Advance();
      if (sel_.Has(loan)) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<PgConn> conn_;
  LoanSelection sel_;
  RowSource rows_;
  bool have_row_ = false;
};

}  // namespace zoral::app::pg
