// The payroll database on PostgreSQL (libpq).
//
// `--db` takes a connection string in either of libpq's forms: a URI ("postgresql://..." or
// "postgres://...") or keywords ("host=... dbname=..."). The password comes the usual libpq
// ways (the connection string, PGPASSWORD, the password file); wherever the connection is
// named (messages, summaries) it is masked, and any error text is scrubbed of it.
//
// Every session must have standard_conforming_strings on (a literal of the ledger selection,
// quotes doubled, then stands as one value whatever it holds) and talks UTF-8; a session
// without it is refused before anything is read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/conninfo.h"
#include "app/db/payroll_db.h"
#include "app/db/payroll_write.h"
#include "app/db/sql_session.h"

namespace zoral::app {

std::unique_ptr<PayrollDatabase> OpenPgPayroll(const std::string& conninfo, OpenMode mode);

// Loads rows into the tables being written: COPY text rows (tab-separated, "\N" for NULL,
// each ending in a newline) for `table_columns`, e.g. "tnm (nomina, dias_p, div_a, fac_a)".
class PgLoader {
 public:
  virtual ~PgLoader() = default;
  virtual void Copy(std::string_view table_columns, std::string_view rows) = 0;
};

// Creates the payroll schema in the database of `conninfo` and lets `fill` load its rows, in
// one transaction: a failure leaves the database as it was. Payroll tables that already exist
// are refused unless `force` is set, when they are dropped first (their rows are lost).
// Throws StorageError.
void WritePgPayroll(const std::string& conninfo, bool force,
                    const std::function<void(PgLoader&)>& fill);
// The same, `fill` writing its rows through PayrollRows: COPY text rows, sent a few megabytes
// at a time.
void WritePgPayrollRows(const std::string& conninfo, bool force,
                        const std::function<void(PayrollRows&)>& fill);

// The key of the session-level advisory lock a posting run holds on its period: FNV-1a 64 of
// "zoral posting " and the period without trailing blanks. A run of one shard holds this key
// shared and the key of "zoral posting " + period + " shard K/N" exclusively; any other
// posting run holds it exclusively.
std::int64_t PostingLockKey(std::string_view period);
std::int64_t ShardLockKey(std::string_view period, Shard shard);

// The payroll schema as PostgreSQL creates it (the same tables, columns and keys as on SQLite):
// the tables of version 1 alone, and everything `zoral init` creates (every later version's
// additions and the version mark).
extern const std::string_view kPgPayrollSchema;
std::string PgSchemaScript();

// A plain SQL session of its own on the database of `conninfo`. Throws StorageError.
std::unique_ptr<SqlSession> OpenPgSession(const std::string& conninfo, OpenMode mode);

}  // namespace zoral::app
