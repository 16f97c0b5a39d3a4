// The case file's and the result document's writing: a case as the case file that reads back
// into it, and a run's result as `zoral eval` prints it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "case/case_file.h"
#include "case/case_messages.h"
#include "case/plain_text.h"
#include "core/date/day_number.h"
#include "core/date/forms.h"
#include "host/records.h"

namespace zoral::casefile {

using namespace case_text;
using host::FieldKind;

namespace {

ojson DateJson(host::DayNumber dn) {
  if (dn == 0) return nullptr;
  if (auto iso = core::date::ToIso(dn)) return *iso;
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
// building it first, into one buffer that grows only when a value does not fit.
class DocumentWriter {
 public:
  explicit DocumentWriter(std::size_t expected) {
    buf_.resize(expected);
    p_ = buf_.data();
    end_ = p_ + buf_.size();
  }

  // The document written; the writer is done.
  std::string Take() {
    buf_.resize(static_cast<std::size_t>(p_ - buf_.data()));
    return std::move(buf_);
  }

  void Raw(std::string_view s) {
    Room(s.size());
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void Text(std::string_view s) {
    // Printable ASCII without quote or backslash is written as it stands; any other text as
    // the JSON library writes it.
    if (PlainRun(s.data(), s.data() + s.size()) != s.size()) {
      Raw(ojson(std::string(s)).dump(-1, ' ', false, ojson::error_handler_t::replace));
      return;
    }
    Room(s.size() + 2);
    *p_++ = '"';
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
    *p_++ = '"';
  }
  void Number(double d) {
    if (!std::isfinite(d)) {
      Raw("null");
      return;
    }
    Room(kNumberRoom);
    p_ = nlohmann::detail::to_chars(p_, p_ + kNumberRoom, d);
  }
  void Whole(std::int64_t i) {
    Room(kNumberRoom);
    p_ = std::to_chars(p_, p_ + kNumberRoom, i).ptr;
  }
  void Date(host::DayNumber dn) {
    if (dn <= 0) {
      Raw("null");
    } else if (auto iso = core::date::ToIso(dn)) {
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
    Room(1);
    *p_++ = bracket;
    ++depth_;
    first_ = true;
  }
  void Key(std::string_view key) {
    Item();
    Text(key);
    Raw(": ");
  }
  void Item() {
    Room(2 + 2 * depth_);
    if (!first_) *p_++ = ',';
    NewLine();
    first_ = false;
  }
  void Close(char bracket) {
    --depth_;
    Room(2 + 2 * depth_);
    NewLine();
    *p_++ = bracket;
    first_ = false;
  }

 private:
  static constexpr std::size_t kNumberRoom = 64;  // the longest number written, and more

  void NewLine() {
    *p_++ = '\n';
    std::memset(p_, ' ', 2 * depth_);
    p_ += 2 * depth_;
  }
  void Room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) Grow(n);
  }
  void Grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(p_ - buf_.data());
    buf_.resize(std::max(2 * buf_.size(), used + n + 256));
    p_ = buf_.data() + used;
    end_ = buf_.data() + buf_.size();
  }

  std::string buf_;
  char* p_ = nullptr;
  char* end_ = nullptr;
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
  DocumentWriter w(1024 + 160 * result.trace.size() + 128 * result.call_log.size());
  w.Open('{');
  w.Key("entries");
  if (result.entries.empty()) {
    w.Raw("[]");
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
    w.Raw("[]");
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
    w.Raw("[]");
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
  w.Raw("\n");
  return w.Take();
}

}  // namespace zoral::casefile
