// cuotaadicional and calculaadicional: the additional charge, in proportion to the loan's base
// amount, its rate and the days of the period.
#include "core/text.h"
#include "policy/working_set.h"

namespace zoral::policy {

void cuotaadicional(WorkingSet& ws) {
  const host::MSPRecord& msp = ws.MSP();
  const host::CMPRecord& cmp = ws.CMP();
  ImplicitBlock& v = ws.v();

  v.VlrAdc = 0;
  if (text::IsBlank(cmp.Cpto_A)) return;
  if (!(msp.Tasa_A > 0)) return;
  Observe(ws, host::RunPoint::AdditionalStart);
  calculaadicional(ws);
  if (v.VlrAdc > 0) AppendEntry(ws, cmp.Cpto_A, v.VlrAdc, host::RunPoint::AdditionalEntry);
}

void calculaadicional(WorkingSet& ws) {
  const host::MSPRecord& msp = ws.MSP();
  const host::CMPRecord& cmp = ws.CMP();
  const host::TNMRecord& tnm = ws.TNM();
  ImplicitBlock& v = ws.v();

  // Step 1: the base amount must exceed the threshold.
  if (!(msp.Vlr_Base > cmp.Vlr_Min_A)) return;
  // Step 2: the days of the period, capped by the payroll type's days.
  v.DiaPrd = PeriodDays(ws);
  Observe(ws, host::RunPoint::AdditionalBase);
  // Steps 3 and 4: the balance, as returned, serves only as a gate.
  ws.SldTtl = ws.services().O_SLDMSP(msp.N_PRESTAMO, cmp.Cpto_K);
  Observe(ws, host::RunPoint::AdditionalBalance);
  if (!(ws.SldTtl > 0)) return;
  // Step 5: a zero divisor yields no charge rather than an infinite one.
  if (tnm.Div_A == 0) return;
  v.VlrAdc = (msp.Tasa_A / 100 * msp.Vlr_Base * v.DiaPrd * tnm.Fac_A) / (tnm.Div_A * 1000);
  Observe(ws, host::RunPoint::AdditionalCharge);
}

}  // namespace zoral::policy
