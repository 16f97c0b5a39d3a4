// The locks of a posting run on PostgreSQL.
#pragma once

#include <string>
#include <string_view>

#include "app/db/postgres/connection.h"

namespace zoral::app::pg {

// Takes the session's advisory locks of a posting run of `period` (PostingLockKey, and for a
// shard ShardLockKey) on `conn`. A lock another run holds is waited for, after a line on
// standard error naming the period and `name`, the database as shown.
void LockPeriod(PgConn& conn, std::string_view period, Shard shard, const std::string& name);

}  // namespace zoral::app::pg
