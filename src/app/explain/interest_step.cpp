// The account's interest step: the normal or the day-count method, its days, rate and balance.
#include "app/explain/steps.h"

#include "app/explain/wording.h"
#include "core/text.h"

namespace zoral::app::explain {
namespace {

// The balance interest is worked on, in words.
std::string InterestBalanceWords(double net, double gross, double excluded) {
  // Compares the run's figures to tell what was done to the balance. A gross of 1,000,000.40 and a
  // net of 1,000,000.00 with nothing excluded reads "rounded to units"; with equal figures no
  // derivation is given.
  std::string out = "The balance for interest is " + Money(net);
  if (excluded != 0) {
    out += ": the balance " + Money(gross) + " less " + Money(excluded) +
           " excluded (CMP:Vlr_I_Exc)";
    // With 200,000.00 excluded from 1,000,000.40 the difference is 800,000.40; a net of 800,000.00
    // shows that it was rounded as well.
    if (gross - excluded != net) out += ", rounded to units";
  } else if (gross != net) {
    out += ": the balance " + Money(gross) + " rounded to units";
  }
  return out + ".";
}

// The figures of the balance interest is worked on, and of the rate for the interest days.
void BalanceFacts(double gross, double excluded, double net, AccountStep& st) {
  // Both interest methods record their balance here, so the data form has the same keys whichever
  // method ran.
  st.facts["balance"] = gross;
  st.facts["excluded"] = excluded;
  st.facts["balance_for_interest"] = net;
}
void RateFacts(double rate, double days_per_year, double fraction, AccountStep& st) {
  st.facts["rate"] = rate;
  st.facts["days_per_year"] = days_per_year;
  st.facts["fraction"] = fraction;
}

// The interest before its floor, and what the floor makes of it.
void FloorWords(double interest, AccountStep& st) {
  // Only words the floor; the amount after it is read from a later point of the run. A positive
  // interest needs no sentence.
  if (interest <= 0) {
    st.text.push_back("That is " + std::string(interest < 0 ? "below zero" : "zero") +
                      ": no interest, taken as 0.00.");
  }
}

// Follows the normal method from point to point. The same fields are read at several of them,
// VlrInt after the multiplication, after the floor and at the end, so the point a value is taken
// from matters as much as the field. The points are dereferenced unchecked, apart from the
// period-days one; InterestStep calls this only for a run that reached NormalDone.
void NormalInterest(const casefile::Case& c, const Seen& s, AccountStep& st) {
  const At& days_at = *s[RunPoint::NormalDays];
  const std::string per_int = days_at.v.Loc_PerInt;
  std::string days_words;
  const double days = days_at.v.DiaInt;
  // This point is present when the days came from the period. Without it they are the loan's own
  // days between installments.
  if (const At* period = s[RunPoint::NormalPeriodDays]) {
    const double period_days = static_cast<double>(c.CPR.F_Fin) - c.CPR.F_Ini + 1;
    const double capped = period->v.DiaPrd;
    const double dias_p = c.TNM.Dias_P;
    // The order of these tests matters: a final count that differs from the capped one was
    // replaced by the payroll type's days, whatever the cap did. With 28 capped days and a final
    // 30, the account names the payroll type's 30 days.
    if (days != capped) {
      days_words = "the payroll type's " + Days(days) + " (calendar " +
                   Quoted(core::text::TrimRight(c.MSP.Calendar)) + ")";
    } else if (capped < period_days) {
      // A period of 31 days with a payroll type of 30 gives 30: the cap shortened it.
      days_words = "the period's " + Days(period_days) + ", both ends counted, capped at the "
                   "payroll type's " + Days(capped);
    } else {
      days_words = "the period's " + Days(days) + ", both ends counted";
      // The payroll type's days can shorten the period but not lengthen it: 28 days stay 28 when
      // the type has 30, and the reader is told so.
      if (dias_p > days) days_words += " (the payroll type's " + Days(dias_p) + " do not lengthen it)";
    }
  } else {
    days_words = "the loan's " + Days(days) + " between installments (Msp:PerInt " +
                 Quoted(core::text::TrimRight(per_int)) + ")";
  }
  st.facts["days"] = days;
  st.text.push_back("The interest is worked out by the normal method (MSP:TpCalcInt " +
                    Quoted(core::text::TrimRight(s[RunPoint::Method]->v.LOC_TpCalcInt)) +
                    ") for one period: " + days_words + ".");
  const At& balance_at = *s[RunPoint::NormalBalance];
  // SldTtl is already net of the exclusion and rounded at this point. The gross balance comes from
  // the value recorded with the point; if there is none, it is rebuilt as net plus excluded, and
  // then no rounding can be seen.
  const double net = balance_at.v.SldTtl;
  const double excluded = c.CMP.Vlr_I_Exc;
  const double gross = balance_at.balance.value_or(net + excluded);
  BalanceFacts(gross, excluded, net, st);
  const At& fraction_at = *s[RunPoint::NormalFraction];
  const double fraction = fraction_at.v.PrcInt;
  const double rate = fraction_at.MSP.I;
  const double year = fraction_at.v.DiaAno;
  RateFacts(rate, year, fraction, st);
  // The run's value before the floor, so it may be below zero. With a balance of 1,000,000.00 and
  // a fraction of 0.01 it is 10,000.00.
  const double interest = s[RunPoint::NormalInterest]->v.VlrInt;
  st.facts["interest_before_floor"] = interest;
  st.text.push_back(InterestBalanceWords(net, gross, excluded) + " At " + Plain(rate) +
                    "% a year over a year of " + Plain(year) + " days (the loan's calendar " +
                    (year == 365.25 ? std::string("is \"J\"") : std::string("is not \"J\"")) +
                    "), " + Days(days) + " take " + Plain(fraction) + " of it: " + Money(net) +
                    " × " + Plain(fraction) + ", rounded to units, is " + Money(interest) + ".");
  FloorWords(interest, st);
  const At& floor_at = *s[RunPoint::NormalFloor];
  const At& capped_at = *s[RunPoint::NormalCapped];
  const double cuota_before = floor_at.v.CuotaK;
  const double cuota_after = capped_at.v.CuotaK;
  const double after_floor = floor_at.v.VlrInt;
  // The capital installment is compared before and after the cap. A balance of 400.00 and interest
  // of 20.00 make 420.00, less than an installment of 500.00, so it is lowered; the new amount
  // shown is the run's own.
  if (cuota_after != cuota_before) {
    st.text.push_back("The balance and the interest together, " + Money(net) + " and " +
                      Money(after_floor) + ", are below the capital installment of " +
                      Money(cuota_before) + ", which is lowered to " + Money(cuota_after) + ".");
    st.facts["capital_lowered_to"] = cuota_after;
  }
  const double final_interest = s[RunPoint::NormalDone]->v.VlrInt;
  // A change after the floor is the sign that the payment mode reduced the interest. For a capital
  // installment of 1,100.00, interest of 100.00 and a fraction of 0.01: 1,100.00 less 100.00 is
  // 1,000.00, × 0.01 is 10.00, and the interest left is 90.00.
  if (final_interest != after_floor) {
    const double off = after_floor - final_interest;
    st.text.push_back("Payment mode " + Quoted(c.MSP.Pag_Interes) + ": the interest on the "
                      "installment's capital is taken off: " + Money(cuota_after) + " less " +
                      Money(after_floor) + " is " + Money(cuota_after - after_floor) + ", × " +
                      Plain(fraction) + ", rounded to units, is " + Money(off) + "; " +
                      Money(after_floor) + " less " + Money(off) + " leaves an interest of " +
                      Money(final_interest) + ".");
    st.facts["payment_mode_reduction"] = off;
    // The reduction comes after the floor, so it can bring the interest to 0 or below again.
    if (final_interest <= 0) {
      st.text.push_back("That is not above 0: no interest is charged.");
    }
  }
  st.facts["interest"] = final_interest;
}

// The days the day-count method charges interest for: from the last interest date to the last
// interest day (`days`), the first not counted, and what the 30/360 calendar counts them as.
std::string DayCountDaysWords(const casefile::Case& c, host::DayNumber last, const host::RunValues& days,
                              double counted) {
  // From 31 January to 28 February is 28 days, as the first day is not counted.
  std::string out = "It runs from " + DayWords(last) + " to " + DayWords(days.FchFnlInt);
  // An end before the period's last day means that the payroll type's days ran out first.
  if (days.FchFnlInt < c.CPR.F_Fin) {
    out += " (the last of the payroll type's " + Days(days.DiaPrd) + ")";
  }
  out += ": " + Days(days.DiaInt) + ", the first not counted";
  // The actual days and the calendar's count are kept apart, and the second is mentioned only when
  // it differs.
  if (counted != days.DiaInt) out += ", counted as " + Days(counted) + " on the 30/360 calendar";
  return out;
}

// Uses the loan in two states: `c.MSP` as it was given and `run.MSP` as the run left it, which
// shows what the run filled in. It follows the points in the run's order and stops at the due test
// if no interest is due, since the later points are then not there to read.
void DayCountInterest(const casefile::Case& c, const casefile::CaseResult& run, const Seen& s, AccountStep& st) {
  st.text.push_back("The interest is worked out by the day-count method (MSP:TpCalcInt " +
                    Quoted(core::text::TrimRight(s[RunPoint::Method]->v.LOC_TpCalcInt)) +
                    "), from the date up to which interest was last charged.");
  if (c.MSP.F_Ult_Int <= 0 && run.MSP.F_Ult_Int > 0) {
    st.text.push_back("The loan has no last interest date yet: its start date, " +
                      LongDate(run.MSP.F_Ult_Int) + ", is taken (a run saves it with the loan).");
  }
  // An interest period of 0 means that the loan has none; the run's value shows what was taken
  // instead.
  if (c.MSP.Per_I == 0 && run.MSP.Per_I != 0) {
    st.text.push_back("The loan has no interest period yet: the period's " +
                      Days(run.MSP.Per_I) + " are taken (a run saves them with the loan).");
  }
  const At& due_at = *s[RunPoint::DayCountDue];
  // Date and period are read at the due test itself, so these are the values the run compared and
  // not those of the loan as given.
  const host::DayNumber last = due_at.MSP.F_Ult_Int;
  const double per = due_at.MSP.Per_I;
  const host::DayNumber next = due_at.v.next_interest;
  const host::DayNumber limit_day = due_at.v.interest_limit;
  st.facts["last_interest_date"] = IsoOrNull(last);
  st.facts["interest_period"] = per;
  st.facts["interest_due_date"] = IsoOrNull(next);
  st.facts["interest_due_day_number"] = next;
  st.facts["limit_date"] = IsoOrNull(limit_day);
  std::string limit = "the period's limit date of " + DayWords(limit_day);
  if (due_at.v.DiasExc != 0) {
    limit += " (its last day, " + LongDate(c.CPR.F_Fin) + ", and " + Days(due_at.v.DiasExc) +
             " more at the end of February)";
  }
  const std::string when = "Interest was last charged up to " + DayWords(last) +
                           " and falls due every " + Days(per) + ": next on " + DayWords(next);
  // Read before the due test, so the balance is among the facts even when no interest is due.
  const At& balance_at = *s[RunPoint::DayCountBalance];
  const double net = balance_at.v.SldTtl;
  const double gross = balance_at.v.Saldo;
  const double excluded = c.CMP.Vlr_I_Exc;
  BalanceFacts(gross, excluded, net, st);
  // Must return before the fraction, days and interest points are dereferenced. Interest is
  // recorded as 0 so that the key is still there.
  if (s[RunPoint::DayCountNotDue]) {
    st.facts["due"] = false;
    st.text.push_back(when + ", after " + limit + ": no interest is due in this period.");
    st.facts["interest"] = 0.0;
    return;
  }
  st.facts["due"] = true;
  st.text.push_back(when + ", on or before " + limit + ": interest is due.");
  const At& fraction_at = *s[RunPoint::DayCountFraction];
  // DiaInt holds the counted days at this point, the figure behind the fraction. At the
  // DayCountDays point the same field holds the actual days.
  const double counted = fraction_at.v.DiaInt;
  const double year = fraction_at.v.DiaAno;
  const double fraction = fraction_at.v.PrcInt;
  const double rate = fraction_at.MSP.I;
  const std::string days = DayCountDaysWords(c, last, s[RunPoint::DayCountDays]->v, counted);
  st.facts["days"] = counted;
  RateFacts(rate, year, fraction, st);
  st.text.push_back(days + ", over a year of " + Plain(year) + " days. At " + Plain(rate) +
                    "% a year that is " + Plain(fraction) + " of the balance.");
  std::string bal = InterestBalanceWords(net, gross, excluded);
  const At& interest_at = *s[RunPoint::DayCountInterest];
  const double on = interest_at.v.SldTtl;
  const double interest = interest_at.v.VlrInt;
  // A different balance at the multiplication means that the payment mode took off the capital
  // installment first: 1,000.00 less 200.00 leaves 800.00, and a fraction of 0.01 then gives 8.00.
  if (on != net) {
    bal += " Payment mode " + Quoted(c.MSP.Pag_Interes) + ": interest is charged on the balance "
           "less this run's capital installment: " + Money(net) + " less " +
           Money(fraction_at.v.CuotaK) + " leaves " + Money(on) + ".";
  }
  st.facts["interest_before_floor"] = interest;
  st.text.push_back(bal + " " + Money(on) + " × " + Plain(fraction) + ", rounded to units, is " +
                    Money(interest) + ".");
  FloorWords(interest, st);
  // Taken from the method's last point, after the floor, and so not always equal to
  // interest_before_floor.
  st.facts["interest"] = s[RunPoint::DayCountDone]->v.VlrInt;
}

}  // namespace

// Needs the entries to be assigned already, as it ends with the interest entry. Without a method
// point no interest was worked out, and the case supplies the reason.
void InterestStep(const casefile::Case& c, const casefile::CaseResult& run, const Seen& s, Account& a) {
  AccountStep st{"interest", "Interest", {}, json::object()};
  const std::string code(core::text::TrimRight(c.CMP.Cpto_I));
  const At* method = s[RunPoint::Method];
  // The blank concept is tested first: without one, the payment mode would be the wrong reason to
  // give.
  if (method == nullptr && core::text::IsBlank(c.CMP.Cpto_I)) {
    st.text.push_back("The loan type has no interest concept: no interest is charged.");
    a.steps.push_back(std::move(st));
    return;
  }
  if (method == nullptr) {
    st.text.push_back("The loan's interest payment mode is " + Quoted(c.MSP.Pag_Interes) +
                      ", neither \"A\" nor \"V\": no interest is charged.");
    st.facts["payment_mode"] = c.MSP.Pag_Interes;
    a.steps.push_back(std::move(st));
    return;
  }
  st.facts["concept"] = code;
  st.facts["payment_mode"] = c.MSP.Pag_Interes;
  // The last point of the normal method tells which method ran, and the setting is not interpreted
  // again. Without it the run is read as a day-count one, whose points must then be present.
  if (s[RunPoint::NormalDone]) {
    st.facts["method"] = "normal";
    NormalInterest(c, s, st);
  } else {
    st.facts["method"] = "day count";
    DayCountInterest(c, run, s, st);
  }
  // A method that ran may still post nothing, for instance when the floor made the interest 0; the
  // second argument words that case.
  st.text.push_back(EntryWords(EntryOf(a, "interest"), "No interest entry."));
  a.steps.push_back(std::move(st));
}

}  // namespace zoral::app::explain
