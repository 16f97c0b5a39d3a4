/*
 * Works out which periods follow the closed ones and plays a loan through them in memory. The
 * stored periods are sorted and cut at the last closed day, and further ones are derived from the
 * last stored period until the requested count is reached. A loan is then run and closed once per
 * period, each close supplying the balance and dates the next run starts from. The last function
 * goes the other way, putting back the values a loan had before a period was closed.
 */
#include "app/project/projection.h"

#include <algorithm>

#include "app/db/errors.h"
#include "app/db/close.h"
#include "app/db/close_model.h"
#include "app/db/payroll_read.h"
#include "core/daynum.h"

namespace zoral::app {
namespace {

std::string TwoDigits(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The period after `last` by its cadence.
ProjectionPeriod Next(const host::CPRRecord& last) {
  const date::Civil a = date::FromDayNumber(last.F_Ini);
  const date::Civil b = date::FromDayNumber(last.F_Fin);
  const bool same_month = a.year == b.year && a.month == b.month;
  const unsigned month_end = date::DaysInMonth(b.year, b.month);
  ProjectionPeriod p;
  p.projected = true;
  const auto month_name = [](std::int64_t y, unsigned m) {
    return std::to_string(y) + "-" + TwoDigits(m);
  };
  // The shape of the last period picks the rule: a whole month, a first half, a second half, or
  // any other length. Both ends must fall in the same month, so a period from the 1st to the last
  // day of the following month takes the day-count rule.
  if (same_month && a.day == 1 && b.day == month_end) {
    // December rolls over into January of the next year: 2024-12 is followed by 2025-01.
    const std::int64_t y = b.month == 12 ? b.year + 1 : b.year;
    const unsigned m = b.month == 12 ? 1 : b.month + 1;
    p.cpr.F_Ini = static_cast<host::DayNumber>(*date::ToDayNumber(y, m, 1));
    p.cpr.F_Fin = static_cast<host::DayNumber>(*date::ToDayNumber(y, m, date::DaysInMonth(y, m)));
    p.name = month_name(y, m);
  } else if (same_month && a.day == 1 && b.day == 15) {
    p.cpr.F_Ini = last.F_Fin + 1;
    // The second half runs to the real month end, so after 1 to 15 February 2024 comes 16 to 29
    // February.
    p.cpr.F_Fin = static_cast<host::DayNumber>(*date::ToDayNumber(b.year, b.month, month_end));
    p.name = month_name(b.year, b.month) + "-Q2";
  } else if (same_month && a.day == 16 && b.day == month_end) {
    const std::int64_t y = b.month == 12 ? b.year + 1 : b.year;
    const unsigned m = b.month == 12 ? 1 : b.month + 1;
    p.cpr.F_Ini = static_cast<host::DayNumber>(*date::ToDayNumber(y, m, 1));
    p.cpr.F_Fin = static_cast<host::DayNumber>(*date::ToDayNumber(y, m, 15));
    p.name = month_name(y, m) + "-Q1";
  } else {
    // Both ends count, hence the 1: days 100 to 106 are 7 days, and the next period is 107 to 113.
    const host::DayNumber days = last.F_Fin - last.F_Ini + 1;
    p.cpr.F_Ini = last.F_Fin + 1;
    p.cpr.F_Fin = last.F_Fin + days;
    p.name = date::ToIso(p.cpr.F_Ini).value_or("");
  }
  return p;
}

}  // namespace

std::vector<ProjectionPeriod> ProjectionPeriods(PayrollDatabase& db, SqlSession& session,
                                                const std::string& nomina, int count,
                                                std::string* cpr_period) {
  std::vector<ProjectionPeriod> all;
  std::vector<std::string> problems;
  for (const Row& r : db.ReadPeriods()) {
    // Both sides go through KeyText so that they are compared in the same key form; rows without a
    // text payroll type are passed over.
    if (r.size() < 2 || r[1].kind != Cell::Kind::Text || KeyText(r[1]) != KeyText(Cell{Cell::Kind::Text, 0, 0, nomina})) continue;
    PeriodInput in;
    if (!ReadPeriodInput(db, r[0].text, in, problems)) continue;
    all.push_back({in.PERIODO, in.CPR, false});
  }
  // Faulty rows are collected while reading, and the first problem ends the call before an
  // incomplete list can be used.
  if (!problems.empty()) throw InvalidData(problems[0]);
  if (all.empty()) {
    throw BadArgument("payroll type " + Quote(nomina) + " has no periods in CPR; add its "
                      "periods first");
  }
  std::stable_sort(all.begin(), all.end(), [](const ProjectionPeriod& x, const ProjectionPeriod& y) {
    return x.cpr.F_Fin != y.cpr.F_Fin ? x.cpr.F_Fin < y.cpr.F_Fin : x.cpr.F_Ini < y.cpr.F_Ini;
  });
  // The latest last day among the closed periods is the cut. An open period ending on or before it
  // is left out, even though it was never closed itself.
  host::DayNumber closed_until = 0;
  for (const ProjectionPeriod& p : all) {
    if (PeriodClosed(session, p.name)) closed_until = std::max(closed_until, p.cpr.F_Fin);
  }
  std::vector<ProjectionPeriod> out;
  for (const ProjectionPeriod& p : all) {
    if (static_cast<int>(out.size()) < count && p.cpr.F_Fin > closed_until) out.push_back(p);
  }
  if (cpr_period) *cpr_period = all.back().name;
  // The cadence continues from the last stored period, closed or not. If `out` is still short, it
  // already holds every stored period past the cut, so the derived ones follow without repeating
  // any.
  host::CPRRecord last = all.back().cpr;
  while (static_cast<int>(out.size()) < count) {
    ProjectionPeriod p = Next(last);
    last = p.cpr;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ProjectedLoanPeriod> ProjectLoan(Case c, const std::vector<ProjectionPeriod>& periods,
                                             const PolicyModule& module) {
  std::vector<ProjectedLoanPeriod> out;
  // Points into the local copy of the case, so writing the new balance through it is what the next
  // run reads. `c.SLD` must not grow or shrink while the loop runs.
  BalanceRow* capital = nullptr;
  for (BalanceRow& b : c.SLD) {
    if (SameConcept(b.CONCEPTO, c.CMP.Cpto_K)) capital = &b;
  }
  for (std::size_t i = 0; i < periods.size(); ++i) {
    c.CPR = periods[i].cpr;
    CaseResult r = RunCase(c, module);
    CloseState before;
    // A loan without a row for its capital concept counts as having a balance of 0.
    before.SALDO = capital ? capital->SALDO : 0;
    before.F_Ult_Dscto = r.MSP.F_Ult_Dscto;
    before.F_Ult_Int = r.MSP.F_Ult_Int;
    // Both conditions are needed: a period that charges nothing while capital is still owed does
    // not end the projection.
    if (r.entries.empty() && before.SALDO <= 0) break;
    const CloseChange change = CloseLoan(before, r.entries, c.CMP, c.CPR, c.TNM);
    // The run saves the fields it filled in; the close moves the rest.
    c.MSP = r.MSP;
    // These dates must be set after the whole record is copied from the run, or the copy would
    // overwrite what the close moved.
    c.MSP.F_Ult_Dscto = change.after.F_Ult_Dscto;
    c.MSP.F_Ult_Int = change.after.F_Ult_Int;
    if (capital) capital->SALDO = change.after.SALDO;
    out.push_back({i, std::move(r.entries), change.after.SALDO});
  }
  return out;
}

std::optional<CloseMark> AsTheRunSawIt(SqlSession& session, const std::string& period, Case& c) {
  std::optional<CloseMark> closed = PeriodClosed(session, period);
  if (!closed) return closed;
  const ValuesBeforeClose was = LoanBeforeClose(session, period, c.MSP.N_PRESTAMO);
  const auto day = [](const Cell& v) {
    // A cell that is not text, such as a null, or text that is no ISO date becomes 0, the empty
    // date.
    return v.kind == Cell::Kind::Text ? date::FromIso(v.text).value_or(0) : 0;
  };
  // Each value is put back only if one was found; otherwise the case keeps its current one.
  if (was.f_ult_dscto) c.MSP.F_Ult_Dscto = day(*was.f_ult_dscto);
  if (was.f_ult_int) c.MSP.F_Ult_Int = day(*was.f_ult_int);
  if (was.saldo) {
    for (BalanceRow& b : c.SLD) {
      if (SameConcept(b.CONCEPTO, was.concepto)) {
        // The balance may come back as an integer or a real cell, so the cell's kind decides which
        // member is read.
        b.SALDO = was.saldo->kind == Cell::Kind::Integer ? static_cast<double>(was.saldo->integer)
                                                         : was.saldo->real;
      }
    }
  }
  return closed;
}

}  // namespace zoral::app
