// Whole numbers, REAL conversions and the renderings of numbers.
//
// Whole numbers are 32 bits wide and wrap modulo 2^32 (two's complement), never trap: sums and
// differences, REALs truncated toward zero into whole numbers and setting texts read as whole
// numbers all wrap. A REAL that is not a finite number becomes 0 when made whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zoral::num {

// `v` modulo 2^32 in -2147483648..2147483647.
std::int32_t Wrap(std::int64_t v);
inline std::int32_t Add(std::int32_t a, std::int32_t b) {
  return Wrap(static_cast<std::int64_t>(a) + b);
}
inline std::int32_t Sub(std::int32_t a, std::int32_t b) {
  return Wrap(static_cast<std::int64_t>(a) - b);
}
// A REAL truncated toward zero into a whole number, wrapped; not finite gives 0.
std::int32_t TruncToLong(double v);
// A setting or variable text read as a whole number: blanks around it ignored, an optional
// sign, digits and optionally a point with more digits (the fraction truncated); anything
// else is 0. Wraps like every whole number.
std::int32_t TextToLong(std::string_view text);
// Rounded to the nearest whole unit, half-way amounts away from zero; stays a REAL.
double RoundUnits(double v);
// A REAL as trace lines show it: 15 significant digits, plain decimal notation, trailing
// zeros (and a bare point) dropped, negative zero as 0; "inf", "-inf", "nan" when not finite.
std::string RenderNumber(double v);
// A REAL in full: the fewest significant digits that read back as `v`, in plain decimal
// notation (1e100 as 1 and a hundred zeros); "-0" for negative zero; "inf", "-inf", "nan".
std::string RenderExact(double v);
// The same for a long double (a total of amounts that may pass the range of a double).
std::string RenderExact(long double v);
// A whole number in decimal digits, with a minus sign when negative.
std::string RenderInteger(std::int64_t v);
// An amount that may be appended to the output queue: finite and greater than 0.
bool IsPostable(double v);

}  // namespace zoral::num
