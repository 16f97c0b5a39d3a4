#include "case/case_file.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "case/services.h"
#include "core/daynum.h"
#include "core/text.h"

namespace zoral::app {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::size_t kConceptCodeWidth = 4;
constexpr std::size_t kQuotedValueWidth = 60;  // characters of a value quoted in a message

// `s` with every byte that is not part of a UTF-8 character replaced by U+FFFD, so that a
// message never carries broken text to the terminal.
std::string SafeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = text::Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A text as a message quotes it: JSON string notation, cut when it is long.
std::string Quote(std::string_view s) {
  std::string shown(text::Cut(s, kQuotedValueWidth));
  bool cut = shown.size() < s.size();
  std::string out = ojson(shown).dump(-1, ' ', false, ojson::error_handler_t::replace);
  if (cut) out.insert(out.size() - 1, "...");
  return out;
}

// Where in the case a value sits, as messages name it: MSP.Cuota, LIB[2].Valor,
// VSV["MSP:TpCalcInt"], VCG["K001"]["Msp:PerInt"].
std::string Key(const std::string& where, std::string_view key) {
  return where + "[" + Quote(key) + "]";
}
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                 ch == '_';
    if (!plain) return false;
  }
  return true;
}
// A field name that is not a plain name is quoted, so that a stray key shows as it is.
std::string Field(const std::string& where, std::string_view name) {
  return IsPlainName(name) ? where + "." + std::string(name) : Key(where, name);
}
// A top-level key, as messages name it.
std::string TopKey(std::string_view name) {
  return IsPlainName(name) ? std::string(name) : Quote(name);
}
std::string Row(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw CaseError(where + ": " + what);
}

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
  if (!text::IsUtf8(s)) Fail(where, "the text is not UTF-8");
  // A host text field is terminated text: it cannot hold a NUL character.
  if (s.find('\0') != std::string::npos) Fail(where, "the text holds a NUL character (\\u0000)");
  return s;
}

std::string ReadConceptCode(const ojson& v, const std::string& where) {
  std::string code = ReadText(v, where);
  if (text::Length(code) > kConceptCodeWidth) {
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
  if (auto dn = date::FromIso(s)) return *dn;
  bool shaped = s.size() == 10 && s[4] == '-' && s[7] == '-';
  for (std::size_t i = 0; shaped && i < s.size(); ++i) {
    if (i != 4 && i != 7 && (s[i] < '0' || s[i] > '9')) shaped = false;
  }
  if (shaped) Fail(where, Quote(s) + " is not a real date");
  Fail(where, Quote(s) + " is not a date (expected \"YYYY-MM-DD\", null or a day number)");
}

// The fields of each record of a case, with the kind of value each holds: what both readers
// (the full one and the one-pass one) take from the document.
enum class FieldKind { Text, Code, Amount, Long, Date };

template <typename T>
struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  std::string T::*text = nullptr;    // Text, Code
  double T::*amount = nullptr;       // Amount
  std::int32_t T::*whole = nullptr;  // Long, Date
};

template <typename T>
constexpr FieldSpec<T> TextField(std::string_view n, std::string T::*m, bool code = false) {
  return {n, code ? FieldKind::Code : FieldKind::Text, m, nullptr, nullptr};
}
template <typename T>
constexpr FieldSpec<T> AmountField(std::string_view n, double T::*m) {
  return {n, FieldKind::Amount, nullptr, m, nullptr};
}
template <typename T>
constexpr FieldSpec<T> WholeField(std::string_view n, std::int32_t T::*m, bool date) {
  return {n, date ? FieldKind::Date : FieldKind::Long, nullptr, nullptr, m};
}

