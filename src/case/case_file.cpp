#include "case/case_file.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "case/services.h"
#include "host/daynum.h"
#include "host/text.h"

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

void ReadMSP(const ojson& v, host::MSPRecord& m) {
  const std::string b = "MSP";
  ForEachField(v, b, [&](const std::string& n, const ojson& x) {
    const std::string w = Field(b, n);
    if (n == "EMPLEADO") m.EMPLEADO = ReadText(x, w);
    else if (n == "N_PRESTAMO") m.N_PRESTAMO = ReadText(x, w);
    else if (n == "Cuota") m.Cuota = ReadAmount(x, w);
    else if (n == "I") m.I = ReadAmount(x, w);
    else if (n == "Vlr_Base") m.Vlr_Base = ReadAmount(x, w);
    else if (n == "Tasa_A") m.Tasa_A = ReadAmount(x, w);
    else if (n == "Amortizacion") m.Amortizacion = ReadLong(x, w);
    else if (n == "Per_I") m.Per_I = ReadLong(x, w);
    else if (n == "F_Inicio") m.F_Inicio = ReadDate(x, w);
    else if (n == "F_Ult_Dscto") m.F_Ult_Dscto = ReadDate(x, w);
    else if (n == "F_Ult_Int") m.F_Ult_Int = ReadDate(x, w);
    else if (n == "Pag_Interes") m.Pag_Interes = ReadText(x, w);
    else if (n == "Calendar") m.Calendar = ReadText(x, w);
    else return false;
    return true;
  });
}

void ReadCMP(const ojson& v, host::CMPRecord& c) {
  const std::string b = "CMP";
  ForEachField(v, b, [&](const std::string& n, const ojson& x) {
    const std::string w = Field(b, n);
    if (n == "Cpto_K") c.Cpto_K = ReadConceptCode(x, w);
    else if (n == "Cpto_I") c.Cpto_I = ReadConceptCode(x, w);
    else if (n == "Cpto_A") c.Cpto_A = ReadConceptCode(x, w);
    else if (n == "Vlr_I_Exc") c.Vlr_I_Exc = ReadAmount(x, w);
    else if (n == "Vlr_Min_A") c.Vlr_Min_A = ReadAmount(x, w);
    else return false;
    return true;
  });
}

void ReadCPR(const ojson& v, host::CPRRecord& c) {
  const std::string b = "CPR";
  ForEachField(v, b, [&](const std::string& n, const ojson& x) {
    const std::string w = Field(b, n);
    if (n == "F_Ini") c.F_Ini = ReadDate(x, w);
    else if (n == "F_Fin") c.F_Fin = ReadDate(x, w);
    else return false;
    return true;
  });
}

void ReadTNM(const ojson& v, host::TNMRecord& t) {
  const std::string b = "TNM";
  ForEachField(v, b, [&](const std::string& n, const ojson& x) {
    const std::string w = Field(b, n);
    if (n == "Dias_P") t.Dias_P = ReadAmount(x, w);
    else if (n == "Div_A") t.Div_A = ReadAmount(x, w);
    else if (n == "Fac_A") t.Fac_A = ReadAmount(x, w);
    else return false;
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
    LedgerRow& row = rows.emplace_back();
    ForEachField(x, r, [&](const std::string& n, const ojson& f) {
      const std::string w = Field(r, n);
      if (n == "EMPLEADO") row.EMPLEADO = ReadText(f, w);
      else if (n == "N_PRESTAMO") row.N_PRESTAMO = ReadText(f, w);
      else if (n == "FECHA") row.FECHA = ReadDate(f, w);
      else if (n == "Marca") row.Marca = ReadText(f, w);
      else if (n == "Valor") row.Valor = ReadAmount(f, w);
      else if (n == "Aplicado") row.Aplicado = ReadAmount(f, w);
      else return false;
      return true;
    });
  });
}

void ReadSLD(const ojson& v, std::vector<BalanceRow>& rows) {
  std::unordered_map<std::string, std::string> seen;  // pair key -> row that holds it
  ForEachRow(v, "SLD", [&](const std::string& r, const ojson& x) {
    BalanceRow& row = rows.emplace_back();
    ForEachField(x, r, [&](const std::string& n, const ojson& f) {
      const std::string w = Field(r, n);
      if (n == "N_PRESTAMO") row.N_PRESTAMO = ReadText(f, w);
      else if (n == "CONCEPTO") row.CONCEPTO = ReadConceptCode(f, w);
      else if (n == "SALDO") row.SALDO = ReadAmount(f, w);
      else return false;
      return true;
    });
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
  ReadMSP(part("MSP"), c.MSP);
  ReadCMP(part("CMP"), c.CMP);
  ReadCPR(part("CPR"), c.CPR);
  ReadTNM(part("TNM"), c.TNM);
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

}  // namespace

Case ParseCase(const nlohmann::ordered_json& doc) { return ParseAny(doc); }
Case ParseCase(const nlohmann::json& doc) { return ParseAny(ojson(doc)); }

Case ParseCaseText(std::string_view bytes) {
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

}  // namespace zoral::app
