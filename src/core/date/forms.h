// The written forms of a day number: the trace's DD.MM.YYYY and the ISO text of case files and
// databases.
#pragma once

#include <cstddef>
#include <cstdint>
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
// from the days before the year and the month.
inline std::optional<std::int32_t> FromIso(std::string_view iso) {
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
  auto digit = [&iso](std::size_t i) { return static_cast<unsigned>(iso[i]) - unsigned{'0'}; };
  const unsigned d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3), d5 = digit(5),
                 d6 = digit(6), d8 = digit(8), d9 = digit(9);
  // Not a digit: one test for the eight, without a branch for each.
  if ((d0 > 9) | (d1 > 9) | (d2 > 9) | (d3 > 9) | (d5 > 9) | (d6 > 9) | (d8 > 9) | (d9 > 9)) {
    return std::nullopt;
  }
  const unsigned y = d0 * 1000 + d1 * 100 + d2 * 10 + d3, m = d5 * 10 + d6, d = d8 * 10 + d9;
  if (y < 1 || m - 1 > 11 || d < 1) return std::nullopt;
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  // Days of the year before each month, in a year that is not a leap year.
  constexpr unsigned short kBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  const unsigned leap_day = leap && m > 2 ? 1U : 0U;
  if (d > kBefore[m] - kBefore[m - 1] + (leap && m == 2 ? 1U : 0U)) return std::nullopt;
  // The days of the years before, then of the months before, then the day itself: 0001-01-01
  // is day 1.
  const unsigned years = y - 1;
  return static_cast<std::int32_t>(years * 365 + years / 4 - years / 100 + years / 400 +
                                   kBefore[m - 1] + leap_day + d);
}

}  // namespace zoral::core::date
