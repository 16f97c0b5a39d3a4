/*
 * Keeps the log of payroll runs in the database, lists it and undoes a run. A posting calls
 * InsertRun for the run's number, then FinishRun with that number to add its counts, the runs it
 * superseded and its totals. PrintRuns reads these rows back, with the closes, as a table, CSV or
 * JSON. UndoRun checks inside one transaction that nothing later depends on the run, then puts
 * back what the run replaced and marks it undone. Undone runs stay in the log, and ReadRuns passes
 * over them.
 */
#include "app/db/run_log.h"

#include <sys/time.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/db/errors.h"
#include "app/db/close.h"
#include "app/db/drift.h"
#include "app/db/text_forms.h"
#include "app/user/shell.h"
#include "core/text.h"

namespace zoral::app {

namespace {

// NULL and an empty text both become an empty string, so callers that must tell them apart look at
// the cell's kind first.
std::string TextOf(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Null: return {};
    case Cell::Kind::Integer: return std::to_string(c.integer);
    case Cell::Kind::Real: return RenderAmount(c.real);
    default: return c.text;
  }
}

// Accepts a number in whichever form the cell holds it: a real loses its fraction (7.9 gives 7), a
// text is read up to its first non-digit, and NULL gives 0.
std::int64_t WholeOf(const Cell& c) {
  if (c.kind == Cell::Kind::Integer) return c.integer;
  if (c.kind == Cell::Kind::Real) return static_cast<std::int64_t>(c.real);
  if (c.kind == Cell::Kind::Text) return std::strtoll(c.text.c_str(), nullptr, 10);
  return 0;
}

double RealOf(const Cell& c) {
  if (c.kind == Cell::Kind::Real) return c.real;
  if (c.kind == Cell::Kind::Integer) return static_cast<double>(c.integer);
  if (c.kind == Cell::Kind::Text) return std::strtod(c.text.c_str(), nullptr);
  return 0;
}

}  // namespace