using host::MSPRecord;
using host::CMPRecord;
using host::CPRRecord;
using host::TNMRecord;
constexpr FieldSpec<MSPRecord> kMSPFields[] = {
    TextField("EMPLEADO", &MSPRecord::EMPLEADO), TextField("N_PRESTAMO", &MSPRecord::N_PRESTAMO),
    AmountField("Cuota", &MSPRecord::Cuota), AmountField("I", &MSPRecord::I),
    AmountField("Vlr_Base", &MSPRecord::Vlr_Base), AmountField("Tasa_A", &MSPRecord::Tasa_A),
    WholeField("Amortizacion", &MSPRecord::Amortizacion, false),
    WholeField("Per_I", &MSPRecord::Per_I, false), WholeField("F_Inicio", &MSPRecord::F_Inicio, true),
    WholeField("F_Ult_Dscto", &MSPRecord::F_Ult_Dscto, true),
    WholeField("F_Ult_Int", &MSPRecord::F_Ult_Int, true),
    TextField("Pag_Interes", &MSPRecord::Pag_Interes), TextField("Calendar", &MSPRecord::Calendar)};
constexpr FieldSpec<CMPRecord> kCMPFields[] = {
    TextField("Cpto_K", &CMPRecord::Cpto_K, true), TextField("Cpto_I", &CMPRecord::Cpto_I, true),
    TextField("Cpto_A", &CMPRecord::Cpto_A, true), AmountField("Vlr_I_Exc", &CMPRecord::Vlr_I_Exc),
    AmountField("Vlr_Min_A", &CMPRecord::Vlr_Min_A)};
constexpr FieldSpec<CPRRecord> kCPRFields[] = {WholeField("F_Ini", &CPRRecord::F_Ini, true),
                                               WholeField("F_Fin", &CPRRecord::F_Fin, true)};
constexpr FieldSpec<TNMRecord> kTNMFields[] = {AmountField("Dias_P", &TNMRecord::Dias_P),
                                               AmountField("Div_A", &TNMRecord::Div_A),
                                               AmountField("Fac_A", &TNMRecord::Fac_A)};
constexpr FieldSpec<LedgerRow> kLIBFields[] = {
    TextField("EMPLEADO", &LedgerRow::EMPLEADO), TextField("N_PRESTAMO", &LedgerRow::N_PRESTAMO),
    WholeField("FECHA", &LedgerRow::FECHA, true), TextField("Marca", &LedgerRow::Marca),
    AmountField("Valor", &LedgerRow::Valor), AmountField("Aplicado", &LedgerRow::Aplicado)};
constexpr FieldSpec<BalanceRow> kSLDFields[] = {
    TextField("N_PRESTAMO", &BalanceRow::N_PRESTAMO), TextField("CONCEPTO", &BalanceRow::CONCEPTO, true),
    AmountField("SALDO", &BalanceRow::SALDO)};

