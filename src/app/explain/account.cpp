#include "app/explain/account.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include "app/db/payroll_db.h"
#include "app/db/text_forms.h"
#include "core/daynum.h"
#include "core/numbers.h"
#include "core/text.h"

namespace zoral::app {
namespace {

using json = nlohmann::ordered_json;
using host::RunPoint;

// ---- What the traced run reports ----

struct Call {
  std::string name;
  nlohmann::json args;
  nlohmann::json result;
};

// The run at one of its points: its values and the loan buffer there, and the balance the
// last O_SLDMSP call before it returned.
struct At {
  host::RunValues v;
  host::MSPRecord MSP;
  std::optional<double> balance;
};

// What one run reported: the points it reached (the first time each), the step of each entry
// it appended, the ledger rows its selection fetched and the calls of the verification.
struct Seen {
  std::map<RunPoint, At> points;
  std::vector<std::string> entry_steps;  // "capital", "interest" or "additional", in order
  std::optional<At> before_capital;      // the point just before the capital step's sum
  std::vector<LedgerRow> rows;
  std::vector<Call> commercial;  // the O_FCHCOMERCIAL calls of the verification

  const At* operator[](RunPoint p) const {
    auto it = points.find(p);
    return it == points.end() ? nullptr : &it->second;
  }
};

Seen ReadRun(const CaseResult& run) {
  Seen s;
  std::optional<double> balance;
  std::optional<At> last;
  for (const RunEvent& ev : run.events) {
    switch (ev.kind) {
      case RunEvent::Kind::Fetch:
        s.rows.push_back(ev.row);
        break;
      case RunEvent::Kind::Call: {
        Call call{ev.call[0].get<std::string>(), ev.call, ev.result};
        if (call.name == "O_SLDMSP") balance = call.result.get<double>();
        if (call.name == "O_FCHCOMERCIAL" && s[RunPoint::Start] && !s[RunPoint::DueDates]) {
          s.commercial.push_back(call);
        }
        break;
      }
      case RunEvent::Kind::Point: {
        At at{ev.values, ev.MSP, balance};
        if (ev.point == RunPoint::Pending && !s.before_capital) s.before_capital = last;
        if (ev.point == RunPoint::CapitalEntry) s.entry_steps.push_back("capital");
        if (ev.point == RunPoint::InterestEntry) s.entry_steps.push_back("interest");
        if (ev.point == RunPoint::AdditionalEntry) s.entry_steps.push_back("additional");
        last = at;
        s.points.emplace(ev.point, std::move(at));
        break;
      }
      case RunEvent::Kind::Trace:
        break;
    }
  }
  return s;
}

// ---- Wording ----

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A number as the trace shows it, for rates and fractions.
std::string Plain(double v) { return num::RenderNumber(v); }

std::string Days(double n) {
  std::string s = Plain(n);
  return s + (n == 1 ? " day" : " days");
}

std::string Iso(std::int64_t day) {
  if (day <= 0) return {};
  return date::ToIso(day).value_or(std::to_string(day));
}

json IsoOrNull(std::int64_t day) {
  if (day <= 0) return nullptr;
  return Iso(day);
}

const AccountEntry* EntryOf(const Account& a, std::string_view step) {
  for (const AccountEntry& e : a.entries) {
    if (e.step == step) return &e;
  }
  return nullptr;
}


// A day number as a date in words; an empty date (0 or less) is named with its day number.
std::string DayWords(double day) {
  const auto n = static_cast<std::int64_t>(day);
  if (n > 0) return LongDate(static_cast<host::DayNumber>(n));
  return "no date (day number " + std::to_string(n) + ")";
}

// The entries as appended, each given to the step that appended it, as the run reported.
void AssignEntries(const CaseResult& run, const Seen& s, Account& a) {
  if (run.entries.size() != s.entry_steps.size()) {
    throw AccountError("the run appended " + std::to_string(run.entries.size()) +
                       " entries but reported " + std::to_string(s.entry_steps.size()));
  }
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    a.entries.push_back({run.entries[i].Concepto, run.entries[i].Valor, s.entry_steps[i]});
  }
}

std::string EntryWords(const AccountEntry* e, std::string_view none) {
  if (e == nullptr) return std::string(none);
  return "Entry: " + e->Concepto + " " + Money(e->Valor) + ".";
}

// The limit date of the period, in words: its last day and what was added to it.
std::string LimitWords(const Case& c, double limit, std::int32_t allowance, bool commercial) {
  std::string out = "the period's limit date of " + DayWords(limit);
  if (allowance == 0) return out + " (its last day)";
  const std::string days = std::to_string(allowance) + (allowance == 1 ? " day" : " days");
  if (commercial) {
    out += " (its last day, " + LongDate(c.CPR.F_Fin) + ", moved " + days +
           " on the commercial calendar";
    if (static_cast<std::int64_t>(limit) == c.CPR.F_Fin) {
      out += ", which goes no further than the end of February";
    }
    return out + ")";
  }
  return out + " (its last day, " + LongDate(c.CPR.F_Fin) + ", and " + days +
         " more at the end of February)";
}

void DueStep(const Case& c, const Seen& s, Account& a) {
  AccountStep st{"due", "Is an installment due?", {}, json::object()};
  const At& start = *s[RunPoint::Start];
  const std::string verifica = start.v.LOC_VerificaPag;
  const std::string atrasadas = start.v.LOC_CuotasAtrasadas;
  std::string K(text::TrimRight(c.CMP.Cpto_K));
  st.facts["Msp:VerificaPag"] = verifica;
  const At* dates = s[RunPoint::DueDates];
  if (dates == nullptr) {
    st.text.push_back("The capital concept " + K + " does not ask for the due date to be checked "
                      "(Msp:VerificaPag " + Quoted(text::TrimRight(verifica)) +
                      "): one installment is charged in every period.");
    st.facts["verified"] = false;
    st.facts["installments"] = 1;
    a.steps.push_back(std::move(st));
    return;
  }
  st.facts["verified"] = true;
  const At* not_due = s[RunPoint::NotDue];
  st.facts["due"] = not_due == nullptr;
  const host::DayNumber last = dates->MSP.F_Ult_Dscto;
  const host::Long every = dates->MSP.Amortizacion;
  const bool commercial = !s.commercial.empty();
  std::string para = "The capital concept " + K + " asks for the due date to be checked "
                     "(Msp:VerificaPag " + Quoted(text::TrimRight(verifica)) + "). ";
  if (c.MSP.F_Ult_Dscto <= 0 && last > 0) {
    para += "The loan has no last deduction yet: its start date, " + LongDate(last) +
            ", is taken as the last deduction (a run saves it with the loan). Installments are ";
    st.facts["last_deduction_filled_in"] = true;
  } else if (last <= 0) {
    para += "The loan has no last deduction and no start date: the last deduction counts as "
            "day number " + std::to_string(last) + ". Installments are ";
  } else {
    para += "The last deduction was on " + LongDate(last) + " and installments are ";
  }
  para += Days(every) + " apart, counted " +
          (commercial ? "on the commercial calendar of 30-day months (the loan's calendar is " +
                            Quoted(text::TrimRight(c.MSP.Calendar)) + ", not \"J\")"
                      : std::string("in actual days (the loan's calendar is \"J\")")) +
          ".";
  st.text.push_back(para);
  st.facts["last_deduction"] = IsoOrNull(last);
  st.facts["last_deduction_day_number"] = last;
  st.facts["days_between_installments"] = every;
  st.facts["calendar"] = commercial ? "commercial" : "actual days";
  // The next due date and the limit date, as the run worked them out.
  const double next = dates->v.Fdescto;
  const double limit = dates->v.Flimite;
  st.facts["next_due_date"] = IsoOrNull(static_cast<std::int64_t>(next));
  st.facts["next_due_day_number"] = next;
  st.facts["limit_date"] = IsoOrNull(static_cast<std::int64_t>(limit));
  st.facts["limit_day_number"] = limit;
  const std::string limit_words = LimitWords(c, limit, dates->v.DiasExc, commercial);
  if (not_due != nullptr) {
    st.text.push_back("The next installment falls due on " + DayWords(next) + ", after " +
                      limit_words +
                      ": no installment is due, and nothing is charged in this period. The "
                      "balance, the ledger, the interest and the additional charge are not "
                      "looked at.");
    a.steps.push_back(std::move(st));
    return;
  }
  st.text.push_back("The next installment fell due on " + DayWords(next) + ", on or before " +
                    limit_words + ": an installment is due.");
  const host::RunValues& v = s[RunPoint::Installments]->v;
  const double days = v.DiasP;
  const double elapsed = v.Nrocuotas;
  const double charged = v.loc_nrocuotas;
  st.facts["days_to_limit"] = days;
  st.facts["installments"] = charged;
  if (text::SwitchIs(atrasadas, "S") && every != 0) {
    st.facts["installments_elapsed"] = elapsed;
    st.text.push_back("Overdue installments are charged (Msp:CuotasAtrasadas " +
                      Quoted(text::TrimRight(atrasadas)) + "): from the last deduction to the "
                      "limit date are " + Days(days) + ", both ends counted, " + Plain(elapsed) +
                      " whole " + (elapsed == 1 ? "installment" : "installments") + " of " +
                      Days(every) + ", so " +
                      (charged == 1 ? std::string("one installment is")
                                    : Plain(charged) + " installments are") +
                      " charged.");
  } else if (text::SwitchIs(atrasadas, "S")) {
    st.text.push_back("Overdue installments are charged (Msp:CuotasAtrasadas " +
                      Quoted(text::TrimRight(atrasadas)) + "), but installments 0 days apart "
                      "cannot be counted: one installment is charged.");
  } else {
    st.text.push_back("Overdue installments are not charged (Msp:CuotasAtrasadas " +
                      Quoted(text::TrimRight(atrasadas)) + "): one installment is charged, "
                      "although " + Days(days) + ", both ends counted, have passed from the "
                      "last deduction to the limit date.");
  }
  a.steps.push_back(std::move(st));
}

std::string RowWords(const LedgerRow& r, bool counted) {
  std::string when = r.FECHA > 0 ? LongDate(r.FECHA) : std::string("No date");
  std::string out = "- " + when + ": " + Money(r.Valor);
  if (!counted) {
    if (text::IsBlank(r.Marca)) return out + ", not counted (no mark).";
    return out + ", not counted (a value of 0 or less).";
  }
  out += ", " + Money(r.Aplicado) + " applied, " + Money(r.Valor - r.Aplicado) + " pending";
  return out + " (mark " + Quoted(text::TrimRight(r.Marca)) + ").";
}

void CapitalStep(const Case& c, const Seen& s, Account& a) {
  AccountStep st{"capital", "The capital installment", {}, json::object()};
  const At& start = *s[RunPoint::Start];
  const At& capped = *s[RunPoint::Installment];
  const double cuota = start.MSP.Cuota;
  const double installments = capped.v.loc_nrocuotas;
  const double after_balance = capped.v.CuotaK;
  const double balance = capped.v.SldTtl;
  const bool interest_first = text::SwitchIs(start.v.LOC_CTTConstante, "S");
  std::string K(text::TrimRight(c.CMP.Cpto_K));
  st.facts["installment"] = cuota;
  st.facts["installments"] = installments;
  st.facts["balance"] = balance;
  std::string para = "The installment is " + Money(cuota);
  const double all = cuota * installments;
  if (installments != 1) {
    para += "; " + Plain(installments) + " installments make " + Money(all);
  }
  para += ". The loan's balance" + (K.empty() ? std::string() : " under " + K) + " is " +
          Money(balance) + ".";
  if (after_balance != all) {
    para += " The balance is less, so the installment is lowered to the balance: " +
            Money(after_balance) + ".";
  }
  st.facts["installment_after_balance"] = after_balance;
  st.text.push_back(para);
  if (interest_first) {
    st.text.push_back("The installment is a constant total, interest included "
                      "(Msp:CTTConstante " + Quoted(text::TrimRight(start.v.LOC_CTTConstante)) +
                      "): the interest is worked out first and the capital is what is left.");
  }
  const At* pending_at = s[RunPoint::Pending];
  if (pending_at == nullptr) {
    st.text.push_back("The loan type has no capital concept: no capital is charged.");
    a.steps.push_back(std::move(st));
    return;
  }
  const double pending = pending_at->v.Vlr_C;
  const double limit_balance = pending_at->v.SldTtl;
  const double before_limit = pending_at->v.CuotaK;
  st.facts["pending"] = pending;
  st.facts["capital_before_ledger"] = before_limit;
  if (interest_first) {
    // The installment as the interest step left it, less the interest the run held.
    const double from = s.before_capital ? s.before_capital->v.CuotaK : after_balance;
    const double interest = pending_at->v.VlrInt;
    std::string words = "The capital starts from the installment of " + Money(from) +
                        " less the interest of " + Money(interest);
    if (interest < 0) words += " (below zero: it is not charged, and it adds to the capital)";
    st.text.push_back(words + ": " + Money(before_limit) + ".");
    st.facts["installment_before_interest"] = from;
    st.facts["interest_taken_off"] = interest;
  }
  // The rows the selection fetched. A row counts when its mark is not blank and its value is
  // above 0; the sum the policy found is the run's, and the rows are marked as counted only
  // when their pending amounts add up to it.
  json rows = json::array();
  double counted_sum = 0;
  for (const LedgerRow& r : s.rows) {
    if (!text::IsBlank(r.Marca) && r.Valor > 0) counted_sum += r.Valor - r.Aplicado;
  }
  const bool marks_agree =
      std::fabs(counted_sum - pending) <= 1e-9 * std::max(1.0, std::fabs(pending));
  if (s.rows.empty()) {
    st.text.push_back("The ledger has no rows for this loan: nothing is pending.");
  } else {
    st.text.push_back("The ledger rows of this loan, by date:");
    for (const LedgerRow& r : s.rows) {
      const bool counted = !marks_agree || (!text::IsBlank(r.Marca) && r.Valor > 0);
      st.text.push_back(RowWords(r, counted));
      rows.push_back({{"FECHA", IsoOrNull(r.FECHA)}, {"Marca", r.Marca}, {"Valor", r.Valor},
                      {"Aplicado", r.Aplicado}, {"counted", counted}});
    }
    st.text.push_back("Pending in all: " + Money(pending) + ".");
  }
  st.facts["ledger_rows"] = rows;
  const AccountEntry* entry = EntryOf(a, "capital");
  const double capital = s[RunPoint::CapitalLimited]->v.CuotaK;
  st.facts["capital"] = capital;
  if (capital == before_limit) {
    if (pending != 0) {
      st.text.push_back("The installment and the pending amounts, " + Money(before_limit) +
                        " and " + Money(pending) + ", together " + Money(before_limit + pending) +
                        ", do not pass the balance of " + Money(limit_balance) +
                        ": the capital is " + Money(capital) + ".");
    } else if (!s.rows.empty()) {
      st.text.push_back("The capital is " + Money(capital) + ".");
    }
  } else {
    st.text.push_back("The installment of " + Money(before_limit) + " and the pending amounts "
                      "together may not pass the balance of " + Money(limit_balance) + ": " +
                      Money(limit_balance) + " less " + Money(pending) + " pending leaves " +
                      Money(capital) + " for the capital.");
  }
  if (entry == nullptr) {
    if (capital > 0) {
      st.text.push_back("The capital of " + Money(capital) + " is not an amount that can be "
                        "posted: nothing is charged.");
    } else {
      st.text.push_back("The capital comes to " + Money(capital) + ", not above 0: nothing is "
                        "charged.");
    }
  }
  st.text.push_back(EntryWords(entry, "No capital entry."));
  a.steps.push_back(std::move(st));
}

// The balance interest is worked on, in words.
std::string InterestBalanceWords(double net, double gross, double excluded) {
  std::string out = "The balance for interest is " + Money(net);
  if (excluded != 0) {
    out += ": the balance " + Money(gross) + " less " + Money(excluded) +
           " excluded (CMP:Vlr_I_Exc)";
    if (gross - excluded != net) out += ", rounded to units";
  } else if (gross != net) {
    out += ": the balance " + Money(gross) + " rounded to units";
  }
  return out + ".";
}

// The figures of the balance interest is worked on, and of the rate for the interest days.
void BalanceFacts(double gross, double excluded, double net, AccountStep& st) {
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
  if (interest <= 0) {
    st.text.push_back("That is " + std::string(interest < 0 ? "below zero" : "zero") +
                      ": no interest, taken as 0.00.");
  }
}

void NormalInterest(const Case& c, const Seen& s, AccountStep& st) {
  const At& days_at = *s[RunPoint::NormalDays];
  const std::string per_int = days_at.v.Loc_PerInt;
  std::string days_words;
  const double days = days_at.v.DiaInt;
  if (const At* period = s[RunPoint::NormalPeriodDays]) {
    const double period_days = static_cast<double>(c.CPR.F_Fin) - c.CPR.F_Ini + 1;
    const double capped = period->v.DiaPrd;
    const double dias_p = c.TNM.Dias_P;
    if (days != capped) {
      days_words = "the payroll type's " + Days(days) + " (calendar " +
                   Quoted(text::TrimRight(c.MSP.Calendar)) + ")";
    } else if (capped < period_days) {
      days_words = "the period's " + Days(period_days) + ", both ends counted, capped at the "
                   "payroll type's " + Days(capped);
    } else {
      days_words = "the period's " + Days(days) + ", both ends counted";
      if (dias_p > days) days_words += " (the payroll type's " + Days(dias_p) + " do not lengthen it)";
    }
  } else {
    days_words = "the loan's " + Days(days) + " between installments (Msp:PerInt " +
                 Quoted(text::TrimRight(per_int)) + ")";
  }
  st.facts["days"] = days;
  st.text.push_back("The interest is worked out by the normal method (MSP:TpCalcInt " +
                    Quoted(text::TrimRight(s[RunPoint::Method]->v.LOC_TpCalcInt)) +
                    ") for one period: " + days_words + ".");
  const At& balance_at = *s[RunPoint::NormalBalance];
  const double net = balance_at.v.SldTtl;
  const double excluded = c.CMP.Vlr_I_Exc;
  const double gross = balance_at.balance.value_or(net + excluded);
  BalanceFacts(gross, excluded, net, st);
  const At& fraction_at = *s[RunPoint::NormalFraction];
  const double fraction = fraction_at.v.PrcInt;
  const double rate = fraction_at.MSP.I;
  const double year = fraction_at.v.DiaAno;
  RateFacts(rate, year, fraction, st);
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
  if (cuota_after != cuota_before) {
    st.text.push_back("The balance and the interest together, " + Money(net) + " and " +
                      Money(after_floor) + ", are below the capital installment of " +
                      Money(cuota_before) + ", which is lowered to " + Money(cuota_after) + ".");
    st.facts["capital_lowered_to"] = cuota_after;
  }
  const double final_interest = s[RunPoint::NormalDone]->v.VlrInt;
  if (final_interest != after_floor) {
    const double off = after_floor - final_interest;
    st.text.push_back("Payment mode " + Quoted(c.MSP.Pag_Interes) + ": the interest on the "
                      "installment's capital is taken off: " + Money(cuota_after) + " less " +
                      Money(after_floor) + " is " + Money(cuota_after - after_floor) + ", × " +
                      Plain(fraction) + ", rounded to units, is " + Money(off) + "; " +
                      Money(after_floor) + " less " + Money(off) + " leaves an interest of " +
                      Money(final_interest) + ".");
    st.facts["payment_mode_reduction"] = off;
    if (final_interest <= 0) {
      st.text.push_back("That is not above 0: no interest is charged.");
    }
  }
  st.facts["interest"] = final_interest;
}

void DayCountInterest(const Case& c, const CaseResult& run, const Seen& s, AccountStep& st) {
  st.text.push_back("The interest is worked out by the day-count method (MSP:TpCalcInt " +
                    Quoted(text::TrimRight(s[RunPoint::Method]->v.LOC_TpCalcInt)) +
                    "), from the date up to which interest was last charged.");
  if (c.MSP.F_Ult_Int <= 0 && run.MSP.F_Ult_Int > 0) {
    st.text.push_back("The loan has no last interest date yet: its start date, " +
                      LongDate(run.MSP.F_Ult_Int) + ", is taken (a run saves it with the loan).");
  }
  if (c.MSP.Per_I == 0 && run.MSP.Per_I != 0) {
    st.text.push_back("The loan has no interest period yet: the period's " +
                      Days(run.MSP.Per_I) + " are taken (a run saves them with the loan).");
  }
  const At& due_at = *s[RunPoint::DayCountDue];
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
  const At& balance_at = *s[RunPoint::DayCountBalance];
  const double net = balance_at.v.SldTtl;
  const double gross = balance_at.v.Saldo;
  const double excluded = c.CMP.Vlr_I_Exc;
  BalanceFacts(gross, excluded, net, st);
  if (s[RunPoint::DayCountNotDue]) {
    st.facts["due"] = false;
    st.text.push_back(when + ", after " + limit + ": no interest is due in this period.");
    st.facts["interest"] = 0.0;
    return;
  }
  st.facts["due"] = true;
  st.text.push_back(when + ", on or before " + limit + ": interest is due.");
  const At& days_at = *s[RunPoint::DayCountDays];
  const At& fraction_at = *s[RunPoint::DayCountFraction];
  const double actual = days_at.v.DiaInt;
  const double last_day = days_at.v.FchFnlInt;
  const double counted = fraction_at.v.DiaInt;
  const double year = fraction_at.v.DiaAno;
  const double fraction = fraction_at.v.PrcInt;
  const double rate = fraction_at.MSP.I;
  std::string days = "It runs from " + DayWords(last) + " to " + DayWords(last_day);
  if (last_day < c.CPR.F_Fin) {
    days += " (the last of the payroll type's " + Days(days_at.v.DiaPrd) + ")";
  }
  days += ": " + Days(actual) + ", the first not counted";
  if (counted != actual) days += ", counted as " + Days(counted) + " on the 30/360 calendar";
  st.facts["days"] = counted;
  RateFacts(rate, year, fraction, st);
  st.text.push_back(days + ", over a year of " + Plain(year) + " days. At " + Plain(rate) +
                    "% a year that is " + Plain(fraction) + " of the balance.");
  std::string bal = InterestBalanceWords(net, gross, excluded);
  const At& interest_at = *s[RunPoint::DayCountInterest];
  const double on = interest_at.v.SldTtl;
  const double interest = interest_at.v.VlrInt;
  if (on != net) {
    bal += " Payment mode " + Quoted(c.MSP.Pag_Interes) + ": interest is charged on the balance "
           "less this run's capital installment: " + Money(net) + " less " +
           Money(fraction_at.v.CuotaK) + " leaves " + Money(on) + ".";
  }
  st.facts["interest_before_floor"] = interest;
  st.text.push_back(bal + " " + Money(on) + " × " + Plain(fraction) + ", rounded to units, is " +
                    Money(interest) + ".");
  FloorWords(interest, st);
  st.facts["interest"] = s[RunPoint::DayCountDone]->v.VlrInt;
}

void InterestStep(const Case& c, const CaseResult& run, const Seen& s, Account& a) {
  AccountStep st{"interest", "Interest", {}, json::object()};
  const std::string code(text::TrimRight(c.CMP.Cpto_I));
  const At* method = s[RunPoint::Method];
  if (method == nullptr && text::IsBlank(c.CMP.Cpto_I)) {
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
  if (s[RunPoint::NormalDone]) {
    st.facts["method"] = "normal";
    NormalInterest(c, s, st);
  } else {
    st.facts["method"] = "day count";
    DayCountInterest(c, run, s, st);
  }
  st.text.push_back(EntryWords(EntryOf(a, "interest"), "No interest entry."));
  a.steps.push_back(std::move(st));
}

void AdditionalStep(const Case& c, const Seen& s, Account& a) {
  AccountStep st{"additional", "Additional charge", {}, json::object()};
  const std::string code(text::TrimRight(c.CMP.Cpto_A));
  st.facts["base"] = c.MSP.Vlr_Base;
  st.facts["threshold"] = c.CMP.Vlr_Min_A;
  st.facts["rate"] = c.MSP.Tasa_A;
  st.facts["factor"] = c.TNM.Fac_A;
  st.facts["divisor"] = c.TNM.Div_A;
  const AccountEntry* entry = EntryOf(a, "additional");
  const At* base = s[RunPoint::AdditionalBase];
  const At* balance = s[RunPoint::AdditionalBalance];
  const At* charge = s[RunPoint::AdditionalCharge];
  if (!s[RunPoint::AdditionalStart]) {
    if (text::IsBlank(c.CMP.Cpto_A)) {
      st.text.push_back("The loan type has no additional-charge concept: nothing is charged.");
    } else {
      st.text.push_back("The additional charge " + code + " has a rate of " + Plain(c.MSP.Tasa_A) +
                        "% (MSP:Tasa_A), not above 0: nothing is charged.");
    }
  } else if (base == nullptr) {
    st.text.push_back("The loan's base amount " + Money(c.MSP.Vlr_Base) +
                      " is not above the threshold of " + Money(c.CMP.Vlr_Min_A) +
                      " (CMP:Vlr_Min_A): no additional charge " + code + ".");
  } else if (balance->v.SldTtl <= 0 || std::isnan(balance->v.SldTtl)) {
    st.text.push_back("The loan's balance is " + Money(balance->v.SldTtl) +
                      ": no additional charge " + code + ".");
    st.facts["balance"] = balance->v.SldTtl;
  } else if (charge == nullptr) {
    st.text.push_back("The payroll type's divisor (TNM:Div_A) is 0: no additional charge " +
                      code + ".");
    st.facts["balance"] = balance->v.SldTtl;
  } else {
    const double days = charge->v.DiaPrd;
    const double amount = charge->v.VlrAdc;
    st.facts["balance"] = balance->v.SldTtl;
    st.facts["days"] = days;
    st.facts["charge_worked_out"] = amount;
    const bool both_ends = days == static_cast<double>(c.CPR.F_Fin) - c.CPR.F_Ini + 1;
    st.text.push_back(
        "The additional charge " + code + " is worked out on the loan's base amount " +
        Money(c.MSP.Vlr_Base) + ", above the threshold of " + Money(c.CMP.Vlr_Min_A) +
        " (CMP:Vlr_Min_A), while the loan has a balance (" + Money(balance->v.SldTtl) +
        "): the rate of " + Plain(c.MSP.Tasa_A) + "% (MSP:Tasa_A) of the base over the "
        "period's " + Days(days) + (both_ends ? " (both ends counted)" : "") +
        ", times the payroll type's factor " + Plain(c.TNM.Fac_A) + " (TNM:Fac_A), divided by "
        "its divisor " + Plain(c.TNM.Div_A) + " (TNM:Div_A) times 1000: " + Plain(c.MSP.Tasa_A) +
        "% × " + Money(c.MSP.Vlr_Base) + " × " + Plain(days) + " × " + Plain(c.TNM.Fac_A) +
        " ÷ (" + Plain(c.TNM.Div_A) + " × 1000) = " + num::RenderNumber(amount) +
        " (not rounded).");
    if (entry == nullptr) {
      st.text.push_back(amount > 0 ? "That is not an amount that can be posted: nothing is charged."
                                   : "That is not above 0: nothing is charged.");
    }
  }
  if (entry != nullptr) st.text.push_back(EntryWords(entry, ""));
  st.facts["charge"] = entry ? entry->Valor : 0.0;
  a.steps.push_back(std::move(st));
}

std::string Outcome(const Account& a) {
  if (a.entries.empty()) return "Nothing is charged.";
  std::string out = "Charged: ";
  double total = 0;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const AccountEntry& e = a.entries[i];
    total += e.Valor;
    if (i > 0) out += ", ";
    out += e.Concepto + " " + Money(e.Valor);
    if (e.step == "capital") out += " (capital)";
    else if (e.step == "interest") out += " (interest)";
    else if (e.step == "additional") out += " (additional charge)";
  }
  if (a.entries.size() > 1) out += "; total " + Money(total);
  return out + ".";
}

// Words of `text`, wrapped to `width` columns, each line after the first indented by `indent`.
std::string Wrap(const std::string& text, std::size_t width, const std::string& first,
                 const std::string& indent) {
  std::string out = first;
  std::size_t col = text::Length(first);
  std::size_t pos = 0;
  bool start = true;
  while (pos < text.size()) {
    std::size_t sp = text.find(' ', pos);
    if (sp == std::string::npos) sp = text.size();
    std::string_view word(text.data() + pos, sp - pos);
    const std::size_t n = text::Length(word);
    if (!start && col + 1 + n > width) {
      out += "\n" + indent;
      col = indent.size();
    } else if (!start) {
      out += ' ';
      ++col;
    }
    out.append(word);
    col += n;
    start = false;
    pos = sp + 1;
  }
  return out + "\n";
}

}  // namespace

