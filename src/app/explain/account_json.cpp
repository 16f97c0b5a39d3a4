// The account as data: the period, the entries and their total, the steps with their figures,
// the trace and the calls.
#include "app/explain/account.h"

#include "app/explain/wording.h"

namespace zoral::app {

using explain::IsoOrNull;
using explain::json;

json AccountJson(const Account& a) {
  json period = json::object();
  if (!a.context.PERIODO.empty()) {
    period["PERIODO"] = a.context.PERIODO;
    period["NOMINA"] = a.context.NOMINA;
  }
  period["F_Ini"] = IsoOrNull(a.F_Ini);
  period["F_Fin"] = IsoOrNull(a.F_Fin);
  json entries = json::array();
  double total = 0;
  for (const AccountEntry& e : a.entries) {
    entries.push_back({{"Concepto", e.Concepto}, {"Valor", e.Valor}, {"step", e.step}});
    total += e.Valor;
  }
  json steps = json::array();
  for (const AccountStep& st : a.steps) {
    steps.push_back({{"step", st.key}, {"title", st.title}, {"text", st.text}, {"facts", st.facts}});
  }
  json doc = json::object();
  doc["N_PRESTAMO"] = a.loan;
  doc["EMPLEADO"] = a.employee;
  doc["period"] = period;
  doc["heading"] = a.heading;
  doc["outcome"] = a.outcome;
  doc["entries"] = entries;
  doc["total"] = total;
  doc["steps"] = steps;
  doc["trace"] = a.trace;
  doc["calls"] = a.calls;
  return doc;
}

}  // namespace zoral::app
