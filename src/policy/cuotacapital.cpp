// cuotacapital and sumalib: the capital installment, limited so that it and the amounts still
// pending in the loan's ledger do not exceed the balance.
#include "core/text.h"
#include "policy/trace.h"
#include "policy/working_set.h"

namespace zoral::policy {

void cuotacapital(WorkingSet& ws) {
  const host::MSPRecord& msp = ws.MSP();
  const host::CMPRecord& cmp = ws.CMP();
  ImplicitBlock& v = ws.v();

  // Step 1: no capital concept, no capital step.
  if (text::IsBlank(cmp.Cpto_K)) return;
  // Steps 2 and 3: the pending ledger amounts.
  v.Vlr_C = 0;
  sumalib(ws);
  if (ws.ended) return;
  Observe(ws, host::RunPoint::Pending);
  // Step 4: trace the pending amounts, the balance and the installment before the limit.
  Trace<TraceFormId::Pending>(ws, msp.EMPLEADO, v.Vlr_C, ws.SldTtl, ws.CuotaK);
  // Step 5: the limit only ever lowers the installment.
  if (v.Vlr_C > ws.SldTtl - ws.CuotaK) ws.CuotaK = ws.SldTtl - v.Vlr_C;
  Observe(ws, host::RunPoint::CapitalLimited);
  // Step 6: a capital above 0 is appended under the capital concept.
  if (ws.CuotaK > 0) AppendEntry(ws, cmp.Cpto_K, ws.CuotaK, host::RunPoint::CapitalEntry);
}

void sumalib(WorkingSet& ws) {
  const host::MSPRecord& msp = ws.MSP();
  host::LedgerAccess& lib = *ws.host.ACCESS_LIB;
  ImplicitBlock& v = ws.v();

  // Steps 1 and 2: the selection statement, each field entering only as its literal.
  std::string statement = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
  statement += ws.services().FNSQLFMT(msp.EMPLEADO);
  statement += " AND ";
  statement += " LIB.N_PRESTAMO = ";
  statement += ws.services().FNSQLFMT(msp.N_PRESTAMO);
  statement += " ORDER BY LIB.FECHA";
  std::string& sql = *ws.LOC_SQL;
  sql.assign(text::Cut(statement, kSqlCharacters));

  // Step 3: send the statement, without its trailing blanks, to the ledger.
  const std::string_view sent = text::TrimRight(sql);
  lib.Send(sent);
  // Step 4: a failed selection stops the thread until the user answers.
  std::string error = lib.Error();
  if (!text::IsBlank(error)) {
    std::string message = error + " LIB  " + lib.FileError();
    if (!ws.host.platform->StopMessage(message)) {
      ws.ended = true;  // the user ends the program: nothing more happens
      return;
    }
    ws.host.platform->SetClipboard(sent);
  }
  // Step 5: the rows, in the order of the selection.
  const host::LIBRecord& row = ws.LIB();
  while (lib.Next()) {
    if (text::IsBlank(row.Marca)) continue;
    if (!(row.Valor > 0)) continue;
    v.Vlr_C = v.Vlr_C + (row.Valor - row.Aplicado);
  }
}

}  // namespace zoral::policy
