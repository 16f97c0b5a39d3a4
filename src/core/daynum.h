// Day numbers: dates as whole counts of days, 0001-01-01 being day 1 (proleptic Gregorian).
// A day number of 0 or less is the empty date; where a count needs its calendar parts, it
// takes the proleptic Gregorian date of that day number (years before 1 counted 0, -1, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zoral::date {

struct Civil {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Calendar parts of any day number, however far from the present.
Civil FromDayNumber(std::int64_t day_number);
// Day number of a calendar date; nullopt when the date does not exist.
std::optional<std::int64_t> ToDayNumber(std::int64_t year, unsigned month, unsigned day);
// Last day of the month.
unsigned DaysInMonth(std::int64_t year, unsigned month);
// 30/360 count from `earlier` to `later`: (Y2-Y1)*360 + (M2-M1)*30 + (D2-D1), wrapped to 32
// bits, with the days as they are.
std::int32_t Count30_360(std::int64_t later, std::int64_t earlier);
// DD.MM.YYYY with leading zeros, a year past 9999 with all its digits; "" for the empty date.
std::string Render(std::int64_t day_number);
// ISO text "YYYY-MM-DD" of a date of years 1 to 9999; nullopt otherwise.
std::optional<std::string> ToIso(std::int64_t day_number);
// Day number of an ISO date "YYYY-MM-DD" that exists (years 0001 to 9999); nullopt otherwise.
std::optional<std::int32_t> FromIso(std::string_view iso);

}  // namespace zoral::date
