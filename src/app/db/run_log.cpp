#include "app/db/run_log.h"

#include <sys/time.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>

#include "app/cli/exit.h"
#include "app/db/text_forms.h"
#include "app/user/shell.h"

namespace zoral::app {

std::string RenderAmount(double v) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string Cents(double v) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf, end) : std::string("0.00");
}

std::string CsvField(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

std::string TextOf(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Null: return {};
    case Cell::Kind::Integer: return std::to_string(c.integer);
    case Cell::Kind::Real: return RenderAmount(c.real);
    default: return c.text;
  }
}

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

// Rolls back the session's open transaction unless it was committed.
class Transaction {
 public:
  explicit Transaction(SqlSession& s) : s_(s) {}
  ~Transaction() {
    if (open_) {
      try {
        s_.Script("ROLLBACK");
      } catch (const std::exception&) {
      }
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    s_.Script("COMMIT");
    open_ = false;
  }

 private:
  SqlSession& s_;
  bool open_ = true;
};

}  // namespace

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
  const Cell shard = start.shard.whole()
                         ? NullCell()
                         : TextCell(std::to_string(start.shard.index + 1) + "/" +
                                    std::to_string(start.shard.count));
  const std::vector<Row> id = session.Query(
      "INSERT INTO ZORAL_RUN (PERIODO, SHARD, STARTED, DB_USER, HOST, VERSION, MODULE,"
      " MODULE_SHA256, OPTIONS) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING RUN",
      {TextCell(start.period), shard, TextCell(start.started), TextCell(session.User()),
       TextCell(start.host), TextCell(start.version), TextCell(start.module),
       TextCell(start.module_sha256), TextCell(start.options)});
  if (id.empty() || id[0].empty()) throw StorageError("cannot write the run log");
  return WholeOf(id[0][0]);
}

void FinishRun(SqlSession& session, std::int64_t run, const RunEnd& end) {
  session.Exec("UPDATE ZORAL_RUN SET ENDED = $2, LOANS = $3, LOANS_WITH_ENTRIES = $4, ENTRIES = $5"
               " WHERE RUN = $1",
               {IntCell(run), TextCell(end.ended), IntCell(end.loans),
                IntCell(end.loans_with_entries), IntCell(end.entries)});
  for (const ConceptSum& c : end.concepts) {
    session.Exec("INSERT INTO ZORAL_RUN_TOTAL (RUN, Concepto, ENTRIES, TOTAL) VALUES ($1, $2, $3, $4)",
                 {IntCell(run), TextCell(c.concepto), IntCell(c.entries), RealCell(c.total)});
  }
}

void PrintRuns(SqlSession& session, const std::optional<std::string>& period, ListFormat format) {
  std::vector<Cell> params;
  std::string where;
  if (period) {
    where = " WHERE PERIODO = $1";
    params.push_back(TextCell(*period));
  }
  const std::vector<Row> runs = session.Query(
      "SELECT RUN, PERIODO, SHARD, STARTED, ENDED, DB_USER, HOST, VERSION, MODULE, MODULE_SHA256,"
      " OPTIONS, LOANS, LOANS_WITH_ENTRIES, ENTRIES, UNDONE, UNDONE_BY FROM ZORAL_RUN" +
          where + " ORDER BY RUN DESC",
      params);
  std::map<std::int64_t, std::vector<ConceptSum>> totals;
  for (const Row& t : session.Query(
           "SELECT T.RUN, T.Concepto, T.ENTRIES, T.TOTAL FROM ZORAL_RUN_TOTAL T JOIN ZORAL_RUN R"
           " ON R.RUN = T.RUN" + (period ? std::string(" WHERE R.PERIODO = $1") : std::string()) +
               " ORDER BY T.RUN, T.Concepto",
           params)) {
    totals[WholeOf(t[0])].push_back({TextOf(t[1]), WholeOf(t[2]), RealOf(t[3])});
  }
  static constexpr const char* kNames[] = {
      "RUN",     "PERIODO", "SHARD",         "STARTED", "ENDED",
      "DB_USER", "HOST",    "VERSION",       "MODULE",  "MODULE_SHA256",
      "OPTIONS", "LOANS",   "LOANS_WITH_ENTRIES", "ENTRIES", "UNDONE", "UNDONE_BY"};
  std::string out;
  switch (format) {
    case ListFormat::Table:
      if (runs.empty()) out = "No runs" + (period ? " of period " + *period : std::string()) + ".\n";
      for (const Row& r : runs) {
        const std::int64_t id = WholeOf(r[0]);
        out += "Run " + std::to_string(id) + ", period " + TextOf(r[1]);
        if (r[2].kind != Cell::Kind::Null) out += ", shard " + TextOf(r[2]);
        out += r[14].kind == Cell::Kind::Null
                   ? std::string()
                   : " (undone " + TextOf(r[14]) + " by " + TextOf(r[15]) + ")";
        out += "\n  posted " + TextOf(r[3]) + " to " + TextOf(r[4]) + " by " + TextOf(r[5]) +
               " on " + TextOf(r[6]) + "\n";
        out += "  " + TextOf(r[7]) + ", module " + TextOf(r[8]) + " (SHA-256 " + TextOf(r[9]) + ")\n";
        out += "  options " + TextOf(r[10]) + "\n";
        out += "  loans " + TextOf(r[11]) + " (" + TextOf(r[12]) + " with entries), entries " +
               TextOf(r[13]) + "\n";
        for (const ConceptSum& c : totals[id]) {
          char total[64];
          std::snprintf(total, sizeof total, "%.2f", c.total);
          std::string line = "    " + c.concepto;
          line.resize(std::max<std::size_t>(line.size() + 1, 13), ' ');
          std::string entries = std::to_string(c.entries);
          line += std::string(entries.size() < 8 ? 8 - entries.size() : 0, ' ') + entries + " entries ";
          std::string t = total;
          line += std::string(t.size() < 18 ? 18 - t.size() : 0, ' ') + t;
          out += line + "\n";
        }
      }
      break;
    case ListFormat::Csv:
      for (const char* n : kNames) out += std::string(out.empty() ? "" : ",") + n;
      out += ",TOTALS\n";
      for (const Row& r : runs) {
        for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + CsvField(TextOf(r[i]));
        std::string t;
        for (const ConceptSum& c : totals[WholeOf(r[0])]) {
          t += (t.empty() ? "" : ";") + c.concepto + "=" + std::to_string(c.entries) + ":" +
               RenderAmount(c.total);
        }
        out += "," + CsvField(t) + "\n";
      }
      break;
    case ListFormat::Json:
      out = "[";
      for (const Row& r : runs) {
        out += out.size() > 1 ? ",\n  {" : "\n  {";
        for (std::size_t i = 0; i < r.size(); ++i) {
          out += (i ? ", \"" : "\"") + std::string(kNames[i]) + "\": ";
          if (r[i].kind == Cell::Kind::Null) out += "null";
          else if (i == 0 || i == 11 || i == 12 || i == 13) out += std::to_string(WholeOf(r[i]));
          else if (i == 10) out += TextOf(r[i]);  // the options are JSON already
          else out += Quote(TextOf(r[i]));
        }
        out += ", \"TOTALS\": [";
        bool first = true;
        for (const ConceptSum& c : totals[WholeOf(r[0])]) {
          out += first ? "" : ", ";
          first = false;
          out += "{\"Concepto\": " + Quote(c.concepto) + ", \"entries\": " +
                 std::to_string(c.entries) + ", \"total\": " + RenderAmount(c.total) + "}";
        }
        out += "]}";
      }
      out += runs.empty() ? "]\n" : "\n]\n";
      break;
  }
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  if (std::ferror(stdout)) throw ExitError(kExitStorage, "cannot write to standard output");
}

