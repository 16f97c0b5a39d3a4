// The account's capital step: the installment, the balance, the pending amounts and the limit.
#include "app/explain/steps.h"

#include <algorithm>
#include <cmath>

#include "app/db/text_forms.h"
#include "app/explain/wording.h"
#include "core/text.h"

namespace zoral::app::explain {
namespace {

// The leading "- " makes AccountText print the row as a list item. A counted row of 500.00 with
// 200.00 applied reads "500.00, 200.00 applied, 300.00 pending". For a row not counted, a blank
// mark is given as the reason before a value of 0 or less.
std::string RowWords(const casefile::LedgerRow& r, bool counted) {
  std::string when = r.FECHA > 0 ? LongDate(r.FECHA) : std::string("No date");
  std::string out = "- " + when + ": " + Money(r.Valor);
  if (!counted) {
    if (core::text::IsBlank(r.Marca)) return out + ", not counted (no mark).";
    return out + ", not counted (a value of 0 or less).";
  }
  out += ", " + Money(r.Aplicado) + " applied, " + Money(r.Valor - r.Aplicado) + " pending";
  return out + " (mark " + Quoted(core::text::TrimRight(r.Marca)) + ").";
}

}  // namespace

void CapitalStep(const casefile::Case& c, const Seen& s, Account& a) {
  AccountStep st{"capital", "The capital installment", {}, json::object()};
  // Both points are dereferenced unchecked; BuildAccount has made sure of them before it calls
  // this step.
  const At& start = *s[RunPoint::Start];
  const At& capped = *s[RunPoint::Installment];
  const double cuota = start.MSP.Cuota;
  const double installments = capped.v.loc_nrocuotas;
  const double after_balance = capped.v.CuotaK;
  const double balance = capped.v.SldTtl;
  const bool interest_first = core::text::SwitchIs(start.v.LOC_CTTConstante, "S");
  std::string K(core::text::TrimRight(c.CMP.Cpto_K));
  st.facts["installment"] = cuota;
  st.facts["installments"] = installments;
  st.facts["balance"] = balance;
  std::string para = "The installment is " + Money(cuota);
  // The installment before the balance lowered it. With 100.00 and 3 installments it is 300.00; if
  // the run then holds 250.00, the two differ and the sentence about the lower balance is added.
  const double all = cuota * installments;
  if (installments != 1) {
    para += "; " + Plain(installments) + " installments make " +
            RenderGroupedTotalCents(all, static_cast<long double>(cuota) * installments);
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
                      "(Msp:CTTConstante " + Quoted(core::text::TrimRight(start.v.LOC_CTTConstante)) +
                      "): the interest is worked out first and the capital is what is left.");
  }
  const At* pending_at = s[RunPoint::Pending];
  // A run without this point did not look at the ledger. The step ends here, before CapitalLimited
  // is dereferenced further down.
  if (pending_at == nullptr) {
    st.text.push_back("The loan type has no capital concept: no capital is charged.");
    a.steps.push_back(std::move(st));
    return;
  }
  const double pending = pending_at->v.Vlr_C;
  const double limit_balance = pending_at->v.SldTtl;
  // CuotaK is read at several points of the run and means something else at each: here it is the
  // capital before the ledger limits it.
  const double before_limit = pending_at->v.CuotaK;
  st.facts["pending"] = pending;
  st.facts["capital_before_ledger"] = before_limit;
  if (interest_first) {
    // The installment as the interest step left it, less the interest the run held.
    const double from = s.before_capital ? s.before_capital->v.CuotaK : after_balance;
    // Interest below zero is subtracted like any other, so it raises the capital: 100.00 less
    // -5.00 is 105.00. The words added below explain that.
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
  // Adds up the rows again by the rule above, only to check it against the run's own pending sum.
  double counted_sum = 0;
  for (const casefile::LedgerRow& r : s.rows) {
    if (!core::text::IsBlank(r.Marca) && r.Valor > 0) counted_sum += r.Valor - r.Aplicado;
  }
  // Sums of doubles may differ slightly by rounding, so the tolerance is one part in 10^9 of the
  // pending amount, and never less than 1e-9. For 2,000,000.00 pending it is 0.002.
  const bool marks_agree =
      std::fabs(counted_sum - pending) <= 1e-9 * std::max(1.0, std::fabs(pending));
  if (s.rows.empty()) {
    st.text.push_back("The ledger has no rows for this loan: nothing is pending.");
  } else {
    st.text.push_back("The ledger rows of this loan, by date:");
    for (const casefile::LedgerRow& r : s.rows) {
      // When the sums disagree the rule does not explain the run's figure, so no row is described
      // as left out.
      const bool counted = !marks_agree || (!core::text::IsBlank(r.Marca) && r.Valor > 0);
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
  // An exact comparison is enough: both are the run's own values of the same field, taken before
  // and after the limit.
  if (capital == before_limit) {
    if (pending != 0) {
      st.text.push_back("The installment and the pending amounts, " + Money(before_limit) +
                        " and " + Money(pending) + ", together " + Money(before_limit + pending) +
                        ", do not pass the balance of " + Money(limit_balance) +
                        ": the capital is " + Money(capital) + ".");
    } else if (!s.rows.empty()) {
      // With nothing pending there is no limit to explain, so only the amount is given. With no
      // rows either, the ledger paragraph and the entry say enough.
      st.text.push_back("The capital is " + Money(capital) + ".");
    }
  } else {
    // For a balance of 1,000.00, 300.00 pending and an installment of 800.00, the two make
    // 1,100.00 and pass the balance, so 1,000.00 less 300.00 leaves 700.00.
    st.text.push_back("The installment of " + Money(before_limit) + " and the pending amounts "
                      "together may not pass the balance of " + Money(limit_balance) + ": " +
                      Money(limit_balance) + " less " + Money(pending) + " pending leaves " +
                      Money(capital) + " for the capital.");
  }
  // The lack of an entry is explained from the amount: positive capital could not be posted,
  // anything else was not above 0.
  if (entry == nullptr) {
    if (capital > 0) {
      st.text.push_back("The capital of " + Money(capital) + " is not an amount that can be "
                        "posted: nothing is charged.");
    } else {
      st.text.push_back("The capital comes to " + Money(capital) + ", not above 0: nothing is "
                        "charged.");
    }
  }
  // Also called without an entry, in which case the second argument supplies the sentence.
  st.text.push_back(EntryWords(entry, "No capital entry."));
  a.steps.push_back(std::move(st));
}

}  // namespace zoral::app::explain
