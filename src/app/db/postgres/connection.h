// One connection to the payroll database on PostgreSQL: opened with the session checks every
// connection must pass (standard_conforming_strings on, UTF-8), and the calls the engine
// makes on it, each failing with a StorageError whose text holds no secret.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/payroll_db.h"
#include "app/db/postgres/libpq_api.h"
#include "app/db/postgres/payroll_pg.h"
#include "app/user/interrupt.h"

namespace zoral::app::pg {

// The secrets of a connection string: removed from any text that is shown.
class Secrets {
 public:
  explicit Secrets(const std::string& conninfo);
  std::string Scrub(std::string text) const;

 private:
  std::vector<std::string> secrets_;
};

struct ResultClear {
  void operator()(PGresult* r) const { pq::PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

struct ConnCloser {
  void operator()(PGconn* c) const { pq::PQfinish(c); }
};

// A lock another session held past the lock timeout (--wait): "another run or program holds a
// lock on NAME; gave up after N s of waiting (--wait SECONDS waits longer)".
StorageError LockTimedOut(const std::string& name);

class PgConn {
 public:
  // `connect_timeout` (seconds, as libpq takes it): the limit on making the connection unless
  // the connection string sets one; none given, libpq's own (PGCONNECT_TIMEOUT, else none).
  PgConn(const std::string& conninfo, const Secrets& secrets, const char* connect_timeout = nullptr)
      : conninfo_(conninfo), secrets_(secrets) {
    // Keys later in the list override earlier ones: the connection string's come after the
    // default limit.
    std::vector<const char*> keys, values;
    if (connect_timeout != nullptr) {
      keys.push_back("connect_timeout");
      values.push_back(connect_timeout);
    }
    keys.insert(keys.end(), {"dbname", "client_encoding", "application_name", nullptr});
    values.insert(values.end(), {conninfo.c_str(), "UTF8", "zoral", nullptr});
    conn_.reset(pq::PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/1));
    const std::string shown = MaskConnection(conninfo);
    if (!conn_) throw StorageError("cannot open the payroll database " + shown + ": out of memory");
    // The server's notices (e.g. of a rollback after the commit) are not the user's business.
    pq::PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
    if (pq::PQstatus(conn_.get()) != CONNECTION_OK) {
      throw StorageError("cannot open the payroll database " + shown + ": " +
                         secrets_.Scrub(pq::PQerrorMessage(conn_.get())));
    }
    const char* scs = pq::PQparameterStatus(conn_.get(), "standard_conforming_strings");
    if (scs == nullptr || std::strcmp(scs, "on") != 0) {
      throw StorageError("the session on " + shown +
                         " has standard_conforming_strings off: a ledger selection's literal "
                         "would not stand as one value; turn it on for the database or the "
                         "user (ALTER DATABASE ... SET standard_conforming_strings = on)");
    }
    const char* encoding = pq::PQparameterStatus(conn_.get(), "client_encoding");
    if (encoding == nullptr || std::strcmp(encoding, "UTF8") != 0) {
      throw StorageError("the session on " + shown + " does not talk UTF-8");
    }
    CancelOnInterrupt();
  }

  PGconn* get() const { return conn_.get(); }

  // The limit in force on making this connection, in seconds (the connection string's
  // connect_timeout, else PGCONNECT_TIMEOUT's); 0 for none.
  int ConnectTimeout() const {
    int seconds = 0;
    if (PQconninfoOption* options = pq::PQconninfo(conn_.get())) {
      for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr) {
          seconds = std::max(0, std::atoi(o->val));
        }
      }
      pq::PQconninfoFree(options);
    }
    return seconds;
  }

  // Stops the statement running on this connection when the command is interrupted.
  void CancelOnInterrupt() {
    cancel_.reset(pq::PQgetCancel(conn_.get()));
    if (!cancel_) return;
    on_interrupt_.emplace([cancel = cancel_.get()] {
      char err[256];
      pq::PQcancel(cancel, err, sizeof err);
    });
  }

  std::string Error(const PGresult* r = nullptr) const {
    const char* m = r ? pq::PQresultErrorMessage(r) : nullptr;
    if (m == nullptr || *m == '\0') m = pq::PQerrorMessage(conn_.get());
    return secrets_.Scrub(m);
  }

