// Veri_pag: whether the loan's installment falls due in the period, and how many
// installments the run charges.
#include <cmath>

#include "core/daynum.h"
#include "core/numbers.h"
#include "core/text.h"
#include "policy/trace.h"
#include "policy/working_set.h"

namespace zoral::policy {

void Veri_pag(WorkingSet& ws) {
  host::MSPRecord& msp = ws.MSP();
  const host::CPRRecord& cpr = ws.CPR();
  ImplicitBlock& v = ws.v();

  // Step 1: not due until the dates say so.
  ws.PAGAR = 0;
  // Step 2: an empty last deduction takes the loan's start date, in the host's buffer.
  if (msp.F_Ult_Dscto <= 0) msp.F_Ult_Dscto = msp.F_Inicio;
  // Step 3: the February allowance: 2 days for a period that ends on 28 February, 1 for one
  // that ends on the 29th, none for any other end.
  v.DiasExc = FebruaryAllowance(cpr.F_Fin);
  // Step 4: due date and limit date, in actual days or in the commercial calendar.
  const bool actual_days = text::SwitchIs(msp.Calendar, "J");
  if (actual_days) {
    v.Fdescto = num::Add(msp.F_Ult_Dscto, msp.Amortizacion);
    v.Flimite = num::Add(cpr.F_Fin, v.DiasExc);
  } else {
    v.Fdescto = ws.services().O_FCHCOMERCIAL(msp.F_Ult_Dscto, msp.Amortizacion, "+");
    v.Flimite = ws.services().O_FCHCOMERCIAL(cpr.F_Fin, v.DiasExc, "+");
  }
  Observe(ws, host::RunPoint::DueDates);
  // Step 5: trace the last deduction, the spacing and the limit date.
  Trace<TraceFormId::VerificationDates>(ws, msp.N_PRESTAMO, msp.EMPLEADO, msp.F_Ult_Dscto,
                                        msp.Amortizacion, v.Flimite, msp.Calendar);
  // Step 6: due when the due date is not after the limit date; equality counts as due.
  if (v.Fdescto <= v.Flimite) ws.PAGAR = 1;
  // Step 7: not due: trace the dates compared and end; nothing more is worked out.
  if (ws.PAGAR == 0) {
    Trace<TraceFormId::VerificationNotDue>(ws, msp.N_PRESTAMO, msp.EMPLEADO, msp.F_Ult_Dscto,
                                           msp.Amortizacion, v.Fdescto, cpr.F_Fin, v.DiasExc,
                                           v.Flimite, ws.PAGAR, ws.LOC_VerificaPag);
    return;
  }
  // Step 8: days from the last deduction to the limit date, both ends counted. In actual days
  // the count is taken from the REAL limit date, so it never wraps: two day numbers more than
  // 2^31 days apart count every day between them. The commercial count is a whole number of
  // 30-day months and 360-day years, and wraps like every whole number.
  if (actual_days) {
    v.DiasP = v.Flimite - msp.F_Ult_Dscto + 1;
  } else {
    v.DiasP = num::Add(date::Count30_360(num::TruncToLong(v.Flimite), msp.F_Ult_Dscto), 1);
  }
  // Step 9: overdue installments. A spacing of 0 days cannot be divided by: the run then
  // charges one installment.
  if (text::SwitchIs(ws.LOC_CuotasAtrasadas, "S") && msp.Amortizacion != 0) {
    v.Nrocuotas = std::trunc(v.DiasP / msp.Amortizacion);
    if (v.Nrocuotas > 1) ws.loc_nrocuotas = num::TruncToLong(v.Nrocuotas);
  }
  // Step 10: trace the days to the limit date and the installments charged.
  Trace<TraceFormId::VerificationDue>(ws, msp.N_PRESTAMO, msp.EMPLEADO, msp.F_Ult_Dscto,
                                      msp.Amortizacion, v.Flimite, v.DiasP, v.Nrocuotas,
                                      ws.loc_nrocuotas, ws.LOC_CuotasAtrasadas);
}

}  // namespace zoral::policy