// The field named `name` of a record, or nullptr; its place in the table through `index`.
template <typename T, std::size_t N>
const FieldSpec<T>* FindField(const FieldSpec<T> (&fields)[N], std::string_view name,
                              std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].name == name) {
      if (index != nullptr) *index = i;
      return &fields[i];
    }
  }
  return nullptr;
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
void ReadRecord(const ojson& v, const std::string& where, const FieldSpec<T> (&fields)[N], T& out) {
  ForEachField(v, where, [&](const std::string& n, const ojson& x) {
    const FieldSpec<T>* f = FindField(fields, n);
    if (f == nullptr) return false;
    const std::string w = Field(where, n);
    switch (f->kind) {
      case FieldKind::Text: out.*(f->text) = ReadText(x, w); break;
      case FieldKind::Code: out.*(f->text) = ReadConceptCode(x, w); break;
      case FieldKind::Amount: out.*(f->amount) = ReadAmount(x, w); break;
      case FieldKind::Long: out.*(f->whole) = ReadLong(x, w); break;
      case FieldKind::Date: out.*(f->whole) = ReadDate(x, w); break;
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
    auto [it, fresh] = keys_.emplace(std::string(text::TrimRight(key)), key);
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
    if (text::Length(code) > kConceptCodeWidth) {
      Fail(c, "the concept code has more than 4 characters");
    }
    if (!text::IsUtf8(code)) Fail(c, "the concept code is not UTF-8");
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
  if (!text::IsUtf8(key)) Fail(where, "the key is not UTF-8");
  if (key.find('\0') != std::string::npos) Fail(where, "the key holds a NUL character");
}

Case ParseAny(const ojson& doc) {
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
  ReadRecord(part("MSP"), "MSP", kMSPFields, c.MSP);
  ReadRecord(part("CMP"), "CMP", kCMPFields, c.CMP);
  ReadRecord(part("CPR"), "CPR", kCPRFields, c.CPR);
  ReadRecord(part("TNM"), "TNM", kTNMFields, c.TNM);
  ReadLIB(part("LIB"), c.LIB);
  ReadSLD(part("SLD"), c.SLD);
  ReadVSV(part("VSV"), c.VSV);
  ReadVCG(part("VCG"), c.VCG);
  for (const Setting& s : c.VSV) CheckKeyText(Key("VSV", s.NOMBRE), s.NOMBRE);
  for (const ConceptVariable& v : c.VCG) {
    CheckKeyText(Key(Key("VCG", v.CONCEPTO), v.NOMBRE), v.NOMBRE);
  }

  std::size_t statement = LedgerStatementLength(c.MSP.EMPLEADO, c.MSP.N_PRESTAMO);
  if (statement > kLedgerStatementLimit) {
    throw CaseError("MSP.EMPLEADO and MSP.N_PRESTAMO: the ledger selection for this employee "
                    "and loan would have " + std::to_string(statement) +
                    " characters, more than the " + std::to_string(kLedgerStatementLimit) +
                    " it may have");
  }
  return c;
}

// A parser's message without its library prefix ("[json.exception.parse_error.101] ").
std::string ParserMessage(const std::exception& e) {
  std::string m = e.what();
  if (!m.empty() && m[0] == '[') {
    auto end = m.find("] ");
    if (end != std::string::npos) m.erase(0, end + 2);
  }
  return SafeText(m);
}

// The members of an object, in order, to append to without the search for the key that the
// object's own insertion makes (the caller knows the key is new).
ojson::object_t::Container& Members(ojson& object) {
  return static_cast<ojson::object_t::Container&>(object.get_ref<ojson::object_t&>());
}

// Builds the document from the parser's events, refusing a key given twice in one object
// (the document could keep only one of them) and nesting deeper than kCaseNestingLimit, each
// named where it is.
//
// The cost is linear in the length of the text and the work per event bounded by the
// nesting limit: each open object or list is collected on a stack of its own and moved into
// its parent whole when it closes, so no value is ever copied, no member is looked up among
// the members already read, and nothing walks a list that grows. Each open object or list
// keeps only its own place; the path is put together only for a message.
class DocumentBuilder {
 public:
  DocumentBuilder() { frames_.reserve(kCaseNestingLimit); }

  bool null() { return Value(nullptr); }
  bool boolean(bool b) { return Value(b); }
  bool number_integer(ojson::number_integer_t n) { return Value(n); }
  bool number_unsigned(ojson::number_unsigned_t n) { return Value(n); }
  bool number_float(ojson::number_float_t x, const ojson::string_t&) { return Value(x); }
  bool string(ojson::string_t& s) { return Value(std::move(s)); }
  bool binary(ojson::binary_t& b) { return Value(ojson::binary(std::move(b))); }

  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }

  bool key(ojson::string_t& k) {
    Frame& f = frames_.back();
    f.key = std::move(k);
    if (!f.keys.insert(f.key).second) throw CaseError(Path() + ": the key is given twice");
    return true;
  }

  bool end_object() {
    Frame& f = frames_.back();
    ojson object = ojson::object();
    auto& members = Members(object);
    members.reserve(f.members.size());
    // Every key is known to be new: appended as it is, without a search.
    for (auto& [k, v] : f.members) members.emplace_back(std::move(k), std::move(v));
    frames_.pop_back();
    return Value(std::move(object));
  }

  bool end_array() {
    ojson array = ojson::array();
    array.get_ref<ojson::array_t&>() = std::move(frames_.back().elements);
    frames_.pop_back();
    return Value(std::move(array));
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw CaseError("the case file is not valid JSON: " + ParserMessage(e));
  }

  ojson Take() { return std::move(root_); }

 private:
  struct Frame {
    bool array;
    bool record;  // an object whose keys are field names: a buffer with fields, or a row
    std::vector<ojson> elements;                          // a list's elements so far
    std::vector<std::pair<std::string, ojson>> members;  // an object's members so far
    std::unordered_set<std::string> keys;                // an object's keys so far
    std::string key;        // the key being read (objects)
    std::size_t index = 0;  // the element being read (lists)
  };

  bool Open(bool array) {
    if (frames_.size() >= kCaseNestingLimit) {
      const std::string where =
          !frames_.empty() && !frames_[0].array ? TopKey(frames_[0].key) : "the case file";
      throw CaseError(where + ": nested more than " + std::to_string(kCaseNestingLimit) +
                      " levels deep (a case file may nest objects and lists " +
                      std::to_string(kCaseNestingLimit) + " levels deep at most)");
    }
    bool record = !frames_.empty() &&
                  (frames_.back().array ||
                   (frames_.size() == 1 && IsRecordBuffer(frames_.back().key)));
    frames_.push_back(Frame{array, record, {}, {}, {}, {}, 0});
    return true;
  }

  bool Value(ojson v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.array) {
      f.elements.push_back(std::move(v));
      ++f.index;
    } else {
      f.members.emplace_back(std::move(f.key), std::move(v));
      f.key.clear();
    }
    return true;
  }

  static bool IsRecordBuffer(const std::string& name) {
    return name == "MSP" || name == "CMP" || name == "CPR" || name == "TNM";
  }

  // Where the value being read sits, as messages name it.
  std::string Path() const {
    std::string path;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.array) path = Row(path, f.index);
      else if (i == 0) path = TopKey(f.key);
      else path = f.record ? Field(path, f.key) : Key(path, f.key);
    }
    return path;
  }

  std::vector<Frame> frames_;
  ojson root_;
};

