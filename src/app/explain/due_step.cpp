// The account's first step: whether an installment was due, from the verification's dates.
#include "app/explain/steps.h"

#include "app/explain/wording.h"
#include "core/text.h"

namespace zoral::app::explain {
namespace {

// The limit date of the period, in words: its last day and what was added to it.
std::string LimitWords(const casefile::Case& c, double limit, std::int32_t allowance, bool commercial) {
  // The limit is the run's own figure; the allowance serves to word how it came about and is not
  // added again here. An allowance of 0 means that the limit is the last day itself.
  std::string out = "the period's limit date of " + DayWords(limit);
  if (allowance == 0) return out + " (its last day)";
  const std::string days = std::to_string(allowance) + (allowance == 1 ? " day" : " days");
  if (commercial) {
    out += " (its last day, " + LongDate(c.CPR.F_Fin) + ", moved " + days +
           " on the commercial calendar";
    // On the commercial calendar a move can leave the date where it was. For a period that ends on
    // 28 February with an allowance of 2 days and a limit still on 28 February, the words explain
    // why nothing moved.
    if (static_cast<std::int64_t>(limit) == c.CPR.F_Fin) {
      out += ", which goes no further than the end of February";
    }
    return out + ")";
  }
  // In actual days the allowance reads as days added: 28 February 2026 and 2 more days is a limit
  // of 2 March.
  return out + " (its last day, " + LongDate(c.CPR.F_Fin) + ", and " + days +
         " more at the end of February)";
}

}  // namespace

void DueStep(const casefile::Case& c, const Seen& s, Account& a) {
  AccountStep st{"due", "Is an installment due?", {}, json::object()};
  // Dereferenced unchecked; BuildAccount refuses a run without this point before it calls the
  // step.
  const At& start = *s[RunPoint::Start];
  const std::string verifica = start.v.LOC_VerificaPag;
  const std::string atrasadas = start.v.LOC_CuotasAtrasadas;
  std::string K(core::text::TrimRight(c.CMP.Cpto_K));
  st.facts["Msp:VerificaPag"] = verifica;
  const At* dates = s[RunPoint::DueDates];
  // No due dates reported means the run did not check them. The figures of the check do not exist
  // then, so the step ends with one installment.
  if (dates == nullptr) {
    st.text.push_back("The capital concept " + K + " does not ask for the due date to be checked "
                      "(Msp:VerificaPag " + Quoted(core::text::TrimRight(verifica)) +
                      "): one installment is charged in every period.");
    st.facts["verified"] = false;
    st.facts["installments"] = 1;
    a.steps.push_back(std::move(st));
    return;
  }
  st.facts["verified"] = true;
  // The verdict is the run's: the presence of this point decides, and the two dates are not
  // compared again here.
  const At* not_due = s[RunPoint::NotDue];
  st.facts["due"] = not_due == nullptr;
  const host::DayNumber last = dates->MSP.F_Ult_Dscto;
  const host::Long every = dates->MSP.Amortizacion;
  // The calendar is taken from the commercial-calendar record of the run, not from the loan's
  // calendar field, so the words match the counting that took place.
  const bool commercial = !s.commercial.empty();
  std::string para = "The capital concept " + K + " asks for the due date to be checked "
                     "(Msp:VerificaPag " + Quoted(core::text::TrimRight(verifica)) + "). ";
  // `c` has the loan as it was given and `dates` the loan as the run holds it. Empty in the first
  // and set in the second means that the run filled the date in.
  if (c.MSP.F_Ult_Dscto <= 0 && last > 0) {
    para += "The loan has no last deduction yet: its start date, " + LongDate(last) +
            ", is taken as the last deduction (a run saves it with the loan). Installments are ";
    st.facts["last_deduction_filled_in"] = true;
  } else if (last <= 0) {
    // Without either date there is nothing to show as a calendar date, so the bare day number the
    // run counts from is given.
    para += "The loan has no last deduction and no start date: the last deduction counts as "
            "day number " + std::to_string(last) + ". Installments are ";
  } else {
    para += "The last deduction was on " + LongDate(last) + " and installments are ";
  }
  para += Days(every) + " apart, counted " +
          (commercial ? "on the commercial calendar of 30-day months (the loan's calendar is " +
                            Quoted(core::text::TrimRight(c.MSP.Calendar)) + ", not \"J\")"
                      : std::string("in actual days (the loan's calendar is \"J\")")) +
          ".";
  st.text.push_back(para);
  st.facts["last_deduction"] = IsoOrNull(last);
  st.facts["last_deduction_day_number"] = last;
  st.facts["days_between_installments"] = every;
  st.facts["calendar"] = commercial ? "commercial" : "actual days";
  // The next due date and the limit date, as the run worked them out.
  const double next = dates->v.Fdescto;
  // Day numbers are held as doubles here. The cast drops any fraction to give a calendar date,
  // while the *_day_number facts keep the value as it is.
  const double limit = dates->v.Flimite;
  st.facts["next_due_date"] = IsoOrNull(static_cast<std::int64_t>(next));
  st.facts["next_due_day_number"] = next;
  st.facts["limit_date"] = IsoOrNull(static_cast<std::int64_t>(limit));
  st.facts["limit_day_number"] = limit;
  // Built before the verdict because both outcomes quote it.
  const std::string limit_words = LimitWords(c, limit, dates->v.DiasExc, commercial);
  if (not_due != nullptr) {
    st.text.push_back("The next installment falls due on " + DayWords(next) + ", after " +
                      limit_words +
                      ": no installment is due, and nothing is charged in this period. The "
                      "balance, the ledger, the interest and the additional charge are not "
                      "looked at.");
    // Must return here: the Installments point dereferenced below belongs to a run that found an
    // installment due.
    a.steps.push_back(std::move(st));
    return;
  }
  st.text.push_back("The next installment fell due on " + DayWords(next) + ", on or before " +
                    limit_words + ": an installment is due.");
  const host::RunValues& v = s[RunPoint::Installments]->v;
  const double days = v.DiasP;
  // The whole installments elapsed and the number charged are separate values of the run. Both are
  // shown, and neither is derived from the other here.
  const double elapsed = v.Nrocuotas;
  const double charged = v.loc_nrocuotas;
  st.facts["days_to_limit"] = days;
  st.facts["installments"] = charged;
  // The interval divides the days, hence the test for 0. From 1 January to 28 February, both ends
  // counted, are 59 actual days, which hold one whole installment of 30 days.
  if (core::text::SwitchIs(atrasadas, "S") && every != 0) {
    st.facts["installments_elapsed"] = elapsed;
    st.text.push_back("Overdue installments are charged (Msp:CuotasAtrasadas " +
                      Quoted(core::text::TrimRight(atrasadas)) + "): from the last deduction to the "
                      "limit date are " + Days(days) + ", both ends counted, " + Plain(elapsed) +
                      " whole " + (elapsed == 1 ? "installment" : "installments") + " of " +
                      Days(every) + ", so " +
                      (charged == 1 ? std::string("one installment is")
                                    : Plain(charged) + " installments are") +
                      " charged.");
  } else if (core::text::SwitchIs(atrasadas, "S")) {
    // Overdue installments are switched on, but an interval of 0 cannot divide the days, so this
    // case has its own explanation.
    st.text.push_back("Overdue installments are charged (Msp:CuotasAtrasadas " +
                      Quoted(core::text::TrimRight(atrasadas)) + "), but installments 0 days apart "
                      "cannot be counted: one installment is charged.");
  } else {
    // The days passed are still given, to show what the setting leaves uncharged.
    st.text.push_back("Overdue installments are not charged (Msp:CuotasAtrasadas " +
                      Quoted(core::text::TrimRight(atrasadas)) + "): one installment is charged, "
                      "although " + Days(days) + ", both ends counted, have passed from the "
                      "last deduction to the limit date.");
  }
  a.steps.push_back(std::move(st));
}

}  // namespace zoral::app::explain
