// A statement on PostgreSQL that waits for a lock another session holds: the wait is said on
// standard error once in the command, after a second, with what holds it up and how to stop;
// past the lock timeout (--wait) it gives up, saying so.
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/db/postgres/connection.h"

namespace zoral::app::pg {
namespace {

// A statement unanswered for so long is asked about.
constexpr std::chrono::milliseconds kAskAfter{1000};
// How long the connection that asks may take to be made, when the command's own has no limit.
constexpr int kMonitorConnectSeconds = 10;

// The wait is said once in the command, whichever of its connections waits.
std::atomic<bool> said{false};

// What the session `$1` waits for (a table, rows another session changed), and the sessions
// that hold it up (process, user, application); no row when it waits for no lock.
constexpr const char* kLockWaitQuery =
    "SELECT (SELECT pg_catalog.string_agg(DISTINCT CASE"
    " WHEN l.relation IS NOT NULL THEN 'on table ' || l.relation::pg_catalog.regclass::pg_catalog.text"
    " WHEN l.locktype = 'transactionid' THEN 'on rows that session changed or locked'"
    " ELSE 'on a lock of kind ' || l.locktype END, ', ')"
    " FROM pg_catalog.pg_locks l WHERE l.pid = a.pid AND NOT l.granted),"
    " (SELECT pg_catalog.string_agg('process ' || b.pid || ' of user ' ||"
    " coalesce(b.usename::pg_catalog.text, '?') ||"
    " coalesce(', application ' || NULLIF(b.application_name, ''), ''), '; ')"
    " FROM pg_catalog.pg_stat_activity b WHERE b.pid = ANY (pg_catalog.pg_blocking_pids(a.pid)))"
    " FROM pg_catalog.pg_stat_activity a WHERE a.pid = $1::pg_catalog.int4 AND a.wait_event_type = 'Lock'";

}  // namespace

StorageError LockTimedOut(const std::string& name) {
  return StorageError("another run or program holds a lock on " + name + "; gave up after " +
                      std::to_string(LockWait().count() / 1000) +
                      " s of waiting (--wait SECONDS waits longer)");
}

PGresult* PgConn::Execute(const std::string& sql, int count, const char* const* values, bool script) {
  PGconn* c = conn_.get();
  // As PQexec: results nobody read are dropped first (a COPY in progress makes the send fail).
  while (PGresult* left = pq::PQgetResult(c)) {
    const ExecStatusType st = pq::PQresultStatus(left);
    pq::PQclear(left);
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) break;
  }
  const int sent = script ? pq::PQsendQuery(c, sql.c_str())
                          : pq::PQsendQueryParams(c, sql.c_str(), count, nullptr, values, nullptr, nullptr, 0);
  if (sent != 1) return nullptr;
  AwaitAnswer();
  // As PQexec: the last statement's result, or the first failure; the start of a COPY ends it.
  PGresult* kept = nullptr;
  while (PGresult* r = pq::PQgetResult(c)) {
    if (kept != nullptr && pq::PQresultStatus(kept) == PGRES_FATAL_ERROR) {
      pq::PQclear(r);
      continue;
    }
    pq::PQclear(kept);
    kept = r;
    const ExecStatusType st = pq::PQresultStatus(r);
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) break;
  }
  return kept;
}

void PgConn::AwaitAnswer() {
  PGconn* c = conn_.get();
  using Clock = std::chrono::steady_clock;
  Clock::time_point ask = Clock::now() + kAskAfter;
  // Once the wait is said (or cannot be asked about), PQgetResult waits as PQexec would.
  while (watched_ && !said.load() && pq::PQisBusy(c) == 1) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(ask - Clock::now()).count();
    pollfd p{pq::PQsocket(c), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
    if (ready > 0) {
      if (pq::PQconsumeInput(c) != 1) return;  // PQgetResult reports the failure
      continue;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;  // an interruption cancels the statement: its answer comes
      return;
    }
    if (Clock::now() < ask) continue;
    if (!SayLockWait()) return;
    ask = Clock::now() + kAskAfter;
  }
}

bool PgConn::SayLockWait() {
  try {
    if (!monitor_) {
      const int limit = ConnectTimeout();
      const std::string seconds = std::to_string(limit > 0 ? limit : kMonitorConnectSeconds);
      monitor_ = std::make_unique<PgConn>(conninfo_, secrets_, seconds.c_str());
      monitor_->watched_ = false;
    }
    Result r = monitor_->Params(kLockWaitQuery, {std::to_string(pq::PQbackendPID(conn_.get()))},
                                "cannot ask what the session waits for");
    if (pq::PQntuples(r.get()) == 0) return true;  // busy, not waiting for a lock: ask again later
    std::string what = pq::PQgetvalue(r.get(), 0, 0);
    const std::string holders = pq::PQgetvalue(r.get(), 0, 1);
    if (!holders.empty()) what += (what.empty() ? "held by " : "; held by ") + holders;
    if (said.exchange(true)) return false;
    std::fprintf(stderr,
                 "zoral: another session holds a lock on %s%s; waiting for it (at most %lld s; "
                 "--wait SECONDS sets how long; Ctrl-C stops and rolls back)\n",
                 MaskConnection(conninfo_).c_str(), what.empty() ? "" : (" (" + what + ")").c_str(),
                 static_cast<long long>(LockWait().count() / 1000));
    std::fflush(stderr);
  } catch (const StorageError&) {
    watched_ = false;  // it cannot be asked: the statement is waited for without a word
  }
  return false;
}

}  // namespace zoral::app::pg
