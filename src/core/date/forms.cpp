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

// Read often (every date of a case file and of a database's rows): worked out directly, on
// the same calendar as ToDayNumber.
std::optional<std::int32_t> FromIso(std::string_view iso) {
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
  unsigned digits[8];
  constexpr std::size_t kAt[8] = {0, 1, 2, 3, 5, 6, 8, 9};
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = iso[kAt[i]];
    if (c < '0' || c > '9') return std::nullopt;
    digits[i] = static_cast<unsigned>(c - '0');
  }
  const unsigned y = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const unsigned m = digits[4] * 10 + digits[5], d = digits[6] * 10 + digits[7];
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  constexpr unsigned kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > kMonthDays[m - 1] + (m == 2 && leap ? 1U : 0U)) return std::nullopt;
  // Days from 0000-03-01 (years counted from March, so that the leap day ends a year), then
  // moved so that 0001-01-01 is day 1.
  const unsigned ym = m <= 2 ? y - 1 : y;
  const unsigned day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned days = ym * 365 + ym / 4 - ym / 100 + ym / 400 + day_of_year;
  return static_cast<std::int32_t>(days) - 305;
}

}  // namespace zoral::core::date
