/*
 * Builds a fault's place from the outside in, each helper adding one step to the place it is
 * given: Field(Row("LIB", 2), "Valor") gives LIB[2].Valor, which Fail puts before the reason in
 * the CaseError it throws.
 */
#include "case/case_messages.h"

#include "core/text.h"


namespace zoral::casefile::case_text {
namespace {

constexpr std::size_t kQuotedValueWidth = 60;  // characters of a value quoted in a message

// An empty name is not plain, so an empty key shows as [""] instead of vanishing after the dot.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                 ch == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string SafeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = core::text::Utf8SequenceLength(s, i);
    if (n == 0) {
      // Moves on by a single byte, so two bad bytes in a row give two U+FFFD.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string Quote(std::string_view s) {
  // Cut before escaping, so no escape sequence is split; the escaped text may run past the limit.
  std::string shown(core::text::Cut(s, kQuotedValueWidth));
  bool cut = shown.size() < s.size();
  // The default error handler would throw on bytes that are not UTF-8.
  std::string out = ojson(shown).dump(-1, ' ', false, ojson::error_handler_t::replace);
  // Goes in before the closing quote.
  if (cut) out.insert(out.size() - 1, "...");
  return out;
}

std::string Key(const std::string& where, std::string_view key) {
  return where + "[" + Quote(key) + "]";
}

std::string Field(const std::string& where, std::string_view name) {
  return IsPlainName(name) ? where + "." + std::string(name) : Key(where, name);
}

std::string TopKey(std::string_view name) {
  return IsPlainName(name) ? std::string(name) : Quote(name);
}

std::string Row(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

void Fail(const std::string& where, const std::string& what) {
  throw CaseError(where + ": " + what);
}

}  // namespace zoral::casefile::case_text
