#include "policy/trace.h"

#include "core/daynum.h"
#include "core/numbers.h"
#include "core/text.h"

namespace zoral::policy {

std::string_view Trimmed(std::string_view field) { return text::TrimRight(field); }
std::string Integer(std::int64_t v) { return num::RenderInteger(v); }
std::string Number(double v) { return num::RenderNumber(v); }
std::string Date(std::int64_t day_number) { return date::Render(day_number); }
std::string DateOf(double day_number) { return date::Render(num::TruncToLong(day_number)); }

void WriteTraceLine(WorkingSet& ws, std::string_view line) {
  host::RRURecord& rru = *ws.host.RRU;
  rru.Linea = text::FixedWidth(line, host::RRURecord::kLineWidth);
  ws.host.RRU_FILE->Add(rru);
}

}  // namespace zoral::policy
