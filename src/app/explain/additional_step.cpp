// The account's additional charge: its gates, and its formula with the figures.
#include "app/explain/steps.h"

#include <cmath>

#include "core/numbers.h"
#include "app/explain/wording.h"
#include "core/text.h"

namespace zoral::app::explain {

// The points the run reached show which gate stopped it. They are tested in the run's order:
// start, base amount, balance, charge. The first one missing, or a balance not above 0, gives the
// reason to report. The order of the branches therefore matters.
void AdditionalStep(const casefile::Case& c, const Seen& s, Account& a) {
  AccountStep st{"additional", "Additional charge", {}, json::object()};
  const std::string code(core::text::TrimRight(c.CMP.Cpto_A));
  // The inputs are recorded before the gates are looked at, so the data form has them even when
  // nothing is charged.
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
    // Two gates lie before the start point, and the case tells them apart: a blank concept,
    // otherwise the rate.
    if (core::text::IsBlank(c.CMP.Cpto_A)) {
      st.text.push_back("The loan type has no additional-charge concept: nothing is charged.");
    } else {
      st.text.push_back("The additional charge " + code + " has a rate of " + Plain(c.MSP.Tasa_A) +
                        "% (MSP:Tasa_A), not above 0: nothing is charged.");
    }
  } else if (base == nullptr) {
    // From the next branch on `balance` is dereferenced without a check: a run that reports the
    // base point must report the balance point too.
    st.text.push_back("The loan's base amount " + Money(c.MSP.Vlr_Base) +
                      " is not above the threshold of " + Money(c.CMP.Vlr_Min_A) +
                      " (CMP:Vlr_Min_A): no additional charge " + code + ".");
  } else if (balance->v.SldTtl <= 0 || std::isnan(balance->v.SldTtl)) {
    // NaN compares false with 0, so it needs its own test; without it a NaN balance would fall
    // through to the later branches.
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
    // Day numbers are subtracted and 1 added to count both ends: 1 to 28 February is 27 + 1 = 28
    // days. The remark is added only when the run's own day count agrees.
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
        " ÷ (" + Plain(c.TNM.Div_A) + " × 1000) = " + core::num::RenderNumber(amount) +
        " (not rounded).");
    // A charge was worked out but no entry appended. A positive amount means it could not be
    // posted; anything else, NaN included, is worded as not above 0.
    if (entry == nullptr) {
      st.text.push_back(amount > 0 ? "That is not an amount that can be posted: nothing is charged."
                                   : "That is not above 0: nothing is charged.");
    }
  }
  if (entry != nullptr) st.text.push_back(EntryWords(entry, ""));
  // The amount posted, 0 without an entry. It can differ from charge_worked_out, which is the
  // run's unrounded figure.
  st.facts["charge"] = entry ? entry->Valor : 0.0;
  a.steps.push_back(std::move(st));
}

}  // namespace zoral::app::explain
