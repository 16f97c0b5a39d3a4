// One worker's ledger on PostgreSQL: the policy's ledger selection (its own prepared statement
// for the loan's rows, any other text sent alone inside a savepoint), the host's own reading
// of a loan's ledger rows, and the worker's ranges of loans.
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/db/postgres/ledger.h"
#include "app/db/postgres/libpq_api.h"
#include "app/db/postgres/read.h"
#include "case/services.h"
#include "core/date/forms.h"

namespace zoral::app::pg {
namespace {

bool IsTextType(Oid t) { return t != kBool && t != kBytea && t != kInt2 && t != kInt4 && t != kInt8 &&
                                t != kOid && t != kFloat4 && t != kFloat8 && t != kNumeric; }
bool IsNumberType(Oid t) {
  return t == kInt2 || t == kInt4 || t == kInt8 || t == kFloat4 || t == kFloat8 || t == kNumeric;
}

bool TypesOk(const PGresult* r, int first) {
  return IsTextType(pq::PQftype(r, first + 1)) && IsTextType(pq::PQftype(r, first + 2)) &&
         IsTextType(pq::PQftype(r, first + 3)) && IsTextType(pq::PQftype(r, first + 4)) &&
         IsNumberType(pq::PQftype(r, first + 5)) && IsNumberType(pq::PQftype(r, first + 6));
}

class PgLedgerConnection final : public LoanLedgerConnection {
 public:
  PgLedgerConnection(std::unique_ptr<PgConn> conn, host::LIBRecord* row, bool joinable)
      : conn_(std::move(conn)), row_(row), joinable_(joinable) {}

  void StartLoan(std::string_view employee, std::string_view loan,
                 const PrefetchedLedger* prefetched) override {
    LoanLedgerConnection::StartLoan(employee, loan, prefetched);
    // Rows read ahead serve only the loan they were read for.
    have_prefetched_ = prefetched != nullptr && prefetched->read &&
                       prefetched->employee == employee && prefetched->loan == loan;
    if (have_prefetched_) prefetched_ = prefetched->parts;
    else prefetched_.clear();
  }

  // The policy's selection of the loan's own rows is answered from the rows read with the loan,
  // or runs as the prepared statement with the two values bound: the same rows in the same
  // order (equal dates in the order the rows were written, the empty date first, as on
  // SQLite). Any other text goes to the server as it stands, alone (one statement) in the
  // worker's read-only transaction.
  void Send(std::string_view sql) override {
    result_.reset();
    rows_ = next_ = 0;
    part_ = 0;
    serving_prefetched_ = false;
    error_.clear();
    file_error_.clear();
    if (sql == expected_ && have_prefetched_) {
      general_ = false;
      selected_ = true;
      serving_prefetched_ = true;
      next_ = prefetched_.empty() ? 0 : prefetched_[0].begin;
      return;
    }
    Settle();
    if (sql == expected_ && Fast()) {
      general_ = false;
      selected_ = true;
      if (Run(employee_, loan_)) rows_ = pq::PQntuples(result_.get());
      return;
    }
    general_ = true;
    SendGeneral(std::string(sql));
  }

  bool Next() override {
    if (serving_prefetched_) {
      while (part_ < prefetched_.size() && next_ >= prefetched_[part_].end) {
        if (++part_ < prefetched_.size()) next_ = prefetched_[part_].begin;
      }
      if (part_ >= prefetched_.size()) {
        serving_prefetched_ = false;
        return false;
      }
      const auto& block = static_cast<const ResultBlock&>(*prefetched_[part_].block);
      Fill(block.result.get(), next_++, *row_, kLedgerFirst);
      return true;
    }
    if (next_ >= rows_) {
      result_.reset();
      rows_ = next_ = 0;
      return false;
    }
    const int i = next_++;
    if (general_) {
      FillGeneral(i);
      return true;
    }
    Fill(result_.get(), i, *row_);
    return true;
  }

  std::string Error() const override { return general_ ? error_ : std::string(); }
  std::string FileError() const override { return general_ ? file_error_ : std::string(); }

