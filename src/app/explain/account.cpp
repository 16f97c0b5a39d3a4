// The account of a loan: the traced run of its case, read, and its steps in the run's order.
#include "app/explain/account.h"

#include "app/db/text_forms.h"
#include "app/explain/run_seen.h"
#include "app/explain/steps.h"
#include "app/explain/wording.h"
#include "core/text.h"

namespace zoral::app {
namespace {

using explain::AdditionalStep;
using explain::CapitalStep;
using explain::DueStep;
using explain::InterestStep;
using explain::RunPoint;
using explain::Seen;

// The entries as appended, each given to the step that appended it, as the run reported.
void AssignEntries(const casefile::CaseResult& run, const Seen& s, Account& a) {
  // Entries and reported steps are paired by index, so with unequal counts an entry could be given
  // to the wrong step. The account is refused instead.
  if (run.entries.size() != s.entry_steps.size()) {
    throw AccountError("the run appended " + std::to_string(run.entries.size()) +
                       " entries but reported " + std::to_string(s.entry_steps.size()));
  }
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    a.entries.push_back({run.entries[i].Concepto, run.entries[i].Valor, s.entry_steps[i]});
  }
}

std::string Outcome(const Account& a) {
  if (a.entries.empty()) return "Nothing is charged.";
  std::string out = "Charged: ";
  AmountSum total;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const AccountEntry& e = a.entries[i];
    total.Add(e.Valor);
    if (i > 0) out += ", ";
    out += e.Concepto + " " + Money(e.Valor);
    if (e.step == "capital") out += " (capital)";
    else if (e.step == "interest") out += " (interest)";
    else if (e.step == "additional") out += " (additional charge)";
  }
  // With a single entry the total would repeat its amount, so it is left out.
  if (a.entries.size() > 1) out += "; total " + RenderGroupedTotalCents(total.total, total.wide);
  return out + ".";
}

}  // namespace

// Works on a copy, so the caller's case keeps its own trace settings.
casefile::Case TracedCase(const casefile::Case& c) {
  casefile::Case t = c;
  auto set_setting = [&](std::string_view name) {
    // The first setting of that name is overwritten and the search stops; a setting is added when
    // none matches.
    for (casefile::Setting& s : t.VSV) {
      if (core::text::Equal(s.NOMBRE, name)) {
        s.VALOR = "1";
        return;
      }
    }
    t.VSV.push_back({std::string(name), "1"});
  };
  set_setting("Msp:DEBUGzoRAL");
  if (!core::text::IsBlank(c.CMP.Cpto_I)) {
    bool found = false;
    for (casefile::ConceptVariable& v : t.VCG) {
      // Unlike the settings loop this one runs on after a match, so duplicates of the variable are
      // set to "1" too.
      if (core::text::Equal(v.CONCEPTO, c.CMP.Cpto_I) &&
          core::text::Equal(v.NOMBRE, "MSP:DebugInt")) {
        v.VALOR = "1";
        found = true;
      }
    }
    if (!found) t.VCG.push_back({c.CMP.Cpto_I, "MSP:DebugInt", "1"});
  }
  return t;
}

Account ExplainCase(const casefile::Case& c, const casefile::PolicyModule& module,
                    const AccountContext& context) {
  casefile::CaseOptions options;
  options.record_events = true;
  // The traced copy is run, but the account is built from `c`, so its steps can compare the loan
  // as given with what the run made of it.
  casefile::CaseResult traced = casefile::RunCase(TracedCase(c), module, options);
  return BuildAccount(c, traced, context);
}

Account BuildAccount(const casefile::Case& c, const casefile::CaseResult& traced,
                     const AccountContext& context) {
  Account a;
  a.context = context;
  a.loan = std::string(core::text::TrimRight(c.MSP.N_PRESTAMO));
  a.employee = std::string(core::text::TrimRight(c.MSP.EMPLEADO));
  a.F_Ini = c.CPR.F_Ini;
  a.F_Fin = c.CPR.F_Fin;
  a.trace = traced.trace;
  a.calls = traced.calls;
  Seen s = explain::ReadRun(traced);
  // Start is dereferenced without a check from here on, here and in the steps, so a run without it
  // is refused first.
  if (!s[RunPoint::Start]) {
    throw AccountError("the policy module reported none of the run's values (a module that "
                       "does not report them cannot be explained)");
  }
  // Must come before Outcome and the steps, which look up their amounts in a.entries.
  AssignEntries(traced, s, a);
  const bool due = s[RunPoint::NotDue] == nullptr;
  const bool interest_first = core::text::SwitchIs(s[RunPoint::Start]->v.LOC_CTTConstante, "S");

  a.heading = "Loan " + a.loan + ", employee " + a.employee + ", period ";
  if (!context.PERIODO.empty()) {
    a.heading += context.PERIODO + " (payroll type " + context.NOMINA + ", " + LongDate(c.CPR.F_Ini) +
                 " to " + LongDate(c.CPR.F_Fin) + ")";
  } else {
    a.heading += LongDate(c.CPR.F_Ini) + " to " + LongDate(c.CPR.F_Fin);
  }
  a.outcome = Outcome(a);

  DueStep(c, s, a);
  // Replaces the sentence from Outcome with one that gives the reason. The later steps are
  // skipped, as they read points that a run stopped here does not have.
  if (!due) {
    a.outcome = "Nothing is charged: the next installment is not due in this period.";
    return a;
  }
  // CapitalStep dereferences Installment unchecked, so a due run that lacks it, or that never
  // reached its end, is refused here.
  if (!s[RunPoint::Installment] || !s[RunPoint::End]) {
    throw AccountError("the run ended before its last step");
  }
  // The steps follow the run's order, because with interest first the capital is explained as what
  // the interest left.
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

}  // namespace zoral::app
