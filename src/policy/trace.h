// Trace lines: written to RRU while LOC:Debug is non-zero, each in one of the forms of the
// trace's table (core/trace_forms.h).
//
// Trace<form>(ws, values...) writes the line of `form` with its values, in the form's order,
// and formats nothing while tracing is off. That the values are of the kinds the form shows is
// checked when the call is compiled.
#pragma once

#include <array>
#include <string_view>

#include "core/trace_forms.h"
#include "policy/working_set.h"

namespace zoral::policy {

using core::TraceFormId;

inline bool Tracing(const WorkingSet& ws) { return ws.LOC_Debug != 0; }

// Stores `line` in RRU:Linea (cut or blank-padded to 1500 characters) and adds the record.
void WriteTraceLine(WorkingSet& ws, std::string_view line);

template <TraceFormId id, typename... Values>
void Trace(WorkingSet& ws, const Values&... values) {
  static_assert(core::FitsForm<Values...>(id),
                "the values are not those the trace form shows, in its order");
  if (!Tracing(ws)) return;
  const std::array<core::TraceValue, sizeof...(Values)> v{core::TraceValue(values)...};
  WriteTraceLine(ws, core::RenderTraceLine(id, v));
}

}  // namespace zoral::policy
