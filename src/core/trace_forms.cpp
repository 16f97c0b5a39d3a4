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
bool EndsWith(std::string_view rest, std::string_view literal) {
  return rest == literal || (rest == text::TrimRight(literal) && !rest.empty()) ||
         (rest.empty() && text::IsBlank(literal));
}

// Reads fields [i, end) of `form` and its tail from `rest`, `values` holding the fields before;
// adds a reading to `out` for every way the rest of the line reads.
void ReadFields(const TraceForm& form, std::size_t i, std::string_view rest,
                std::vector<std::string>& values, std::vector<ReadLine>& out) {
  if (i == form.fields.size()) {
    if (EndsWith(rest, form.tail)) out.push_back({form.id, values});
    return;
  }
  const TraceField& field = form.fields[i];
  if (!rest.starts_with(field.label)) {
    // The last label may have lost its trailing blanks with an empty value after it.
    if (i + 1 == form.fields.size() && form.tail.empty() && Renders(field.kind, "") &&
        EndsWith(rest, field.label)) {
      values.emplace_back();
      out.push_back({form.id, values});
      values.pop_back();
    }
    return;
  }
  rest.remove_prefix(field.label.size());
  // The value runs up to where the next literal stands; a text value may itself hold that
  // literal, so every place it stands is tried.
  const std::string_view next =
      i + 1 < form.fields.size() ? form.fields[i + 1].label : form.tail;
  if (next.empty()) {
    if (Renders(field.kind, rest)) {
      values.emplace_back(rest);
      out.push_back({form.id, values});
      values.pop_back();
    }
    return;
  }
  for (std::size_t at = 0; at <= rest.size(); ++at) {
    const std::string_view value = rest.substr(0, at);
    const std::string_view after = rest.substr(at);
    const bool literal_here = after.starts_with(next) || EndsWith(after, next);
    if (!literal_here || !Renders(field.kind, value)) continue;
    values.emplace_back(value);
    ReadFields(form, i + 1, after, values, out);
    values.pop_back();
  }
}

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
  std::vector<std::string> values;
  for (const TraceForm& form : kTraceForms) {
    if (form.fields.empty()) {
      if (EndsWith(line, form.tail)) out.push_back({form.id, {}});
      continue;
    }
    ReadFields(form, 0, line, values, out);
  }
  return out;
}

}  // namespace zoral::core