  void ReadLoanRows(std::string_view employee, std::string_view loan,
                    std::vector<casefile::LedgerRow>* out) override {
    if (have_prefetched_ && employee == employee_ && loan == loan_) {
      host::LIBRecord row;
      for (const PrefetchedLedger::Part& part : prefetched_) {
        const PGresult* r = static_cast<const ResultBlock&>(*part.block).result.get();
        for (int i = part.begin; i < part.end; ++i) {
          Fill(r, i, row, kLedgerFirst);
          if (out) out->push_back({row.EMPLEADO, row.N_PRESTAMO, row.FECHA, row.Marca, row.Valor,
                                   row.Aplicado});
        }
      }
      return;
    }
    Settle();
    if (!Fast()) return;
    result_.reset();
    rows_ = next_ = 0;
    general_ = false;
    if (!Run(employee, loan)) return;
    Result r = std::move(result_);
    host::LIBRecord row;
    for (int i = 0, n = pq::PQntuples(r.get()); i < n; ++i) {
      Fill(r.get(), i, row);
      if (out) out->push_back({row.EMPLEADO, row.N_PRESTAMO, row.FECHA, row.Marca, row.Valor,
                               row.Aplicado});
    }
  }

  void ReadLoans(const LoanSelection& sel, std::string_view first, std::string_view last,
                 std::vector<RawLoan>& out) override {
    Result r;
    std::unique_ptr<RowSource> ledger;
    if (joinable_) {
      // The loans and their ledger rows: two statements, one round trip, perhaps sent ahead.
      const bool sent_ahead = ahead_ && ahead_first_ == first && ahead_last_ == last;
      Settle();
      if (!sent_ahead || !ahead_error_.empty()) {
        ahead_error_.clear();
        SendRange(sel, first, last);
        Settle();
      }
      ahead_ = false;
      if (!ahead_error_.empty()) throw StorageError(std::exchange(ahead_error_, {}));
      r = std::move(ahead_loans_);
      ledger = std::make_unique<RowSource>(std::move(ahead_rows_));
    } else {
      Prepare(sel);
      SetRange(first, last);
      std::vector<const char*> values;
      for (const std::string& p : range_params_) values.push_back(p.c_str());
      r.reset(pq::PQexecPrepared(conn_->get(), "zoral_range", static_cast<int>(values.size()),
                             values.data(), nullptr, nullptr, 0));
      conn_->Check(r, "cannot read the loans", PGRES_TUPLES_OK);
    }
    LoanGrouper grouper(std::make_unique<RowSource>(std::move(r)), sel, std::move(ledger));
    ReadAllLoans(grouper, out);
  }

  // The server reads the next range while the worker computes this one.
  void ReadLoansAhead(const LoanSelection& sel, std::string_view first,
                      std::string_view last) override {
    if (!joinable_) return;
    Settle();
    try {
      SendRange(sel, first, last);
    } catch (const StorageError& e) {
      ahead_error_ = e.what();
    }
    ahead_ = true;
    ahead_first_.assign(first);
    ahead_last_.assign(last);
  }

 private:
  void Prepare(const LoanSelection& sel) {
    if (range_ready_) return;
    Result p(pq::PQprepare(conn_->get(), "zoral_range", LoanQuery(sel, true).c_str(), 0, nullptr));
    conn_->Check(p, "cannot read the loans", PGRES_COMMAND_OK);
    if (joinable_) {
      Result q(pq::PQprepare(conn_->get(), "zoral_range_ledger", LedgerQuery(sel, true).c_str(), 0,
                         nullptr));
      conn_->Check(q, "cannot read the loans", PGRES_COMMAND_OK);
    }
    range_ready_ = true;
    range_params_ = SelectionParams(sel);
    range_params_.emplace_back();
    range_params_.emplace_back();
  }
  void SetRange(std::string_view first, std::string_view last) {
    range_params_[range_params_.size() - 2].assign(first);
    range_params_.back().assign(last);
  }

