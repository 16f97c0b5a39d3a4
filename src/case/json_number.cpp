#include "case/json_number.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace zoral::casefile {
namespace {

// Amounts from a cent up to this are written from their cents. Below it a double is less than
// a cent from its neighbours (its spacing at most 2^-9), so no other decimal of two places or
// fewer reads back as it: the whole cents are its shortest form.
constexpr double kCentsLimit = 1e13;

// `v`'s decimal digits, at `out`; returns their end.
char* Digits(char* out, std::uint64_t v) {
  char buf[20];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  const auto n = static_cast<std::size_t>(buf + sizeof buf - p);
  for (std::size_t i = 0; i < n; ++i) out[i] = p[i];
  return out + n;
}

}  // namespace

char* WriteJsonNumber(char* out, double d) {
  const double a = std::fabs(d);
  if (a >= 0.01 && a < kCentsLimit) {
    // The double nearest to a whole number of cents, when `a` is one: the division is
    // correctly rounded, so the test is exact.
    const auto cents = static_cast<std::uint64_t>(std::nearbyint(a * 100));
    if (static_cast<double>(cents) / 100 == a) {
      // Written as the library writes a shortest form of at most two places: the whole part,
      // the point, and the cents without trailing zeros ("17.0", "500.4", "0.05").
      if (std::signbit(d)) *out++ = '-';
      out = Digits(out, cents / 100);
      *out++ = '.';
      const auto rest = static_cast<unsigned>(cents % 100);
      *out++ = static_cast<char>('0' + rest / 10);
      if (rest % 10 != 0) *out++ = static_cast<char>('0' + rest % 10);
      return out;
    }
  }
  return nlohmann::detail::to_chars(out, out + kJsonNumberRoom, d);
}

}  // namespace zoral::casefile
