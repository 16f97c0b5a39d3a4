// What the interest methods' tests share: entries as (concept, amount) pairs, a loan traced
// from start to end with the interest step's own tracing on, and the trace lines an interest
// method writes of its own.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "case/case_run.h"
#include "fixture.h"

namespace zoral::testing {

using EntryList = std::vector<std::pair<std::string, double>>;

// Tracing on from the general setting, and the interest concept's own tracing on too.
inline void TraceInterestMethod(casefile::Case& c) {
  SetSetting(c, "Msp:DEBUGzoRAL", "1");
  SetVar(c, "I001", "MSP:DebugInt", "1");
}

// The trace lines that follow the interest step's own line, up to the capital step's line or
// the end banner.
inline std::vector<std::string> MethodLines(const casefile::CaseResult& r) {
  auto it = std::find_if(r.trace.begin(), r.trace.end(), [](const std::string& l) {
    return l.rfind(" MSP:EMPLEADO ", 0) == 0 && l.find(" LOC:TpCalcInt") != std::string::npos;
  });
  std::vector<std::string> out;
  if (it == r.trace.end()) return out;
  for (++it; it != r.trace.end(); ++it) {
    if (it->rfind(" cuotacapital", 0) == 0 || it->rfind(" ----- FIN", 0) == 0) break;
    out.push_back(*it);
  }
  return out;
}

}  // namespace zoral::testing