  // Sends the range's two prepared queries in one pipeline; Settle takes their results.
  void SendRange(const LoanSelection& sel, std::string_view first, std::string_view last) {
    Prepare(sel);
    SetRange(first, last);
    std::vector<const char*> values;
    for (const std::string& p : range_params_) values.push_back(p.c_str());
    PGconn* c = conn_->get();
    const int n = static_cast<int>(values.size());
    if (pq::PQenterPipelineMode(c) != 1) throw StorageError("cannot read the loans: " + conn_->Error());
    in_pipeline_ = true;
    if (pq::PQsendQueryPrepared(c, "zoral_range", n, values.data(), nullptr, nullptr, 0) != 1 ||
        pq::PQsendQueryPrepared(c, "zoral_range_ledger", n, values.data(), nullptr, nullptr, 0) != 1 ||
        pq::PQpipelineSync(c) != 1) {
      ahead_error_ = "cannot read the loans: " + conn_->Error();
      pq::PQexitPipelineMode(c);
      in_pipeline_ = false;
    }
  }

  // Takes the results of a range sent and not yet taken, if any, so that the connection is
  // free for another statement. A failure is kept for ReadLoans.
  void Settle() {
    if (!in_pipeline_) return;
    in_pipeline_ = false;
    PGconn* c = conn_->get();
    Result results[2];
    std::string error;
    // Every result up to the pipeline's end is read, also after a failure.
    for (int i = 0; i < 3; ++i) {
      Result got(pq::PQgetResult(c));
      if (!got) {
        if (error.empty()) error = conn_->Error();
        break;
      }
      const ExecStatusType status = pq::PQresultStatus(got.get());
      if (status == PGRES_PIPELINE_SYNC) break;
      if (status != PGRES_TUPLES_OK && error.empty()) error = conn_->Error(got.get());
      if (i < 2) results[i] = std::move(got);
      while (PGresult* end = pq::PQgetResult(c)) pq::PQclear(end);  // the NULL after each query's result
    }
    if (pq::PQexitPipelineMode(c) != 1 && error.empty()) error = conn_->Error();
    if (error.empty() && (!results[0] || !results[1])) error = conn_->Error();
    if (!error.empty()) {
      if (ahead_error_.empty()) ahead_error_ = "cannot read the loans: " + error;
      return;
    }
    ahead_loans_ = std::move(results[0]);
    ahead_rows_ = std::move(results[1]);
  }

  // Prepares the ledger selection once; false when the ledger cannot serve it (no LIB table
  // or columns): the selection as sent then reports it.
  bool Fast() {
    if (fast_) return true;
    if (fast_unavailable_) return false;
    pq::PQclear(pq::PQexec(conn_->get(), "SAVEPOINT zoral_prepare"));
    Result p(pq::PQprepare(conn_->get(), "zoral_lib",
                       "SELECT ID, EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado FROM LIB"
                       " WHERE LIB.EMPLEADO = $1 AND LIB.N_PRESTAMO = $2"
                       " ORDER BY LIB.FECHA NULLS FIRST, LIB.ID",
                       2, nullptr));
    if (!p || pq::PQresultStatus(p.get()) != PGRES_COMMAND_OK) {
      const char* state = p ? pq::PQresultErrorField(p.get(), PG_DIAG_SQLSTATE) : nullptr;
      // No ledger table (undefined_table): the selection as sent reports it at the stop
      // message. A table the host cannot read as it expects never lets rows through unchecked.
      if (state == nullptr || std::strcmp(state, "42P01") != 0) {
        fault_ = "cannot read the ledger: " + conn_->Error(p.get());
      }
      pq::PQclear(pq::PQexec(conn_->get(), "ROLLBACK TO SAVEPOINT zoral_prepare"));
      fast_unavailable_ = true;
      return false;
    }
    pq::PQclear(pq::PQexec(conn_->get(), "RELEASE SAVEPOINT zoral_prepare"));
    fast_ = true;
    return true;
  }

