// The advisory locks a posting run holds on its period (and shard) for the whole session.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/db/postgres/connection.h"
#include "app/db/postgres/locks.h"
#include "app/db/postgres/payroll_pg.h"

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
    if (std::strcmp(PQgetvalue(got.get(), 0, 0), "t") == 0) continue;
    std::fprintf(stderr,
                 "zoral: another run is posting period %s%s on %s; waiting for it to end\n",
                 std::string(period).c_str(),
                 shard.whole() ? "" : (" (or shard " + std::to_string(shard.index + 1) + "/" +
                                       std::to_string(shard.count) + ")").c_str(),
                 name.c_str());
    std::fflush(stderr);
    conn.Params("SELECT pg_catalog." + fn + "($1::pg_catalog.int8)", {k}, "cannot lock the period for posting");
  }
}

}  // namespace pg
}  // namespace zoral::app
