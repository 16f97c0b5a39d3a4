/*
 * Turns amounts, totals and texts into the strings that get printed. RenderCents is the base of
 * the two-decimal forms: the total forms fall back on it while the double is finite, and Grouped
 * adds commas to the finished string, so grouped and plain figures show the same digits. Both
 * escaping forms share Escaped and differ just in how they treat line feeds.
 */
#include "app/db/text_forms.h"

#include <charconv>
#include <algorithm>
#include <cmath>

#include "core/numbers.h"

namespace zoral::app {

std::string RenderAmount(double v) { return core::num::RenderExact(v); }

std::string JsonAmount(double v) { return std::isfinite(v) ? RenderAmount(v) : std::string("null"); }

std::string RenderCents(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (std::fabs(v) < 1e15) {
    // Below 1e15 the longest result is a sign, 15 digits, the point and two decimals, 19
    // characters, so 32 are enough.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return ec == std::errc() ? std::string(buf, end) : std::string("0.00");
  }
  std::string out = RenderAmount(v);  // at most one decimal from 1e15 on
  const std::size_t point = out.find('.');
  if (point == std::string::npos) return out + ".00";
  // 1000000000000000.5 has one decimal and gains one zero, ending in ".50"; the min keeps the
  // unsigned subtraction from wrapping.
  out.append(2 - std::min<std::size_t>(2, out.size() - point - 1), '0');
  return out;
}

std::string RenderTotalCents(double total, long double wide) {
  // `wide` serves just when the double overflowed and the long double did not; if both are
  // infinite the result is "inf" or "-inf".
  if (std::isfinite(total) || !std::isfinite(wide)) return RenderCents(total);
  std::string out = core::num::RenderExact(wide);  // past 1.8e308: a whole number
  const std::size_t point = out.find('.');
  return point == std::string::npos ? out + ".00" : out.substr(0, point) + ".00";
}

std::string RenderTotalExact(double total, long double wide) {
  if (std::isfinite(total) || !std::isfinite(wide)) return RenderAmount(total);
  const std::string out = core::num::RenderExact(wide);
  // Without a point find returns npos, and substr then keeps the whole string.
  return out.substr(0, out.find('.'));
}

std::string RenderLoggedTotal(double total) {
  if (std::isinf(total)) return total < 0 ? "past -1.8e308" : "past 1.8e308";
  return RenderCents(total);
}

namespace {

// A figure of RenderCents or RenderTotalCents with its whole part grouped.
std::string Grouped(const std::string& s) {
  // A small negative such as -0.004 has already been rounded to "-0.00" here, so the sign is
  // dropped by comparing the text.
  if (s == "-0.00") return "0.00";
  const std::size_t sign = s[0] == '-' ? 1 : 0;
  const std::size_t point = s.find('.');
  if (point == std::string::npos) return s;  // inf, nan
  const std::size_t whole = point - sign;
  std::string out = s.substr(0, sign);
  for (std::size_t i = 0; i < whole; ++i) {
    // A comma goes in where a multiple of three digits remains: "-1234567.89" has 7 whole digits,
    // so commas precede digits 1 and 4, counted from 0, giving "-1,234,567.89".
    if (i > 0 && (whole - i) % 3 == 0) out += ',';
    out += s[sign + i];
  }
  return out + s.substr(point);
}

}  // namespace

std::string RenderGroupedCents(double v) { return Grouped(RenderCents(v)); }

std::string RenderGroupedTotalCents(double total, long double wide) {
  return Grouped(RenderTotalCents(total, wide));
}

namespace {

std::string Escaped(std::string_view s, bool keep_lines) {
  // Taking the byte as unsigned matters: where char is signed, UTF-8 bytes from 0x80 up would be
  // negative and pass for control bytes.
  const auto control = [keep_lines](unsigned char c) {
    return (c < 0x20 || c == 0x7f) && !(keep_lines && c == '\n');
  };
  if (std::none_of(s.begin(), s.end(), control)) return std::string(s);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 8);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!control(c)) {
      out += ch;
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

}  // namespace

std::string Shown(std::string_view s) { return Escaped(s, false); }

std::string ShownLines(std::string_view s) { return Escaped(s, true); }

std::string CsvField(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    // Each inner quote is written twice: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace zoral::app
