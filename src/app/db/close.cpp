#include "app/db/close.h"

#include <algorithm>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/db/errors.h"
#include "app/db/close_model.h"
#include "app/db/drift.h"
#include "app/db/run_log.h"
#include "app/user/interrupt.h"
#include "app/user/shell.h"
#include "core/date/forms.h"

namespace zoral::app {
namespace {

constexpr int kChangedSaldo = 1, kChangedDscto = 2, kChangedInt = 4;

std::string Text(const Cell& c) {
  if (c.kind == Cell::Kind::Integer) return std::to_string(c.integer);
  return c.text;
}

std::int64_t Whole(const Cell& c) {
  if (c.kind == Cell::Kind::Integer) return c.integer;
  if (c.kind == Cell::Kind::Real) return static_cast<std::int64_t>(c.real);
  return std::strtoll(c.text.c_str(), nullptr, 10);
}

void Begin(SqlSession& session) {
  // No run posts and no undo works while the close looks and changes (a posting run holds
  // ZORAL_RUN too).
  session.Script(session.engine() == SqlSession::Engine::Sqlite
                     ? "BEGIN IMMEDIATE"
                     : "BEGIN; LOCK TABLE zoral_run IN EXCLUSIVE MODE");
}

struct PeriodRow {
  std::string periodo, nomina, f_ini_iso, f_fin_iso;
  host::CPRRecord cpr;
  host::TNMRecord tnm;
};

PeriodRow ReadPeriodRow(SqlSession& session, std::string_view period, std::string_view db_word) {
  const std::vector<Row> rows =
      session.Query("SELECT PERIODO, NOMINA, F_Ini, F_Fin FROM CPR WHERE PERIODO = $1",
                    {TextCell(period)});
  if (rows.empty()) {
    throw BadArgument("there is no period " + Quote(period) + " in " + session.Name() +
                          " (" + CommandName() + " runs --db " + std::string(db_word) +
                          " lists the periods run)");
  }
  std::vector<std::string> problems;
  RowCheck check("CPR", "PERIODO", rows[0][0], problems);
  PeriodRow p;
  p.periodo = check.Text(rows[0][0], "PERIODO");
  p.nomina = check.Text(rows[0][1], "NOMINA");
  p.cpr.F_Ini = check.Date(rows[0][2], "F_Ini");
  p.cpr.F_Fin = check.Date(rows[0][3], "F_Fin");
  if (p.cpr.F_Ini <= 0 || p.cpr.F_Fin <= 0) check.Fail("F_Fin", "the period has no dates");
  if (!problems.empty()) throw InvalidData(problems[0] + "; nothing changed");
  p.f_ini_iso = core::date::ToIso(p.cpr.F_Ini).value_or("");
  p.f_fin_iso = core::date::ToIso(p.cpr.F_Fin).value_or("");
  const std::vector<Row> tnm =
      session.Query("SELECT NOMINA, Dias_P FROM TNM WHERE NOMINA = $1", {TextCell(p.nomina)});
  if (tnm.empty()) {
    throw InvalidData("TNM has no row for the payroll type " + Quote(p.nomina) +
                          " of period " + Quote(period) + "; nothing changed");
  }
  RowCheck tcheck("TNM", "NOMINA", tnm[0][0], problems);
  p.tnm.Dias_P = tcheck.Amount(tnm[0][1], "Dias_P");
  if (!problems.empty()) throw InvalidData(problems[0] + "; nothing changed");
  return p;
}

std::string Periods(std::string_view db_word, std::string_view command, std::string_view period) {
  return CommandName() + " " + std::string(command) + " --db " + std::string(db_word) +
         " --period " + ShellQuote(period);
}

// The live runs of the period must post every loan of its payroll type: one whole run, or
// every shard of one split. Returns their ids.
std::vector<std::int64_t> CoveringRuns(SqlSession& session, const PeriodRow& p,
                                       std::string_view db_word) {
  const std::vector<Row> runs = session.Query(
      "SELECT RUN, SHARD, OPTIONS FROM ZORAL_RUN WHERE PERIODO = $1 AND UNDONE IS NULL"
      " ORDER BY RUN",
      {TextCell(p.periodo)});
  if (runs.empty()) {
    throw Refused("period " + Quote(p.periodo) + " cannot be closed: it has no posting (no run of "
                  "it in the log that is not undone); post it first: " +
                      Periods(db_word, "run", p.periodo) + "; nothing changed");
  }
  std::vector<std::int64_t> ids;
  bool whole = false;
  std::map<std::int64_t, std::set<std::int64_t>> shards;  // N -> the Ks posted
  std::int64_t last_split = 0;
  for (const Row& r : runs) {
    ids.push_back(Whole(r[0]));
    bool filtered = false;
    try {
      const nlohmann::json o = nlohmann::json::parse(Text(r[2]));
      filtered = !o.value("loans", nlohmann::json::array()).empty() ||
                 !o.value("employees", nlohmann::json::array()).empty();
    } catch (const std::exception&) {
      filtered = true;
    }
    if (filtered) continue;
    if (r[1].kind == Cell::Kind::Null) {
      whole = true;
      continue;
    }
    const std::string shard = Text(r[1]);
    const std::size_t slash = shard.find('/');
    if (slash == std::string::npos) continue;
    const std::int64_t k = std::strtoll(shard.c_str(), nullptr, 10);
    const std::int64_t n = std::strtoll(shard.c_str() + slash + 1, nullptr, 10);
    shards[n].insert(k);
    last_split = n;
  }
  if (whole) return ids;
  for (const auto& [n, ks] : shards) {
    if (static_cast<std::int64_t>(ks.size()) == n) return ids;
  }
  if (last_split > 0) {
    std::int64_t missing = 1;
    while (shards[last_split].count(missing) != 0) ++missing;
    const std::string shard = std::to_string(missing) + "/" + std::to_string(last_split);
    throw Refused("period " + Quote(p.periodo) + " cannot be closed: its posting does not cover "
                  "every loan of payroll type " + Quote(p.nomina) + ": shard " + shard +
                      " has no posting; post it: " + Periods(db_word, "run", p.periodo) +
                      " --shard " + shard + "; nothing changed");
  }
  throw Refused("period " + Quote(p.periodo) + " cannot be closed: its posting covers only the "
                "loans its runs named with --loan or --employee, not every loan of payroll type " +
                    Quote(p.nomina) + "; post the whole period: " +
                    Periods(db_word, "run", p.periodo) + "; nothing changed");
}

std::string IdList(const std::vector<std::int64_t>& ids) {
  std::string s;
  for (std::int64_t id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
  return s;
}

// A loan with entries posted in the period: its MSP row, its entries and its balances.
struct LoanRows {
  const CloseTables::Loan* loan = nullptr;
  std::span<const CloseTables::Entry> entries;
  std::span<const CloseTables::Balance> balances;
};

// The loans of the payroll type with entries, in loan order, each with its entries (in SEQ
// order) and the balances of its number.
std::vector<LoanRows> JoinTables(CloseTables& t) {
  const auto by_loan = [](const auto& a, const auto& b) { return a.loan < b.loan; };
  if (!std::is_sorted(t.entries.begin(), t.entries.end(), by_loan)) {
    std::stable_sort(t.entries.begin(), t.entries.end(), by_loan);
  }
  if (!std::is_sorted(t.loans.begin(), t.loans.end(), by_loan)) {
    std::stable_sort(t.loans.begin(), t.loans.end(), by_loan);
  }
  if (!std::is_sorted(t.balances.begin(), t.balances.end(), by_loan)) {
    std::stable_sort(t.balances.begin(), t.balances.end(), by_loan);
  }
  std::vector<LoanRows> out;
  auto loan = t.loans.cbegin();
  auto balance = t.balances.cbegin();
  for (auto e = t.entries.cbegin(); e != t.entries.cend();) {
    const std::string& key = e->loan;
    const auto next = std::find_if(e, t.entries.cend(), [&](const auto& x) { return x.loan != key; });
    while (loan != t.loans.cend() && loan->loan < key) ++loan;
    if (loan != t.loans.cend() && loan->loan == key) {
      while (balance != t.balances.cend() && balance->loan < key) ++balance;
      auto last = balance;
      while (last != t.balances.cend() && last->loan == key) ++last;
      out.push_back({&*loan, {e, next}, {balance, last}});
      balance = last;
    }
    e = next;
  }
  return out;
}

Cell DateCell(host::DayNumber d) {
  if (d <= 0) return NullCell();
  return TextCell(core::date::ToIso(d).value_or(""));
}

// What closing some of the period's loans changes, and the values that break a rule.
struct CloseOfLoans {
  std::vector<CloseLoanChange> changes;
  std::vector<std::string> problems;
  std::int64_t changed = 0;  // values changed
  std::deque<Cell> dates;    // the dates the changes set
};

CloseOfLoans CloseLoans(std::span<const LoanRows> loans,
                        const std::map<std::string, host::CMPRecord>& types, const PeriodRow& p) {
  CloseOfLoans out;
  std::vector<std::string>& problems = out.problems;
  std::vector<host::TAB_NEntry> entries;
  // The dates the changes set, each made once.
  std::vector<std::pair<host::DayNumber, const Cell*>> made;
  const auto date_cell = [&](host::DayNumber d) {
    for (const auto& [day, cell] : made) {
      if (day == d) return cell;
    }
    const Cell* cell = &out.dates.emplace_back(DateCell(d));
    made.emplace_back(d, cell);
    return cell;
  };
  for (const LoanRows& l : loans) {
    const Cell& loan_cell = l.loan->n_prestamo;
    RowCheck check("MSP", "N_PRESTAMO", loan_cell, problems);
    CloseState before;
    before.F_Ult_Dscto = check.Date(l.loan->f_ult_dscto, "F_Ult_Dscto");
    before.F_Ult_Int = check.Date(l.loan->f_ult_int, "F_Ult_Int");
    const auto type = types.find(KeyText(l.loan->tipo));
    if (type == types.end()) check.Fail("TIPO", "the loan type has no row in CMP");
    entries.clear();
    for (const CloseTables::Entry& posted : l.entries) {
      RowCheck e("TAB_N", "N_PRESTAMO", loan_cell, problems, "PERIODO", &posted.concepto);
      host::TAB_NEntry entry;
      entry.Concepto = Text(posted.concepto);
      entry.Valor = e.Amount(posted.valor, "Valor");
      entries.push_back(std::move(entry));
    }
    if (type == types.end() || check.failed()) continue;
    const host::CMPRecord& cmp = type->second;
    const CloseTables::Balance* balance = nullptr;
    for (const CloseTables::Balance& b : l.balances) {
      if (SameConcept(Text(b.concepto), cmp.Cpto_K)) {
        RowCheck s("SLD", "N_PRESTAMO", loan_cell, problems, "CONCEPTO", &b.concepto);
        before.SALDO = s.Amount(b.saldo, "SALDO");
        balance = &b;
      }
    }
    const Cell* concepto = balance != nullptr ? &balance->concepto : nullptr;
    const CloseChange c = CloseLoan(before, entries, cmp, p.cpr, p.tnm);
    if (!c.any()) continue;
    if (c.saldo && concepto == nullptr) {
      check.Fail("SLD", "a capital entry " + cmp.Cpto_K + " is posted but SLD has no balance of the "
                        "loan under it");
      continue;
    }
    CloseLoanChange lc;
    lc.loan = loan_cell.text;
    lc.concepto = concepto;
    lc.loan_row = l.loan->row;
    lc.balance_row = balance != nullptr ? balance->row : 0;
    if (c.saldo) {
      lc.changes |= kChangedSaldo;
      lc.saldo_was = before.SALDO;
      lc.saldo = c.after.SALDO;
    }
    if (c.dscto) {
      lc.changes |= kChangedDscto;
      lc.dscto_was = &l.loan->f_ult_dscto;
      lc.dscto = date_cell(c.after.F_Ult_Dscto);
    }
    if (c.interest) {
      lc.changes |= kChangedInt;
      lc.int_was = &l.loan->f_ult_int;
      lc.int_now = date_cell(c.after.F_Ult_Int);
    }
    out.changed += (c.saldo ? 1 : 0) + (c.dscto ? 1 : 0) + (c.interest ? 1 : 0);
    out.changes.push_back(std::move(lc));
  }
  return out;
}

}  // namespace

void ApplyCloseValues(SqlSession& session, std::int64_t close, bool after, bool in_step) {
  const std::string suffix = after ? "" : "_Was";
  const std::vector<Cell> p = {IntCell(close)};
  // The planner has no figures yet for the rows just written, and would look each loan up on
  // its own.
  const bool pg = in_step && session.engine() == SqlSession::Engine::Postgres;
  if (pg) session.Script("SET LOCAL enable_nestloop = off; SET LOCAL enable_hashjoin = off");
  session.Exec("UPDATE SLD SET SALDO = L.SALDO" + suffix +
                   " FROM ZORAL_CLOSE_LOANS L WHERE L.CLOSE = $1 AND L.N_PRESTAMO = SLD.N_PRESTAMO"
                   " AND L.CONCEPTO = SLD.CONCEPTO AND (L.CHANGES & 1) <> 0",
               p);
  session.Exec("UPDATE MSP SET"
               " F_Ult_Dscto = CASE WHEN (L.CHANGES & 2) <> 0 THEN L.F_Ult_Dscto" + suffix +
                   " ELSE MSP.F_Ult_Dscto END,"
                   " F_Ult_Int = CASE WHEN (L.CHANGES & 4) <> 0 THEN L.F_Ult_Int" + suffix +
                   " ELSE MSP.F_Ult_Int END"
                   " FROM ZORAL_CLOSE_LOANS L WHERE L.CLOSE = $1 AND L.N_PRESTAMO = MSP.N_PRESTAMO"
                   " AND (L.CHANGES & 6) <> 0",
               p);
  if (pg) session.Script("RESET enable_nestloop; RESET enable_hashjoin");
}

std::optional<CloseMark> PeriodClosed(SqlSession& session, std::string_view period) {
  const std::vector<Row> r = session.Query(
      "SELECT CLOSE, CLOSED, CLOSED_BY FROM ZORAL_CLOSE WHERE PERIODO = $1 AND REOPENED IS NULL"
      " ORDER BY CLOSE DESC",
      {TextCell(period)});
  if (r.empty()) return std::nullopt;
  return CloseMark{Whole(r[0][0]), Text(r[0][1]), Text(r[0][2])};
}

ValuesBeforeClose LoanBeforeClose(SqlSession& session, std::string_view period,
                                  std::string_view loan) {
  ValuesBeforeClose out;
  const std::vector<Row> rows = session.Query(
      "SELECT L.CHANGES, L.CONCEPTO, L.SALDO_Was, L.F_Ult_Dscto_Was, L.F_Ult_Int_Was"
      " FROM ZORAL_CLOSE_LOANS L JOIN ZORAL_CLOSE Z ON Z.CLOSE = L.CLOSE"
      " JOIN CPR P ON P.PERIODO = $1 AND Z.NOMINA = P.NOMINA AND Z.F_Fin >= P.F_Fin"
      " WHERE Z.REOPENED IS NULL AND L.N_PRESTAMO = $2 ORDER BY Z.F_Fin, Z.CLOSE",
      {TextCell(period), TextCell(loan)});
  for (const Row& r : rows) {
    const std::int64_t changes = Whole(r[0]);
    if ((changes & kChangedSaldo) != 0 && !out.saldo) {
      out.saldo = r[2];
      out.concepto = Text(r[1]);
    }
    if ((changes & kChangedDscto) != 0 && !out.f_ult_dscto) out.f_ult_dscto = r[3];
    if ((changes & kChangedInt) != 0 && !out.f_ult_int) out.f_ult_int = r[4];
  }
  return out;
}

void RequireOpenPeriod(SqlSession& session, std::string_view period, std::string_view what,
                       std::string_view db_word) {
  const std::vector<Row> p = session.Query(
      "SELECT NOMINA, F_Fin FROM CPR WHERE PERIODO = $1", {TextCell(period)});
  if (std::optional<CloseMark> c = PeriodClosed(session, period)) {
    throw Refused("period " + Quote(period) + " is closed (close " + std::to_string(c->close) +
                      ", " + c->closed + " by " + c->closed_by + "): its loans have moved past "
                      "it, so it cannot " + std::string(what) + "; to change it, reopen it first: " +
                      Periods(db_word, "reopen", period) + "; nothing changed");
  }
  if (p.empty() || p[0][1].kind != Cell::Kind::Text) return;
  const std::vector<Row> later = session.Query(
      "SELECT PERIODO, F_Fin FROM ZORAL_CLOSE WHERE NOMINA = $1 AND F_Fin >= $2 AND REOPENED IS NULL"
      " ORDER BY F_Fin DESC, CLOSE DESC",
      {p[0][0], p[0][1]});
  if (!later.empty()) {
    throw Refused("period " + Quote(period) + " ends on " + p[0][1].text + ", on or before the end "
                      "of period " + Quote(Text(later[0][0])) + " of its payroll type, which is "
                      "closed: its loans have moved past it, so it cannot " + std::string(what) +
                      "; to change it, reopen the later periods first, the latest first: " +
                      Periods(db_word, "reopen", Text(later[0][0])) + "; nothing changed");
  }
}

ClosedPeriod ClosePeriod(SqlSession& session, std::string_view period, const CloseBy& by,
                         std::string_view db_word) {
  Begin(session);
  SqlTransaction tx(session);
  const PeriodRow p = ReadPeriodRow(session, period, db_word);
  if (std::optional<CloseMark> c = PeriodClosed(session, p.periodo)) {
    throw Refused("period " + Quote(p.periodo) + " is closed already (close " +
                      std::to_string(c->close) + ", " + c->closed + " by " +
                      c->closed_by + "); nothing changed");
  }
  // Close in order: an earlier period of the type that is posted must be closed first.
  const std::vector<Row> earlier = session.Query(
      "SELECT C.PERIODO FROM CPR C WHERE C.NOMINA = $1 AND C.F_Fin < $2"
      " AND EXISTS (SELECT 1 FROM ZORAL_RUN R WHERE R.PERIODO = C.PERIODO AND R.UNDONE IS NULL)"
      " AND NOT EXISTS (SELECT 1 FROM ZORAL_CLOSE Z WHERE Z.PERIODO = C.PERIODO"
      "  AND Z.REOPENED IS NULL)"
      " ORDER BY C.F_Fin, C.PERIODO",
      {TextCell(p.nomina), TextCell(p.f_fin_iso)});
  if (!earlier.empty()) {
    throw Refused("period " + Quote(p.periodo) + " cannot be closed before the earlier period " +
                      Quote(Text(earlier[0][0])) + " of payroll type " + Quote(p.nomina) +
                      ", which is posted and not closed; close the periods in order: " +
                      Periods(db_word, "close", Text(earlier[0][0])) + "; nothing changed");
  }
  ClosedPeriod done;
  done.period = p.periodo;
  done.nomina = p.nomina;
  done.runs = CoveringRuns(session, p, db_word);

  std::map<std::string, host::CMPRecord> types;
  for (const Row& r : session.Query("SELECT TIPO, Cpto_K, Cpto_I FROM CMP")) {
    host::CMPRecord c;
    c.Cpto_K = Text(r[1]);
    c.Cpto_I = Text(r[2]);
    types.emplace(KeyText(r[0]), std::move(c));
  }
  // The posted entries of the period's loans, in loan order, with each loan's values.
  const std::unique_ptr<CloseRows> bulk = session.OpenCloseRows();
  CloseTables tables = bulk->ReadTables(p.periodo, p.nomina);
  const std::vector<LoanRows> loans = JoinTables(tables);
  // The loans in parts, each on a thread of its own (or in turn, where no thread starts);
  // the parts' changes and problems in loan order.
  const std::size_t parts = std::clamp<std::size_t>(loans.size() / 256, 1, 4);
  std::vector<CloseOfLoans> of(parts);
  std::vector<std::future<void>> working;
  for (std::size_t k = 0; k < parts; ++k) {
    const std::span<const LoanRows> part =
        std::span<const LoanRows>(loans).subspan(loans.size() * k / parts,
                                                 loans.size() * (k + 1) / parts - loans.size() * k / parts);
    const auto work = [&, part, k] { of[k] = CloseLoans(part, types, p); };
    try {
      if (k + 1 < parts) {
        working.push_back(std::async(std::launch::async, work));
        continue;
      }
    } catch (const std::system_error&) {
    }
    work();
  }
  for (std::future<void>& w : working) w.get();
  std::vector<std::string> problems;
  std::vector<CloseLoanChange> changes;
  for (CloseOfLoans& part : of) {
    problems.insert(problems.end(), std::make_move_iterator(part.problems.begin()),
                    std::make_move_iterator(part.problems.end()));
    changes.insert(changes.end(), std::make_move_iterator(part.changes.begin()),
                   std::make_move_iterator(part.changes.end()));
    done.changed += part.changed;
  }
  done.loans = static_cast<std::int64_t>(loans.size());
  if (!problems.empty()) {
    throw RefusalOf(problems, " (listed above); nothing changed",
                    "period " + Quote(p.periodo) + " cannot be closed: ");
  }
  const std::vector<Row> id = session.Query(
      "INSERT INTO ZORAL_CLOSE (PERIODO, NOMINA, F_Fin, CLOSED, CLOSED_BY, HOST, VERSION, RUNS,"
      " LOANS, CHANGED) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING CLOSE",
      {TextCell(p.periodo), TextCell(p.nomina), TextCell(p.f_fin_iso), TextCell(UtcNow()),
       TextCell(session.User()), TextCell(by.host), TextCell(by.version), TextCell(IdList(done.runs)),
       IntCell(done.loans), IntCell(done.changed)});
  if (id.empty() || id[0].empty()) throw StorageError("cannot write the close");
  done.close = Whole(id[0][0]);
  bulk->WriteChanges(done.close, changes);
  KillPoint("close");
  interrupt::ThrowIfRequested();
  tx.Commit();
  return done;
}

ClosedPeriod ReopenPeriod(SqlSession& session, std::string_view period, std::string_view db_word) {
  Begin(session);
  SqlTransaction tx(session);
  const PeriodRow p = ReadPeriodRow(session, period, db_word);
  const std::optional<CloseMark> mark = PeriodClosed(session, p.periodo);
  if (!mark) {
    throw Refused("period " + Quote(p.periodo) + " is not closed; nothing changed");
  }
  ClosedPeriod done;
  done.close = mark->close;
  done.period = p.periodo;
  done.nomina = p.nomina;
  const std::vector<Cell> id = {IntCell(mark->close)};
  const std::vector<Row> later_close = session.Query(
      "SELECT PERIODO FROM ZORAL_CLOSE WHERE NOMINA = $1 AND REOPENED IS NULL AND CLOSE <> $2"
      " AND F_Fin >= $3 ORDER BY F_Fin DESC, CLOSE DESC",
      {TextCell(p.nomina), IntCell(mark->close), TextCell(p.f_fin_iso)});
  if (!later_close.empty()) {
    throw Refused("period " + Quote(p.periodo) + " cannot be reopened while the later period " +
                      Quote(Text(later_close[0][0])) + " of payroll type " + Quote(p.nomina) +
                      " is closed; reopen the latest first: " +
                      Periods(db_word, "reopen", Text(later_close[0][0])) + "; nothing changed");
  }
  // A later period posted since worked from the loans as this close left them.
  const std::vector<Row> later_run = session.Query(
      "SELECT R.RUN, R.PERIODO FROM ZORAL_RUN R JOIN CPR C ON C.PERIODO = R.PERIODO"
      " WHERE C.NOMINA = $1 AND C.F_Fin > $2 AND R.UNDONE IS NULL ORDER BY R.RUN DESC",
      {TextCell(p.nomina), TextCell(p.f_fin_iso)});
  if (!later_run.empty()) {
    throw Refused("period " + Quote(p.periodo) + " cannot be reopened: the later period " +
                      Quote(Text(later_run[0][1])) + " is posted (run " + Text(later_run[0][0]) +
                      "), from the loans as this close left them; undo the later runs first, "
                      "newest first: " + CommandName() + " undo --db " + std::string(db_word) +
                      " --run " + Text(later_run[0][0]) + "; nothing changed");
  }
  // Every value the close set must still hold what it set.
  const std::vector<Row> diff = session.Query(
      "SELECT L.N_PRESTAMO, L.CHANGES,"
      " CASE WHEN S.SALDO IS NOT DISTINCT FROM L.SALDO THEN 1 ELSE 0 END, S.SALDO, L.SALDO,"
      " CASE WHEN M.F_Ult_Dscto IS NOT DISTINCT FROM L.F_Ult_Dscto THEN 1 ELSE 0 END,"
      " M.F_Ult_Dscto, L.F_Ult_Dscto,"
      " CASE WHEN M.F_Ult_Int IS NOT DISTINCT FROM L.F_Ult_Int THEN 1 ELSE 0 END,"
      " M.F_Ult_Int, L.F_Ult_Int, CASE WHEN M.N_PRESTAMO IS NULL THEN 1 ELSE 0 END"
      " FROM ZORAL_CLOSE_LOANS L LEFT JOIN MSP M ON M.N_PRESTAMO = L.N_PRESTAMO"
      " LEFT JOIN SLD S ON S.N_PRESTAMO = L.N_PRESTAMO AND S.CONCEPTO = L.CONCEPTO"
      " WHERE L.CLOSE = $1 ORDER BY L.N_PRESTAMO",
      id);
  Drift drift("close " + std::to_string(mark->close) + " set it");
  for (const Row& d : diff) {
    const std::string loan = KeyOf("MSP", "N_PRESTAMO", d[0]);
    const std::int64_t changes = Whole(d[1]);
    if (Whole(d[11]) != 0) {
      drift.Gone(loan);
      continue;
    }
    const auto field = [&](int bit, std::size_t at, const char* name) {
      if ((changes & bit) != 0) drift.Field(loan, name, Whole(d[at]) != 0, d[at + 1], d[at + 2]);
    };
    field(kChangedSaldo, 2, "SLD.SALDO");
    field(kChangedDscto, 5, "F_Ult_Dscto");
    field(kChangedInt, 8, "F_Ult_Int");
  }
  const std::int64_t changed = drift.count();
  if (changed > 0) {
    throw Refused("period " + Quote(p.periodo) + " cannot be reopened: " + std::to_string(changed) +
                      (changed == 1 ? " value the close set no longer holds"
                                    : " values the close set no longer hold") +
                      " what it set (listed above); nothing changed");
  }
  const std::vector<Row> counts =
      session.Query("SELECT RUNS, LOANS, CHANGED FROM ZORAL_CLOSE WHERE CLOSE = $1", id);
  if (!counts.empty()) {
    done.loans = Whole(counts[0][1]);
    done.changed = Whole(counts[0][2]);
  }
  ApplyCloseValues(session, mark->close, false);
  session.Exec("UPDATE ZORAL_CLOSE SET REOPENED = $2, REOPENED_BY = $3 WHERE CLOSE = $1",
               {IntCell(mark->close), TextCell(UtcNow()), TextCell(session.User())});
  KillPoint("reopen");
  interrupt::ThrowIfRequested();
  tx.Commit();
  return done;
}

}  // namespace zoral::app
