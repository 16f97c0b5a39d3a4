// The steps of a loan's account, each built from what the traced run reported (run_seen.h)
// and added to the account in the order the run took them.
#pragma once

#include "app/explain/account.h"
#include "app/explain/run_seen.h"

namespace zoral::app::explain {

// Whether an installment was due: the verification's dates, or why none was made.
void DueStep(const casefile::Case& c, const Seen& s, Account& a);
// The capital installment: the balance, the ledger's pending amounts and the limit.
void CapitalStep(const casefile::Case& c, const Seen& s, Account& a);
// The interest, by the method the run took.
void InterestStep(const casefile::Case& c, const casefile::CaseResult& run, const Seen& s, Account& a);
// The additional charge, with its formula and figures.
void AdditionalStep(const casefile::Case& c, const Seen& s, Account& a);

}  // namespace zoral::app::explain
