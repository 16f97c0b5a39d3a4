// What closing a period moves forward in one loan, once the period's entries are posted.
// `zoral close` applies it to the database; `zoral project` applies it in memory between the
// periods it runs. The rules (double arithmetic, in this order):
//   - each posted capital entry (concept CMP.Cpto_K) of amount a: SALDO becomes SALDO - a,
//     and F_Ult_Dscto becomes the period's last day, CPR.F_Fin;
//   - a posted interest entry (CMP.Cpto_I): F_Ult_Int becomes the period's last interest day,
//     the earlier of CPR.F_Fin and CPR.F_Ini + DiaPrd - 1, DiaPrd being the period's days
//     capped by TNM.Dias_P (truncated), whichever interest method charged it;
//   - nothing else moves: the additional charge, the ledger, loans without an entry.
#pragma once

#include <span>
#include <string_view>

#include "host/buffers.h"

namespace zoral::app {

// The loan's values the close may move.
struct CloseState {
  double SALDO = 0;  // SLD.SALDO under the loan type's capital concept
  host::DayNumber F_Ult_Dscto = 0;
  host::DayNumber F_Ult_Int = 0;
};

// Which of them the close changed, and what they became.
struct CloseChange {
  bool saldo = false, dscto = false, interest = false;
  CloseState after;
  bool any() const { return saldo || dscto || interest; }
};

// The period's last interest day: the earlier of F_Fin and F_Ini + DiaPrd - 1.
host::DayNumber LastInterestDay(const host::CPRRecord& cpr, const host::TNMRecord& tnm);

// Closes one loan: `entries` are its posted entries of the period, in their order.
CloseChange CloseLoan(const CloseState& before, std::span<const host::TAB_NEntry> entries,
                      const host::CMPRecord& cmp, const host::CPRRecord& cpr,
                      const host::TNMRecord& tnm);

// Concept codes as the payroll compares them: trailing blanks ignored; a blank code is none.
bool SameConcept(std::string_view code, std::string_view concept_code);

}  // namespace zoral::app
