// One loan run on its own: the buffers, ledger rows, balances, settings and concept variables
// of one call of ZORAL, and what the call left behind. `zoral eval` and the tests use it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "case/rows.h"
#include "case/services.h"
#include "case/runtime.h"
#include "host/buffers.h"
#include "host/observer.h"

namespace zoral::casefile {

struct Case {
  host::MSPRecord MSP;
  host::CMPRecord CMP;
  host::CPRRecord CPR;
  host::TNMRecord TNM;
  std::vector<LedgerRow> LIB;       // in the case's order
  std::vector<BalanceRow> SLD;
  std::vector<Setting> VSV;
  std::vector<ConceptVariable> VCG;
  // Not part of the case: rows whose room a reading into this case kept beyond the document's
  // own (a document of fewer rows than the one before it), for the rows of the next document,
  // so that their texts need no room anew.
  struct SpareRows {
    std::vector<LedgerRow> LIB;
    std::vector<BalanceRow> SLD;
    std::vector<Setting> VSV;
    std::vector<ConceptVariable> VCG;
  } spare;
};

struct CaseOptions {
  bool go_on = true;          // the answer to a stop message
  bool break_ledger = false;  // the ledger has no table, so the selection fails
  bool record_events = false;  // keep CaseResult::events
  bool calls_json = true;      // fill CaseResult::calls (the log is always kept)
};

// One thing a run did, in the order it did it: a trace record, a call of the payroll services
// or the ledger selection (as in CaseResult::calls) with what the service returned, a ledger
// row the selection fetched, or a point the run reached with its values there.
struct RunEvent {
  enum class Kind { Trace, Call, Fetch, Point };
  Kind kind = Kind::Trace;
  std::string line;                  // Trace: RRU:Linea, blank padding removed
  nlohmann::json call;               // Call: name and arguments
  nlohmann::json result;             // Call: the returned value (null for the selection)
  LedgerRow row;                     // Fetch: the LIB buffer after the fetch
  host::RunPoint point = host::RunPoint::Start;  // Point: which
  host::RunValues values;                        // Point: the run's values there
  host::MSPRecord MSP;                           // Point: the loan buffer there
};

struct CaseResult {
  std::vector<host::TAB_NEntry> entries;  // appended to GLO:TAB_N, in order
  host::MSPRecord MSP;                    // the loan buffer as the run left it
  std::vector<std::string> trace;         // RRU records, blank padding removed
  nlohmann::json calls = nlohmann::json::array();  // service calls and the ledger selection
  CallLog call_log;                                // the same calls, as the run logged them
  std::vector<std::string> stop_messages;
  std::optional<std::string> clipboard;
  std::vector<RunEvent> events;  // only with CaseOptions::record_events
};

// Runs ZORAL once on `c` through `module` (or its entry `zoral`), on the calling thread, with
// the case's own ledger rows answering the ledger selection (CaseLedger). Throws
// std::invalid_argument when the employee code and loan number make a ledger statement longer
// than the module holds (host::kLedgerStatementMax).
CaseResult RunCase(const Case& c, void (*zoral)(), const CaseOptions& options = {});
inline CaseResult RunCase(const Case& c, const PolicyModule& module,
                          const CaseOptions& options = {}) {
  return RunCase(c, module.entry(), options);
}

// Runs cases one after another on the calling thread as RunCase runs each, keeping its record
// buffers, call log, trace and lists from one run to the next, so that a thread that charges
// many documents does not allocate them anew for each. What it keeps stays below a bound:
// after a run that needed more (a case of many ledger rows or calls), it lets that go.
class CaseRunner {
 public:
  CaseRunner();
  ~CaseRunner();
  CaseRunner(const CaseRunner&) = delete;
  CaseRunner& operator=(const CaseRunner&) = delete;

  // The result of running `c`, as RunCase gives it; valid until the next Run. Throws as
  // RunCase does.
  const CaseResult& Run(const Case& c, void (*zoral)(), const CaseOptions& options = {});
  // The result of the last Run, to keep: the runner starts afresh.
  CaseResult TakeResult();

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace zoral::casefile
