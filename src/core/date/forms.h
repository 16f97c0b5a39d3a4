// The written forms of a day number: the trace's DD.MM.YYYY and the ISO text of case files and
// databases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zoral::core::date {

// DD.MM.YYYY with leading zeros, a year past 9999 with all its digits; "" for the empty date.
std::string Render(std::int64_t day_number);
// ISO text "YYYY-MM-DD" of a date of years 1 to 9999; nullopt otherwise.
std::optional<std::string> ToIso(std::int64_t day_number);
// The same text written into `out` (kIsoSize bytes, no NUL) for a date of years 1 to 9999,
// returning true; false, writing nothing, otherwise.
inline constexpr std::size_t kIsoSize = 10;
bool WriteIso(std::int64_t day_number, char* out);
// Day number of an ISO date "YYYY-MM-DD" that exists (years 0001 to 9999); nullopt otherwise.
// Read often (every date of a case file and of a database's rows): inline, worked out directly
// on the calendar of day_number.h.
inline std::optional<std::int32_t> FromIso(std::string_view iso) {
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
  auto digit = [&iso](std::size_t i) { return static_cast<unsigned>(iso[i]) - unsigned{'0'}; };
  const unsigned d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3), d5 = digit(5),
                 d6 = digit(6), d8 = digit(8), d9 = digit(9);
  for (unsigned v : {d0, d1, d2, d3, d5, d6, d8, d9}) {
    if (v > 9) return std::nullopt;  // not a digit
  }
  const unsigned y = d0 * 1000 + d1 * 100 + d2 * 10 + d3, m = d5 * 10 + d6, d = d8 * 10 + d9;
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  constexpr unsigned char kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > kMonthDays[m - 1] + (m == 2 && leap ? 1U : 0U)) return std::nullopt;
  // Days from 0000-03-01 (years counted from March, so that the leap day ends a year), then
  // moved so that 0001-01-01 is day 1.
  const unsigned ym = m <= 2 ? y - 1 : y;
  const unsigned day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned days = ym * 365 + ym / 4 - ym / 100 + ym / 400 + day_of_year;
  return static_cast<std::int32_t>(days) - 305;
}

}  // namespace zoral::core::date