  bool Run(std::string_view employee, std::string_view loan) {
    params_[0].assign(employee);
    params_[1].assign(loan);
    const char* values[2] = {params_[0].c_str(), params_[1].c_str()};
    result_.reset(pq::PQexecPrepared(conn_->get(), "zoral_lib", 2, values, nullptr, nullptr, 0));
    if (!result_ || pq::PQresultStatus(result_.get()) != PGRES_TUPLES_OK) {
      if (fault_.empty()) fault_ = "cannot read the ledger: " + conn_->Error(result_.get());
      result_.reset();
      return false;
    }
    return true;
  }

  // Fills `row` with row `i` of the prepared selection's columns (from column `first` on: ID,
  // EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado), checking it.
  void Fill(const PGresult* r, int i, host::LIBRecord& row, int first = 0) {
    if (first > 0) {
      FillChecked(r, i, row, first, TypesOk(r, first));
      return;
    }
    if (!types_checked_) {
      types_ok_ = TypesOk(r, 0);
      types_checked_ = true;
    }
    FillChecked(r, i, row, 0, types_ok_);
  }

  void FillChecked(const PGresult* r, int i, host::LIBRecord& row, int first, bool types_ok) {
    // Columns `first` + 0 to 6: ID, EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado.
    auto col = [first](int k) { return first + k; };
    bool ok = types_ok && !pq::PQgetisnull(r, i, col(1)) && !pq::PQgetisnull(r, i, col(2)) &&
              !pq::PQgetisnull(r, i, col(5)) && !pq::PQgetisnull(r, i, col(6));
    row.FECHA = 0;
    if (ok && !pq::PQgetisnull(r, i, col(3))) {
      auto dn = core::date::FromIso(std::string_view(pq::PQgetvalue(r, i, col(3)),
                                               static_cast<std::size_t>(pq::PQgetlength(r, i, col(3)))));
      if (dn) row.FECHA = *dn;
      else ok = false;
    }
    if (ok) {
      ok = ParseDouble(pq::PQgetvalue(r, i, col(5)), row.Valor) && ParseDouble(pq::PQgetvalue(r, i, col(6)), row.Aplicado) &&
           row.Valor - row.Valor == 0 && row.Aplicado - row.Aplicado == 0;
    }
    if (ok) {
      auto text = [&](int c, std::string& into) {
        into.assign(pq::PQgetvalue(r, i, c), static_cast<std::size_t>(pq::PQgetlength(r, i, c)));
      };
      text(col(1), row.EMPLEADO);
      text(col(2), row.N_PRESTAMO);
      text(col(4), row.Marca);
      return;
    }
    // A row that breaks a rule: name each faulty field.
    Cell emp = CellAt(r, i, col(1)), loan = CellAt(r, i, col(2));
    RowCheck check("LIB ID " + Show(CellAt(r, i, col(0))) + " (EMPLEADO " + Show(emp) +
                       ", N_PRESTAMO " + Show(loan) + ")",
                   problems_);
    check.Fields(casefile::kLIBFields, cols::kLIB, 1,
                 [&](std::size_t c) { return CellAt(r, i, col(static_cast<int>(c))); }, row);
  }

