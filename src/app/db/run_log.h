// The run log: a row in ZORAL_RUN for every run that posts, written in the posting's own
// transaction; its listing (`zoral runs`) and taking a run's posting back (`zoral undo`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/errors.h"
#include "app/db/payroll_db.h"
#include "app/db/sql_session.h"

namespace zoral::app {

// What a run's row says when the posting starts.
struct RunStart {
  std::string period;  // as CPR holds it
  std::string nomina;  // its payroll type: with the options, which loans the run liquidates
  Shard shard;
  std::string started;  // UTC (UtcNow)
  std::string host, version, module, module_sha256;
  std::string options;  // JSON
};

struct ConceptSum {
  std::string concepto;
  std::int64_t entries = 0;
  double total = 0;
  // The same sum in a long double, as the run adds it up (the log holds `total` alone): a total
  // past the range of a double, in full.
  long double wide = 0;
};

// What it says when the posting is complete, just before the commit.
struct RunEnd {
  std::string ended;
  std::int64_t loans = 0, loans_with_entries = 0, entries = 0;
  std::vector<ConceptSum> concepts;
  // What the run changed of the posting before it: loans whose entries or fields it wrote,
  // and entries added, changed or removed.
  std::int64_t loans_changed = 0, entries_changed = 0;
  // The earlier runs whose posting of the period it replaced, each with how many of their loans.
  std::vector<std::pair<std::int64_t, std::int64_t>> superseded;
};

// A run of the log as far as which loans it liquidated: its payroll type (empty for a run
// logged before the log kept it), the loans and employees asked for, and its shard.
struct LoggedRun {
  std::int64_t run = 0;
  std::string period, nomina;
  std::vector<std::string> loans, employees;
  Shard shard;
  std::int64_t loan_count = 0;  // LOANS
  // Whether the run liquidated the loan `loan` of employee `employee` and payroll type
  // `payroll_type` (trailing blanks ignored); a run logged without its payroll type never says so.
  bool Liquidated(std::string_view loan, std::string_view employee,
                  std::string_view payroll_type) const;
};

// The runs not undone that liquidated loans of `period` (all of them: the latest first).
std::vector<LoggedRun> ReadRunsOfPeriod(SqlSession& session, std::string_view period);

// The time now in UTC, ISO 8601 to the millisecond: 2026-03-02T08:15:30.125Z.
std::string UtcNow();

// Writes the run's row (in the session's open transaction) and returns its id.
std::int64_t InsertRun(SqlSession& session, const RunStart& start);
void FinishRun(SqlSession& session, std::int64_t run, const RunEnd& end);

enum class ListFormat { Table, Csv, Json };

// Prints the runs (of `period` only, when given), newest first, to standard output.
void PrintRuns(SqlSession& session, const std::optional<std::string>& period, ListFormat format);

struct UndoneRun {
  std::string period;
  std::int64_t removed = 0;   // the run's TAB_N rows removed
  std::int64_t restored = 0;  // the rows it had replaced, put back
  std::int64_t loans = 0;     // loans whose MSP fields were given back
};

// Takes back the posting of `run` in one transaction and marks it undone. Throws InvalidData
// for an unknown run; refuses (Refused, nothing changed) a run undone already, a run one of whose loans
// a later run posted, a run whose saved MSP fields no longer hold what it saved, and a run of a
// closed period (`db_word` names the database in the reopen it suggests).
UndoneRun UndoRun(SqlSession& session, std::int64_t run, std::string_view db_word = "DB");

}  // namespace zoral::app
