// A period's close on PostgreSQL: each table the close reads in one pass of its own, the three
// statements sent together (no join: the rows are matched by loan in memory), and the rows of
// the close sent by COPY, then set in SLD and MSP by one UPDATE ... FROM per table.
#include <libpq-fe.h>

#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/db/close.h"
#include "app/db/postgres/close_rows.h"
#include "app/db/postgres/copy_text.h"
#include "app/db/postgres/read.h"
#include "app/db/postgres/session.h"
#include "app/user/interrupt.h"

namespace zoral::app::pg {
namespace {

// A cell in COPY text format; no cell is NULL.
void CopyCell(std::string& out, const Cell* cell) {
  if (cell == nullptr) {
    out += "\\N";
    return;
  }
  const Cell& c = *cell;
  switch (c.kind) {
    case Cell::Kind::Null: out += "\\N"; break;
    case Cell::Kind::Integer: out += std::to_string(c.integer); break;
    case Cell::Kind::Real: CopyDouble(out, c.real); break;
    default: CopyText(out, c.text); break;
  }
}

class PgCloseRows final : public CloseRows {
 public:
  PgCloseRows(PgConn& conn, std::string name) : conn_(conn), name_(std::move(name)) {}

  CloseTables ReadTables(std::string_view period, std::string_view nomina) override {
    interrupt::ThrowIfRequested();
    const std::string p(period), n(nomina);
    // Each in loan order, as the server keeps the keys (a table's rows stand in the order they
    // were last written).
    const std::string entries_sql = "SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N WHERE PERIODO = $1"
                                    " ORDER BY " + Key("N_PRESTAMO") + ", SEQ";
    const std::string loans_sql = "SELECT N_PRESTAMO, TIPO, F_Ult_Dscto, F_Ult_Int FROM MSP"
                                  " WHERE NOMINA = $1 ORDER BY " + Key("N_PRESTAMO");
    const std::string balances_sql = "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD ORDER BY " +
                                     Key("N_PRESTAMO");
    const char* period_value[] = {p.c_str()};
    const char* nomina_value[] = {n.c_str()};
    // The three statements go at once; their results come in order.
    if (PQenterPipelineMode(conn_.get()) != 1) throw StatementFailure(conn_, nullptr, name_);
    const bool sent =
        Send(entries_sql.c_str(), period_value) &&
        Send(loans_sql.c_str(), nomina_value) && Send(balances_sql.c_str(), nullptr) &&
        PQpipelineSync(conn_.get()) == 1;
    Result entries = Next(sent), loans = Next(sent), balances = Next(sent);
    Result sync(sent ? PQgetResult(conn_.get()) : nullptr);
    PQexitPipelineMode(conn_.get());
    if (!sent) throw StatementFailure(conn_, nullptr, name_);
    for (const Result* r : {&entries, &loans, &balances}) {
      if (!*r || PQresultStatus(r->get()) != PGRES_TUPLES_OK) {
        throw StatementFailure(conn_, r->get(), name_);
      }
    }
    // The three results taken apart at once, the balances and the loans on threads of their
    // own (in turn where no thread starts).
    CloseTables t;
    const auto take_loans = [&] {
      const PGresult* l = loans.get();
      t.loans.reserve(static_cast<std::size_t>(PQntuples(l)));
      for (int i = 0, rows = PQntuples(l); i < rows; ++i) {
        Cell loan = CellAt(l, i, 0);
        std::string key = KeyText(loan);
        t.loans.push_back({std::move(key), std::move(loan), CellAt(l, i, 1), CellAt(l, i, 2), CellAt(l, i, 3)});
      }
    };
    const auto take_balances = [&] {
      const PGresult* b = balances.get();
      t.balances.reserve(static_cast<std::size_t>(PQntuples(b)));
      for (int i = 0, rows = PQntuples(b); i < rows; ++i) {
        t.balances.push_back({KeyText(CellAt(b, i, 0)), CellAt(b, i, 1), CellAt(b, i, 2)});
      }
    };
    std::vector<std::future<void>> taking;
    for (const std::function<void()>& take :
         {std::function<void()>(take_loans), std::function<void()>(take_balances)}) {
      try {
        taking.push_back(std::async(std::launch::async, take));
      } catch (const std::system_error&) {
        take();
      }
    }
    const PGresult* e = entries.get();
    t.entries.reserve(static_cast<std::size_t>(PQntuples(e)));
    for (int i = 0, rows = PQntuples(e); i < rows; ++i) {
      t.entries.push_back({KeyText(CellAt(e, i, 0)), CellAt(e, i, 1), CellAt(e, i, 2)});
    }
    for (std::future<void>& f : taking) f.get();
    return t;
  }

  void WriteChanges(std::int64_t close, std::span<const CloseLoanChange> changes) override {
    const std::string id = std::to_string(close);
    std::string rows;
    for (const CloseLoanChange& c : changes) {
      rows += id;
      rows += '\t';
      CopyText(rows, c.loan);
      rows += '\t';
      CopyCell(rows, c.concepto);
      rows += '\t';
      rows += std::to_string(c.changes);
      for (double v : {c.saldo_was, c.saldo}) {
        rows += '\t';
        if ((c.changes & 1) != 0) {
          CopyDouble(rows, v);
        } else {
          rows += "\\N";
        }
      }
      for (const Cell* cell : {c.dscto_was, c.dscto, c.int_was, c.int_now}) {
        rows += '\t';
        CopyCell(rows, cell);
      }
      rows += '\n';
    }
    if (!rows.empty()) {
      conn_.Copy("ZORAL_CLOSE_LOANS (CLOSE, N_PRESTAMO, CONCEPTO, CHANGES, SALDO_Was, SALDO,"
                 " F_Ult_Dscto_Was, F_Ult_Dscto, F_Ult_Int_Was, F_Ult_Int)",
                 rows, "the payroll database " + name_);
    }
    ApplyCloseValues(*LendPgSession(conn_, name_), close, true);
  }

 private:
  template <std::size_t N>
  bool Send(const char* sql, const char* const (&values)[N]) {
    return PQsendQueryParams(conn_.get(), sql, static_cast<int>(N), nullptr, values, nullptr, nullptr, 0) == 1;
  }
  bool Send(const char* sql, std::nullptr_t) {
    return PQsendQueryParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  }

  // The next result of the pipeline, and the end of its statement.
  Result Next(bool sent) {
    if (!sent) return nullptr;
    Result r(PQgetResult(conn_.get()));
    while (PGresult* end = PQgetResult(conn_.get())) PQclear(end);
    return r;
  }

  PgConn& conn_;
  std::string name_;
};

}  // namespace

std::unique_ptr<CloseRows> OpenPgCloseRows(PgConn& conn, const std::string& name) {
  return std::make_unique<PgCloseRows>(conn, name);
}

}  // namespace zoral::app::pg
