/*
 * Flattens a date into a count of 30-day months, shifts that count and rebuilds a date that
 * exists.
 */
#include "core/commercial.h"

#include <algorithm>

#include "core/daynum.h"
#include "core/numbers.h"

namespace zoral::date {

std::int32_t CommercialMove(std::int32_t day_number, std::int32_t days,
                            std::string_view direction) {
  Civil c = FromDayNumber(day_number);
  std::int64_t count = c.year * 360 + (static_cast<std::int64_t>(c.month) - 1) * 30 +
                       (std::min(c.day, 30U) - 1);
  count += direction == "-" ? -static_cast<std::int64_t>(days) : days;
  std::int64_t year = count / 360;
  std::int64_t rest = count % 360;
  if (rest < 0) {
    rest += 360;
    year -= 1;
  }
  auto month = static_cast<unsigned>(rest / 30 + 1);
  auto day = static_cast<unsigned>(rest % 30 + 1);
  // From 31 January, 30 days on is count 29 + 30 = 59, so 30 February; without this clamp
  // ToDayNumber would return nullopt.
  day = std::min(day, DaysInMonth(year, month));
  return num::Wrap(*ToDayNumber(year, month, day));
}

}  // namespace zoral::date
