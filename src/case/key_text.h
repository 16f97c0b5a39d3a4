// A key of the payroll's tables as the services and the ledger match it: its text with the
// trailing blanks removed, case-sensitive, leading blanks significant. The keys of a case are
// short codes and names: they are compared in place, in a word or two, without a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text.h"

namespace zoral::casefile {

// Whether the `n` bytes at `a` and at `b` are the same.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    std::uint64_t a0, a1, b0, b1;  // the first and the last eight, which overlap
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Copies `n` bytes from `from` to `to`, those of the short texts most cases hold without a call.
[[gnu::always_inline]] inline void CopyBytes(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {  // two words that overlap
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n != 0) {
    const char first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

class KeyText {
 public:
  // `text` as a key; it points into `text`, which must outlive it.
  explicit KeyText(std::string_view text) : text_(core::text::TrimRight(text)) {}

  std::string_view view() const { return text_; }

  // Whether the table's text `stored`, trailing blanks and all, is this key.
  bool Matches(std::string_view stored) const {
    if (stored.size() != text_.size()) {
      return stored.size() > text_.size() && stored[text_.size()] == ' ' && MatchesPadded(stored);
    }
    return SameBytes(stored.data(), text_.data(), text_.size());
  }

 private:
  // A stored text longer than the key: the key when what it has past it is blank.
  [[gnu::noinline]] bool MatchesPadded(std::string_view stored) const {
    return core::text::TrimRight(stored).size() == text_.size() &&
           SameBytes(stored.data(), text_.data(), text_.size());
  }

  std::string_view text_;
};

// Sets `to` to `from`, leaving it as it is when it holds that text already (a ledger's rows
// repeat the employee and the loan): short texts are compared in place.
inline void AssignText(std::string& to, const std::string& from) {
  const std::size_t n = from.size();
  if (to.size() == n) {
    const char* a = to.data();
    const char* b = from.data();
    if (SameBytes(a, b, n)) return;
  }
  to = from;
}

}  // namespace zoral::casefile