std::string Money(double v) { return RenderGroupedCents(v); }

std::string LongDate(host::DayNumber day) {
  if (day <= 0) return "no date";
  date::Civil c = date::FromDayNumber(day);
  return std::to_string(c.day) + " " + kMonths[c.month - 1] + " " + std::to_string(c.year);
}

Case TracedCase(const Case& c) {
  Case t = c;
  auto set_setting = [&](std::string_view name) {
    for (Setting& s : t.VSV) {
      if (text::Equal(s.NOMBRE, name)) {
        s.VALOR = "1";
        return;
      }
    }
    t.VSV.push_back({std::string(name), "1"});
  };
  set_setting("Msp:DEBUGzoRAL");
  if (!text::IsBlank(c.CMP.Cpto_I)) {
    bool found = false;
    for (ConceptVariable& v : t.VCG) {
      if (text::Equal(v.CONCEPTO, c.CMP.Cpto_I) && text::Equal(v.NOMBRE, "MSP:DebugInt")) {
        v.VALOR = "1";
        found = true;
      }
    }
    if (!found) t.VCG.push_back({c.CMP.Cpto_I, "MSP:DebugInt", "1"});
  }
  return t;
}

Account ExplainCase(const Case& c, const PolicyModule& module, const AccountContext& context) {
  CaseOptions options;
  options.record_events = true;
  CaseResult traced = RunCase(TracedCase(c), module, options);
  return BuildAccount(c, traced, context);
}

