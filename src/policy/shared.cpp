// Helpers shared by the routines of a run.
#include "core/daynum.h"
#include "core/numbers.h"
#include "core/text.h"
#include "policy/working_set.h"

namespace zoral::policy {

void AppendEntry(WorkingSet& ws, std::string_view code, double amount, host::RunPoint appended) {
  if (!num::IsPostable(amount)) return;  // never a NaN, an infinity, 0 or below
  // This is the host's own buffer: only the concept and the amount are set here, and its other
  // fields go to the queue as they stand.
  host::TAB_NEntry& entry = *ws.host.TAB_N;
  entry.Concepto = std::string(text::Cut(code, host::TAB_NEntry::kConceptWidth));
  entry.Valor = amount;
  ws.host.GLO_TAB_N->Add(entry);
  Observe(ws, appended);
}

void Observe(WorkingSet& ws, host::RunPoint point, const DayCountDates* dates) {
  if (ws.observer == nullptr) return;
  const ImplicitBlock& v = ws.v();
  host::RunValues r;
  r.LOC_Debug = ws.LOC_Debug;
  r.LOC_TpCalcInt = ws.LOC_TpCalcInt;
  r.Loc_PerInt = ws.Loc_PerInt;
  r.LOC_VerificaPag = ws.LOC_VerificaPag;
  r.LOC_CuotasAtrasadas = ws.LOC_CuotasAtrasadas;
  r.LOC_CTTConstante = ws.LOC_CTTConstante;
  r.loc_nrocuotas = ws.loc_nrocuotas;
  r.PAGAR = ws.PAGAR;
  r.CuotaK = ws.CuotaK;
  r.SldTtl = ws.SldTtl;
  r.VlrInt = ws.VlrInt;
  r.DiasExc = v.DiasExc;
  r.Fdescto = v.Fdescto;
  r.Flimite = v.Flimite;
  r.DiasP = v.DiasP;
  r.Nrocuotas = v.Nrocuotas;
  r.Vlr_C = v.Vlr_C;
  r.DiaPrd = v.DiaPrd;
  r.DiaInt = v.DiaInt;
  r.DiaAno = v.DiaAno;
  r.PrcInt = v.PrcInt;
  r.Saldo = v.Saldo;
  r.FchFnlInt = v.FchFnlInt;
  r.VlrAdc = v.VlrAdc;
  // Int_Dias alone passes dates; for every other caller these three fields keep the values
  // RunValues starts with.
  if (dates != nullptr) {
    r.next_interest = dates->next_interest;
    r.interest_limit = dates->interest_limit;
    r.capped_end = dates->capped_end;
  }
  ws.observer->At(point, r, ws.MSP());
}

std::int32_t PeriodDays(const WorkingSet& ws) {
  std::int32_t days = num::Add(num::Sub(ws.CPR().F_Fin, ws.CPR().F_Ini), 1);
  // The cap is compared as a REAL before it is truncated: for a 16-day period a Dias_P of 15.5
  // gives 15, and a Dias_P of 0 gives 0 days.
  if (ws.TNM().Dias_P < days) days = num::TruncToLong(ws.TNM().Dias_P);
  return days;
}

std::int32_t FebruaryAllowance(std::int32_t period_end) {
  date::Civil end = date::FromDayNumber(period_end);
  // The year plays no part, so 28 February of a leap year also gives 2.
  if (end.month == 2 && end.day >= 28) return static_cast<std::int32_t>(30 - end.day);
  return 0;
}

std::uint8_t DebugByte(std::string_view value) {
  // A whole number of 256 becomes 0 and turns tracing off, while -1 becomes 255 and leaves it on.
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(num::TextToLong(value)) & 0xFFU);
}

}  // namespace zoral::policy
