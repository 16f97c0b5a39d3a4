// The case file's checks: a case's JSON document read into the case, every rule of the format
// checked, each fault named where it is.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "case/case_file.h"
#include "case/case_messages.h"
#include "case/services.h"
#include "core/date/day_number.h"
#include "core/date/forms.h"
#include "core/text.h"
#include "host/limits.h"
#include "host/records.h"

namespace zoral::casefile {

using namespace case_text;
using host::FieldKind;

namespace {

const char* KindOf(const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::null: return "null";
    case ojson::value_t::boolean: return "a boolean";
    case ojson::value_t::string: return "a text";
    case ojson::value_t::number_integer:
    case ojson::value_t::number_unsigned:
    case ojson::value_t::number_float: return "a number";
    case ojson::value_t::object: return "an object";
    case ojson::value_t::array: return "a list";
    default: return "a value of another kind";
  }
}

[[noreturn]] void Expected(const std::string& where, const char* what, const ojson& v) {
  Fail(where, std::string("expected ") + what + ", got " + KindOf(v));
}

std::string NumberText(const ojson& v) { return v.dump(); }

std::string ReadText(const ojson& v, const std::string& where) {
  if (v.is_null()) return {};
  if (!v.is_string()) Expected(where, "a text", v);
  const std::string& s = v.get_ref<const std::string&>();
  if (!core::text::IsUtf8(s)) Fail(where, "the text is not UTF-8");
  // A host text field is terminated text: it cannot hold a NUL character.
  if (s.find('\0') != std::string::npos) Fail(where, "the text holds a NUL character (\\u0000)");
  return s;
}

std::string ReadConceptCode(const ojson& v, const std::string& where) {
  std::string code = ReadText(v, where);
  if (core::text::Length(code) > kConceptCodeWidth) {
    Fail(where, Quote(code) + " has more than 4 characters (a concept code has at most 4)");
  }
  return code;
}

double ReadAmount(const ojson& v, const std::string& where) {
  if (v.is_null()) return 0;
  if (!v.is_number()) Expected(where, "a number", v);
  double d = v.get<double>();
  if (!std::isfinite(d)) Fail(where, "the amount is not a finite number");
  return d;
}

// A whole number of the 32-bit range: an integer, or a number with no fraction (30.0).
std::int32_t ReadWhole(const ojson& v, const std::string& where, const char* what) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  auto out_of_range = [&]() {
    Fail(where, NumberText(v) + " is out of range (" + what + " from -2147483648 to 2147483647)");
  };
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kMax)) out_of_range();
    return static_cast<std::int32_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < kMin || i > kMax) out_of_range();
    return static_cast<std::int32_t>(i);
  }
  double d = v.get<double>();
  if (!std::isfinite(d)) Fail(where, "the number is not finite");
  if (std::trunc(d) != d) Fail(where, NumberText(v) + " is not a whole number");
  if (d < static_cast<double>(kMin) || d > static_cast<double>(kMax)) out_of_range();
  return static_cast<std::int32_t>(d);
}

std::int32_t ReadLong(const ojson& v, const std::string& where) {
  if (v.is_null()) return 0;
  if (!v.is_number()) Expected(where, "a whole number", v);
  return ReadWhole(v, where, "a whole number");
}

// An ISO date that exists, null or "" for the empty date, or a day number.
host::DayNumber ReadDate(const ojson& v, const std::string& where) {
  if (v.is_null()) return 0;
  if (v.is_number()) return ReadWhole(v, where, "a day number");
  if (!v.is_string()) Expected(where, "a date (\"YYYY-MM-DD\", null or a day number)", v);
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty()) return 0;
  if (auto dn = core::date::FromIso(s)) return *dn;
  bool shaped = s.size() == 10 && s[4] == '-' && s[7] == '-';
  for (std::size_t i = 0; shaped && i < s.size(); ++i) {
    if (i != 4 && i != 7 && (s[i] < '0' || s[i] > '9')) shaped = false;
  }
  if (shaped) Fail(where, Quote(s) + " is not a real date");
  Fail(where, Quote(s) + " is not a date (expected \"YYYY-MM-DD\", null or a day number)");
}

