// The value helpers shared by host and module: number and date renderings, whole-number
// conversions and wrap, and the text rules (code points, blanks, comparisons).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "app/db/text_forms.h"
#include "core/date/day_number.h"
#include "core/date/forms.h"
#include "core/numbers.h"
#include "core/text.h"

namespace zoral {
namespace {

// Checks the value helpers against tables of inputs and expected results, each table walked by a
// loop whose failure message usually names the row. The tests share no state beyond the limits
// defined here, so they can run in any order. Where a table would cover too little, the expected
// value comes from an independent source: strtod for amounts, snprintf for dates, find_last_not_of
// for trailing blanks. The limits matter most at the edges, where whole numbers wrap at 32 bits
// and the non-finite reals need results of their own.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(Values, NumberRendering) {
  struct Row {
    double value;
    std::string shown;
  };
  // RenderNumber keeps at most 15 significant digits, drops trailing zeros and never switches to
  // an exponent. So 2.0 / 3 ends in a rounded 7, and 123456789012345678.0 keeps 123456789012346
  // and is filled up with zeros. Negative zero loses its sign.
  const Row rows[] = {
      {900, "900"},
      {16.2, "16.2"},
      {0.02, "0.02"},
      {2.4, "2.4"},
      {-16.5, "-16.5"},
      {-0.0, "0"},
      {0.0, "0"},
      {1e20, "100000000000000000000"},
      {-1e20, "-100000000000000000000"},
      {1e-7, "0.0000001"},
      {-1e-7, "-0.0000001"},
      {0.1 + 0.2, "0.3"},  // 15 significant digits hide the binary error
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345678.0, "123456789012346000"},
      {999999999999999.9, "1000000000000000"},  // rounding carries into a new digit
      {0.000123456789012345678, "0.000123456789012346"},
      {5e-324, "0." + std::string(323, '0') + "494065645841247"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "nan"},
  };
  for (const Row& r : rows) EXPECT_EQ(core::num::RenderNumber(r.value), r.shown) << r.shown;
  EXPECT_EQ(core::num::RenderInteger(0), "0");
  EXPECT_EQ(core::num::RenderInteger(-2147483648LL), "-2147483648");
}

