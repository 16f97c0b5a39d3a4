// The run of plain characters at the start of a text: printable ASCII other than the quote and
// the backslash, the characters a JSON string holds as they stand. The case file's one-pass
// reader and the result document's writer take such runs whole, eight bytes at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zoral::casefile {

// Bytes of plain characters from `p` on, at most up to `end`.
[[gnu::always_inline]] inline std::size_t PlainRun(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // The bytes of x that are 0 have their high bit set in Zeros(x) (and no others below the
  // first such byte).
  auto zeros = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const char* start = p;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t special = (w & kHighs) |                  // 0x80 and above
                                  ((w - 0x20 * kOnes) & ~w & kHighs) |  // below 0x20
                                  zeros(w ^ (0x22 * kOnes)) |     // the quote
                                  zeros(w ^ (0x5C * kOnes));      // the backslash
    if (special != 0) {
      // The lowest byte flagged is the first special one (the flags above it may be false).
      if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(p - start) +
               static_cast<std::size_t>(std::countr_zero(special)) / 8;
      }
      break;
    }
    p += 8;
  }
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++p;
  }
  return static_cast<std::size_t>(p - start);
}

// Whether all of the `n` bytes from `p` on are plain characters. Reads them a word at a time,
// the last word overlapping the one before, so that a short text costs a word or two.
inline bool IsPlain(const char* p, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Some byte of w is 0x80 or above, below 0x20, the quote or the backslash: each test is
  // exact for whether there is such a byte, whichever bytes it marks.
  auto special = [](std::uint64_t w) {
    auto zeros = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    return (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) | zeros(w ^ (0x22 * kOnes)) |
           zeros(w ^ (0x5C * kOnes));
  };
  std::uint64_t w = 0x2020202020202020ULL;  // blanks where a short text has no bytes
  if (n < 8) {
    if (n != 0) std::memcpy(&w, p, n);
    return special(w) == 0;
  }
  std::uint64_t found = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    found |= special(w);
  }
  if (i < n) {
    std::memcpy(&w, p + n - 8, 8);
    found |= special(w);
  }
  return found == 0;
}

}  // namespace zoral::casefile
