// Reading on PostgreSQL: the values of a result as cells, the queries of the run's loans, and
// the cursors that hand the loans over in loan order.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "app/db/payroll_db.h"
#include "app/db/postgres/connection.h"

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

// Rows of a query, read a result at a time: a cursor of the connection's transaction, or one
// result handed over whole.
class RowSource {
 public:
  // DECLAREs a cursor `name` for `sql` with `params` on `conn`.
  RowSource(PgConn& conn, std::string name, const std::string& sql,
            const std::vector<std::string>& params)
      : conn_(&conn), name_(std::move(name)) {
    conn.Params("DECLARE " + name_ + " NO SCROLL CURSOR FOR " + sql, params,
                "cannot read the loans", PGRES_COMMAND_OK);
  }
  explicit RowSource(Result whole) : result_(std::move(whole)) {
    rows_ = PQntuples(result_.get());
    row_ = 0;
    done_ = true;
  }
  ~RowSource() {
    if (conn_ != nullptr && !name_.empty()) {
      Drain();
      PQclear(PQexec(conn_->get(), ("CLOSE " + name_).c_str()));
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
    result_.reset(PQgetResult(conn_->get()));
    Drain();
    conn_->Check(result_, "cannot read the loans", PGRES_TUPLES_OK);
    rows_ = PQntuples(result_.get());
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
  const PGresult* result() const { return result_.get(); }
  int row() const { return row_; }

 private:
  void SendFetch() {
    if (PQsendQuery(conn_->get(), ("FETCH FORWARD 2000 FROM " + name_).c_str()) != 1) {
      throw StorageError("cannot read the loans: " + conn_->Error());
    }
    in_flight_ = true;
  }
  // Reads what is left of the query in flight.
  void Drain() {
    if (in_flight_) {
      in_flight_ = false;
      while (PGresult* r = PQgetResult(conn_->get())) PQclear(r);
    }
    while (PGresult* r = PQgetResult(conn_->get())) PQclear(r);
  }

  PgConn* conn_ = nullptr;
  std::string name_;
  Result result_;
  int rows_ = 0, row_ = -1;
  bool done_ = false;
  bool in_flight_ = false;
};

// Groups the rows of a loan query (LoanQuery) into loans, keeping only the selection's shard.
class LoanGrouper {
 public:
  LoanGrouper(std::unique_ptr<RowSource> rows, const LoanSelection& sel)
      : rows_(std::move(rows)), sel_(sel) {
    have_row_ = rows_->Start();
  }

  bool Next(RawLoan& out) {
    while (have_row_) {
      const PGresult* r = rows_->result();
      const std::string id = PQgetvalue(r, rows_->row(), 0);
      constexpr int n = static_cast<int>(std::size(cols::kMSP));
      out.msp.resize(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) out.msp[static_cast<std::size_t>(i)] = CellAt(r, rows_->row(), i + 1);
      out.balances.clear();
      do {
        r = rows_->result();
        if (*PQgetvalue(r, rows_->row(), n + 3) == 't') {  // the loan has this SLD row
          out.balances.emplace_back(CellAt(r, rows_->row(), n + 1), CellAt(r, rows_->row(), n + 2));
        }
        have_row_ = rows_->Advance();
      } while (have_row_ && id == PQgetvalue(rows_->result(), rows_->row(), 0));
      if (sel_.Has(out.msp[0].text)) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<RowSource> rows_;
  const LoanSelection& sel_;
  bool have_row_ = false;
};

class PgLoanCursor final : public LoanCursor {
 public:
  PgLoanCursor(std::unique_ptr<PgConn> conn, const LoanSelection& sel) : conn_(std::move(conn)), sel_(sel) {
    grouper_ = std::make_unique<LoanGrouper>(
        std::make_unique<RowSource>(*conn_, "zoral_loans", LoanQuery(sel_, false), SelectionParams(sel_)),
        sel_);
  }
  bool Next(RawLoan& out) override { return grouper_->Next(out); }

 private:
  std::unique_ptr<PgConn> conn_;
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
      loan.assign(PQgetvalue(r, rows_.row(), 0),
                  static_cast<std::size_t>(PQgetlength(r, rows_.row(), 0)));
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
