// The commercial calendar behind O_FCHCOMERCIAL: months of 30 days, years of 360.
#pragma once

#include <cstdint>
#include <string_view>

namespace zoral::date {

// `day_number` moved by `days` in the commercial calendar: the date (Y, M, D) counts as
// Y*360 + (M-1)*30 + (min(D,30)-1); the days are added ("+") or subtracted ("-"; any other
// direction adds); the count is turned back into Y, M, D the same way, and a day past the end
// of its month (30 February) becomes that month's last day. Worked exactly in 64 bits; the
// resulting day number wraps to 32 bits.
std::int32_t CommercialMove(std::int32_t day_number, std::int32_t days,
                            std::string_view direction);

}  // namespace zoral::date