// Amounts as a run, the run log, the account and the report page print them: in full for any
// finite double, in plain decimal notation, reading back as the amount.
TEST(Values, AmountRendering) {
  struct Row {
    double value;
    std::string exact, cents, grouped;
  };
  const std::string e100 = "1" + std::string(100, '0');
  // These are the 17 digits of the largest double followed by 292 zeros, 309 digits in all. Since
  // 309 is a multiple of 3, the grouped form below starts with a full group, "179", and the loop
  // can step by three from there.
  const std::string e308 = "17976931348623157" + std::string(292, '0');
  std::string e308_grouped = "179";
  for (std::size_t i = 3; i < e308.size(); i += 3) e308_grouped += "," + e308.substr(i, 3);
  // The exact column is the shortest text that reads back as the same double, so 5e-324 needs a
  // single 5 where RenderNumber shows 15 digits. Cents round the stored binary value:
  // 999999999999999.9 is held as 999999999999999.875 and gives .88, while 1234567.125 is an exact
  // tie and goes to the even .12. The grouped form drops the sign of an amount that rounds to
  // zero; the plain cents keep it.
  const Row rows[] = {
      {9.333333333333334, "9.333333333333334", "9.33", "9.33"},
      {1234567.125, "1234567.125", "1234567.12", "1,234,567.12"},  // cents as "%.2f" rounds
      {0.1 + 0.2, "0.30000000000000004", "0.30", "0.30"},
      {-0.001, "-0.001", "-0.00", "0.00"},
      {999999999999999.9, "999999999999999.9", "999999999999999.88", "999,999,999,999,999.88"},
      {1e15 + 0.5, "1000000000000000.5", "1000000000000000.50", "1,000,000,000,000,000.50"},
      {1e62, "1" + std::string(62, '0'), "1" + std::string(62, '0') + ".00", ""},
      {-1e100, "-" + e100, "-" + e100 + ".00", ""},
      {1.7976931348623157e308, e308, e308 + ".00", e308_grouped + ".00"},
      {5e-324, "0." + std::string(323, '0') + "5", "0.00", "0.00"},
      {kInf, "inf", "inf", "inf"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(app::RenderAmount(r.value), r.exact);
    // Checks the expected text itself, which the line above has matched to the rendering, so
    // together they show that the rendering loses nothing. The comparison is exact, with no
    // tolerance.
    EXPECT_EQ(std::strtod(r.exact.c_str(), nullptr), r.value) << r.exact;
    EXPECT_EQ(app::RenderCents(r.value), r.cents);
    // An empty grouped text means the row makes no claim about grouping, not that the result
    // should be empty.
    if (!r.grouped.empty()) {
      EXPECT_EQ(app::RenderGroupedCents(r.value), r.grouped);
    }
  }
}

TEST(Values, TextToWholeNumber) {
  struct Row {
    const char* text;
    std::int32_t value;
  };
  // Blanks around the number are ignored, a tab is not, and a point needs digits on both sides, so
  // "1." and ".5" give 0. A fraction is cut off, not rounded. Whole parts outside 32 bits wrap:
  // 4294967297 less 4294967296 is 1. The last row exceeds 64 bits too, and its result is one less
  // than that of the real 1e20 in the next test, so a conversion by way of double would fail here.
  const Row rows[] = {
      {"", 0},           {"   ", 0},       {"1", 1},           {"  42  ", 42},
      {"+7", 7},         {"-7", -7},       {"007", 7},         {"-0", 0},
      {"1.9", 1},        {"-1.9", -1},     {"0.9", 0},         {"256.75", 256},
      {"1.", 0},         {".5", 0},        {"-.5", 0},         {"abc", 0},
      {"1a", 0},         {"1 2", 0},       {"- 1", 0},         {"+-1", 0},
      {"1e3", 0},        {"0x10", 0},      {"1.5.5", 0},       {"\t1", 0},
      {"2147483647", kMax},                {"2147483648", kMin},
      {"4294967296", 0}, {"4294967297", 1}, {"-2147483649", kMax},
      {"99999999999999999999", 1661992959},
  };
  for (const Row& r : rows)
    EXPECT_EQ(core::num::TextToLong(r.text), r.value) << '"' << r.text << '"';
}

TEST(Values, RealsMadeWholeAndRounded) {
  struct Row {
    double value;
    std::int32_t whole;
  };
  // The fraction goes first and the wrap follows, so 2147483647.9 stays at kMax, while
  // 4294967297.5 becomes 4294967297 and then 1. NaN and the infinities have no whole part to wrap
  // and give 0.
  const Row rows[] = {
      {1.9, 1},          {-1.9, -1},           {-0.0, 0},           {2147483647.9, kMax},
      {2147483648.0, kMin}, {4294967297.5, 1}, {-2147483649.0, kMax}, {1e20, 1661992960},
      {kNaN, 0},         {kInf, 0},            {-kInf, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(core::num::TruncToLong(r.value), r.whole) << r.value;

  // Plain signed addition past the limits is undefined in C++, so the helpers must wrap on
  // purpose.
  EXPECT_EQ(core::num::Add(kMax, 1), kMin);
  EXPECT_EQ(core::num::Sub(kMin, 1), kMax);

  // Halves go away from zero on both sides, unlike the half-to-even rule, which would turn 2.5
  // into 2.
  EXPECT_EQ(core::num::RoundUnits(16.5), 17);
  EXPECT_EQ(core::num::RoundUnits(-16.5), -17);
  EXPECT_EQ(core::num::RoundUnits(2.5), 3);
  // This is the largest double below one half. Adding 0.5 to it rounds up to 1.0, so a rounding
  // written as floor(x + 0.5) would wrongly give 1.
  EXPECT_EQ(core::num::RoundUnits(0.49999999999999994), 0);
  EXPECT_EQ(core::num::RoundUnits(16.49), 16);

  // A postable amount is finite and above zero. There is no lower threshold, so even 1e-300
  // counts.
  EXPECT_FALSE(core::num::IsPostable(0));
  EXPECT_FALSE(core::num::IsPostable(-1));
  EXPECT_FALSE(core::num::IsPostable(kNaN));
  EXPECT_FALSE(core::num::IsPostable(kInf));
  EXPECT_TRUE(core::num::IsPostable(1e-300));
}

TEST(Values, DayNumbers) {
  struct Row {
    std::int64_t day;
    std::string shown;  // DD.MM.YYYY; "" for the empty date
  };
  // Day 1 is the first of January of year 1, and day numbers of 0 or less render as the empty
  // date. The year takes at least four digits and grows beyond them after day 3652059.
  const Row rows[] = {
      {1, "01.01.0001"},
      {739621, "05.01.2026"},
      {3652059, "31.12.9999"},
      {3652060, "01.01.10000"},
      {kMax, "11.07.5879611"},
      {0, ""},
      {-5, ""},
      {kMin, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(core::date::Render(r.day), r.shown) << r.day;

  EXPECT_EQ(core::date::FromIso("2026-01-05"), 739621);
  EXPECT_EQ(core::date::FromIso("0001-01-01"), 1);
  EXPECT_EQ(core::date::FromIso("2024-02-29"), 738945);
  // One rule broken in each: a leap day in a common year, year 0, five year digits, a one-digit
  // day or month, month 13, other separators, no text, and a sign in place of a digit.
  for (const char* bad : {"2026-02-29", "0000-01-01", "10000-01-01", "2026-1-05", "2026-13-01",
                          "2026/01/05", "", "+026-01-05"}) {
    EXPECT_EQ(core::date::FromIso(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(core::date::ToIso(739621), "2026-01-05");
  EXPECT_EQ(core::date::ToIso(3652060), std::nullopt);
  EXPECT_EQ(core::date::ToIso(0), std::nullopt);
  // Only the first character is set to a mark; finding it unchanged shows that a refused day did
  // not start writing.
  char untouched[core::date::kIsoSize] = {'x'};
  EXPECT_FALSE(core::date::WriteIso(3652060, untouched));
  EXPECT_FALSE(core::date::WriteIso(-1, untouched));
  EXPECT_EQ(untouched[0], 'x');

  // Every day of years 1 to 9999, and far past them, in both forms as printf writes their
  // calendar parts with leading zeros.
  auto printed = [](const char* form, std::int64_t day) {
    core::date::Civil c = core::date::FromDayNumber(day);
    char buf[48];
    // Only the first letter of the form is looked at: "iso" takes this branch, and other names get
    // the day-first form.
    if (form[0] == 'i') {
      std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
    } else {
      std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld", c.day, c.month, static_cast<long long>(c.year));
    }
    return std::string(buf);
  };
  // The upper bound is the last day ToIso accepts. ASSERT stops at the first wrong day, where
  // EXPECT could report millions.
  for (std::int64_t day = 1; day <= 3652059; ++day) {
    ASSERT_EQ(core::date::ToIso(day), printed("iso", day)) << day;
    ASSERT_EQ(core::date::Render(day), printed("trace", day)) << day;
  }
  // Past year 9999 only Render is compared, as ToIso has no result there. Day 36524250 is 250
  // cycles of 146097 days, or 400 years each, which makes it the last day of year 100000.
  for (std::int64_t day : {std::int64_t{3652060}, std::int64_t{36524250}, std::int64_t{kMax}}) {
    EXPECT_EQ(core::date::Render(day), printed("trace", day)) << day;
  }

  // Day numbers of 0 or less still have calendar parts: year 0 (a leap year), then -1.
  struct Parts {
    std::int64_t day, year;
    unsigned month, dom;
  };
  // Year 0 has 366 days, so it runs from day -365 to day 0, and day -366 is the last of year -1.
  for (const Parts& p : {Parts{0, 0, 12, 31}, Parts{-365, 0, 1, 1}, Parts{-366, -1, 12, 31},
                         Parts{kMin, -5879610, 6, 22}}) {
    core::date::Civil c = core::date::FromDayNumber(p.day);
    EXPECT_EQ(c.year, p.year) << p.day;
    EXPECT_EQ(c.month, p.month) << p.day;
    EXPECT_EQ(c.day, p.dom) << p.day;
    // The conversion must also be reversible below day 1.
    EXPECT_EQ(core::date::ToDayNumber(c.year, c.month, c.day), p.day);
  }
}

TEST(Values, TextsCountCodePoints) {
  EXPECT_EQ(core::text::Length("ñandú"), 5U);
  EXPECT_EQ(core::text::Length("😀€a"), 3U);
  struct Cut {
    const char* s;
    std::size_t n;
    const char* cut;
    const char* fixed;  // cut or blank-padded to n characters
  };
  // Counts are in code points, not bytes: "ña" is two characters in three bytes. Cut never pads
  // and keeps blanks it meets, as "S   X" cut to 4 shows; FixedWidth cuts the same way and fills
  // up with blanks.
  const Cut cuts[] = {
      {"ñandú", 2, "ña", "ña"},    {"€uro", 1, "€", "€"},     {"😀x", 1, "😀", "😀"},
      {"ñ", 3, "ñ", "ñ  "},        {"ab", 5, "ab", "ab   "},  {"abc", 0, "", ""},
      {"", 2, "", "  "},           {"S   X", 4, "S   ", "S   "},
  };
  for (const Cut& c : cuts) {
    EXPECT_EQ(core::text::Cut(c.s, c.n), c.cut) << c.s << '/' << c.n;
    EXPECT_EQ(core::text::FixedWidth(c.s, c.n), c.fixed) << c.s << '/' << c.n;
  }
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "ñ€";
  std::string line = core::text::FixedWidth(wide, 1500);
  EXPECT_EQ(core::text::Length(line), 1500U);
  EXPECT_EQ(line.size(), 750U * 2 + 750U * 3);  // 750 of each, no character split
}

TEST(Values, BlanksAndComparisons) {
  EXPECT_EQ(core::text::TrimRight("a  "), "a");
  EXPECT_EQ(core::text::TrimRight("  a"), "  a");
  EXPECT_EQ(core::text::TrimRight("   "), "");
  EXPECT_EQ(core::text::TrimRight("a\t"), "a\t");  // only the blank is a blank
  // Whatever the text's length and the blanks' (in eight-byte steps and not), only the
  // trailing blanks go, as far as the last character that is not one.
  for (std::size_t text = 0; text <= 20; ++text) {
    // Tries 0 to 40 blanks one by one, then jumps to 527 and 1014.
    for (std::size_t blanks = 0; blanks <= 1500; blanks += blanks < 40 ? 1 : 487) {
      std::string s = std::string(text, 'x') + std::string(blanks, ' ');
      if (text > 1) s[text / 2] = ' ';  // a blank inside stays
      // The expected length is searched for, not taken from `text`: with a text of 2 the blank put
      // in above lands on its last character and joins the trailing ones, leaving one character.
      const std::size_t last = s.find_last_not_of(' ');
      const std::string_view kept = last == std::string::npos ? "" : std::string_view(s).substr(0, last + 1);
      ASSERT_EQ(core::text::TrimRight(s), kept) << text << " + " << blanks;
      // Compares addresses: the result is a view into the argument, not a copy, even when nothing
      // is left. It is valid only as long as the string it came from.
      ASSERT_EQ(core::text::TrimRight(s).data(), s.data());
    }
  }
  EXPECT_EQ(core::text::TrimUpper("sí  "), "Sí");   // only a-z change
  EXPECT_EQ(core::text::TrimUpper(" s"), " S");

  EXPECT_TRUE(core::text::IsBlank(""));
  EXPECT_TRUE(core::text::IsBlank("    "));
  EXPECT_FALSE(core::text::IsBlank("\t"));
  EXPECT_FALSE(core::text::IsBlank("  x"));

  struct Row {
    const char* a;
    const char* b;
    bool equal;
  };
  // Trailing blanks on either side do not count, so an empty text equals a blank one. Leading
  // blanks and letter case do count.
  const Row rows[] = {
      {"E001", "E001", true},   {"E001", "E001   ", true}, {"", "   ", true},
      {"E001", " E001", false}, {"e001", "E001", false},   {"E001", "E0011", false},
      {"ñ", "ñ ", true},
  };
  // Both orders are tried because the shorter text may be on either side.
  for (const Row& r : rows) {
    EXPECT_EQ(core::text::Equal(r.a, r.b), r.equal) << '"' << r.a << "\" \"" << r.b << '"';
    EXPECT_EQ(core::text::Equal(r.b, r.a), r.equal) << '"' << r.b << "\" \"" << r.a << '"';
  }
  // A switch ignores case and trailing blanks, but it must match as a whole: neither a leading
  // blank nor a longer word such as "SI" passes.
  EXPECT_TRUE(core::text::SwitchIs("s  ", "S"));
  EXPECT_FALSE(core::text::SwitchIs(" S", "S"));
  EXPECT_FALSE(core::text::SwitchIs("SI", "S"));
}

}  // namespace
}  // namespace zoral