  void SendGeneral(const std::string& sql) {
    PGconn* c = conn_->get();
    pq::PQclear(pq::PQexec(c, "SAVEPOINT zoral_selection"));
    Result r(pq::PQexecParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    const ExecStatusType status = r ? pq::PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK) {
      pq::PQclear(pq::PQexec(c, "ROLLBACK TO SAVEPOINT zoral_selection"));
      const char* state = r ? pq::PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
      const std::string code = state ? state : "";
      const char* primary = r ? pq::PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
      std::string message = conn_->secrets().Scrub(primary ? primary : conn_->Error(r.get()));
      if (status == PGRES_EMPTY_QUERY) {
        error_ = "Error en la seleccion (sentencia vacia)";
        file_error_ = "no statement";
      } else if (status == PGRES_COMMAND_OK || code == "25006" ||
                 message.find("multiple commands") != std::string::npos) {
        error_ = "Error en la seleccion (sentencia no permitida)";
        file_error_ = "only one selection from LIB may be sent";
      } else {
        error_ = "Error en la seleccion (SQL logic error)";
        file_error_ = message;
        // As SQLite names it: "no such table: LIB".
        const std::size_t q1 = message.find('"'), q2 = message.find('"', q1 + 1);
        if (code == "42P01" && q1 != std::string::npos && q2 != std::string::npos) {
          file_error_ = "no such table: " + Upper(message.substr(q1 + 1, q2 - q1 - 1));
        }
      }
      return;
    }
    pq::PQclear(pq::PQexec(c, "RELEASE SAVEPOINT zoral_selection"));
    const char* scs = pq::PQparameterStatus(c, "standard_conforming_strings");
    if (scs == nullptr || std::strcmp(scs, "on") != 0) {
      fault_ = "the ledger selection turned standard_conforming_strings off";
      return;
    }
    result_ = std::move(r);
    rows_ = pq::PQntuples(result_.get());
    cols_.fill(-1);
    static constexpr std::array<std::string_view, 6> kNames = {"empleado", "n_prestamo", "fecha",
                                                               "marca", "valor", "aplicado"};
    for (int col = 0, n = pq::PQnfields(result_.get()); col < n; ++col) {
      const std::string name = Lower(pq::PQfname(result_.get(), col));
      for (std::size_t k = 0; k < kNames.size(); ++k) {
        if (name == kNames[k] && cols_[k] < 0) cols_[k] = col;
      }
    }
  }

  void FillGeneral(int i) {
    const PGresult* r = result_.get();
    host::LIBRecord& row = *row_;
    auto text = [&](int k) {
      const int col = cols_[static_cast<std::size_t>(k)];
      return col >= 0 ? std::string(pq::PQgetvalue(r, i, col), static_cast<std::size_t>(pq::PQgetlength(r, i, col)))
                      : std::string();
    };
    auto amount = [&](int k) {
      double v = 0;
      const int col = cols_[static_cast<std::size_t>(k)];
      if (col >= 0 && !pq::PQgetisnull(r, i, col) && !ParseDouble(pq::PQgetvalue(r, i, col), v)) v = 0;
      return v;
    };
    row.EMPLEADO = text(0);
    row.N_PRESTAMO = text(1);
    row.Marca = text(3);
    row.Valor = amount(4);
    row.Aplicado = amount(5);
    row.FECHA = 0;
    const int fc = cols_[2];
    if (fc >= 0 && !pq::PQgetisnull(r, i, fc)) {
      const Oid t = pq::PQftype(r, fc);
      if (t == kInt2 || t == kInt4 || t == kInt8) {
        row.FECHA = static_cast<host::DayNumber>(std::strtoll(pq::PQgetvalue(r, i, fc), nullptr, 10));
      } else {
        row.FECHA = core::date::FromIso(text(2)).value_or(0);
      }
    }
  }

  std::unique_ptr<PgConn> conn_;
  host::LIBRecord* row_;
  bool joinable_;  // ranges of loans come with their ledger rows
  // A range of loans sent ahead (ReadLoansAhead): its bounds, its results once taken, or why
  // it failed.
  bool ahead_ = false, in_pipeline_ = false;
  std::string ahead_first_, ahead_last_, ahead_error_;
  Result ahead_loans_, ahead_rows_;
  bool have_prefetched_ = false;     // the current loan's rows were read with it
  bool serving_prefetched_ = false;  // the policy's selection is answered from them
  std::vector<PrefetchedLedger::Part> prefetched_;
  std::size_t part_ = 0;
  bool fast_ = false, fast_unavailable_ = false;
  bool types_checked_ = false, types_ok_ = false;
  bool range_ready_ = false;
  std::vector<std::string> range_params_;
  std::string params_[2];
  Result result_;
  int rows_ = 0, next_ = 0;
  bool general_ = false;
  std::array<int, 6> cols_{};
  std::string error_, file_error_;
};

}  // namespace

std::unique_ptr<LedgerConnection> OpenLedger(std::unique_ptr<PgConn> conn, host::LIBRecord* row,
                                             bool joinable) {
  return std::make_unique<PgLedgerConnection>(std::move(conn), row, joinable);
}

}  // namespace zoral::app::pg
