// The advisory locks a posting run holds on its period (and shard) for the whole session.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/db/postgres/connection.h"
#include "app/db/postgres/locks.h"
#include "app/db/postgres/payroll_pg.h"
#include "app/user/interrupt.h"

namespace zoral::app {

std::int64_t PostingLockKey(std::string_view period) {
  while (!period.empty() && period.back() == ' ') period.remove_suffix(1);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : std::string("zoral posting ") + std::string(period)) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return static_cast<std::int64_t>(h);
}

std::int64_t ShardLockKey(std::string_view period, Shard shard) {
  while (!period.empty() && period.back() == ' ') period.remove_suffix(1);
  return PostingLockKey(std::string(period) + " shard " + std::to_string(shard.index + 1) + "/" +
                        std::to_string(shard.count));
}

namespace pg {

void LockPeriod(PgConn& conn, std::string_view period, Shard shard, const std::string& name) {
  std::vector<std::pair<std::int64_t, bool>> locks;  // key, shared
  if (shard.whole()) {
    locks.emplace_back(PostingLockKey(period), false);
  } else {
    locks.emplace_back(PostingLockKey(period), true);
    locks.emplace_back(ShardLockKey(period, shard), false);
  }
  for (const auto& [key, shared] : locks) {
    const std::string k = std::to_string(key);
    const std::string fn = shared ? "pg_advisory_lock_shared" : "pg_advisory_lock";
    Result got = conn.Params("SELECT pg_catalog.pg_try_" + fn.substr(3) + "($1::pg_catalog.int8)", {k},
                             "cannot lock the period for posting");
    if (std::strcmp(pq::PQgetvalue(got.get(), 0, 0), "t") == 0) continue;
    const std::string what =
        "period " + std::string(period) +
        (shard.whole() ? "" : " (or shard " + std::to_string(shard.index + 1) + "/" +
                                  std::to_string(shard.count) + ")");
    const long long limit = LockWait().count();
    std::fprintf(stderr,
                 "zoral: another run is posting %s on %s; waiting for it to end (at most %lld s; "
                 "--wait SECONDS sets how long; Ctrl-C stops and rolls back)\n",
                 what.c_str(), name.c_str(), limit / 1000);
    std::fflush(stderr);
    if (limit <= 0) {
      throw StorageError("another run is posting " + what + " on " + name +
                         " (--wait SECONDS waits for it)");
    }
    // The wait ends at the lock timeout; an interruption cancels it.
    conn.Exec("SET lock_timeout = " + std::to_string(limit), "cannot lock the period for posting");
    interrupt::ThrowIfRequested();
    const char* values[] = {k.c_str()};
    Result r(pq::PQexecParams(conn.get(), ("SELECT pg_catalog." + fn + "($1::pg_catalog.int8)").c_str(), 1, nullptr, values,
                          nullptr, nullptr, 0));
    if (pq::PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      const char* state = pq::PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
      if (state != nullptr && std::strcmp(state, "55P03") == 0) {  // lock_not_available
        throw StorageError("another run is still posting " + what + " on " + name + " after " +
                           std::to_string(limit / 1000) +
                           " s of waiting (--wait SECONDS waits longer)");
      }
      conn.Check(r, "cannot lock the period for posting", PGRES_TUPLES_OK);
    }
  }
  // The posting's own statements wait for a lock another session holds (a row of TAB_N or MSP)
  // as long as --wait says, as every other command's do (0: not at all; the server's 0 would
  // wait for ever).
  conn.Exec("SET lock_timeout = " + std::to_string(std::max<long long>(1, LockWait().count())),
            "cannot lock the period for posting");
}

}  // namespace pg
}  // namespace zoral::app
