/*
 * Turns day numbers into calendar parts and back, and builds the 30/360 count and the text forms
 * on those conversions. FromDayNumber, ToDayNumber and DaysInMonth each shift by whole 400-year
 * cycles, so <chrono> only sees years 1970 to 2369. The functions share no mutable state and can
 * be called in any order.
 */
#include "core/daynum.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "core/numbers.h"

namespace zoral::date {
namespace {
namespace chr = std::chrono;

// Day number of 1970-01-01, the epoch of std::chrono::sys_days.
constexpr std::int64_t kUnixEpoch = 719163;
// Days in 400 Gregorian years: the calendar repeats with this period. <chrono> covers years
// -32767..32767 only, while a 32-bit day number reaches some 5.8 million years, so dates are
// moved by whole 400-year cycles into chrono's range and back.
constexpr std::int64_t kCycleDays = 146097;

// Plain division truncates toward zero, which would leave a negative remainder for dates before
// 1970. For -1 / 146097, q is 0 and becomes -1, so the rest is 146096.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
}  // namespace

Civil FromDayNumber(std::int64_t day_number) {
  std::int64_t s = day_number - kUnixEpoch;
  // Day number 1 gives s = -719162, cycles = -5 and rest = 11323, which is 2001-01-01; adding -5 *
  // 400 restores year 1.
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

// The month must be 1 to 12, since the last day is meaningful only for a valid month.
unsigned DaysInMonth(std::int64_t year, unsigned month) {
  std::int64_t cycles = FloorDiv(year - 1970, 400);
  auto y = static_cast<int>(year - cycles * 400);
  return static_cast<unsigned>(
      chr::year_month_day_last{chr::year{y}, chr::month_day_last{chr::month{month}}}.day());
}

std::int32_t Count30_360(std::int64_t later, std::int64_t earlier) {
  Civil b = FromDayNumber(later);
  Civil a = FromDayNumber(earlier);
  // Month and day are unsigned, so they are widened to signed before subtracting; otherwise an
  // earlier month would wrap.
  std::int64_t count = (b.year - a.year) * 360 +
                       (static_cast<std::int64_t>(b.month) - a.month) * 30 +
                       (static_cast<std::int64_t>(b.day) - a.day);
  return num::Wrap(count);
}

std::string Render(std::int64_t day_number) {
  if (day_number <= 0) return "";
  Civil c = FromDayNumber(day_number);
  char buf[48];
  // The 4 is a minimum width, so longer years keep all their digits.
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
  // Day and month ranges are checked here: 2023-02-30 parses as digits but gives nullopt.
  auto dn = ToDayNumber(*y, *m, *d);
  if (!dn) return std::nullopt;
  return static_cast<std::int32_t>(*dn);
}

}  // namespace zoral::date
