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
inline std::size_t PlainRun(const char* p, const char* end) {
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

}  // namespace zoral::casefile