Account BuildAccount(const Case& c, const CaseResult& traced, const AccountContext& context) {
  Account a;
  a.context = context;
  a.loan = std::string(text::TrimRight(c.MSP.N_PRESTAMO));
  a.employee = std::string(text::TrimRight(c.MSP.EMPLEADO));
  a.F_Ini = c.CPR.F_Ini;
  a.F_Fin = c.CPR.F_Fin;
  a.trace = traced.trace;
  a.calls = traced.calls;
  Seen s = ReadRun(traced);
  if (!s[RunPoint::Start]) {
    throw AccountError("the policy module reported none of the run's values (a module that "
                       "does not report them cannot be explained)");
  }
  AssignEntries(traced, s, a);
  const bool due = s[RunPoint::NotDue] == nullptr;
  const bool interest_first = text::SwitchIs(s[RunPoint::Start]->v.LOC_CTTConstante, "S");

  a.heading = "Loan " + a.loan + ", employee " + a.employee + ", period ";
  if (!context.PERIODO.empty()) {
    a.heading += context.PERIODO + " (payroll type " + context.NOMINA + ", " + LongDate(c.CPR.F_Ini) +
                 " to " + LongDate(c.CPR.F_Fin) + ")";
  } else {
    a.heading += LongDate(c.CPR.F_Ini) + " to " + LongDate(c.CPR.F_Fin);
  }
  a.outcome = Outcome(a);

  DueStep(c, s, a);
  if (!due) {
    a.outcome = "Nothing is charged: the next installment is not due in this period.";
    return a;
  }
  if (!s[RunPoint::Installment] || !s[RunPoint::End]) {
    throw AccountError("the run ended before its last step");
  }
  if (interest_first) {
    InterestStep(c, traced, s, a);
    CapitalStep(c, s, a);
  } else {
    CapitalStep(c, s, a);
    InterestStep(c, traced, s, a);
  }
  AdditionalStep(c, s, a);
  return a;
}

