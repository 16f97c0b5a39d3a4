// The case file's and the result document's writing: a case as the case file that reads back
// into it, and a run's result as `zoral eval` prints it.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "case/case_file.h"
#include "case/case_messages.h"
#include "core/daynum.h"
#include "host/records.h"

namespace zoral::app {

using namespace case_text;
using host::FieldKind;

namespace {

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

// A record as a JSON object, its fields in the order of its list; dates as `date` gives them.
template <typename R, std::size_t N>
ojson RecordJson(const host::Field<R> (&fields)[N], const R& r, ojson (*date)(host::DayNumber)) {
  ojson o = ojson::object();
  auto& members = Members(o);
  members.reserve(N);
  for (const host::Field<R>& f : fields) {
    ojson value;
    switch (f.kind) {
      case FieldKind::Text:
      case FieldKind::Code: value = r.*(f.text); break;
      case FieldKind::Amount: value = r.*(f.amount); break;
      case FieldKind::Whole: value = r.*(f.whole); break;
      case FieldKind::Date: value = date(r.*(f.whole)); break;
      case FieldKind::Tag: value = r.*(f.tag); break;
    }
    members.emplace_back(std::string(f.name), std::move(value));  // names are distinct
  }
  return o;
}

// A list of records as a JSON list.
template <typename R, std::size_t N>
ojson RowsJson(const host::Field<R> (&fields)[N], const std::vector<R>& rows) {
  ojson list = ojson::array();
  auto& elements = list.get_ref<ojson::array_t&>();
  elements.reserve(rows.size());
  for (const R& r : rows) elements.push_back(RecordJson(fields, r, DateJson));
  return list;
}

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
  void Whole(std::int64_t i) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, end);
  }
  void Date(host::DayNumber dn) {
    if (dn <= 0) {
      out_ += "null";
    } else if (auto iso = date::ToIso(dn)) {
      Text(*iso);
    } else {
      Whole(dn);
    }
  }
  // A record as an object, its fields in the order of its list.
  template <typename R, std::size_t N>
  void Record(const host::Field<R> (&fields)[N], const R& r) {
    Open('{');
    for (const host::Field<R>& f : fields) {
      Key(f.name);
      switch (f.kind) {
        case FieldKind::Text:
        case FieldKind::Code: Text(r.*(f.text)); break;
        case FieldKind::Amount: Number(r.*(f.amount)); break;
        case FieldKind::Whole: Whole(r.*(f.whole)); break;
        case FieldKind::Date: Date(r.*(f.whole)); break;
        case FieldKind::Tag: Whole(r.*(f.tag)); break;
      }
    }
    Close('}');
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

nlohmann::ordered_json CaseToJson(const Case& c) {
  ojson doc = ojson::object();
  doc["MSP"] = RecordJson(host::kMSPFields, c.MSP, DateJson);
  doc["CMP"] = RecordJson(host::kCMPFields, c.CMP, DateJson);
  doc["CPR"] = RecordJson(host::kCPRFields, c.CPR, DateJson);
  doc["TNM"] = RecordJson(host::kTNMFields, c.TNM, DateJson);
  doc["LIB"] = RowsJson(kLIBFields, c.LIB);
  doc["SLD"] = RowsJson(kSLDFields, c.SLD);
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
  doc["MSP"] = RecordJson(host::kMSPFields, result.MSP, ResultDateJson);
  doc["trace"] = result.trace;
  doc["calls"] = ojson(result.calls);
  return doc;
}

std::string DumpDocument(const nlohmann::ordered_json& doc) {
  return doc.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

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
  w.Key("MSP");
  w.Record(host::kMSPFields, result.MSP);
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
