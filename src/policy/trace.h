// Trace lines: built from pieces and written to RRU while LOC:Debug is non-zero.
//
// Callers test Tracing() first so that a run with tracing off formats nothing, then join the
// pieces with Line(): literals as they stand, values through the renderings below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "policy/working_set.h"

namespace zoral::policy {

inline bool Tracing(const WorkingSet& ws) { return ws.LOC_Debug != 0; }

// Renderings of values in a trace line.
inline std::string_view Text(std::string_view field) { return field; }  // as stored
std::string_view Trimmed(std::string_view field);                      // trailing blanks off
std::string Integer(std::int64_t v);
std::string Number(double v);
// The date of a day number (a REAL day number is taken as its whole day number).
std::string Date(std::int64_t day_number);
std::string DateOf(double day_number);

// Stores `line` in RRU:Linea (cut or blank-padded to 1500 characters) and adds the record.
void WriteTraceLine(WorkingSet& ws, std::string_view line);

template <typename... Pieces>
void Trace(WorkingSet& ws, const Pieces&... pieces) {
  std::string line;
  (line.append(pieces), ...);
  WriteTraceLine(ws, line);
}

}  // namespace zoral::policy
