// Versions of the payroll schema, and bringing a database up to the current one.
//
// Version 1 is the schema of the payroll tables alone (a SQLite file of it has user_version
// 0). Version 2 adds the run log: the table ZORAL_RUN with a row for every run that posted,
// its totals per concept (ZORAL_RUN_TOTAL), what each run replaced (ZORAL_RUN_REPLACED: the
// TAB_N rows it removed; ZORAL_RUN_FIELDS: the MSP fields it saved, before and after) so that
// it can be undone, and TAB_N.RUN, the run that posted each row (NULL for rows posted before
// the log). Version 3 lets a run again write only what changed: the run's payroll type and
// counts of what it changed, and the runs it superseded (ZORAL_RUN_SUPERSEDES). Version 4
// adds the closes of periods: ZORAL_CLOSE, a row per close, and ZORAL_CLOSE_LOANS, every
// value a close changed with the value before. SQLite keeps the version in user_version;
// PostgreSQL in the one-row table zoral_schema.
#pragma once

#include <string>
#include <string_view>

#include "app/db/errors.h"
#include "app/db/sql_session.h"

// The columns of a posted entry on PostgreSQL, a line each: those of TAB_N, and of the rows a
// run keeps aside of those it replaces (zoral_run_replaced). A macro, so that the schema
// scripts stay literals.
#define ZORAL_PG_ENTRY_COLUMNS \
  "  periodo    bpchar COLLATE \"C\" NOT NULL,\n" \
  "  empleado   bpchar COLLATE \"C\" NOT NULL,\n" \
  "  n_prestamo bpchar COLLATE \"C\" NOT NULL,\n" \
  "  seq        bigint NOT NULL,\n" \
  "  concepto   text COLLATE \"C\" NOT NULL,\n" \
  "  valor      float8 NOT NULL,\n"

namespace zoral::app {

inline constexpr int kSchemaVersion = 4;

// Everything `zoral init` creates on SQLite: the payroll tables, every later version's
// additions and the version mark. (PostgreSQL's: PgSchemaScript.)
std::string SqliteSchemaScript();
// The statements that bring a database of version `from` to `to` (the current one unless
// given), the version mark included.
std::string SchemaSteps(SqlSession::Engine engine, int from, int to = kSchemaVersion);

// The tables a payroll database holds on PostgreSQL besides the payroll tables themselves
// (lower case), so that `zoral init --force` replaces them too.
inline constexpr const char* kPgLogTables[] = {"zoral_run", "zoral_run_total", "zoral_run_replaced",
                                               "zoral_run_fields", "zoral_run_supersedes",
                                               "zoral_close", "zoral_close_loans",
                                               "zoral_schema"};

// The schema version of the database: 0 when it holds no payroll tables (TAB_N).
int SchemaVersionOf(SqlSession& session);

// Stops a command before it reads anything when the database is not of the current version:
// an older one names the `zoral upgrade` to run, with `db_word` (the database as one shell
// word, see DatabaseWord), a newer one this command's version. Throws InvalidData.
void RequireCurrentSchema(SqlSession& session, std::string_view db_word);

// Brings the database to the current version in one transaction, every row kept; a database
// of the current version is left as it is. Returns the version it had. Throws InvalidData
// for a database that is not a payroll database or is of a newer version.
int UpgradeSchema(SqlSession& session);

}  // namespace zoral::app
