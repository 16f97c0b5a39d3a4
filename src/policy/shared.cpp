// Helpers shared by the routines of a run.
#include "host/daynum.h"
#include "host/numbers.h"
#include "host/text.h"
#include "policy/working_set.h"

namespace zoral::policy {

void AppendEntry(WorkingSet& ws, std::string_view code, double amount) {
  if (!num::IsPostable(amount)) return;  // never a NaN, an infinity, 0 or below
  host::TAB_NEntry& entry = *ws.host.TAB_N;
  entry.Concepto = std::string(text::Cut(code, host::TAB_NEntry::kConceptWidth));
  entry.Valor = amount;
  ws.host.GLO_TAB_N->Add(entry);
}

std::int32_t PeriodDays(const WorkingSet& ws) {
  std::int32_t days = num::Add(num::Sub(ws.CPR().F_Fin, ws.CPR().F_Ini), 1);
  if (ws.TNM().Dias_P < days) days = num::TruncToLong(ws.TNM().Dias_P);
  return days;
}

std::int32_t FebruaryAllowance(std::int32_t period_end) {
  date::Civil end = date::FromDayNumber(period_end);
  if (end.month == 2 && end.day >= 28) return static_cast<std::int32_t>(30 - end.day);
  return 0;
}

std::uint8_t DebugByte(std::string_view value) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(num::TextToLong(value)) & 0xFFU);
}

}  // namespace zoral::policy
