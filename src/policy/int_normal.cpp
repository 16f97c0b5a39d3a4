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
  if (Tracing(ws)) Trace(ws, " Loc:PerInt ", Text(ws.Loc_PerInt));

  // Step 2: days of the period.
  if (text::SwitchIs(ws.Loc_PerInt, "P")) {
    v.DiaPrd = msp.Amortizacion;
  } else {
    v.DiaPrd = PeriodDays(ws);
    Observe(ws, host::RunPoint::NormalPeriodDays);
    if (Tracing(ws)) {
      Trace(ws, " MSP:Calendar ", Text(msp.Calendar), " DiaPrd# ", Integer(v.DiaPrd),
            " TNM:Dias_P ", Number(tnm.Dias_P));
    }
    if (text::SwitchIs(msp.Calendar, "C")) v.DiaPrd = num::TruncToLong(tnm.Dias_P);
    if (Tracing(ws)) Trace(ws, " DiaPrd# ", Integer(v.DiaPrd), " TNM:Dias_P ", Number(tnm.Dias_P));
  }
  // Step 3.
  v.DiaInt = v.DiaPrd;
  Observe(ws, host::RunPoint::NormalDays);
  // Step 4: the net balance replaces SldTtl$ for the rest of the run.
  ws.SldTtl = num::RoundUnits(ws.services().O_SLDMSP(msp.N_PRESTAMO, cmp.Cpto_K) - cmp.Vlr_I_Exc);
  Observe(ws, host::RunPoint::NormalBalance);
  if (Tracing(ws)) {
    Trace(ws, " MSP:EMPLEADO ", Text(msp.EMPLEADO), " SldTtl$ ", Number(ws.SldTtl),
          " CMP:Vlr_I_Exc ", Number(cmp.Vlr_I_Exc));
  }
  // Step 5: the year, "J" compared as stored.
  v.DiaAno = text::Equal(msp.Calendar, "J") ? 365.25 : 360.0;
  // Step 6: the fraction, in this order.
  v.PrcInt = msp.I / 100 / v.DiaAno * v.DiaInt;
  Observe(ws, host::RunPoint::NormalFraction);
  if (Tracing(ws)) {
    Trace(ws, " MSP:EMPLEADO ", Text(msp.EMPLEADO), " PrcInt$ ", Number(v.PrcInt), " MSP:I ",
          Number(msp.I), " DiaAno$ ", Number(v.DiaAno), " DiaInt$ ", Number(v.DiaInt));
  }
  // Step 7.
  ws.VlrInt = num::RoundUnits(ws.SldTtl * v.PrcInt);
  Observe(ws, host::RunPoint::NormalInterest);
  if (Tracing(ws)) {
    Trace(ws, " MSP:EMPLEADO ", Text(msp.EMPLEADO), " VlrInt$ ", Number(ws.VlrInt), " SldTtl$ ",
          Number(ws.SldTtl), " PrcInt$ ", Number(v.PrcInt));
  }
  // Step 8: the floor.
  if (ws.VlrInt <= 0.0) ws.VlrInt = 0.0;
  Observe(ws, host::RunPoint::NormalFloor);
  if (Tracing(ws)) {
    Trace(ws, " MSP:EMPLEADO ", Text(msp.EMPLEADO), " CuotaK$ ", Number(ws.CuotaK), " SldTtl$ ",
          Number(ws.SldTtl), " VlrInt$ ", Number(ws.VlrInt));
  }
  // Step 9: the installment never exceeds the net balance plus the interest.
  if (ws.SldTtl + ws.VlrInt < ws.CuotaK) ws.CuotaK = ws.SldTtl + ws.VlrInt;
  Observe(ws, host::RunPoint::NormalCapped);
  if (Tracing(ws)) {
    Trace(ws, " MSP:EMPLEADO ", Text(msp.EMPLEADO), " CuotaK$ ", Number(ws.CuotaK), " VlrInt$ ",
          Number(ws.VlrInt), " PrcInt$ ", Number(v.PrcInt));
  }
  // Step 10: payment mode "V", compared as stored.
  if (text::Equal(msp.Pag_Interes, "V") && ws.CuotaK > 0.0) {
    ws.VlrInt = ws.VlrInt - num::RoundUnits((ws.CuotaK - ws.VlrInt) * v.PrcInt);
  }
  Observe(ws, host::RunPoint::NormalDone);
  // Step 11.
  if (Tracing(ws)) {
    Trace(ws, "Calcula Intereses Normal Prestamo ", Trimmed(msp.N_PRESTAMO), " empleado ",
          Trimmed(msp.EMPLEADO), " MSP:F_Ult_Int ", Date(msp.F_Ult_Int), " PrcInt$ ",
          Number(v.PrcInt), " CPR:F_Fin ", Date(cpr.F_Fin), " VlrInt$ ", Number(ws.VlrInt),
          " LOC:TpCalcInt ", Text(ws.LOC_TpCalcInt), " DiaPrd# ", Integer(v.DiaPrd));
  }
}

}  // namespace zoral::policy
