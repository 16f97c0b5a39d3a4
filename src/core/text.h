// Text rules shared by the host and the policy.
//
// A character is a Unicode code point of the UTF-8 text; a cut to n characters never splits
// one. A blank is the space character. Comparisons ignore trailing blanks (the shorter text
// counts as filled up with blanks) and keep leading ones; they are case-sensitive unless a
// value is upper-cased first, which changes only the letters a-z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zoral::core::text {

// Number of characters in `s`.
std::size_t Length(std::string_view s);
// The first `n` characters of `s` (all of it when it is shorter).
std::string_view Cut(std::string_view s, std::size_t n);
// `s` cut to `n` characters, or filled up with blanks to `n` characters.
std::string FixedWidth(std::string_view s, std::size_t n);
// `s` without its trailing blanks. (Every lookup of a name or code takes it: kept inline.)
inline std::string_view TrimRight(std::string_view s) {
  // The blank padding of a fixed-width field (a trace line of 1500 characters holds mostly
  // blanks) is passed over eight blanks at a time.
  constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
  std::size_t end = s.size();
  while (end >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + end - 8, 8);
    if (w != kBlanks) break;
    end -= 8;
  }
  while (end > 0 && s[end - 1] == ' ') --end;
  return s.substr(0, end);
}
// `s` without trailing blanks, a-z made capitals.
std::string TrimUpper(std::string_view s);
// Empty or all blanks.
bool IsBlank(std::string_view s);
// Equal when trailing blanks are ignored; case-sensitive, leading blanks count.
bool Equal(std::string_view a, std::string_view b);
// Length of the UTF-8 sequence that starts at s[i], or 0 when none starts there (a stray
// continuation byte, an overlong form, a surrogate, a code point past U+10FFFF, a cut end).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);
// Whether `s` is well-formed UTF-8 text.
bool IsUtf8(std::string_view s);
// A switch is on when its text, trimmed and upper-cased, equals `code`.
bool SwitchIs(std::string_view value, std::string_view code);

}  // namespace zoral::core::text
