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

  // Step 1.
  ws.PAGAR = 0;
  // Step 2: an empty last deduction takes the loan's start date, in the host's buffer.
  if (msp.F_Ult_Dscto <= 0) msp.F_Ult_Dscto = msp.F_Inicio;
  // Step 3.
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
  // Step 5: trace line 1.
  if (Tracing(ws)) {
    Trace(ws, "Veri_pag Prestamo ", Trimmed(msp.N_PRESTAMO), " empleado ", Trimmed(msp.EMPLEADO),
          " MSP:F_Ult_Dscto ", Date(msp.F_Ult_Dscto), " MSP:Amortizacion ",
          Integer(msp.Amortizacion), " Flimite$ ", DateOf(v.Flimite), " MSP:Calendar ",
          Text(msp.Calendar));
  }
  // Step 6: equality counts as due.
  if (v.Fdescto <= v.Flimite) ws.PAGAR = 1;
  // Step 7: not due.
  if (ws.PAGAR == 0) {
    if (Tracing(ws)) {
      Trace(ws, "Veri_pag Prestamo ", Trimmed(msp.N_PRESTAMO), " empleado ",
            Trimmed(msp.EMPLEADO), " Cuota No Generada ", " MSP:F_Ult_Dscto ",
            Date(msp.F_Ult_Dscto), " + MSP:Amortizacion ", Integer(msp.Amortizacion),
            " Fdescto$ ", DateOf(v.Fdescto), " Mayor que CPR:F_Fin ", Date(cpr.F_Fin),
            " +  DiasExc# ", Integer(v.DiasExc), " Flimite$ ", DateOf(v.Flimite), " PAGAR# ",
            Integer(ws.PAGAR), " Msp:VerificaPag ", Text(ws.LOC_VerificaPag));
    }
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
  // Step 10: trace line 2.
  if (Tracing(ws)) {
    Trace(ws, "Veri_pag Prestamo ", Trimmed(msp.N_PRESTAMO), " empleado ", Trimmed(msp.EMPLEADO),
          " MSP:F_Ult_Dscto ", Date(msp.F_Ult_Dscto), " MSP:Amortizacion ",
          Integer(msp.Amortizacion), " Flimite$ ", DateOf(v.Flimite), " DiasP$ ",
          Number(v.DiasP), " Nrocuotas$ ", Number(v.Nrocuotas), " loc:nrocuotas ",
          Integer(ws.loc_nrocuotas), " MSP:CuotasAtrasadas ", Text(ws.LOC_CuotasAtrasadas));
  }
}

}  // namespace zoral::policy
