// Day numbers: dates as whole counts of days, 0001-01-01 being day 1 (proleptic Gregorian).
// A day number of 0 or less is the empty date; where a count needs its calendar parts, it
// takes the proleptic Gregorian date of that day number (years before 1 counted 0, -1, ...).
// This is the one calendar of the buffers, the ledger and the payroll periods: every other
// date rule (the 30/360 rules, the renderings) goes through it.
#pragma once

#include <cstdint>
#include <optional>

namespace zoral::core::date {

struct Civil {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Calendar parts of any day number, however far from the present.
Civil FromDayNumber(std::int64_t day_number);
// Day number of a calendar date; nullopt when the date does not exist.
std::optional<std::int64_t> ToDayNumber(std::int64_t year, unsigned month, unsigned day);
// Last day of the month (the Gregorian month end: 28 or 29 for February).
unsigned DaysInMonth(std::int64_t year, unsigned month);

}  // namespace zoral::core::date