  // Runs `sql`, which must succeed with `want` (tuples or a command); throws StorageError
  // naming `what` otherwise.
  Result Exec(const std::string& sql, const std::string& what,
              ExecStatusType want = PGRES_COMMAND_OK) {
    interrupt::ThrowIfRequested();
    Result r(Execute(sql, 0, nullptr, /*script=*/true));
    Check(r, what, want);
    return r;
  }
  Result Params(const std::string& sql, const std::vector<std::string>& params,
                const std::string& what, ExecStatusType want = PGRES_TUPLES_OK) {
    interrupt::ThrowIfRequested();
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    Result r(Execute(sql, static_cast<int>(values.size()), values.data(), /*script=*/false));
    Check(r, what, want);
    return r;
  }
  // A failure names `what`; a lock another session held past the lock timeout (--wait) is
  // said as such.
  void Check(const Result& r, const std::string& what, ExecStatusType want) const {
    if (r && pq::PQresultStatus(r.get()) == want) return;
    const char* state = r ? pq::PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (state != nullptr && std::strcmp(state, "55P03") == 0) throw LockTimedOut(MaskConnection(conninfo_));
    throw StorageError(what + ": " + Error(r.get()));
  }

  // Runs `sql` as PQexecParams does with `count` parameters `values` (as PQexec does, one or
  // more statements without parameters, when `script`) and returns its result, or nullptr when
  // it cannot be sent. A statement still unanswered after a second may be waiting for a lock
  // another session holds: a connection of its own then asks, and if so standard error says
  // once in the command what it waits for, for how long, and how to stop.
  PGresult* Execute(const std::string& sql, int count, const char* const* values, bool script);

  // COPY ... FROM STDIN of `rows`, in COPY text format.
  void Copy(std::string_view table_columns, std::string_view rows, const std::string& what) {
    interrupt::ThrowIfRequested();
    Result start(pq::PQexec(conn_.get(), ("COPY " + std::string(table_columns) + " FROM STDIN").c_str()));
    Check(start, what, PGRES_COPY_IN);
    constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t at = 0; at < rows.size(); at += kChunk) {
      std::string_view chunk = rows.substr(at, kChunk);
      if (pq::PQputCopyData(conn_.get(), chunk.data(), static_cast<int>(chunk.size())) != 1) {
        throw StorageError(what + ": " + Error());
      }
    }
    if (pq::PQputCopyEnd(conn_.get(), nullptr) != 1) throw StorageError(what + ": " + Error());
    Result end(pq::PQgetResult(conn_.get()));
    Check(end, what, PGRES_COMMAND_OK);
    while (PGresult* more = pq::PQgetResult(conn_.get())) pq::PQclear(more);
  }

  // Starts the read-only transaction of a reader on `snapshot`.
  void BeginReader(const std::string& snapshot) {
    Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", "cannot read the payroll database");
    Exec("SET TRANSACTION SNAPSHOT '" + snapshot + "'", "cannot read the payroll database");
  }

  const Secrets& secrets() const { return secrets_; }

 private:
  struct CancelFree {
    void operator()(PGcancel* c) const { pq::PQfreeCancel(c); }
  };
  // Waits for the answer to the statement sent, asking once a second whether a lock holds it
  // up (until that is said, once in the command).
  void AwaitAnswer();
  // Whether this connection's session waits for a lock another session holds; says so when it
  // does. False when it cannot be asked.
  bool SayLockWait();

  std::string conninfo_;
  std::unique_ptr<PGconn, ConnCloser> conn_;
  const Secrets& secrets_;
  // The connection that asks whether this one waits for a lock: made at the first question.
  std::unique_ptr<PgConn> monitor_;
  bool watched_ = true;  // a monitor's own statements are not watched
  // Destroyed before the connection closes: the hook first, then what it uses.
  std::unique_ptr<PGcancel, CancelFree> cancel_;
  std::optional<interrupt::OnInterrupt> on_interrupt_;
};

// A name in lower or upper case (ASCII letters only).
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);

}  // namespace zoral::app::pg
