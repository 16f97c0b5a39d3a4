// ZORAL: the policy procedure. One call is one run for the loan the host has positioned.
#include <new>

#include "host/call.h"
#include "core/text.h"
#include "policy/trace.h"
#include "policy/working_set.h"

namespace zoral::policy {
namespace {

constexpr std::string_view kNo = "No";

std::string ConceptVariable(WorkingSet& ws, std::string_view code, std::string_view name) {
  return ws.services().VARCPTGEN(code, kNo, kNo, name);
}

std::string Switch(std::string_view value) { return std::string(text::Cut(value, kSwitchWidth)); }

void Run(host::Binding& binding) {
  // Steps 1 and 2: the thread's instances and a fresh working set, with its two buffers.
  WorkingSet ws(binding);
  ws.LOC_SQL.reset(new (std::nothrow) std::string());
  ws.implicit.reset(new (std::nothrow) ImplicitBlock());
  if (!ws.LOC_SQL || !ws.implicit) return;  // nothing can be done without them
  const host::MSPRecord& msp = ws.MSP();
  const host::CMPRecord& cmp = ws.CMP();

  // Step 3: the general trace setting.
  ws.LOC_Debug = DebugByte(ws.services().LEERVSV(
      "Msp:DEBUGzoRAL", "Debug para politica generacion ZORAL", "Numerica", "0", "", ""));
  // Step 4: the capital concept's own trace variable, only when the setting gave 0.
  if (ws.LOC_Debug == 0) ws.LOC_Debug = DebugByte(ConceptVariable(ws, cmp.Cpto_K, "Msp:DEBUGzoRAL"));

  // Step 5: the three switches of the capital concept, read in every run.
  ws.LOC_VerificaPag = Switch(ConceptVariable(ws, cmp.Cpto_K, "Msp:VerificaPag"));
  ws.LOC_CuotasAtrasadas = Switch(ConceptVariable(ws, cmp.Cpto_K, "Msp:CuotasAtrasadas"));
  ws.LOC_CTTConstante = Switch(ConceptVariable(ws, cmp.Cpto_K, "Msp:CTTConstante"));

  Observe(ws, host::RunPoint::Start);

  // Step 6: the opening lines: a blank line and the start banner with the switches.
  Trace<TraceFormId::Blank>(ws);
  Trace<TraceFormId::StartBanner>(ws, msp.EMPLEADO, ws.LOC_VerificaPag, cmp.Cpto_K, cmp.Cpto_I,
                                  ws.LOC_CuotasAtrasadas, ws.LOC_CTTConstante, msp.Cuota,
                                  msp.N_PRESTAMO);

  // Step 7: one installment, unless the verification finds overdue ones to charge.
  ws.loc_nrocuotas = 1;

  // Step 8: the verification gate.
  if (text::SwitchIs(ws.LOC_VerificaPag, "S")) {
    Veri_pag(ws);
    Trace<TraceFormId::Verified>(ws, ws.PAGAR);
    if (ws.PAGAR == 0) {
      Observe(ws, host::RunPoint::NotDue);
      return;
    }
    Observe(ws, host::RunPoint::Installments);
  }

  // Steps 9 to 11: the installment, capped by the balance.
  ws.CuotaK = msp.Cuota * ws.loc_nrocuotas;
  ws.SldTtl = ws.services().O_SLDMSP(msp.N_PRESTAMO, cmp.Cpto_K);
  if (ws.SldTtl < ws.CuotaK) ws.CuotaK = ws.SldTtl;
  Observe(ws, host::RunPoint::Installment);

  // Step 12: trace the installment as the balance left it, and the balance.
  Trace<TraceFormId::Installment>(ws, msp.EMPLEADO, ws.CuotaK, ws.SldTtl);

  // Step 13: capital and interest, in the order of the constant-total switch.
  if (text::SwitchIs(ws.LOC_CTTConstante, "S")) {
    cuotainteres(ws);
    ws.CuotaK = ws.CuotaK - ws.VlrInt;
    cuotacapital(ws);
  } else {
    cuotacapital(ws);
    if (ws.ended) return;
    cuotainteres(ws);
  }
  if (ws.ended) return;

  // Step 14: the additional charge, last.
  cuotaadicional(ws);

  Observe(ws, host::RunPoint::End);

  // Step 15: closing lines, under the trace switch as it stands now.
  Trace<TraceFormId::EndBanner>(ws, msp.EMPLEADO, msp.N_PRESTAMO);
  Trace<TraceFormId::Blank>(ws);
  // Step 16: the working set and its buffers are released on return.
}

}  // namespace
}  // namespace zoral::policy

extern "C" [[gnu::visibility("default")]] void ZORAL() {
  // The binding library hands over the thread's binding (for a C host, its buffers taken in)
  // and takes it back however the run ends (for a C host, the filled-in loan fields go back).
  zoral::host::Binding* binding = zoral::host::EnterCall();
  if (binding == nullptr) return;
  struct Leave {
    zoral::host::Binding* binding;
    ~Leave() { zoral::host::LeaveCall(binding); }
  } leave{binding};
  try {
    zoral::policy::Run(*binding);
  } catch (const std::bad_alloc&) {
    // Out of memory mid-run: the run ends; the policy has no way to report it.
  }
}