ojson DateJson(host::DayNumber dn) {
  if (dn == 0) return nullptr;
  if (auto iso = date::ToIso(dn)) return *iso;
  return dn;
}

// A date of the result document: ISO text, null when empty, the day number past 9999-12-31.
ojson ResultDateJson(host::DayNumber dn) {
  if (dn <= 0) return nullptr;
  return DateJson(dn);
}

ojson MSPJson(const host::MSPRecord& m, ojson (*date)(host::DayNumber)) {
  ojson o = ojson::object();
  o["EMPLEADO"] = m.EMPLEADO;
  o["N_PRESTAMO"] = m.N_PRESTAMO;
  o["Cuota"] = m.Cuota;
  o["I"] = m.I;
  o["Vlr_Base"] = m.Vlr_Base;
  o["Tasa_A"] = m.Tasa_A;
  o["Amortizacion"] = m.Amortizacion;
  o["Per_I"] = m.Per_I;
  o["F_Inicio"] = date(m.F_Inicio);
  o["F_Ult_Dscto"] = date(m.F_Ult_Dscto);
  o["F_Ult_Int"] = date(m.F_Ult_Int);
  o["Pag_Interes"] = m.Pag_Interes;
  o["Calendar"] = m.Calendar;
  return o;
}


// The common case document read in one pass, straight into the case: plain JSON text whose
// strings are printable ASCII without escapes, numbers an amount or a whole number can take,
// every key once, no comments. Whatever falls outside that (any fault included) gives nullopt,
// and the document is read by the full reader, whose case (or message) is the document's: this
// one returns only cases that reader would return, equal field by field.
class FastCaseReader {
 public:
  explicit FastCaseReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Case> Read() {
    Case c;
    if (!Document(c)) return std::nullopt;
    if (LedgerStatementLength(c.MSP.EMPLEADO, c.MSP.N_PRESTAMO) > kLedgerStatementLimit) {
      return std::nullopt;
    }
    return c;
  }

 private:
  struct Number {
    bool integer;
    std::int64_t whole;
    double value;
  };

