/*
 * Passes each finished trace line to the trace file through the host's one RRU buffer.
 */
#include "policy/trace.h"

#include "core/text.h"

namespace zoral::policy {

void WriteTraceLine(WorkingSet& ws, std::string_view line) {
  host::RRURecord& rru = *ws.host.RRU;
  rru.Linea = text::FixedWidth(line, host::RRURecord::kLineWidth);
  ws.host.RRU_FILE->Add(rru);
}

}  // namespace zoral::policy
