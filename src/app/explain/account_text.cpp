// The account as text: the heading, the outcome and each step, wrapped to 90 columns.
#include "app/explain/account.h"

#include "app/db/text_forms.h"
#include "core/text.h"

namespace zoral::app {
namespace {

// Words of `text`, wrapped to `width` columns, each line after the first indented by `indent`.
std::string Wrap(const std::string& text, std::size_t width, const std::string& first,
                 const std::string& indent) {
  std::string out = first;
  std::size_t col = core::text::Length(first);
  std::size_t pos = 0;
  bool start = true;
  while (pos < text.size()) {
    std::size_t sp = text.find(' ', pos);
    if (sp == std::string::npos) sp = text.size();
    std::string_view word(text.data() + pos, sp - pos);
    const std::size_t n = core::text::Length(word);
    if (!start && col + 1 + n > width) {
      out += "\n" + indent;
      col = indent.size();
    } else if (!start) {
      out += ' ';
      ++col;
    }
    out.append(word);
    col += n;
    start = false;
    pos = sp + 1;
  }
  return out + "\n";
}

}  // namespace

std::string AccountText(const Account& a) {
  std::string out = Wrap(Shown(a.heading) + ".", 90, "", "");
  out += Wrap(Shown(a.outcome), 90, "", "");
  int n = 0;
  for (const AccountStep& st : a.steps) {
    out += "\n" + std::to_string(++n) + ". " + Shown(st.title) + "\n";
    for (const std::string& p : st.text) {
      if (p.starts_with("- ")) out += Wrap(Shown(p.substr(2)), 90, "   - ", "     ");
      else out += Wrap(Shown(p), 90, "   ", "   ");
    }
  }
  return out;
}

}  // namespace zoral::app
