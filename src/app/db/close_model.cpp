/*
 * Folds a loan's posted entries, in their order, into a copy of its values and flags which of them
 * moved. The result depends on the arguments alone: no database is read or written here.
 */
#include "app/db/close_model.h"

#include <cstdint>

namespace zoral::app {
namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool SameConcept(std::string_view code, std::string_view concept_code) {
  const std::string_view c = Trimmed(concept_code);
  return !c.empty() && Trimmed(code) == c;
}

host::DayNumber LastInterestDay(const host::CPRRecord& cpr, const host::TNMRecord& tnm) {
  // 32-bit day arithmetic, as the interest step works it out.
  std::int64_t days = static_cast<std::int64_t>(cpr.F_Fin) - cpr.F_Ini + 1;
  // With F_Ini 100 and F_Fin 130 the span is 31 days: Dias_P 30.9 truncates to 30 and gives day
  // 129, while 31 or more leaves day 130.
  if (tnm.Dias_P < static_cast<double>(days)) days = static_cast<std::int64_t>(tnm.Dias_P);
  const std::int64_t capped_end = static_cast<std::int64_t>(cpr.F_Ini) + days - 1;
  return capped_end < cpr.F_Fin ? static_cast<host::DayNumber>(capped_end) : cpr.F_Fin;
}

CloseChange CloseLoan(const CloseState& before, std::span<const host::TAB_NEntry> entries,
                      const host::CMPRecord& cmp, const host::CPRRecord& cpr,
                      const host::TNMRecord& tnm) {
  CloseChange change;
  change.after = before;
  for (const host::TAB_NEntry& e : entries) {
    if (SameConcept(e.Concepto, cmp.Cpto_K)) {
      // Works on `after`, not `before`, so several capital entries add up: 1000 with entries of
      // 100 and 50 ends at 850.
      change.after.SALDO = change.after.SALDO - e.Valor;
      change.after.F_Ult_Dscto = cpr.F_Fin;
      change.saldo = change.dscto = true;
    } else if (SameConcept(e.Concepto, cmp.Cpto_I)) {
      change.after.F_Ult_Int = LastInterestDay(cpr, tnm);
      change.interest = true;
    }
  }
  return change;
}

}  // namespace zoral::app
