#include "core/date/forms.h"

#include <cstdio>

#include "core/date/day_number.h"

namespace zoral::core::date {

std::string Render(std::int64_t day_number) {
  if (day_number <= 0) return "";
  Civil c = FromDayNumber(day_number);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld", c.day, c.month,
                static_cast<long long>(c.year));
  return buf;
}

std::optional<std::string> ToIso(std::int64_t day_number) {
  if (day_number <= 0) return std::nullopt;
  Civil c = FromDayNumber(day_number);
  if (c.year > 9999) return std::nullopt;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month,
                c.day);
  return std::string(buf);
}

}  // namespace zoral::core::date
