/*
 * Turns argument words into shell text and picks the closest match for a mistyped word. The
 * command name is kept already quoted in one process-wide string, so PastedCommand puts it first
 * untouched and quotes only the words after it.
 */
#include "app/user/shell.h"

#include <algorithm>

namespace zoral::app {
namespace {

std::string& Name() {
  static std::string name = "zoral";
  return name;
}

}  // namespace

std::string ShellQuote(std::string_view word) {
  // An empty word becomes '' so that it still counts as an argument.
  bool plain = !word.empty();
  for (char c : word) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.' || c == '/' || c == ',' || c == ':' ||
                      c == '@' || c == '%' || c == '+';
    plain = plain && safe;
  }
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's gives 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

void SetCommandName(std::string_view argv0) {
  if (!argv0.empty()) Name() = ShellQuote(argv0);
}

const std::string& CommandName() { return Name(); }

std::string PastedCommand(const std::vector<std::string>& words) {
  std::string out = Name();
  for (const std::string& w : words) out += " " + ShellQuote(w);
  return out;
}

std::string Nearest(std::string_view a, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t best_distance = std::string::npos;
  for (const std::string& b : candidates) {
    // Optimal string alignment distance.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j) {
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                            d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // Two neighbouring letters swapped cost 1, not 2: "ab" to "ba" takes d[0][0] + 1.
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    // Strictly less, so the earlier candidate wins a tie.
    if (d[a.size()][b.size()] < best_distance) {
      best = b;
      best_distance = d[a.size()][b.size()];
    }
  }
  // One edit is allowed up to 7 bytes, two from 8. The distance must also stay below the typed
  // length, so an empty or one-letter word matches only exactly or not at all.
  const std::size_t near = std::max<std::size_t>(1, a.size() / 4);
  return best_distance <= near && best_distance < a.size() ? best : std::string();
}

}  // namespace zoral::app