  void Blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool Take(char ch) {
    Blanks();
    if (p_ == end_ || *p_ != ch) return false;
    ++p_;
    return true;
  }
  bool Peek(char ch) {
    Blanks();
    return p_ < end_ && *p_ == ch;
  }
  bool Null() {
    Blanks();
    if (end_ - p_ < 4 || p_[0] != 'n' || p_[1] != 'u' || p_[2] != 'l' || p_[3] != 'l') return false;
    p_ += 4;
    return true;
  }
  bool String(std::string_view& out) {
    if (!Take('"')) return false;
    const char* start = p_;
    while (p_ < end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++p_;
    }
    return false;
  }
  bool Num(Number& n) {
    Blanks();
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    const char* int_end = p_;
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      const char* f = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == f) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* e = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == e) return false;
    }
    n.integer = integer;
    if (integer) {
      if (int_end - digits > 18) return false;  // the full reader's wide integers
      std::int64_t v = 0;
      for (const char* d = digits; d < int_end; ++d) v = v * 10 + (*d - '0');
      n.whole = *start == '-' ? -v : v;
      n.value = static_cast<double>(n.whole);
      return true;
    }
    auto [ptr, ec] = std::from_chars(start, p_, n.value);
    return ec == std::errc() && ptr == p_ && std::isfinite(n.value);
  }

  bool Text(std::string& out) {
    if (Null()) {
      out.clear();
      return true;
    }
    std::string_view s;
    if (!String(s)) return false;
    out.assign(s);
    return true;
  }
  bool Code(std::string& out) { return Text(out) && out.size() <= kConceptCodeWidth; }
  bool Amount(double& out) {
    if (Null()) {
      out = 0;
      return true;
    }
    Number n;
    if (!Num(n)) return false;
    out = n.value;
    return true;
  }
  bool Whole32(std::int32_t& out) {
    Number n;
    if (!Num(n) || !n.integer || n.whole < std::numeric_limits<std::int32_t>::min() ||
        n.whole > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    out = static_cast<std::int32_t>(n.whole);
    return true;
  }
  bool Long(std::int32_t& out) {
    if (Null()) {
      out = 0;
      return true;
    }
    return Whole32(out);
  }
  bool Date(host::DayNumber& out) {
    if (Null()) {
      out = 0;
      return true;
    }
    if (!Peek('"')) return Whole32(out);
    std::string_view s;
    if (!String(s)) return false;
    if (s.empty()) {
      out = 0;
      return true;
    }
    auto dn = date::FromIso(s);
    if (!dn) return false;
    out = *dn;
    return true;
  }

  // A record object: `field(name)` reads the value of a field it knows (returning its index
  // below 32, or -1 for a name the record does not have).
  template <typename F>
  bool Record(F field) {
    if (Null()) return true;
    if (!Take('{')) return false;
    if (Take('}')) return true;
    std::uint32_t seen = 0;
    do {
      std::string_view name;
      if (!String(name) || !Take(':')) return false;
      int index = field(name);
      if (index < 0 || (seen & (1U << index)) != 0) return false;
      seen |= 1U << index;
    } while (Take(','));
    return Take('}');
  }
  // A list of records, or null.
  template <typename F>
  bool List(F row) {
    if (Null()) return true;
    if (!Take('[')) return false;
    if (Take(']')) return true;
    do {
      if (Peek('n') || !row()) return false;  // a null row: the full reader's
    } while (Take(','));
    return Take(']');
  }
  // An object of texts keyed by name (VSV, one concept's VCG), keys distinct with trailing
  // blanks ignored.
  template <typename F>
  bool Keyed(F value) {
    if (Null()) return true;
    if (!Take('{')) return false;
    if (Take('}')) return true;
    std::vector<std::string_view> keys;
    std::unordered_set<std::string_view> many;
    do {
      std::string_view key;
      if (!String(key) || !Take(':')) return false;
      std::string_view trimmed = text::TrimRight(key);
      if (keys.size() < 16) {
        for (std::string_view k : keys) {
          if (k == trimmed) return false;
        }
        keys.push_back(trimmed);
        if (keys.size() == 16) many.insert(keys.begin(), keys.end());
      } else if (!many.insert(trimmed).second) {
        return false;
      }
      if (!value(key)) return false;
    } while (Take(','));
    return Take('}');
  }

  // A record of the case, each member one of `fields` given once, read as its kind says.
  template <typename T, std::size_t N>
  bool Fields(const FieldSpec<T> (&fields)[N], T& out) {
    static_assert(N <= 32);
    return Record([&](std::string_view n) -> int {
      std::size_t index = 0;
      const FieldSpec<T>* f = FindField(fields, n, &index);
      if (f == nullptr) return -1;
      bool ok = false;
      switch (f->kind) {
        case FieldKind::Text: ok = Text(out.*(f->text)); break;
        case FieldKind::Code: ok = Code(out.*(f->text)); break;
        case FieldKind::Amount: ok = Amount(out.*(f->amount)); break;
        case FieldKind::Long: ok = Long(out.*(f->whole)); break;
        case FieldKind::Date: ok = Date(out.*(f->whole)); break;
      }
      return ok ? static_cast<int>(index) : -1;
    });
  }
  bool LIB(std::vector<LedgerRow>& rows) {
    return List([&] { return Fields(kLIBFields, rows.emplace_back()); });
  }
  bool SLD(std::vector<BalanceRow>& rows) {
    if (!List([&] { return Fields(kSLDFields, rows.emplace_back()); })) return false;
    std::unordered_set<std::string> pairs;  // pairs that match are the full reader's
    for (const BalanceRow& r : rows) {
      if (!pairs.insert(PairKey(r.N_PRESTAMO, r.CONCEPTO)).second) return false;
    }
    return true;
  }
  bool VSV(std::vector<Setting>& settings) {
    return Keyed([&](std::string_view name) {
      Setting& s = settings.emplace_back();
      s.NOMBRE.assign(name);
      return Text(s.VALOR);
    });
  }
  bool VCG(std::vector<ConceptVariable>& variables) {
    return Keyed([&](std::string_view code) {
      if (code.size() > kConceptCodeWidth) return false;
      return Keyed([&](std::string_view name) {
        ConceptVariable& v = variables.emplace_back();
        v.CONCEPTO.assign(code);
        v.NOMBRE.assign(name);
        return Text(v.VALOR);
      });
    });
  }

  bool Document(Case& c) {
    // A byte order mark, and a document that is not an object (null included), are the full
    // reader's.
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) return false;
    if (!Peek('{')) return false;
    bool ok = Record([&](std::string_view n) -> int {
      if (n == "MSP") return Fields(kMSPFields, c.MSP) ? 0 : -1;
      if (n == "CMP") return Fields(kCMPFields, c.CMP) ? 1 : -1;
      if (n == "CPR") return Fields(kCPRFields, c.CPR) ? 2 : -1;
      if (n == "TNM") return Fields(kTNMFields, c.TNM) ? 3 : -1;
      if (n == "LIB") return LIB(c.LIB) ? 4 : -1;
      if (n == "SLD") return SLD(c.SLD) ? 5 : -1;
      if (n == "VSV") return VSV(c.VSV) ? 6 : -1;
      if (n == "VCG") return VCG(c.VCG) ? 7 : -1;
      return -1;  // comments and unknown buffers: the full reader's
    });
    if (!ok) return false;
    Blanks();
    return p_ == end_;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

Case ParseCase(const nlohmann::ordered_json& doc) { return ParseAny(doc); }
Case ParseCase(const nlohmann::json& doc) { return ParseAny(ojson(doc)); }

Case ParseCaseText(std::string_view bytes) {
  if (std::optional<Case> c = FastCaseReader(bytes).Read()) return std::move(*c);
  return ParseCaseDocument(bytes);
}

Case ParseCaseDocument(std::string_view bytes) {
  DocumentBuilder builder;
  try {
    ojson::sax_parse(bytes.begin(), bytes.end(), &builder);
  } catch (const CaseError&) {
    throw;
  } catch (const nlohmann::json::exception& e) {
    throw CaseError("the case file is not valid JSON: " + ParserMessage(e));
  }
  return ParseCase(builder.Take());
}

nlohmann::ordered_json CaseToJson(const Case& c) {
  ojson doc = ojson::object();
  doc["MSP"] = MSPJson(c.MSP, DateJson);
  ojson& cmp = doc["CMP"] = ojson::object();
  cmp["Cpto_K"] = c.CMP.Cpto_K;
  cmp["Cpto_I"] = c.CMP.Cpto_I;
  cmp["Cpto_A"] = c.CMP.Cpto_A;
  cmp["Vlr_I_Exc"] = c.CMP.Vlr_I_Exc;
  cmp["Vlr_Min_A"] = c.CMP.Vlr_Min_A;
  ojson& cpr = doc["CPR"] = ojson::object();
  cpr["F_Ini"] = DateJson(c.CPR.F_Ini);
  cpr["F_Fin"] = DateJson(c.CPR.F_Fin);
  ojson& tnm = doc["TNM"] = ojson::object();
  tnm["Dias_P"] = c.TNM.Dias_P;
  tnm["Div_A"] = c.TNM.Div_A;
  tnm["Fac_A"] = c.TNM.Fac_A;
  ojson& lib = doc["LIB"] = ojson::array();
  for (const LedgerRow& r : c.LIB) {
    ojson row = ojson::object();
    row["EMPLEADO"] = r.EMPLEADO;
    row["N_PRESTAMO"] = r.N_PRESTAMO;
    row["FECHA"] = DateJson(r.FECHA);
    row["Marca"] = r.Marca;
    row["Valor"] = r.Valor;
    row["Aplicado"] = r.Aplicado;
    lib.push_back(std::move(row));
  }
  ojson& sld = doc["SLD"] = ojson::array();
  for (const BalanceRow& b : c.SLD) {
    ojson row = ojson::object();
    row["N_PRESTAMO"] = b.N_PRESTAMO;
    row["CONCEPTO"] = b.CONCEPTO;
    row["SALDO"] = b.SALDO;
    sld.push_back(std::move(row));
  }
  // A setting or variable listed twice under the same spelling would collapse into one key;
  // it is refused like two spellings that match. Keys are checked against sets and members
  // appended as they come: an insertion-ordered object searched at each insertion would cost
  // the square of the settings.
  auto twice = [](const std::string& where) {
    throw CaseError(where + ": ambiguous: the key is listed twice");
  };
  ojson vsv = ojson::object();
  std::unordered_set<std::string> settings;
  for (const Setting& s : c.VSV) {
    if (!settings.insert(s.NOMBRE).second) twice(Key("VSV", s.NOMBRE));
    Members(vsv).emplace_back(s.NOMBRE, s.VALOR);
  }
  doc["VSV"] = std::move(vsv);
  // One object per concept code, in the order the codes first come.
  std::vector<std::pair<std::string, ojson>> codes;
  std::unordered_map<std::string, std::size_t> code_at;  // code -> its place in `codes`
  std::unordered_set<std::string> variables;              // code, NUL, name
  for (const ConceptVariable& v : c.VCG) {
    auto [at, fresh] = code_at.emplace(v.CONCEPTO, codes.size());
    if (fresh) codes.emplace_back(v.CONCEPTO, ojson::object());
    if (!variables.insert(v.CONCEPTO + '\0' + v.NOMBRE).second) {
      twice(Key(Key("VCG", v.CONCEPTO), v.NOMBRE));
    }
    Members(codes[at->second].second).emplace_back(v.NOMBRE, v.VALOR);
  }
  ojson vcg = ojson::object();
  Members(vcg).reserve(codes.size());
  for (auto& [code, names] : codes) Members(vcg).emplace_back(std::move(code), std::move(names));
  doc["VCG"] = std::move(vcg);
  // Whatever a case file cannot hold (an amount that is not finite, a code that is too long,
  // text that is not UTF-8, keys that match) is refused with the message a reader would give.
  ParseCase(doc);
  return doc;
}

nlohmann::ordered_json ResultToJson(const CaseResult& result) {
  ojson doc = ojson::object();
  ojson& entries = doc["entries"] = ojson::array();
  for (const host::TAB_NEntry& e : result.entries) {
    ojson entry = ojson::object();
    entry["Concepto"] = e.Concepto;
    entry["Valor"] = e.Valor;
    entries.push_back(std::move(entry));
  }
  doc["MSP"] = MSPJson(result.MSP, ResultDateJson);
  doc["trace"] = result.trace;
  doc["calls"] = ojson(result.calls);
  return doc;
}

std::string DumpDocument(const nlohmann::ordered_json& doc) {
  return doc.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

namespace {

// Writes a document as DumpDocument prints it (indented by two blanks), value by value, without
// building it first.
class DocumentWriter {
 public:
  explicit DocumentWriter(std::string& out) : out_(out) {}

  void Text(std::string_view s) {
    bool plain = true;  // printable ASCII without quote or backslash: written as it stands
    for (char ch : s) {
      auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      out_.push_back('"');
      out_.append(s);
      out_.push_back('"');
    } else {
      out_ += ojson(std::string(s)).dump(-1, ' ', false, ojson::error_handler_t::replace);
    }
  }
  void Number(double d) {
    if (!std::isfinite(d)) {
      out_ += "null";
      return;
    }
    char buf[64];
    char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
    out_.append(buf, end);
  }
  void Whole(std::int64_t i) { out_ += std::to_string(i); }
  void Date(host::DayNumber dn) {
    if (dn <= 0) {
      out_ += "null";
    } else if (auto iso = date::ToIso(dn)) {
      Text(*iso);
    } else {
      Whole(dn);
    }
  }
  // An object or a list: Open, then Key or Item before each value, then Close.
  void Open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }
  void Key(std::string_view key) {
    Item();
    Text(key);
    out_ += ": ";
  }
  void Item() {
    if (!first_) out_.push_back(',');
    out_.push_back('\n');
    out_.append(2 * depth_, ' ');
    first_ = false;
  }
  void Close(char bracket) {
    --depth_;
    out_.push_back('\n');
    out_.append(2 * depth_, ' ');
    out_.push_back(bracket);
    first_ = false;
  }

 private:
  std::string& out_;
  std::size_t depth_ = 0;
  bool first_ = true;
};

}  // namespace

std::string ResultDocument(const CaseResult& result) {
  std::string out;
  out.reserve(1024 + 160 * result.trace.size() + 96 * result.calls.size());
  DocumentWriter w(out);
  w.Open('{');
  w.Key("entries");
  if (result.entries.empty()) {
    out += "[]";
  } else {
    w.Open('[');
    for (const host::TAB_NEntry& e : result.entries) {
      w.Item();
      w.Open('{');
      w.Key("Concepto");
      w.Text(e.Concepto);
      w.Key("Valor");
      w.Number(e.Valor);
      w.Close('}');
    }
    w.Close(']');
  }
  const host::MSPRecord& m = result.MSP;
  w.Key("MSP");
  w.Open('{');
  w.Key("EMPLEADO");
  w.Text(m.EMPLEADO);
  w.Key("N_PRESTAMO");
  w.Text(m.N_PRESTAMO);
  w.Key("Cuota");
  w.Number(m.Cuota);
  w.Key("I");
  w.Number(m.I);
  w.Key("Vlr_Base");
  w.Number(m.Vlr_Base);
  w.Key("Tasa_A");
  w.Number(m.Tasa_A);
  w.Key("Amortizacion");
  w.Whole(m.Amortizacion);
  w.Key("Per_I");
  w.Whole(m.Per_I);
  w.Key("F_Inicio");
  w.Date(m.F_Inicio);
  w.Key("F_Ult_Dscto");
  w.Date(m.F_Ult_Dscto);
  w.Key("F_Ult_Int");
  w.Date(m.F_Ult_Int);
  w.Key("Pag_Interes");
  w.Text(m.Pag_Interes);
  w.Key("Calendar");
  w.Text(m.Calendar);
  w.Close('}');
  w.Key("trace");
  if (result.trace.empty()) {
    out += "[]";
  } else {
    w.Open('[');
    for (const std::string& line : result.trace) {
      w.Item();
      w.Text(line);
    }
    w.Close(']');
  }
  w.Key("calls");
  const CallLog& calls = result.call_log;
  if (calls.empty()) {
    out += "[]";
  } else {
    w.Open('[');
    for (std::size_t i = 0; i < calls.size(); ++i) {
      w.Item();
      w.Open('[');
      for (const CallLog::Arg& a : calls.Call(i)) {
        w.Item();
        if (a.text) w.Text(calls.TextOf(a));
        else w.Whole(a.whole);
      }
      w.Close(']');
    }
    w.Close(']');
  }
  w.Close('}');
  out.push_back('\n');
  return out;
}

}  // namespace zoral::app
