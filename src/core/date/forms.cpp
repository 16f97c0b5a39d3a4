#include "core/date/forms.h"

#include <charconv>

#include "core/date/day_number.h"

namespace zoral::core::date {

namespace {

// `width` decimal digits of `v` (below 10 to the `width`), leading zeros kept.
char* Digits(char* out, unsigned v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return out + width;
}

}  // namespace

std::string Render(std::int64_t day_number) {
  if (day_number <= 0) return "";
  Civil c = FromDayNumber(day_number);
  char buf[32];
  char* p = Digits(buf, c.day, 2);
  *p++ = '.';
  p = Digits(p, c.month, 2);
  *p++ = '.';
  if (c.year <= 9999) {
    p = Digits(p, static_cast<unsigned>(c.year), 4);
  } else {
    p = std::to_chars(p, buf + sizeof buf, c.year).ptr;  // all its digits
  }
  return std::string(buf, p);
}

bool WriteIso(std::int64_t day_number, char* out) {
  if (day_number <= 0) return false;
  Civil c = FromDayNumber(day_number);
  if (c.year > 9999) return false;
  char* p = Digits(out, static_cast<unsigned>(c.year), 4);
  *p++ = '-';
  p = Digits(p, c.month, 2);
  *p++ = '-';
  Digits(p, c.day, 2);
  return true;
}

std::optional<std::string> ToIso(std::int64_t day_number) {
  char buf[kIsoSize];
  if (!WriteIso(day_number, buf)) return std::nullopt;
  return std::string(buf, kIsoSize);
}

}  // namespace zoral::core::date
