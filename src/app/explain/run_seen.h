// What a traced run of a loan's case reported, read off its recorded events: the values at
// each point it reached, the ledger rows its selection fetched, the step of each entry it
// appended and the commercial-calendar calls of the verification. The account is built from
// this alone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "case/case_run.h"
#include "host/observer.h"

namespace zoral::app::explain {

using host::RunPoint;

struct Call {
  std::string name;
  nlohmann::json args;
  nlohmann::json result;
};

// The run at one of its points: its values and the loan buffer there, and the balance the
// last O_SLDMSP call before it returned.
struct At {
  host::RunValues v;
  host::MSPRecord MSP;
  std::optional<double> balance;
};

// What one run reported: the points it reached (the first time each), the step of each entry
// it appended, the ledger rows its selection fetched and the calls of the verification.
struct Seen {
  std::map<RunPoint, At> points;
  std::vector<std::string> entry_steps;  // "capital", "interest" or "additional", in order
  std::optional<At> before_capital;      // the point just before the capital step's sum
  std::vector<casefile::LedgerRow> rows;
  std::vector<Call> commercial;  // the O_FCHCOMERCIAL calls of the verification

  const At* operator[](RunPoint p) const {
    auto it = points.find(p);
    return it == points.end() ? nullptr : &it->second;
  }
};

Seen ReadRun(const casefile::CaseResult& run);

}  // namespace zoral::app::explain
