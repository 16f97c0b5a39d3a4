// The policy's 30/360 day count, with no adjustment of the days.
//
// Two 30/360 rules live side by side, and they differ at month ends:
// - this count (Count30_360Unadjusted) takes each date's day as it stands, so a 31st counts as
//   31 and the 28th of February as 28. The policy uses it for its own counts on the
//   commercial calendar: the days since the last deduction (Veri_pag) and the days of interest
//   (Int_Dias), from the loan's F_Ult_Dscto and F_Ult_Int, which are host dates and may be a
//   31st.
// - the commercial calendar's move (CommercialMove30_360, commercial_move.h), behind the
//   O_FCHCOMERCIAL service, counts a 31st as the 30th and makes a day past the end of its
//   month (30 February) that month's last day, so the dates it gives are never a 31st.
#pragma once

#include <cstdint>

namespace zoral::core::date {

// 30/360 count from `earlier` to `later`: (Y2-Y1)*360 + (M2-M1)*30 + (D2-D1), wrapped to 32
// bits, with the days as they are.
std::int32_t Count30_360Unadjusted(std::int64_t later, std::int64_t earlier);

}  // namespace zoral::core::date
