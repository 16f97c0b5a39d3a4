// The C interface states the contract's limits as macros for C hosts; they must be the limits
// the library and the policy keep (limits.h), or a C host would size its texts by other ones.
#include <zoral/zoral.h>

#include "host/limits.h"

namespace zoral::host {

static_assert(ZORAL_TEXT_MAX == kTextMax, "zoral.h: ZORAL_TEXT_MAX is not host::kTextMax");
static_assert(ZORAL_CONCEPT_WIDTH == kConceptWidth,
              "zoral.h: ZORAL_CONCEPT_WIDTH is not host::kConceptWidth");
static_assert(ZORAL_TRACE_LINE_WIDTH == kTraceLineWidth,
              "zoral.h: ZORAL_TRACE_LINE_WIDTH is not host::kTraceLineWidth");
static_assert(ZORAL_LEDGER_STATEMENT_MAX == kLedgerStatementMax,
              "zoral.h: ZORAL_LEDGER_STATEMENT_MAX is not host::kLedgerStatementMax");

}  // namespace zoral::host
