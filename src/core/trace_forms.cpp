#include "core/trace_forms.h"

#include <stdexcept>

#include "core/daynum.h"
#include "core/numbers.h"
#include "core/text.h"

namespace zoral::core {
namespace {

using Type = TraceValue::Type;

void AppendValue(std::string& line, TraceKind kind, const TraceValue& v) {
  switch (kind) {
    case TraceKind::Text:
      line.append(v.text());
      return;
    case TraceKind::Trimmed:
      line.append(text::TrimRight(v.text()));
      return;
    case TraceKind::Integer:
      line += num::RenderInteger(v.whole());
      return;
    case TraceKind::Number:
      line += num::RenderNumber(v.real());
      return;
    case TraceKind::Date:
      line += date::Render(v.type() == Type::Real ? num::TruncToLong(v.real()) : v.whole());
      return;
  }
}

bool TypeFits(TraceKind kind, Type type) {
  switch (kind) {
    case TraceKind::Text:
    case TraceKind::Trimmed:
      return type == Type::Text;
    case TraceKind::Integer:
      return type == Type::Whole;
    case TraceKind::Number:
      return type == Type::Real;
    case TraceKind::Date:
      return type == Type::Whole || type == Type::Real;
  }
  return false;
}

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IntegerText(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  return Digits(s);
}

bool NumberText(std::string_view s) {
  if (s == "nan" || s == "inf" || s == "-inf") return true;
  if (s.starts_with('-')) s.remove_prefix(1);
  const std::size_t point = s.find('.');
  if (point == std::string_view::npos) return Digits(s);
  return Digits(s.substr(0, point)) && Digits(s.substr(point + 1));
}

// dd.mm.yyyy (a year of four digits or more), or the empty date.
bool DateText(std::string_view s) {
  if (s.empty()) return true;
  return s.size() >= 10 && s[2] == '.' && s[5] == '.' && Digits(s.substr(0, 2)) &&
         Digits(s.substr(3, 2)) && Digits(s.substr(6));
}

bool Renders(TraceKind kind, std::string_view s) {
  switch (kind) {
    case TraceKind::Text:
    case TraceKind::Trimmed:
      return true;
    case TraceKind::Integer:
      return IntegerText(s);
    case TraceKind::Number:
      return NumberText(s);
    case TraceKind::Date:
      return DateText(s);
  }
  return false;
}

// Whether `rest` is what stands of `literal` at the end of a line: the literal, or the literal
// less trailing blanks that the line's own trimming took off.
bool StandsAtEnd(std::string_view rest, std::string_view literal) {
  return rest == literal || (rest == text::TrimRight(literal) && !rest.empty()) ||
         (rest.empty() && text::IsBlank(literal));
}

bool IsTextKind(TraceKind kind) { return kind == TraceKind::Text || kind == TraceKind::Trimmed; }

// Reads a line as one form: each value the shortest, from the left, that lets the rest of the
// line read. A place in the line from which the form's remaining fields were found not to read
// is not tried again, so a line full of the form's own literals reads in steps that grow with
// its length, not with the ways it could be split.
class FormReader {
 public:
  FormReader(const TraceForm& form, std::string_view line)
      : form_(form), line_(line), dead_((form.fields.size() + 1) * (line.size() + 1), false) {}

  std::optional<ReadLine> Read() {
    if (!ReadFrom(0, 0)) return std::nullopt;
    return ReadLine{form_.id, values_};
  }

 private:
  bool ReadFrom(std::size_t field, std::size_t pos) {
    const std::size_t state = field * (line_.size() + 1) + pos;
    if (dead_[state]) return false;
    if (ReadFields(field, pos)) return true;
    dead_[state] = true;
    return false;
  }

  // Fields [field, end) and the tail, from `pos`.
  bool ReadFields(std::size_t field, std::size_t pos) {
    const std::string_view rest = line_.substr(pos);
    if (field == form_.fields.size()) return StandsAtEnd(rest, form_.tail);
    const TraceField& f = form_.fields[field];
    const bool last = field + 1 == form_.fields.size();
    if (!rest.starts_with(f.label)) {
      // The last label may have lost its trailing blanks with an empty value after it.
      if (!last || !form_.tail.empty() || !Renders(f.kind, "") || !StandsAtEnd(rest, f.label)) {
        return false;
      }
      values_.emplace_back();
      return true;
    }
    const std::size_t start = pos + f.label.size();
    const std::string_view value_on = line_.substr(start);
    const std::string_view next = last ? form_.tail : form_.fields[field + 1].label;
    if (next.empty()) {
      if (!Renders(f.kind, value_on)) return false;
      values_.emplace_back(value_on);
      return true;
    }
    // The value runs up to a place where the next literal stands; a text value may itself hold
    // that literal, so each such place is tried in turn. Values of the other kinds hold no
    // blank.
    for (std::size_t at = 0; at <= value_on.size(); ++at) {
      if (at > 0 && !IsTextKind(f.kind) && value_on[at - 1] == ' ') break;
      const std::string_view after = value_on.substr(at);
      if (!after.starts_with(next) && !StandsAtEnd(after, next)) continue;
      const std::string_view value = value_on.substr(0, at);
      if (!Renders(f.kind, value)) continue;
      values_.emplace_back(value);
      if (ReadFrom(field + 1, start + at)) return true;
      values_.pop_back();
    }
    return false;
  }

  const TraceForm& form_;
  std::string_view line_;
  std::vector<bool> dead_;
  std::vector<std::string> values_;
};

}  // namespace

std::string RenderTraceLine(TraceFormId id, std::span<const TraceValue> values) {
  const TraceForm& form = FormOf(id);
  if (values.size() != form.fields.size()) {
    throw std::invalid_argument("a trace line of form " + std::to_string(static_cast<int>(id)) +
                                " takes " + std::to_string(form.fields.size()) + " values");
  }
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TraceField& field = form.fields[i];
    if (!TypeFits(field.kind, values[i].type())) {
      throw std::invalid_argument("value " + std::to_string(i + 1) + " of trace form " +
                                  std::to_string(static_cast<int>(id)) + " is of another kind");
    }
    line.append(field.label);
    AppendValue(line, field.kind, values[i]);
  }
  line.append(form.tail);
  return line;
}

std::vector<ReadLine> ReadTraceLine(std::string_view line) {
  line = text::TrimRight(line);
  std::vector<ReadLine> out;
  for (const TraceForm& form : kTraceForms) {
    if (std::optional<ReadLine> read = FormReader(form, line).Read()) out.push_back(*read);
  }
  return out;
}

}  // namespace zoral::core
