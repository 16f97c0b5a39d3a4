// Int_Dias: interest from the date up to which interest was last charged to the last interest
// day of the period, when the loan's interest period has elapsed.
#include "core/daynum.h"
#include "core/numbers.h"
#include "core/text.h"
#include "policy/trace.h"
#include "policy/working_set.h"

namespace zoral::policy {

void Int_Dias(WorkingSet& ws) {
  host::MSPRecord& msp = ws.MSP();
  const host::CMPRecord& cmp = ws.CMP();
  const host::CPRRecord& cpr = ws.CPR();
  ImplicitBlock& v = ws.v();

  // Step 1: days of the period.
  v.DiaPrd = PeriodDays(ws);
  // Steps 2 and 3: the last interest date and the interest period, filled in when empty.
  if (msp.F_Ult_Int <= 0) msp.F_Ult_Int = msp.F_Inicio;
  if (msp.Per_I == 0) msp.Per_I = v.DiaPrd;
  // Step 4: the balance the interest is charged on.
  v.Saldo = ws.services().O_SLDMSP(msp.N_PRESTAMO, cmp.Cpto_K);
  ws.SldTtl = num::RoundUnits(v.Saldo - cmp.Vlr_I_Exc);
  Observe(ws, host::RunPoint::DayCountBalance);
  // Step 5: trace the net balance, the balance and the excluded amount.
  Trace<TraceFormId::DayCountBalance>(ws, msp.EMPLEADO, ws.SldTtl, v.Saldo, cmp.Vlr_I_Exc);
  // Step 6: the February allowance of the period's end, as the verification has it.
  v.DiasExc = FebruaryAllowance(cpr.F_Fin);
  // Step 7: the next interest date and the period's limit date, traced.
  const std::int32_t next_interest = num::Add(msp.F_Ult_Int, msp.Per_I);
  const std::int32_t limit = num::Add(cpr.F_Fin, v.DiasExc);
  DayCountDates dates{next_interest, limit, 0};
  Observe(ws, host::RunPoint::DayCountDue, &dates);
  Trace<TraceFormId::DayCountDue>(ws, msp.EMPLEADO, msp.F_Ult_Int, msp.Per_I, next_interest,
                                  cpr.F_Fin, v.DiasExc, limit);
  // Step 8: the due test; equality counts as due.
  if (!(next_interest <= limit)) {
    Trace<TraceFormId::DayCountNotDue>(ws, msp.N_PRESTAMO, msp.EMPLEADO, msp.F_Ult_Int,
                                       msp.Per_I, cpr.F_Fin, v.DiasExc);
    Observe(ws, host::RunPoint::DayCountNotDue, &dates);
    return;
  }
  // Step 9: the last interest day, never past the last day of the capped period.
  std::int32_t last_day = cpr.F_Fin;
  const std::int32_t capped_end = num::Sub(num::Add(cpr.F_Ini, v.DiaPrd), 1);
  if (capped_end < last_day) last_day = capped_end;
  v.FchFnlInt = last_day;
  // Step 10: actual days; the last interest date does not count again. The count is taken
  // from the REAL last interest day, so it never wraps, however far back the last interest
  // date lies.
  v.DiaInt = v.FchFnlInt - msp.F_Ult_Int;
  dates.capped_end = capped_end;
  Observe(ws, host::RunPoint::DayCountDays, &dates);
  // Step 11: trace the actual days, whatever the calendar, and the dates they run between.
  Trace<TraceFormId::DayCountDays>(ws, v.DiaInt, v.FchFnlInt, msp.F_Ult_Int, cpr.F_Fin, cpr.F_Ini,
                                   v.DiaPrd);
  // Step 12: actual days over 365.25, or the 30/360 count over 360.
  if (text::SwitchIs(msp.Calendar, "J")) {
    v.DiaAno = 365.25;
  } else {
    v.DiaAno = 360;
    v.DiaInt = date::Count30_360(last_day, msp.F_Ult_Int);
  }
  // Step 13: the rate for the days, left to right.
  v.PrcInt = msp.I / 100 / v.DiaAno * v.DiaInt;
  Observe(ws, host::RunPoint::DayCountFraction, &dates);
  // Step 14: trace the fraction, the rate, the year, the days and the payment mode.
  Trace<TraceFormId::DayCountFraction>(ws, msp.EMPLEADO, v.PrcInt, msp.I, v.DiaAno, v.DiaInt,
                                       msp.Pag_Interes, ws.CuotaK);
  // Step 15: payment mode "V", compared as stored: interest on what remains after the capital.
  if (text::Equal(msp.Pag_Interes, "V")) ws.SldTtl = ws.SldTtl - ws.CuotaK;
  // Step 16: the interest on that balance, rounded to units.
  ws.VlrInt = num::RoundUnits(ws.SldTtl * v.PrcInt);
  Observe(ws, host::RunPoint::DayCountInterest, &dates);
  // Step 17: trace the interest before its floor.
  Trace<TraceFormId::Interest>(ws, msp.EMPLEADO, ws.VlrInt, ws.SldTtl, v.PrcInt);
  // Step 18: the floor.
  if (!(ws.VlrInt > 0)) ws.VlrInt = 0;
  Observe(ws, host::RunPoint::DayCountDone, &dates);
}

}  // namespace zoral::policy
