/*
 * Splits both dates into calendar parts and sums their weighted differences, so 31 January to 28
 * February gives 30 - 3 = 27.
 */
#include "core/date/count_30_360.h"

#include "core/date/day_number.h"
#include "core/numbers.h"

namespace zoral::core::date {

std::int32_t Count30_360Unadjusted(std::int64_t later, std::int64_t earlier) {
  Civil b = FromDayNumber(later);
  Civil a = FromDayNumber(earlier);
  std::int64_t count = (b.year - a.year) * 360 +
                       (static_cast<std::int64_t>(b.month) - a.month) * 30 +
                       (static_cast<std::int64_t>(b.day) - a.day);
  return num::Wrap(count);
}

}  // namespace zoral::core::date
