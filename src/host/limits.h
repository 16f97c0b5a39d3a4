// The limits of the host contract, defined once for C++: the buffers (buffers.h), the policy,
// the case part and the reference host take them from here, and the C interface's macros in
// zoral.h (ZORAL_TEXT_MAX, ZORAL_CONCEPT_WIDTH, ZORAL_TRACE_LINE_WIDTH,
// ZORAL_LEDGER_STATEMENT_MAX) are held to them at compile time (c_limits.cpp).
#pragma once

#include <cstddef>

namespace zoral::host {

// Bytes of any text that crosses the C interface.
inline constexpr std::size_t kTextMax = 1048576;
// Characters of a concept code (CMP:Cpto_K, CMP:Cpto_I, CMP:Cpto_A, TAB_N:Concepto).
inline constexpr std::size_t kConceptWidth = 4;
// Characters of a trace record's line (RRU:Linea), blank-padded.
inline constexpr std::size_t kTraceLineWidth = 1500;
// Characters of the ledger selection the policy holds (LOC:SQL, 10040 with its terminator): a
// longer statement would be cut, so a host never hands the policy an employee and loan whose
// selection is longer.
inline constexpr std::size_t kLedgerStatementMax = 10039;

}  // namespace zoral::host