std::string AccountText(const Account& a) {
  std::string out = Wrap(a.heading + ".", 90, "", "");
  out += Wrap(a.outcome, 90, "", "");
  int n = 0;
  for (const AccountStep& st : a.steps) {
    out += "\n" + std::to_string(++n) + ". " + st.title + "\n";
    for (const std::string& p : st.text) {
      if (p.starts_with("- ")) out += Wrap(p.substr(2), 90, "   - ", "     ");
      else out += Wrap(p, 90, "   ", "   ");
    }
  }
  return out;
}

json AccountJson(const Account& a) {
  json period = json::object();
  if (!a.context.PERIODO.empty()) {
    period["PERIODO"] = a.context.PERIODO;
    period["NOMINA"] = a.context.NOMINA;
  }
  period["F_Ini"] = IsoOrNull(a.F_Ini);
  period["F_Fin"] = IsoOrNull(a.F_Fin);
  json entries = json::array();
  double total = 0;
  for (const AccountEntry& e : a.entries) {
    entries.push_back({{"Concepto", e.Concepto}, {"Valor", e.Valor}, {"step", e.step}});
    total += e.Valor;
  }
  json steps = json::array();
  for (const AccountStep& st : a.steps) {
    steps.push_back({{"step", st.key}, {"title", st.title}, {"text", st.text}, {"facts", st.facts}});
  }
  json doc = json::object();
  doc["N_PRESTAMO"] = a.loan;
  doc["EMPLEADO"] = a.employee;
  doc["period"] = period;
  doc["heading"] = a.heading;
  doc["outcome"] = a.outcome;
  doc["entries"] = entries;
  doc["total"] = total;
  doc["steps"] = steps;
  doc["trace"] = a.trace;
  doc["calls"] = a.calls;
  return doc;
}

}  // namespace zoral::app
