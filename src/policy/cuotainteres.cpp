// cuotainteres and tipointeres: whether the loan yields interest in this run, by which method,
// and the interest entry.
#include "core/text.h"
#include "policy/trace.h"
#include "policy/working_set.h"

namespace zoral::policy {

void cuotainteres(WorkingSet& ws) {
  const host::MSPRecord& msp = ws.MSP();
  const host::CMPRecord& cmp = ws.CMP();

  // Step 1: no interest until a method works it out.
  ws.VlrInt = 0.0;
  // Step 2: no interest concept.
  if (text::IsBlank(cmp.Cpto_I)) return;
  // Step 3: the payment mode, compared as stored.
  if (!text::Equal(msp.Pag_Interes, "A") && !text::Equal(msp.Pag_Interes, "V")) return;
  // Step 4: the method chosen by the setting works out the interest.
  tipointeres(ws);
  // Step 5: an interest above 0 is appended under the interest concept.
  if (ws.VlrInt > 0.0) AppendEntry(ws, cmp.Cpto_I, ws.VlrInt, host::RunPoint::InterestEntry);
}

void tipointeres(WorkingSet& ws) {
  const host::MSPRecord& msp = ws.MSP();
  const host::CMPRecord& cmp = ws.CMP();

  // Step 1: the method setting.
  ws.LOC_TpCalcInt = std::string(text::Cut(
      ws.services().LEERVSV("MSP:TpCalcInt", "Tipo de Calculo De Interses N-Normal , D-Dias",
                            "Afanumerica", "N", "", ""),
      kSwitchWidth));
  // Step 2: the interest concept's trace switch replaces LOC:Debug for the rest of the run.
  ws.LOC_Debug = DebugByte(ws.services().VARCPTGEN(cmp.Cpto_I, "No", "No", "MSP:DebugInt"));
  Observe(ws, host::RunPoint::Method);
  // Step 3: trace the method code, under the interest concept's switch.
  Trace<TraceFormId::Method>(ws, msp.EMPLEADO, ws.LOC_TpCalcInt);
  // Step 4: "N" is the normal method; every other code the day-count method.
  if (text::SwitchIs(ws.LOC_TpCalcInt, "N")) {
    Int_Normal(ws);
  } else {
    Int_Dias(ws);
  }
}

}  // namespace zoral::policy
