#include "core/date/day_number.h"

#include <chrono>

namespace zoral::core::date {
namespace {
namespace chr = std::chrono;

// Day number of 1970-01-01, the epoch of std::chrono::sys_days.
constexpr std::int64_t kUnixEpoch = 719163;
// Days in 400 Gregorian years: the calendar repeats with this period. <chrono> covers years
// -32767..32767 only, while a 32-bit day number reaches some 5.8 million years, so dates are
// moved by whole 400-year cycles into chrono's range and back.
constexpr std::int64_t kCycleDays = 146097;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
}  // namespace

Civil FromDayNumber(std::int64_t day_number) {
  std::int64_t s = day_number - kUnixEpoch;
  std::int64_t cycles = FloorDiv(s, kCycleDays);
  std::int64_t rest = s - cycles * kCycleDays;  // 0..146096: years 1970..2369
  chr::year_month_day ymd{chr::sys_days{chr::days{static_cast<int>(rest)}}};
  return Civil{static_cast<int>(ymd.year()) + cycles * 400,
               static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

std::optional<std::int64_t> ToDayNumber(std::int64_t year, unsigned month, unsigned day) {
  std::int64_t cycles = FloorDiv(year - 1970, 400);
  auto y = static_cast<int>(year - cycles * 400);
  chr::year_month_day ymd{chr::year{y}, chr::month{month}, chr::day{day}};
  if (!ymd.ok()) return std::nullopt;
  return chr::sys_days{ymd}.time_since_epoch().count() + cycles * kCycleDays + kUnixEpoch;
}

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  std::int64_t cycles = FloorDiv(year - 1970, 400);
  auto y = static_cast<int>(year - cycles * 400);
  return static_cast<unsigned>(
      chr::year_month_day_last{chr::year{y}, chr::month_day_last{chr::month{month}}}.day());
}

}  // namespace zoral::core::date
