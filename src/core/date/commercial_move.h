// The commercial calendar behind O_FCHCOMERCIAL: months of 30 days, years of 360, a date moved
// by a number of days.
//
// Unlike the policy's own 30/360 count (Count30_360Unadjusted, count_30_360.h), which takes a
// 31st as 31, this rule counts a 31st as the 30th and gives back a date that exists: 30
// February becomes the last day of February. It applies wherever a date is moved on the
// commercial calendar: the payroll service O_FCHCOMERCIAL, which the policy asks, off the
// actual-days calendar, for the due date of the next installment and the period's limit date.
#pragma once

#include <cstdint>
#include <string_view>

namespace zoral::core::date {

// `day_number` moved by `days` in the commercial calendar: the date (Y, M, D) counts as
// Y*360 + (M-1)*30 + (min(D,30)-1); the days are added ("+") or subtracted ("-"; any other
// direction adds); the count is turned back into Y, M, D the same way, and a day past the end
// of its month (30 February) becomes that month's last day. Worked exactly in 64 bits; the
// resulting day number wraps to 32 bits.
std::int32_t CommercialMove30_360(std::int32_t day_number, std::int32_t days,
                                  std::string_view direction);

}  // namespace zoral::core::date