// The width is fixed and the zone is UTC, so comparing two of these texts compares their times;
// PrintRuns relies on this to place closes among runs. Microseconds are cut, not rounded: 45678
// gives ".045".
std::string UtcNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  gmtime_r(&tv.tv_sec, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

std::int64_t InsertRun(SqlSession& session, const RunStart& start) {
  // Within the posting's lock: a close that came first is seen.
  RequireOpenPeriod(session, start.period, "be run", "DB");
  // The stored shard counts from 1 while the index counts from 0: index 2 of 8 is written "3/8",
  // and ShardOfText reverses it. An undivided run stores NULL.
  const Cell shard = start.shard.whole()
                         ? NullCell()
                         : TextCell(std::to_string(start.shard.index + 1) + "/" +
                                    std::to_string(start.shard.count));
  // Sent with Query rather than Exec because RETURNING hands back the new run's number as a row.
  const std::vector<Row> id = session.Query(
      "INSERT INTO ZORAL_RUN (PERIODO, SHARD, STARTED, DB_USER, HOST, VERSION, MODULE,"
      " MODULE_SHA256, OPTIONS, NOMINA) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)"
      " RETURNING RUN",
      {TextCell(start.period), shard, TextCell(start.started), TextCell(session.User()),
       TextCell(start.host), TextCell(start.version), TextCell(start.module),
       TextCell(start.module_sha256), TextCell(start.options), TextCell(start.nomina)});
  if (id.empty() || id[0].empty()) throw StorageError("cannot write the run log");
  return WholeOf(id[0][0]);
}

// Opens no transaction of its own, so the statements stand or fall together only within the
// caller's. The run's row must exist already, since the UPDATE adds none.
void FinishRun(SqlSession& session, std::int64_t run, const RunEnd& end) {
  session.Exec("UPDATE ZORAL_RUN SET ENDED = $2, LOANS = $3, LOANS_WITH_ENTRIES = $4, ENTRIES = $5,"
               " LOANS_CHANGED = $6, ENTRIES_CHANGED = $7 WHERE RUN = $1",
               {IntCell(run), TextCell(end.ended), IntCell(end.loans),
                IntCell(end.loans_with_entries), IntCell(end.entries), IntCell(end.loans_changed),
                IntCell(end.entries_changed)});
  for (const auto& [earlier, loans] : end.superseded) {
    session.Exec("INSERT INTO ZORAL_RUN_SUPERSEDES (RUN, SUPERSEDED, LOANS) VALUES ($1, $2, $3)",
                 {IntCell(run), IntCell(earlier), IntCell(loans)});
  }
  for (const ConceptSum& c : end.concepts) {
    session.Exec("INSERT INTO ZORAL_RUN_TOTAL (RUN, Concepto, ENTRIES, TOTAL) VALUES ($1, $2, $3, $4)",
                 {IntCell(run), TextCell(c.concepto), IntCell(c.entries), RealCell(c.total)});
  }
}

// Tells whether the run's selection covered the loan, whatever it wrote for it. Payroll type and
// shard must both match; after that, being named by loan or by employee is enough, and a run that
// named neither covered all that is left.
bool LoggedRun::Liquidated(std::string_view loan, std::string_view employee,
                           std::string_view payroll_type) const {
  if (nomina.empty() || !core::text::Equal(nomina, payroll_type)) return false;
  // The shard is worked out again from the loan number: a run logged as "3/8" has index 2 and
  // covers only loans for which ShardOf gives 2.
  if (!shard.whole() && ShardOf(loan, shard.count) != shard.index) return false;
  if (loans.empty() && employees.empty()) return true;
  for (const std::string& l : loans) {
    if (core::text::Equal(l, loan)) return true;
  }
  for (const std::string& e : employees) {
    if (core::text::Equal(e, employee)) return true;
  }
  return false;
}

namespace {

// The loans and employees a run's options (JSON) name; a run's options that cannot be read
// name none.
void ReadSelection(const std::string& options, LoggedRun& out) {
  // The last argument turns exceptions off, so malformed JSON comes back as a value that is not an
  // object. Both lists then stay empty, which Liquidated takes as a run without restriction on
  // loans or employees.
  const nlohmann::json o = nlohmann::json::parse(options, nullptr, false);
  if (!o.is_object()) return;
  for (const char* field : {"loans", "employees"}) {
    const auto it = o.find(field);
    if (it == o.end() || !it->is_array()) continue;
    for (const auto& v : *it) {
      if (v.is_string()) (field[0] == 'l' ? out.loans : out.employees).push_back(v.get<std::string>());
    }
  }
}

Shard ShardOfText(const std::string& k_of_n) {
  Shard s;
  const std::size_t slash = k_of_n.find('/');
  if (slash == std::string::npos) return s;
  const int k = std::atoi(k_of_n.substr(0, slash).c_str());
  const int n = std::atoi(k_of_n.substr(slash + 1).c_str());
  // Accepts "3/8" as index 2 of 8. A missing slash, a count below 2 or a position outside 1 to the
  // count leaves the default Shard; atoi gives 0 for text that is no number, which fails here too.
  if (n > 1 && k >= 1 && k <= n) s = {k - 1, n};
  return s;
}

// `where` becomes part of the SQL after an AND, so it must be fixed text with its values in
// `params`, and an OR in it would need parentheses. The newest run comes first, which lets UndoRun
// name the newest one in its way.
std::vector<LoggedRun> ReadRuns(SqlSession& session, const std::string& where,
                                const std::vector<Cell>& params) {
  std::vector<LoggedRun> runs;
  for (const Row& r : session.Query("SELECT RUN, PERIODO, NOMINA, OPTIONS, SHARD, LOANS FROM ZORAL_RUN"
                                    " WHERE UNDONE IS NULL AND " + where + " ORDER BY RUN DESC",
                                    params)) {
    LoggedRun run;
    run.run = WholeOf(r[0]);
    run.period = TextOf(r[1]);
    // A run logged without NOMINA gets an empty one, for which Liquidated answers false.
    run.nomina = r[2].kind == Cell::Kind::Null ? std::string() : KeyText(r[2]);
    ReadSelection(TextOf(r[3]), run);
    run.shard = ShardOfText(TextOf(r[4]));
    run.loan_count = WholeOf(r[5]);
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace

std::vector<LoggedRun> ReadRunsOfPeriod(SqlSession& session, std::string_view period) {
  return ReadRuns(session, "PERIODO = $1", {TextCell(period)});
}

void PrintRuns(SqlSession& session, const std::optional<std::string>& period, ListFormat format) {
  // The same filter serves all the queries below: with a period each has one $1 and `params` one
  // value, without a period both are empty.
  std::vector<Cell> params;
  std::string where;
  if (period) {
    where = " WHERE PERIODO = $1";
    params.push_back(TextCell(*period));
  }
  const std::vector<Row> runs = session.Query(
      "SELECT RUN, PERIODO, SHARD, STARTED, ENDED, DB_USER, HOST, VERSION, MODULE, MODULE_SHA256,"
      " OPTIONS, LOANS, LOANS_WITH_ENTRIES, ENTRIES, UNDONE, UNDONE_BY, LOANS_CHANGED,"
      " ENTRIES_CHANGED FROM ZORAL_RUN" +
          where + " ORDER BY RUN DESC",
      params);
  // The later runs, not undone, that replaced each run's posting: (run, loans of it).
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> superseded_by;
  // The join leaves out undone runs on the superseding side, so once a later run is undone the
  // earlier one no longer shows as superseded.
  for (const Row& t : session.Query(
           "SELECT X.SUPERSEDED, X.RUN, X.LOANS FROM ZORAL_RUN_SUPERSEDES X JOIN ZORAL_RUN R"
           " ON R.RUN = X.RUN AND R.UNDONE IS NULL" +
               (period ? std::string(" WHERE R.PERIODO = $1") : std::string()) +
               " ORDER BY X.SUPERSEDED, X.RUN",
           params)) {
    superseded_by[WholeOf(t[0])].emplace_back(WholeOf(t[1]), WholeOf(t[2]));
  }
  // Looking up a run that nothing superseded adds an empty list to the map and returns an empty
  // text. Runs 4 and 7 with ";" give "4;7".
  auto by_list = [&](std::int64_t id, const char* separator) {
    std::string out;
    for (const auto& [later, loans] : superseded_by[id]) {
      out += (out.empty() ? "" : separator) + std::to_string(later);
    }
    return out;
  };
  std::map<std::int64_t, std::vector<ConceptSum>> totals;
  for (const Row& t : session.Query(
           "SELECT T.RUN, T.Concepto, T.ENTRIES, T.TOTAL FROM ZORAL_RUN_TOTAL T JOIN ZORAL_RUN R"
           " ON R.RUN = T.RUN" + (period ? std::string(" WHERE R.PERIODO = $1") : std::string()) +
               " ORDER BY T.RUN, T.Concepto",
           params)) {
    totals[WholeOf(t[0])].push_back({TextOf(t[1]), WholeOf(t[2]), RealOf(t[3])});
  }
  // These names must follow the order of the SELECT above, because the output pairs them with the
  // columns by position. The numbers used below, such as 11 for LOANS and 14 for UNDONE, depend on
  // that order too.
  static constexpr const char* kNames[] = {
      "RUN",     "PERIODO", "SHARD",         "STARTED", "ENDED",
      "DB_USER", "HOST",    "VERSION",       "MODULE",  "MODULE_SHA256",
      "OPTIONS", "LOANS",   "LOANS_WITH_ENTRIES", "ENTRIES", "UNDONE", "UNDONE_BY",
      "LOANS_CHANGED", "ENTRIES_CHANGED"};
  // The closes of the same periods, listed among the runs by time.
  const std::vector<Row> closes = session.Query(
      "SELECT CLOSE, PERIODO, NOMINA, F_Fin, CLOSED, CLOSED_BY, HOST, VERSION, RUNS, LOANS, CHANGED,"
      " REOPENED, REOPENED_BY FROM ZORAL_CLOSE" + where + " ORDER BY CLOSE DESC",
      params);
  // Same rule as for kNames: one name for each column of the closes query, in its order.
  static constexpr const char* kCloseNames[] = {
      "CLOSE", "PERIODO", "NOMINA", "F_Fin", "CLOSED", "CLOSED_BY", "HOST",
      "VERSION", "RUNS", "LOANS", "CHANGED", "REOPENED", "REOPENED_BY"};
  // Shared by the calls of closes_before and only moved forward, so no close is printed twice.
  std::size_t next_close = 0;
  // The closes newer than a run that started at `started` ("" after the last run).
  const auto closes_before = [&](const std::string& started, auto&& print) {
    // Merges two lists that run from newest to oldest. With closes at times 9 and 5 and runs
    // started at 7 and 3, close 9 comes before run 7 and close 5 before run 3. An empty `started`
    // lets all remaining closes through.
    while (next_close < closes.size() &&
           (started.empty() || TextOf(closes[next_close][4]) >= started)) {
      print(closes[next_close++]);
    }
  };
  // The table shows each text as Shown shows it.
  const auto ShownOf = [](const Cell& c) { return Shown(TextOf(c)); };
  const auto close_text = [&ShownOf](const Row& c) {
    std::string out = "Close " + ShownOf(c[0]) + ", period " + ShownOf(c[1]);
    // Column 11 is REOPENED; when NULL, the close still stands and no one is named.
    if (c[11].kind != Cell::Kind::Null) {
      out += " (reopened " + ShownOf(c[11]) + " by " + ShownOf(c[12]) + ")";
    }
    out += "\n  closed " + ShownOf(c[4]) + " by " + ShownOf(c[5]) + " on " + ShownOf(c[6]) + ", " +
           ShownOf(c[7]) + "\n  runs " + ShownOf(c[8]) + "; loans with entries " + ShownOf(c[9]) +
           ", values changed " + ShownOf(c[10]) + "\n";
    return out;
  };
  const auto close_json = [](const Row& c) {
    std::string out = "{";
    for (std::size_t i = 0; i < c.size(); ++i) {
      out += (i ? ", \"" : "\"") + std::string(kCloseNames[i]) + "\": ";
      if (c[i].kind == Cell::Kind::Null) out += "null";
      else if (i == 0 || i == 9 || i == 10) out += std::to_string(WholeOf(c[i]));
      else out += Quote(TextOf(c[i]));
    }
    return out + "}";
  };
  std::string out;
  switch (format) {
    case ListFormat::Table:
      // Having no runs does not end the listing: closes of the period can still follow this line.
      if (runs.empty()) out = "No runs" + (period ? " of period " + Shown(*period) : std::string()) + ".\n";
      for (const Row& r : runs) {
        const std::int64_t id = WholeOf(r[0]);
        closes_before(TextOf(r[3]), [&](const Row& c) { out += close_text(c); });
        out += "Run " + std::to_string(id) + ", period " + ShownOf(r[1]);
        if (r[2].kind != Cell::Kind::Null) out += ", shard " + ShownOf(r[2]);
        out += r[14].kind == Cell::Kind::Null
                   ? std::string()
                   : " (undone " + ShownOf(r[14]) + " by " + ShownOf(r[15]) + ")";
        // A run whose posting a later run replaced: whole, or for some of its loans.
        for (const auto& [later, loans] : superseded_by[id]) {
          const std::int64_t all = WholeOf(r[11]);
          // The count is told only for a partial replacement: 3 loans of a run of 10 give "for 3
          // of its 10 loans", while 10 of 10 give the run number alone.
          out += " (superseded by run " + std::to_string(later) +
                 (loans < all ? ", for " + std::to_string(loans) + " of its " + std::to_string(all) +
                                    " loans"
                              : std::string()) +
                 ")";
        }
        out += "\n  posted " + ShownOf(r[3]) + " to " + ShownOf(r[4]) + " by " + ShownOf(r[5]) +
               " on " + ShownOf(r[6]) + "\n";
        out += "  " + ShownOf(r[7]) + ", module " + ShownOf(r[8]) + " (SHA-256 " + ShownOf(r[9]) + ")\n";
        out += "  options " + ShownOf(r[10]) + "\n";
        out += "  loans " + ShownOf(r[11]) + " (" + ShownOf(r[12]) + " with entries), entries " +
               ShownOf(r[13]);
        // A NULL here means that no count of changes was logged, so the part is left out rather
        // than shown as 0.
        if (r[16].kind != Cell::Kind::Null) {
          out += "; changed " + ShownOf(r[16]) + (WholeOf(r[16]) == 1 ? " loan, " : " loans, ") +
                 ShownOf(r[17]) + (WholeOf(r[17]) == 1 ? " entry" : " entries");
        }
        out += "\n";
        for (const ConceptSum& c : totals[id]) {
          const std::string total = RenderLoggedTotal(c.total);
          std::string line = "    " + Shown(c.concepto);
          // Pads the indented concept to 13 characters, or by one blank when it is longer: a
          // 5-character concept makes a line of 9 and gets 4 blanks, a 12-character one makes 16
          // and gets 1.
          line.resize(std::max<std::size_t>(line.size() + 1, 13), ' ');
          std::string entries = std::to_string(c.entries);
          // Aligns the count to the right in 8 places, so "12345" gets 3 blanks. A longer number
          // keeps its digits and pushes the line out; the total does the same in 18 places.
          line += std::string(entries.size() < 8 ? 8 - entries.size() : 0, ' ') + entries + " entries ";
          std::string t = total;
          line += std::string(t.size() < 18 ? 18 - t.size() : 0, ' ') + t;
          out += line + "\n";
        }
      }
      // Prints the closes older than the oldest run, or all of them when there are no runs.
      closes_before("", [&](const Row& c) { out += close_text(c); });
      break;
    case ListFormat::Csv:
      for (const char* n : kNames) out += std::string(out.empty() ? "" : ",") + n;
      out += ",SUPERSEDED_BY,TOTALS\n";
      for (const Row& r : runs) {
        // A NULL goes through TextOf and so reaches CsvField as empty text.
        for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + CsvField(TextOf(r[i]));
        out += "," + by_list(WholeOf(r[0]), ";");
        std::string t;
        for (const ConceptSum& c : totals[WholeOf(r[0])]) {
          // The totals of a run share one field: concept, "=", entries, ":" and amount, with ";"
          // between concepts. Two of them read like "A=2:amount;B=5:amount", and CsvField is
          // applied to the whole.
          t += (t.empty() ? "" : ";") + c.concepto + "=" + std::to_string(c.entries) + ":" +
               RenderAmount(c.total);
        }
        out += "," + CsvField(t) + "\n";
      }
      if (!closes.empty()) {
        // The closes follow as a table of their own, after an empty line.
        out += "\n";
        for (std::size_t i = 0; i < std::size(kCloseNames); ++i) out += (i ? "," : "") + std::string(kCloseNames[i]);
        out += "\n";
        for (const Row& c : closes) {
          for (std::size_t i = 0; i < c.size(); ++i) out += (i ? "," : "") + CsvField(TextOf(c[i]));
          out += "\n";
        }
      }
      break;
    case ListFormat::Json:
      out = "[";
      for (const Row& r : runs) {
        closes_before(TextOf(r[3]), [&](const Row& c) {
          // The text starts as "[", so a size above 1 means that an element stands before this one
          // and a comma is due. Runs and closes share the array and this test.
          out += (out.size() > 1 ? ",\n  " : "\n  ") + close_json(c);
        });
        out += out.size() > 1 ? ",\n  {" : "\n  {";
        for (std::size_t i = 0; i < r.size(); ++i) {
          out += (i ? ", \"" : "\"") + std::string(kNames[i]) + "\": ";
          if (r[i].kind == Cell::Kind::Null) out += "null";
          else if (i == 0 || (i >= 11 && i <= 13) || i >= 16) out += std::to_string(WholeOf(r[i]));
          else if (i == 10) out += TextOf(r[i]);  // the options are JSON already
          else out += Quote(TextOf(r[i]));
        }
        out += ", \"SUPERSEDED_BY\": [" + by_list(WholeOf(r[0]), ", ") + "]";
        out += ", \"TOTALS\": [";
        bool first = true;
        for (const ConceptSum& c : totals[WholeOf(r[0])]) {
          out += first ? "" : ", ";
          first = false;
          out += "{\"Concepto\": " + Quote(c.concepto) + ", \"entries\": " +
                 std::to_string(c.entries) + ", \"total\": " + JsonAmount(c.total) + "}";
        }
        out += "]}";
      }
      closes_before("", [&](const Row& c) { out += (out.size() > 1 ? ",\n  " : "\n  ") + close_json(c); });
      // With neither runs nor closes the text is still "[" and the result is an empty array on one
      // line.
      out += out.size() == 1 ? "]\n" : "\n]\n";
      break;
  }
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  // Tested after the flush, because a full disk or closed pipe may show only when the buffered
  // text is really written.
  if (std::ferror(stdout)) throw OutputFailed("cannot write to standard output");
}

// Every refusal comes before the first DELETE or UPDATE. The order is: take the lock, find the
// run, check that its period is open, look for later runs that touched its loans, compare the
// saved fields, and only then change the tables.
UndoneRun UndoRun(SqlSession& session, std::int64_t run, std::string_view db_word) {
  const bool sqlite = session.engine() == SqlSession::Engine::Sqlite;
  // No run posts while the undo looks and changes (a posting run holds ZORAL_RUN too).
  session.Script(sqlite ? "BEGIN IMMEDIATE" : "BEGIN; LOCK TABLE zoral_run IN EXCLUSIVE MODE");
  SqlTransaction tx(session);
  const std::string id = std::to_string(run);
  const std::vector<Cell> p = {IntCell(run)};
  const std::vector<Row> found =
      session.Query("SELECT PERIODO, UNDONE, UNDONE_BY FROM ZORAL_RUN WHERE RUN = $1", p);
  if (found.empty()) {
    throw InvalidData("there is no run " + id + " in " + session.Name() +
                          " (" + CommandName() + " runs lists the runs); nothing changed");
  }
  UndoneRun done;
  done.period = TextOf(found[0][0]);
  // The rows and fields kept aside are not deleted by an undo, so a second one would insert the
  // replaced rows again.
  if (found[0][1].kind != Cell::Kind::Null) {
    throw Refused("run " + id + " was undone already, at " +
                      TextOf(found[0][1]) + " by " + TextOf(found[0][2]) +
                      "; nothing changed");
  }
  RequireOpenPeriod(session, done.period, "be undone", db_word);
  // A later run that posted one of its loans worked from what this run left: it goes first.
  // The run's loans are those it changed anything of: its rows (in TAB_N, or kept aside by a
  // later run that replaced them), the rows it replaced and the fields it saved; a later run's
  // likewise.
  const std::vector<Row> later = session.Query(
      "SELECT L.RUN, R.PERIODO, L.N_PRESTAMO FROM ("
      " SELECT RUN, N_PRESTAMO FROM TAB_N WHERE RUN > $1"
      " UNION SELECT RUN, N_PRESTAMO FROM ZORAL_RUN_REPLACED WHERE RUN > $1"
      " UNION SELECT RUN, N_PRESTAMO FROM ZORAL_RUN_FIELDS WHERE RUN > $1) L"
      " JOIN ZORAL_RUN R ON R.RUN = L.RUN AND R.UNDONE IS NULL"
      " WHERE L.N_PRESTAMO IN ("
      " SELECT N_PRESTAMO FROM TAB_N WHERE RUN = $1"
      " UNION SELECT N_PRESTAMO FROM ZORAL_RUN_REPLACED WHERE RUN = $1 OR POSTED_BY = $1"
      " UNION SELECT N_PRESTAMO FROM ZORAL_RUN_FIELDS WHERE RUN = $1)"
      " ORDER BY L.RUN DESC, L.N_PRESTAMO",
      p);
  if (!later.empty()) {
    // One row is named in the message and the others are counted, so 4 rows give "3 more". The
    // query sorts by run downwards, which makes the named one the newest.
    const std::string more = later.size() > 1
                                 ? " (" + std::to_string(later.size() - 1) + " more loans of later runs)"
                                 : std::string();
    throw Refused("run " + id + " cannot be undone: the later run " + TextOf(later[0][0]) +
                      " (period " + TextOf(later[0][1]) + ") posted its loan " +
                      Quote(TextOf(later[0][2])) + more + "; undo the later runs first, newest "
                      "first; nothing changed");
  }
  // A later run that liquidated one of its loans worked from what this run left too, whether
  // or not it changed anything of the loan (it then wrote nothing of it).
  const std::vector<LoggedRun> liquidating = ReadRuns(session, "RUN > $1 AND NOMINA IS NOT NULL", p);
  // The loans are read only when some later run could cover them.
  if (!liquidating.empty()) {
    const std::vector<Row> loans = session.Query(
        "SELECT M.N_PRESTAMO, M.EMPLEADO, M.NOMINA FROM ("
        " SELECT N_PRESTAMO FROM TAB_N WHERE RUN = $1"
        " UNION SELECT N_PRESTAMO FROM ZORAL_RUN_REPLACED WHERE RUN = $1"
        " UNION SELECT N_PRESTAMO FROM ZORAL_RUN_FIELDS WHERE RUN = $1) L"
        " JOIN MSP M ON M.N_PRESTAMO = L.N_PRESTAMO ORDER BY M.N_PRESTAMO",
        p);
    for (const LoggedRun& l : liquidating) {
      for (const Row& loan : loans) {
        // The payroll type and employee are those the loan has in MSP now, compared with the
        // selection that the later run logged.
        if (!l.Liquidated(KeyText(loan[0]), KeyText(loan[1]), KeyText(loan[2]))) continue;
        throw Refused("run " + id + " cannot be undone: the later run " + std::to_string(l.run) +
                          " (period " + l.period + ") liquidated its loan " +
                          Quote(KeyText(loan[0])) +
                          "; undo the later runs first, newest first; nothing changed");
      }
    }
  }
  // The loan fields it saved must still hold what it saved.
  const std::vector<Row> fields = session.Query(
      "SELECT F.N_PRESTAMO, CASE WHEN M.N_PRESTAMO IS NULL THEN 1 ELSE 0 END,"
      " CASE WHEN M.F_Ult_Dscto IS NOT DISTINCT FROM F.F_Ult_Dscto THEN 1 ELSE 0 END,"
      " CASE WHEN M.F_Ult_Int IS NOT DISTINCT FROM F.F_Ult_Int THEN 1 ELSE 0 END,"
      " CASE WHEN M.Per_I IS NOT DISTINCT FROM F.Per_I THEN 1 ELSE 0 END,"
      " M.F_Ult_Dscto, M.F_Ult_Int, M.Per_I, F.F_Ult_Dscto, F.F_Ult_Int, F.Per_I"
      " FROM ZORAL_RUN_FIELDS F LEFT JOIN MSP M ON M.N_PRESTAMO = F.N_PRESTAMO"
      " WHERE F.RUN = $1 ORDER BY F.N_PRESTAMO",
      p);
  // Collects the differences of all the loans before anything is refused, so one attempt shows the
  // whole list.
  Drift drift("run " + id + " saved it");
  for (const Row& f : fields) {
    const std::string loan = KeyOf("MSP", "N_PRESTAMO", f[0]);
    // The comparisons come as 1 or 0 from CASE because CellAt reads a PostgreSQL boolean as
    // neither number nor text, which would leave `integer` unset. A loan missing from MSP has no
    // fields to compare and is reported once.
    if (f[1].integer != 0) {
      drift.Gone(loan);
      continue;
    }
    static constexpr const char* kFields[] = {"F_Ult_Dscto", "F_Ult_Int", "Per_I"};
    for (std::size_t i = 0; i < 3; ++i) {
      // The columns come in groups of three: whether the field is unchanged at 2 to 4, its value
      // now at 5 to 7, the saved value at 8 to 10. For F_Ult_Int, i is 1 and the columns are 3, 6
      // and 9. Two NULLs count as equal.
      drift.Field(loan, kFields[i], f[2 + i].integer != 0, f[5 + i], f[8 + i]);
    }
  }
  const std::int64_t changed = drift.count();
  if (changed > 0) {
    throw Refused("run " + id + " cannot be undone: " + std::to_string(changed) +
                      (changed == 1 ? " loan field it saved no longer holds"
                                    : " loan fields it saved no longer hold") +
                      " what it saved (listed above); nothing changed");
  }
  // Goes before the INSERT, so that the run's own rows are out of TAB_N when those they replaced
  // return.
  done.removed = session.Exec("DELETE FROM TAB_N WHERE RUN = $1", p);
  // Each row returns under POSTED_BY, the run that first wrote it, and not under the run being
  // undone. That earlier run owns its rows again and can be undone in its turn.
  done.restored = session.Exec(
      "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, RUN)"
      " SELECT PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, POSTED_BY"
      " FROM ZORAL_RUN_REPLACED WHERE RUN = $1",
      p);
  // The closing WHERE is essential: for a loan without a saved row the subqueries give NULL, and
  // without it the three fields of every such loan would be emptied.
  done.loans = session.Exec(
      "UPDATE MSP SET"
      " F_Ult_Dscto = (SELECT F.F_Ult_Dscto_Was FROM ZORAL_RUN_FIELDS F"
      "  WHERE F.RUN = $1 AND F.N_PRESTAMO = MSP.N_PRESTAMO),"
      " F_Ult_Int = (SELECT F.F_Ult_Int_Was FROM ZORAL_RUN_FIELDS F"
      "  WHERE F.RUN = $1 AND F.N_PRESTAMO = MSP.N_PRESTAMO),"
      " Per_I = (SELECT F.Per_I_Was FROM ZORAL_RUN_FIELDS F"
      "  WHERE F.RUN = $1 AND F.N_PRESTAMO = MSP.N_PRESTAMO)"
      " WHERE N_PRESTAMO IN (SELECT N_PRESTAMO FROM ZORAL_RUN_FIELDS WHERE RUN = $1)",
      p);
  // The mark belongs to the same transaction as the restored rows, so the log cannot call a run
  // undone whose rows are still posted.
  session.Exec("UPDATE ZORAL_RUN SET UNDONE = $2, UNDONE_BY = $3 WHERE RUN = $1",
               {IntCell(run), TextCell(UtcNow()), TextCell(session.User())});
  KillPoint("undo");
  tx.Commit();
  return done;
}

}  // namespace zoral::app
