/*
 * Counts and cuts text by the bytes that start a character, and compares it with trailing blanks
 * off. Length and Cut take the text as well-formed; IsUtf8 is what checks that, one sequence at a
 * time. The views returned by Cut and TrimRight point into the caller's text, which must outlive
 * them.
 */
#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace zoral::core::text {
namespace {
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }
}  // namespace

std::size_t Length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += IsContinuation(c) ? 0U : 1U;
  return n;
}

std::string_view Cut(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!IsContinuation(s[i])) {
      // Stopping at the byte that starts character n + 1 keeps the whole of character n: bytes 61
      // C3 A9 62 cut to 2 give the first three.
      if (chars == n) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

std::string FixedWidth(std::string_view s, std::size_t n) {
  std::string out(Cut(s, n));
  std::size_t len = Length(out);
  // The padding is counted in characters, so the result can hold more than n bytes.
  if (len < n) out.append(n - len, ' ');
  return out;
}

std::string_view TrimRight(std::string_view s) {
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

std::string TrimUpper(std::string_view s) {
  std::string out(TrimRight(s));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

bool Equal(std::string_view a, std::string_view b) { return TrimRight(a) == TrimRight(b); }

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be a
    // surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads of the later bytes, which have no bounds check.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `code` is compared as given, so one with small letters a-z or trailing blanks never matches.
bool SwitchIs(std::string_view value, std::string_view code) { return TrimUpper(value) == code; }

}  // namespace zoral::core::text