UndoneRun UndoRun(SqlSession& session, std::int64_t run) {
  const bool sqlite = session.engine() == SqlSession::Engine::Sqlite;
  // No run posts while the undo looks and changes (a posting run holds ZORAL_RUN too).
  session.Script(sqlite ? "BEGIN IMMEDIATE" : "BEGIN; LOCK TABLE zoral_run IN EXCLUSIVE MODE");
  Transaction tx(session);
  const std::string id = std::to_string(run);
  const std::vector<Cell> p = {IntCell(run)};
  const std::vector<Row> found =
      session.Query("SELECT PERIODO, UNDONE, UNDONE_BY FROM ZORAL_RUN WHERE RUN = $1", p);
  if (found.empty()) {
    throw ExitError(kExitInvalidData, "there is no run " + id + " in " + session.Name() +
                                          " (" + CommandName() + " runs lists the runs); nothing changed");
  }
  UndoneRun done;
  done.period = TextOf(found[0][0]);
  if (found[0][1].kind != Cell::Kind::Null) {
    throw ExitError(kExitInvalidData, "run " + id + " was undone already, at " +
                                          TextOf(found[0][1]) + " by " + TextOf(found[0][2]) +
                                          "; nothing changed");
  }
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
    const std::string more = later.size() > 1
                                 ? " (" + std::to_string(later.size() - 1) + " more loans of later runs)"
                                 : std::string();
    throw ExitError(kExitInvalidData,
                    "run " + id + " cannot be undone: the later run " + TextOf(later[0][0]) +
                        " (period " + TextOf(later[0][1]) + ") posted its loan " +
                        Quote(TextOf(later[0][2])) + more + "; undo the later runs first, newest "
                        "first; nothing changed");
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
  std::int64_t changed = 0;
  for (const Row& f : fields) {
    const std::string loan = KeyOf("MSP", "N_PRESTAMO", f[0]);
    if (f[1].integer != 0) {
      std::cerr << "zoral: " << loan << ": the loan is gone\n";
      ++changed;
      continue;
    }
    static constexpr const char* kFields[] = {"F_Ult_Dscto", "F_Ult_Int", "Per_I"};
    for (std::size_t i = 0; i < 3; ++i) {
      if (f[2 + i].integer != 0) continue;
      std::cerr << "zoral: " << loan << ": " << kFields[i] << " holds " << Show(f[5 + i])
                << ", not " << Show(f[8 + i]) << " as run " << id << " saved it\n";
      ++changed;
    }
  }
  if (changed > 0) {
    throw ExitError(kExitInvalidData,
                    "run " + id + " cannot be undone: " + std::to_string(changed) +
                        (changed == 1 ? " loan field it saved no longer holds"
                                      : " loan fields it saved no longer hold") +
                        " what it saved (listed above); nothing changed");
  }
  done.removed = session.Exec("DELETE FROM TAB_N WHERE RUN = $1", p);
  done.restored = session.Exec(
      "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, RUN)"
      " SELECT PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, POSTED_BY"
      " FROM ZORAL_RUN_REPLACED WHERE RUN = $1",
      p);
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
  session.Exec("UPDATE ZORAL_RUN SET UNDONE = $2, UNDONE_BY = $3 WHERE RUN = $1",
               {IntCell(run), TextCell(UtcNow()), TextCell(session.User())});
  KillPoint("undo");
  tx.Commit();
  return done;
}

}  // namespace zoral::app
