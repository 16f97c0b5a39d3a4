// Int_Normal: simple interest on the net balance for the days of one period.
#include "core/numbers.h"
#include "core/text.h"
#include "policy/trace.h"
#include "policy/working_set.h"

namespace zoral::policy {

void Int_Normal(WorkingSet& ws) {
  const host::MSPRecord& msp = ws.MSP();
  const host::CMPRecord& cmp = ws.CMP();
  const host::TNMRecord& tnm = ws.TNM();
  const host::CPRRecord& cpr = ws.CPR();
  ImplicitBlock& v = ws.v();

  // Step 1: where the period's days come from.
  ws.Loc_PerInt = std::string(
      text::Cut(ws.services().VARCPTGEN(cmp.Cpto_K, "No", "No", "Msp:PerInt"), kSwitchWidth));
  Trace<TraceFormId::PeriodSource>(ws, ws.Loc_PerInt);

  // Step 2: days of the period.
  if (text::SwitchIs(ws.Loc_PerInt, "P")) {
    v.DiaPrd = msp.Amortizacion;
  } else {
    v.DiaPrd = PeriodDays(ws);
    Observe(ws, host::RunPoint::NormalPeriodDays);
    Trace<TraceFormId::PeriodDays>(ws, msp.Calendar, v.DiaPrd, tnm.Dias_P);
    // Calendar "C": the payroll type's days, whatever the dates give.
    if (text::SwitchIs(msp.Calendar, "C")) v.DiaPrd = num::TruncToLong(tnm.Dias_P);
    Trace<TraceFormId::PayrollDays>(ws, v.DiaPrd, tnm.Dias_P);
  }
  // Step 3: interest is charged for the days of one period.
  v.DiaInt = v.DiaPrd;
  Observe(ws, host::RunPoint::NormalDays);
  // Step 4: the net balance replaces SldTtl$ for the rest of the run.
  ws.SldTtl = num::RoundUnits(ws.services().O_SLDMSP(msp.N_PRESTAMO, cmp.Cpto_K) - cmp.Vlr_I_Exc);
  Observe(ws, host::RunPoint::NormalBalance);
  Trace<TraceFormId::NormalBalance>(ws, msp.EMPLEADO, ws.SldTtl, cmp.Vlr_I_Exc);
  // Step 5: the year, "J" compared as stored.
  v.DiaAno = text::Equal(msp.Calendar, "J") ? 365.25 : 360.0;
  // Step 6: the fraction, in this order.
  v.PrcInt = msp.I / 100 / v.DiaAno * v.DiaInt;
  Observe(ws, host::RunPoint::NormalFraction);
  Trace<TraceFormId::NormalFraction>(ws, msp.EMPLEADO, v.PrcInt, msp.I, v.DiaAno, v.DiaInt);
  // Step 7: the interest on the net balance, rounded to units.
  ws.VlrInt = num::RoundUnits(ws.SldTtl * v.PrcInt);
  Observe(ws, host::RunPoint::NormalInterest);
  Trace<TraceFormId::Interest>(ws, msp.EMPLEADO, ws.VlrInt, ws.SldTtl, v.PrcInt);
  // Step 8: the floor.
  if (ws.VlrInt <= 0.0) ws.VlrInt = 0.0;
  Observe(ws, host::RunPoint::NormalFloor);
  Trace<TraceFormId::NormalFloor>(ws, msp.EMPLEADO, ws.CuotaK, ws.SldTtl, ws.VlrInt);
  // Step 9: the installment never exceeds the net balance plus the interest.
  if (ws.SldTtl + ws.VlrInt < ws.CuotaK) ws.CuotaK = ws.SldTtl + ws.VlrInt;
  Observe(ws, host::RunPoint::NormalCapped);
  Trace<TraceFormId::NormalCapped>(ws, msp.EMPLEADO, ws.CuotaK, ws.VlrInt, v.PrcInt);
  // Step 10: payment mode "V", compared as stored.
  if (text::Equal(msp.Pag_Interes, "V") && ws.CuotaK > 0.0) {
    ws.VlrInt = ws.VlrInt - num::RoundUnits((ws.CuotaK - ws.VlrInt) * v.PrcInt);
  }
  Observe(ws, host::RunPoint::NormalDone);
  // Step 11: trace the final interest with the loan, the fraction and the period.
  Trace<TraceFormId::NormalDone>(ws, msp.N_PRESTAMO, msp.EMPLEADO, msp.F_Ult_Int, v.PrcInt,
                                 cpr.F_Fin, ws.VlrInt, ws.LOC_TpCalcInt, v.DiaPrd);
}

}  // namespace zoral::policy