// Calls `field(name, value)` for each member of a record object, which must be an object or
// null; `field` returns false for a name the record does not have.
template <typename F>
void ForEachField(const ojson& v, const std::string& where, F field) {
  if (v.is_null()) return;
  if (!v.is_object()) Expected(where, "an object", v);
  for (const auto& [name, value] : v.items()) {
    if (!field(name, value)) Fail(Field(where, name), "unknown field");
  }
}

// A record of the case: each member one of `fields`, read as its kind says.
template <typename T, std::size_t N>
void ReadRecord(const ojson& v, const std::string& where, const host::Field<T> (&fields)[N],
                T& out) {
  ForEachField(v, where, [&](const std::string& n, const ojson& x) {
    const host::Field<T>* f = host::FindField(fields, n);
    if (f == nullptr) return false;
    const std::string w = Field(where, n);
    switch (f->kind) {
      case FieldKind::Text: out.*(f->text) = ReadText(x, w); break;
      case FieldKind::Code: out.*(f->text) = ReadConceptCode(x, w); break;
      case FieldKind::Amount: out.*(f->amount) = ReadAmount(x, w); break;
      case FieldKind::Whole: out.*(f->whole) = ReadLong(x, w); break;
      case FieldKind::Date: out.*(f->whole) = ReadDate(x, w); break;
      case FieldKind::Tag: return false;  // no record of a case has one
    }
    return true;
  });
}

// Calls `row(where, value)` for each element of a list, which must be a list or null.
template <typename F>
void ForEachRow(const ojson& v, const std::string& where, F row) {
  if (v.is_null()) return;
  if (!v.is_array()) Expected(where, "a list", v);
  for (std::size_t i = 0; i < v.size(); ++i) row(Row(where, i), v[i]);
}

void ReadLIB(const ojson& v, std::vector<LedgerRow>& rows) {
  ForEachRow(v, "LIB", [&](const std::string& r, const ojson& x) {
    ReadRecord(x, r, kLIBFields, rows.emplace_back());
  });
}

void ReadSLD(const ojson& v, std::vector<BalanceRow>& rows) {
  std::unordered_map<std::string, std::string> seen;  // pair key -> row that holds it
  ForEachRow(v, "SLD", [&](const std::string& r, const ojson& x) {
    BalanceRow& row = rows.emplace_back();
    ReadRecord(x, r, kSLDFields, row);
    auto [it, fresh] = seen.emplace(PairKey(row.N_PRESTAMO, row.CONCEPTO), r);
    if (!fresh) {
      Fail(r, "ambiguous: its N_PRESTAMO " + Quote(row.N_PRESTAMO) + " and CONCEPTO " +
                  Quote(row.CONCEPTO) + " are those of " + it->second +
                  " (codes match with trailing blanks ignored)");
    }
  });
}

// Keys of one object that must stay apart under the matching rule of codes and names.
class KeySet {
 public:
  void Add(const std::string& where, const std::string& key) {
    auto [it, fresh] = keys_.emplace(std::string(core::text::TrimRight(key)), key);
    if (!fresh) {
      Fail(where, "ambiguous: the same key as " + Quote(it->second) +
                      " (keys match with trailing blanks ignored)");
    }
  }

 private:
  std::unordered_map<std::string, std::string> keys_;
};

void ReadVSV(const ojson& v, std::vector<Setting>& settings) {
  const std::string b = "VSV";
  if (v.is_null()) return;
  if (!v.is_object()) Expected(b, "an object", v);
  KeySet keys;
  for (const auto& [name, value] : v.items()) {
    const std::string w = Key(b, name);
    keys.Add(w, name);
    settings.push_back({name, ReadText(value, w)});
  }
}

