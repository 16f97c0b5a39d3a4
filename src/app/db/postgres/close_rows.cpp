// A period's close on PostgreSQL: each table the close reads in one pass of its own, the three
// at once on three connections in one snapshot (no join: the rows are matched by loan in
// memory), and the rows of the close sent by COPY, then set in SLD and MSP by one UPDATE ...
// FROM per table.
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/db/close.h"
#include "app/db/postgres/close_rows.h"
#include "app/db/postgres/copy_text.h"
#include "app/db/postgres/libpq_api.h"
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
  PgCloseRows(PgConn& conn, std::string name, std::string conninfo, const Secrets* secrets)
      : conn_(conn), name_(std::move(name)), conninfo_(std::move(conninfo)), secrets_(secrets) {}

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
    CloseTables t;
    const auto take_entries = [&](const PGresult* e) {
      t.entries.reserve(static_cast<std::size_t>(pq::PQntuples(e)));
      for (int i = 0, rows = pq::PQntuples(e); i < rows; ++i) {
        t.entries.push_back({KeyText(CellAt(e, i, 0)), CellAt(e, i, 1), CellAt(e, i, 2)});
      }
    };
    const auto take_loans = [&](const PGresult* l) {
      t.loans.reserve(static_cast<std::size_t>(pq::PQntuples(l)));
      for (int i = 0, rows = pq::PQntuples(l); i < rows; ++i) {
        Cell loan = CellAt(l, i, 0);
        std::string key = KeyText(loan);
        t.loans.push_back({std::move(key), std::move(loan), CellAt(l, i, 1), CellAt(l, i, 2),
                           CellAt(l, i, 3)});
      }
    };
    const auto take_balances = [&](const PGresult* b) {
      t.balances.reserve(static_cast<std::size_t>(pq::PQntuples(b)));
      for (int i = 0, rows = pq::PQntuples(b); i < rows; ++i) {
        t.balances.push_back({KeyText(CellAt(b, i, 0)), CellAt(b, i, 1), CellAt(b, i, 2)});
      }
    };
    struct Read {
      const std::string& sql;
      std::vector<std::string> params;
      std::function<void(const PGresult*)> take;
      bool done = false;
    };
    Read entries{entries_sql, {p}, take_entries}, loans{loans_sql, {n}, take_loans},
        balances{balances_sql, {}, take_balances};
    // Each comes on a connection of its own, on a thread of its own, in this transaction's
    // snapshot. Where a connection or a thread cannot start, it comes on this one in turn.
    std::string snapshot;
    if (!conninfo_.empty() && secrets_ != nullptr) {
      Result r = conn_.Exec("SELECT pg_catalog.pg_export_snapshot()", What(), PGRES_TUPLES_OK);
      snapshot = pq::PQgetvalue(r.get(), 0, 0);
    }
    std::vector<std::future<void>> reading;
    if (!snapshot.empty()) {
      for (Read* read : {&entries, &loans, &balances}) {
        try {
          reading.push_back(std::async(std::launch::async, [&, read] {
            std::unique_ptr<PgConn> reader = OpenReader(snapshot);
            if (!reader) return;
            read->take(reader->Params(read->sql, read->params, What()).get());
            read->done = true;
          }));
        } catch (const std::system_error&) {
        }
      }
    }
    for (std::future<void>& r : reading) r.get();
    for (Read* read : {&entries, &loans, &balances}) {
      if (!read->done) read->take(conn_.Params(read->sql, read->params, What()).get());
    }
    balances_ = t.balances.size();
    balance_loans_ = 0;
    for (std::size_t i = 0; i < t.balances.size(); ++i) {
      if (i == 0 || t.balances[i].loan != t.balances[i - 1].loan) ++balance_loans_;
    }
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
    // A close of a quarter or more of the balances, or of the loans that have them, walks the
    // tables in step with its rows.
    std::size_t balances = 0, loans = 0;
    for (const CloseLoanChange& c : changes) {
      if ((c.changes & 1) != 0) ++balances;
      if ((c.changes & 6) != 0) ++loans;
    }
    ApplyCloseValues(*LendPgSession(conn_, name_), close, true,
                     balances * 4 >= balances_ || loans * 4 >= balance_loans_);
  }

 private:
  std::string What() const { return "cannot read the payroll database " + name_; }

  // A connection reading in `snapshot`, or none where the server takes no more connections.
  std::unique_ptr<PgConn> OpenReader(const std::string& snapshot) const {
    std::unique_ptr<PgConn> reader;
    try {
      reader = std::make_unique<PgConn>(conninfo_, *secrets_);
    } catch (const StorageError&) {
      return nullptr;
    }
    // A lock another program holds is waited for no longer than on the close's connection.
    // The rows come in key order from the keys' index where there is one: the planner has no
    // figures yet for the entries just posted, and would sort them (on disk, for a large
    // payroll).
    reader->Exec("SET lock_timeout = " + std::to_string(std::max<std::int64_t>(1, LockWait().count())) +
                     "; SET enable_sort = off",
                 What());
    reader->BeginReader(snapshot);
    return reader;
  }

  PgConn& conn_;
  std::string name_;
  std::string conninfo_;
  const Secrets* secrets_;
  std::size_t balances_ = 0, balance_loans_ = 0;  // SLD's rows, and the loans they are of
};

}  // namespace

std::unique_ptr<CloseRows> OpenPgCloseRows(PgConn& conn, const std::string& name,
                                           const std::string& conninfo, const Secrets* secrets) {
  return std::make_unique<PgCloseRows>(conn, name, conninfo, secrets);
}

}  // namespace zoral::app::pg
