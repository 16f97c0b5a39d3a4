#include "policy/trace.h"

#include "core/date/forms.h"
#include "core/numbers.h"
#include "core/text.h"

namespace zoral::policy {

std::string_view Trimmed(std::string_view field) { return core::text::TrimRight(field); }
std::string Integer(std::int64_t v) { return core::num::RenderInteger(v); }
std::string Number(double v) { return core::num::RenderNumber(v); }
std::string Date(std::int64_t day_number) { return core::date::Render(day_number); }
std::string DateOf(double day_number) {
  return core::date::Render(core::num::TruncToLong(day_number));
}

void WriteTraceLine(WorkingSet& ws, std::string_view line) {
  host::RRURecord& rru = *ws.host.RRU;
  rru.Linea = core::text::FixedWidth(line, host::RRURecord::kLineWidth);
  ws.host.RRU_FILE->Add(rru);
}

}  // namespace zoral::policy
