// The commercial calendar behind O_FCHCOMERCIAL: months of 30 days, years of 360, a 31st
// counted as the 30th, a day past the end of February made its last day.
#include <cstdint>
#include <limits>

#include "fixture.h"
#include "core/commercial.h"

namespace zoral::testing {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct Move {
  const char* from;
  std::int32_t days;
  const char* direction;
  const char* to;
};

TEST(CommercialMove, CalendarDates) {
  const Move moves[] = {
      // A 31st counts as the 30th, so a move never produces a 31st.
      {"2026-01-31", 0, "+", "2026-01-30"},
      {"2026-03-31", 0, "+", "2026-03-30"},
      {"2025-12-31", 1, "+", "2026-01-01"},
      {"2026-01-30", 1, "+", "2026-02-01"},
      {"2026-01-15", 30, "+", "2026-02-15"},
      // Across a year end.
      {"2025-12-15", 30, "+", "2026-01-15"},
      {"2025-12-30", 1, "+", "2026-01-01"},
      {"2025-06-15", 3600, "+", "2035-06-15"},
      // The end of February: the 29th and 30th of a common year's February, and its 30th in a
      // leap year, are its last day.
      {"2026-01-31", 29, "+", "2026-02-28"},
      {"2026-01-31", 30, "+", "2026-02-28"},
      {"2028-01-31", 30, "+", "2028-02-29"},
      {"2026-02-28", 1, "+", "2026-02-28"},
      {"2026-02-28", 2, "+", "2026-02-28"},
      {"2026-02-28", 3, "+", "2026-03-01"},
      {"2028-02-28", 1, "+", "2028-02-29"},
      {"2028-02-28", 2, "+", "2028-02-29"},
      {"2028-02-29", 1, "+", "2028-02-29"},
      {"2028-02-29", 2, "+", "2028-03-01"},
      {"2026-02-28", 30, "+", "2026-03-28"},
      // Backwards, and a negative count forwards.
      {"2026-03-01", 1, "-", "2026-02-28"},
      {"2026-01-01", 1, "-", "2025-12-30"},
      {"2026-06-15", 30, "-", "2026-05-15"},
      {"2026-06-15", -30, "+", "2026-05-15"},
      {"2026-06-15", -30, "-", "2026-07-15"},
      {"2026-06-15", 360000, "+", "3026-06-15"},
  };
  for (const Move& m : moves) {
    EXPECT_EQ(date::CommercialMove(D(m.from), m.days, m.direction), D(m.to))
        << m.from << " " << m.direction << " " << m.days;
  }
}

// Day numbers of 0 or less (the empty date and before) are proleptic Gregorian dates like any
// other: day 0 is 31 December of year 0, a leap year.
TEST(CommercialMove, DayNumbersOfZeroOrLess) {
  EXPECT_EQ(date::CommercialMove(0, 0, "+"), -1);     // 31 Dec of year 0 counts as the 30th
  EXPECT_EQ(date::CommercialMove(0, 1, "+"), 1);      // 1 January of year 1
  EXPECT_EQ(date::CommercialMove(1, 1, "-"), -1);     // 30 December of year 0
  EXPECT_EQ(date::CommercialMove(1, 361, "-"), -367);  // 30 December of year -1
  EXPECT_EQ(date::CommercialMove(-367, 361, "+"), 1);
}

// The count is worked exactly; only the resulting day number wraps to 32 bits.
TEST(CommercialMove, LargeMovesWrapTheResultOnly) {
  // 15 June 2026 moved by the largest count lands on 22 October of year 5967258, past the
  // 32-bit range of day numbers.
  EXPECT_EQ(date::CommercialMove(D("2026-06-15"), kMax, "+"), -2115471136);
  // Subtracting the smallest count adds 2^31 days: 9 May of year 5967258.
  EXPECT_EQ(date::CommercialMove(D("2026-01-01"), kMin, "-"), -2115471302);
  // The ends of the range: their days (23rd, 11th) are kept by a move of 0.
  EXPECT_EQ(date::CommercialMove(kMin, 0, "+"), kMin);
  EXPECT_EQ(date::CommercialMove(kMax, 0, "+"), kMax);
  EXPECT_EQ(date::CommercialMove(kMax, kMax, "+"), 31272730);
  EXPECT_EQ(date::CommercialMove(kMin, kMin, "+"), -31272729);
  EXPECT_EQ(date::CommercialMove(kMin, kMax, "-"), -31272728);
}

}  // namespace
}  // namespace zoral::testing