void ReadVCG(const ojson& v, std::vector<ConceptVariable>& variables) {
  const std::string b = "VCG";
  if (v.is_null()) return;
  if (!v.is_object()) Expected(b, "an object", v);
  KeySet codes;
  for (const auto& [code, names] : v.items()) {
    const std::string c = Key(b, code);
    codes.Add(c, code);
    if (core::text::Length(code) > kConceptCodeWidth) {
      Fail(c, "the concept code has more than 4 characters");
    }
    if (!core::text::IsUtf8(code)) Fail(c, "the concept code is not UTF-8");
    if (code.find('\0') != std::string::npos) Fail(c, "the concept code holds a NUL character");
    if (names.is_null()) continue;
    if (!names.is_object()) Expected(c, "an object", names);
    KeySet keys;
    for (const auto& [name, value] : names.items()) {
      const std::string w = Key(c, name);
      keys.Add(w, name);
      variables.push_back({code, name, ReadText(value, w)});
    }
  }
}

// Settings and variable names are texts too: they must be UTF-8 without NUL characters.
void CheckKeyText(const std::string& where, const std::string& key) {
  if (!core::text::IsUtf8(key)) Fail(where, "the key is not UTF-8");
  if (key.find('\0') != std::string::npos) Fail(where, "the key holds a NUL character");
}

}  // namespace

Case ParseCase(const nlohmann::ordered_json& doc) {
  if (!doc.is_object()) {
    throw CaseError(std::string("the case file must hold one JSON object, not ") + KindOf(doc));
  }
  Case c;
  // Buffers are read in a fixed order so that the first fault reported does not depend on
  // the order of the document's keys.
  static constexpr const char* kBuffers[] = {"MSP", "CMP", "CPR", "TNM", "LIB", "SLD", "VSV", "VCG"};
  for (const auto& [name, value] : doc.items()) {
    if (!name.empty() && name[0] == '_') continue;  // a comment
    bool known = false;
    for (const char* b : kBuffers) known = known || name == b;
    if (!known) Fail(TopKey(name), "unknown buffer (a case holds MSP, CMP, CPR, TNM, LIB, SLD, "
                                     "VSV and VCG; keys beginning with _ are comments)");
  }
  // The buffers are looked at where they are, never copied: a copy of a deeply nested value
  // would recurse as deep as the nesting.
  static const ojson kAbsent;
  auto part = [&](const char* name) -> const ojson& {
    auto it = doc.find(name);
    return it == doc.end() ? kAbsent : *it;
  };
  ReadRecord(part("MSP"), "MSP", host::kMSPFields, c.MSP);
  ReadRecord(part("CMP"), "CMP", host::kCMPFields, c.CMP);
  ReadRecord(part("CPR"), "CPR", host::kCPRFields, c.CPR);
  ReadRecord(part("TNM"), "TNM", host::kTNMFields, c.TNM);
  ReadLIB(part("LIB"), c.LIB);
  ReadSLD(part("SLD"), c.SLD);
  ReadVSV(part("VSV"), c.VSV);
  ReadVCG(part("VCG"), c.VCG);
  for (const Setting& s : c.VSV) CheckKeyText(Key("VSV", s.NOMBRE), s.NOMBRE);
  for (const ConceptVariable& v : c.VCG) {
    CheckKeyText(Key(Key("VCG", v.CONCEPTO), v.NOMBRE), v.NOMBRE);
  }

  std::size_t statement = LedgerStatementLength(c.MSP.EMPLEADO, c.MSP.N_PRESTAMO);
  if (statement > host::kLedgerStatementMax) {
    throw CaseError("MSP.EMPLEADO and MSP.N_PRESTAMO: the ledger selection for this employee "
                    "and loan would have " + std::to_string(statement) +
                    " characters, more than the " + std::to_string(host::kLedgerStatementMax) +
                    " it may have");
  }
  return c;
}

Case ParseCase(const nlohmann::json& doc) { return ParseCase(ojson(doc)); }

}  // namespace zoral::casefile
