/*
 * Lays out the calendar parts of a day number as text and reads ISO text back. Digits returns the
 * position just after its field, so Render and WriteIso chain their fields and separators through
 * one pointer. ToIso is WriteIso on a local buffer.
 */
#include "core/date/forms.h"

#include <charconv>

#include "core/date/day_number.h"

namespace zoral::core::date {

namespace {

// `width` decimal digits of `v` (below 10 to the `width`), leading zeros kept.
char* Digits(char* out, unsigned v, int width) {
  // Filled from the right because v % 10 yields the last digit first: 7 at width 2 writes '7',
  // then '0'.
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
  // At width 4 Digits would keep only the last four digits, turning 12345 into 2345, so longer
  // years take another path.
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
  // The size is passed explicitly because WriteIso adds no NUL.
  return std::string(buf, kIsoSize);
}

std::optional<std::int32_t> FromIso(std::string_view iso) {
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
  auto part = [&](std::size_t pos, std::size_t len) -> std::optional<unsigned> {
    unsigned v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (iso[i] < '0' || iso[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(iso[i] - '0');
    }
    return v;
  };
  auto y = part(0, 4), m = part(5, 2), d = part(8, 2);
  if (!y || !m || !d || *y < 1) return std::nullopt;
  auto dn = ToDayNumber(*y, *m, *d);
  if (!dn) return std::nullopt;
  return static_cast<std::int32_t>(*dn);
}

}  // namespace zoral::core::date
