/*
 * Converts between REALs, text and 32-bit whole numbers, and renders numbers as text. TruncToLong
 * ends in Wrap, while TextToLong reaches the same modulo result through unsigned arithmetic. The
 * REAL renderers deal with non-finite values and zero themselves, then hand the rest to
 * PlainDecimal, which relies on that.
 */
#include "core/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace zoral::num {

// Going through unsigned keeps the low 32 bits: 2147483648 comes out as -2147483648.
std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

std::int32_t TruncToLong(double v) {
  if (!std::isfinite(v)) return 0;
  double t = std::trunc(v);
  // Reduce modulo 2^32 exactly: fmod is exact for doubles.
  double r = std::fmod(t, 4294967296.0);  // in (-2^32, 2^32)
  // The remainder is below 2^32 in magnitude, so the cast to 64 bits cannot overflow, whereas
  // casting a huge `t` directly could.
  return Wrap(static_cast<std::int64_t>(r));
}

std::int32_t TextToLong(std::string_view text) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return 0;
  std::size_t e = text.find_last_not_of(' ');
  std::string_view s = text.substr(b, e - b + 1);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::size_t digits_start = i;
  // Unsigned, so long digit strings wrap without signed overflow: "4294967297" gives 1.
  std::uint32_t value = 0;  // modulo 2^32 as the digits come
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    value = value * 10U + static_cast<std::uint32_t>(s[i] - '0');
    ++i;
  }
  // A sign alone, or a point with no digit before it, counts as no number.
  if (i == digits_start) return 0;
  if (i < s.size()) {
    if (s[i] != '.') return 0;
    std::size_t frac_start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A point needs digits after it and nothing beyond them: "12.9" gives 12, but "12." and
    // "12.9x" give 0.
    if (i == frac_start || i != s.size()) return 0;
  }
  if (negative) value = 0U - value;
  return static_cast<std::int32_t>(value);
}

double RoundUnits(double v) { return std::round(v); }

namespace {

// `v` (finite and not zero) in plain decimal notation, from its digits in scientific form:
// `precision` digits after the first (the shortest that read back as `v` when negative),
// trailing zeros of the digits dropped.
template <class Real>
std::string PlainDecimal(Real v, int precision) {
  char buf[64];
  auto res = precision < 0
                 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  // The exponent text carries its sign, as in "+02" or "-05", which atoi accepts.
  int exponent = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  if (exponent >= 0) {
    // For 1500 the digits are "15" and the exponent 3, so int_len is 4 and two zeros are appended;
    // 12.5 has int_len 2 and splits "125" after "12".
    auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    out += "0.";
    // 0.05 has exponent -2, so one zero goes between the point and the 5.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace

std::string RenderNumber(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Negative zero also equals 0, so its sign is dropped here.
  if (v == 0) return "0";
  // 15 significant digits as d.dddddddddddddde[+-]X, then laid out without an exponent.
  return PlainDecimal(v, 14);
}

std::string RenderExact(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // A negative precision selects the shortest form that reads back: 0.1 + 0.2 gives
  // 0.30000000000000004, where RenderNumber shows 0.3.
  return PlainDecimal(v, -1);
}

std::string RenderExact(long double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  return PlainDecimal(v, -1);
}

std::string RenderInteger(std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// NaN would already fail the comparison; the finite test is what excludes positive infinity.
bool IsPostable(double v) { return std::isfinite(v) && v > 0; }

}  // namespace zoral::num
