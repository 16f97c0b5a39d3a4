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

std::optional<std::int32_t> FromIso(std::string_view iso) {
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
  auto part = [&](std::size_t pos, std::size_t len) -> std::optional<unsigned> {
    unsigned v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (iso[i] < '0' || iso[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(iso[i] - '0');
    }
    return v;
  };
  auto y = part(0, 4), m = part(5, 2), d = part(8, 2);
  if (!y || !m || !d || *y < 1) return std::nullopt;
  auto dn = ToDayNumber(*y, *m, *d);
  if (!dn) return std::nullopt;
  return static_cast<std::int32_t>(*dn);
}

}  // namespace zoral::core::date
