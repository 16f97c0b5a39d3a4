/*
 * Runs SQL on a PostgreSQL connection and hands the results back as cells. Query and Exec both go
 * through Run, which sends parameters as text, while Script sends its text without parameters. A
 * statement that fails in any of the three leaves as the StorageError that StatementFailure
 * builds. A session either owns its connection, opened and configured by OpenPgSession, or works
 * on one lent through LendPgSession.
 */
#include "app/db/postgres/session.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/db/postgres/close_rows.h"
#include "app/db/postgres/payroll_pg.h"
#include "app/db/postgres/read.h"

namespace zoral::app {
namespace pg {
namespace {

class PgSession final : public SqlSession {
 public:
  PgSession(std::unique_ptr<Secrets> secrets, std::unique_ptr<PgConn> conn, std::string name,
            std::string conninfo)
      : secrets_(std::move(secrets)), owned_(std::move(conn)), conn_(*owned_), name_(std::move(name)),
        conninfo_(std::move(conninfo)) {}
  // On a lent connection secrets_ and owned_ stay null, so ending the session leaves the
  // connection open. The caller must keep it alive longer than the session.
  PgSession(PgConn& conn, std::string name) : conn_(conn), name_(std::move(name)) {}

  Engine engine() const override { return Engine::Postgres; }
  std::string Name() const override { return name_; }

  std::vector<Row> Query(const std::string& sql, const std::vector<Cell>& params) override {
    Result r = Run(sql, params);
    // Only a result that can carry rows passes: a plain UPDATE without RETURNING belongs in Exec,
    // since here its success status would count as a failure.
    if (pq::PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail(r);
    std::vector<Row> rows;
    for (int i = 0, n = pq::PQntuples(r.get()); i < n; ++i) {
      Row row;
      for (int c = 0, m = pq::PQnfields(r.get()); c < m; ++c) row.push_back(CellAt(r.get(), i, c));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::int64_t Exec(const std::string& sql, const std::vector<Cell>& params) override {
    Result r = Run(sql, params);
    const ExecStatusType st = pq::PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(r);
    // The server's count comes as text: "12" gives 12, and the empty text of a statement that
    // counts no rows gives 0.
    return std::strtoll(pq::PQcmdTuples(r.get()), nullptr, 10);
  }

  void Script(const std::string& sql) override {
    Result r(conn_.Execute(sql, 0, nullptr, /*script=*/true));
    // A null result has no status to ask for, so it is taken as a fatal error and reported like
    // one.
    const ExecStatusType st = r ? pq::PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(r);
  }

  std::string User() override {
    const std::vector<Row> r = Query("SELECT current_user::pg_catalog.text", {});
    return r.empty() ? std::string() : r[0][0].text;
  }

  std::unique_ptr<CloseRows> OpenCloseRows() override {
    // A lent session passes an empty conninfo and null secrets, as it holds neither.
    return OpenPgCloseRows(conn_, name_, secrets_ ? conninfo_ : std::string(), secrets_.get());
  }

 private:
  // Parameters go as text (NULL as a null pointer); the server gives them their columns' types.
  Result Run(const std::string& sql, const std::vector<Cell>& params) {
    // `values` points into `texts`, so both get their full size first and neither grows before
    // Execute has returned.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Cell& p = params[i];
      switch (p.kind) {
        case Cell::Kind::Null:
          // Skipping the rest of the loop leaves the pointer null, which keeps NULL apart from an
          // empty text.
          continue;
        case Cell::Kind::Integer:
          texts[i] = std::to_string(p.integer);
          break;
        case Cell::Kind::Real: {
          char buf[64];
          // Without a precision, to_chars writes the shortest text that reads back as the same
          // double (0.1 goes as "0.1"), whatever the locale.
          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, p.real);
          texts[i].assign(buf, ec == std::errc() ? end : buf);
          break;
        }
        default:
          texts[i] = p.text;
          break;
      }
      values[i] = texts[i].c_str();
    }
    Result r(conn_.Execute(sql, static_cast<int>(values.size()), values.data(), /*script=*/false));
    if (!r) Fail(r);
    return r;
  }
  [[noreturn]] void Fail(const Result& r) const { throw StatementFailure(conn_, r.get(), name_); }

  // The order of these members matters: conn_ is bound to *owned_, so owned_ comes first, and
  // destruction in reverse closes an owned connection before its secrets go.
  std::unique_ptr<Secrets> secrets_;
  std::unique_ptr<PgConn> owned_;
  PgConn& conn_;
  std::string name_;
  std::string conninfo_;  // of a session on a connection of its own
};

}  // namespace

StorageError StatementFailure(const PgConn& conn, const PGresult* r, const std::string& name) {
  const char* state = r ? pq::PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  if (state != nullptr && std::strcmp(state, "55P03") == 0) return LockTimedOut(name);  // lock_not_available
  return StorageError("the payroll database " + name + ": " + conn.Error(r));
}

std::unique_ptr<SqlSession> LendPgSession(PgConn& conn, const std::string& name) {
  return std::make_unique<PgSession>(conn, name);
}

}  // namespace pg

std::unique_ptr<SqlSession> OpenPgSession(const std::string& conninfo, OpenMode mode) {
  auto secrets = std::make_unique<pg::Secrets>(conninfo);
  auto conn = std::make_unique<pg::PgConn>(conninfo, *secrets);
  if (mode == OpenMode::ReadOnly) {
    // Sets the default for the transactions that follow on this connection, so the server itself
    // refuses their writes.
    conn->Exec("SET default_transaction_read_only = on", "cannot open the payroll database");
  }
  // A lock another run or program holds is waited for as long as --wait says (0: not at all;
  // the server's 0 would wait for ever).
  conn->Exec("SET lock_timeout = " + std::to_string(std::max<std::int64_t>(1, LockWait().count())),
             "cannot open the payroll database");
  return std::make_unique<pg::PgSession>(std::move(secrets), std::move(conn),
                                         MaskConnection(conninfo), conninfo);
}

}  // namespace zoral::app
