// The case file's and the result document's writing: a case as the case file that reads back
// into it, and a run's result as `zoral eval` prints it.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "case/case_file.h"
#include "case/case_messages.h"
#include "case/json_number.h"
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

// Well-formed UTF-8 sequence at `p` (before `end`) whose first byte is 0x80 or above: its
// length, or 0 when the bytes are not one (a stray continuation byte, an overlong form, a
// surrogate, past U+10FFFF, or cut short).
std::size_t Utf8Sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = p[0];
  const auto left = static_cast<std::size_t>(end - p);
  auto tail = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) return tail(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 2) return 0;
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && tail(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 2) return 0;
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// The longest 64-bit whole number: "-9223372036854775808".
constexpr std::size_t kWholeRoom = 20;

// Writes a document as DumpDocument prints it (indented by two blanks), value by value, without
// building it first, into one buffer of malloc'd memory, which the one-call interface hands to
// its caller as it stands. The buffer is sized once, to what DocumentSize counts; it grows
// only for texts with characters to escape, which take more than they hold.
class DocumentWriter {
 public:
  explicit DocumentWriter(std::size_t expected) {
    buf_ = static_cast<char*>(std::malloc(expected));
    if (buf_ == nullptr) throw std::bad_alloc();
    p_ = buf_;
    end_ = buf_ + expected;
  }
  ~DocumentWriter() { std::free(buf_); }
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;

  // The document written, NUL-terminated; the writer is done.
  DocumentBytes Take() {
    Room(1);
    *p_ = '\0';
    DocumentBytes out;
    out.size = Used();
    out.data.reset(std::exchange(buf_, nullptr));
    return out;
  }

  // Punctuation and indentation, as a literal.
  template <std::size_t N>
  [[gnu::always_inline]] void Lit(const char (&s)[N]) {
    Room(N - 1);
    std::memcpy(p_, s, N - 1);
    p_ += N - 1;
  }
  void Raw(std::string_view s) {
    Room(s.size());
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  // A text as the JSON library writes it: printable ASCII and well-formed UTF-8 as they stand,
  // the quote, the backslash and control characters escaped. Text that is not UTF-8 is left
  // to the library itself (which writes U+FFFD for what it cannot read).
  [[gnu::always_inline]] void Text(std::string_view s) {
    if (!IsPlain(s.data(), s.size())) [[unlikely]] {
      Escaped(s);
      return;
    }
    Room(s.size() + 2);
    char* p = p_;  // kept in a register: the bytes written could alias the member
    *p = '"';
    Copy(p + 1, s.data(), s.size());
    p += s.size() + 1;
    *p = '"';
    p_ = p + 1;
  }
  void Number(double d) {
    if (!std::isfinite(d)) {
      Lit("null");
      return;
    }
    Room(kJsonNumberRoom);
    p_ = WriteJsonNumber(p_, d);
  }
  void Whole(std::int64_t i) {
    Room(kWholeRoom);
    p_ = std::to_chars(p_, p_ + kWholeRoom, i).ptr;
  }
  void Date(host::DayNumber dn) {
    Room(core::date::kIsoSize + 2);
    if (dn <= 0) {
      Lit("null");
    } else if (char* digits = p_ + 1; core::date::WriteIso(dn, digits)) {
      *p_ = '"';
      p_ = digits + core::date::kIsoSize;
      *p_++ = '"';
    } else {
      Whole(dn);
    }
  }

 private:
  // A text with a character to escape (or not UTF-8).
  [[gnu::noinline]] void Escaped(std::string_view s) {
    const auto* q = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = q + s.size();
    std::size_t run = PlainRun(s.data(), s.data() + s.size());
    const std::size_t start = Used();
    Room(s.size() + 2);
    *p_++ = '"';
    for (;;) {
      std::memcpy(p_, q, run);
      p_ += run;
      q += run;
      if (q == end) break;
      // Room for the rest as it stands, and for this character's escape.
      Room(static_cast<std::size_t>(end - q) + 8);
      const unsigned char c = *q;
      if (c >= 0x80) {
        const std::size_t n = Utf8Sequence(q, end);
        if (n == 0) {
          p_ = buf_ + start;
          Raw(ojson(std::string(s)).dump(-1, ' ', false, ojson::error_handler_t::replace));
          return;
        }
        std::memcpy(p_, q, n);
        p_ += n;
        q += n;
      } else {
        *p_++ = '\\';
        switch (c) {
          case '"': *p_++ = '"'; break;
          case '\\': *p_++ = '\\'; break;
          case '\b': *p_++ = 'b'; break;
          case '\t': *p_++ = 't'; break;
          case '\n': *p_++ = 'n'; break;
          case '\f': *p_++ = 'f'; break;
          case '\r': *p_++ = 'r'; break;
          default: {
            static constexpr char kHex[] = "0123456789abcdef";
            std::memcpy(p_, "u00", 3);
            p_[3] = kHex[c >> 4];
            p_[4] = kHex[c & 0xF];
            p_ += 5;
          }
        }
        ++q;
      }
      run = PlainRun(reinterpret_cast<const char*>(q), reinterpret_cast<const char*>(end));
    }
    *p_++ = '"';
  }
  // Copies `n` bytes, those of the short texts most documents hold without a call.
  [[gnu::always_inline]] static void Copy(char* to, const char* from, std::size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {  // two words that overlap
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n != 0) {
      const char first = from[0], middle = from[n / 2], last = from[n - 1];
      to[0] = first;
      to[n / 2] = middle;
      to[n - 1] = last;
    }
  }
  std::size_t Used() const { return static_cast<std::size_t>(p_ - buf_); }
  [[gnu::always_inline]] void Room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) [[unlikely]] Grow(n);
  }
  [[gnu::noinline]] void Grow(std::size_t n) {
    const std::size_t used = Used();
    const std::size_t size = std::max(2 * static_cast<std::size_t>(end_ - buf_), used + n + 256);
    auto* grown = static_cast<char*>(std::realloc(buf_, size));
    if (grown == nullptr) throw std::bad_alloc();
    buf_ = grown;
    p_ = buf_ + used;
    end_ = buf_ + size;
  }

  char* buf_ = nullptr;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// The keys of a record's members standing at `indent`, each with what comes before it: the
// first after the object's brace, the others after the comma that ends the member before.
template <typename R, std::size_t N>
std::array<std::string, N> RecordKeys(const host::Field<R> (&fields)[N], std::string_view indent) {
  std::array<std::string, N> keys;
  for (std::size_t i = 0; i < N; ++i) {
    keys[i] = std::string(i == 0 ? "{\n" : ",\n") + std::string(indent) + '"' +
              std::string(fields[i].name) + "\": ";
  }
  return keys;
}

// What a document writer would write, counted instead: texts as they stand (a text with
// characters to escape takes more), numbers, whole numbers and dates as the longest they can be.
struct DocumentSize {
  std::size_t size = 1;  // the NUL after the document

  template <std::size_t N>
  void Lit(const char (&)[N]) {
    size += N - 1;
  }
  void Raw(std::string_view s) { size += s.size(); }
  void Text(std::string_view s) { size += s.size() + 2; }
  void Number(double) { size += kJsonNumberRoom; }
  void Whole(std::int64_t) { size += kWholeRoom; }
  void Date(host::DayNumber) { size += core::date::kIsoSize + 2; }  // quoted; or shorter
};

// A record's members, each after its key as `keys` has it (the brace or comma before it, the
// line and indentation, the key and the colon).
template <typename Out, typename R, std::size_t N>
void Members(Out& w, const host::Field<R> (&fields)[N], const R& r,
             const std::array<std::string, N>& keys) {
  for (std::size_t i = 0; i < N; ++i) {
    const host::Field<R>& f = fields[i];
    w.Raw(keys[i]);
    switch (f.kind) {
      case FieldKind::Text:
      case FieldKind::Code: w.Text(r.*(f.text)); break;
      case FieldKind::Amount: w.Number(r.*(f.amount)); break;
      case FieldKind::Whole: w.Whole(r.*(f.whole)); break;
      case FieldKind::Date: w.Date(r.*(f.whole)); break;
      case FieldKind::Tag: w.Whole(r.*(f.tag)); break;
    }
  }
}

// A list of `n` values, each written by item(i): `first` before the first ("[", the line and
// the items' indentation), `next` before each other (the comma, the line, the indentation),
// `last` after them (the line, the list's indentation, "]"); [] when it has none.
template <typename Out, std::size_t F, std::size_t M, std::size_t L, typename Item>
[[gnu::always_inline]] inline void List(Out& w, std::size_t n, const char (&first)[F],
                                        const char (&next)[M], const char (&last)[L], Item item) {
  if (n == 0) {
    w.Lit("[]");
    return;
  }
  w.Lit(first);
  item(0);
  for (std::size_t i = 1; i < n; ++i) {
    w.Lit(next);
    item(i);
  }
  w.Lit(last);
}

// The result document of `result` into `w`, a DocumentWriter or a DocumentSize.
template <typename Out>
void WriteResult(Out& w, const CaseResult& result) {
  static const auto kMSPKeys = RecordKeys(host::kMSPFields, "    ");
  w.Lit("{\n  \"entries\": ");
  List(w, result.entries.size(), "[\n    ", ",\n    ", "\n  ]", [&](std::size_t i) {
    const host::TAB_NEntry& e = result.entries[i];
    w.Lit("{\n      \"Concepto\": ");
    w.Text(e.Concepto);
    w.Lit(",\n      \"Valor\": ");
    w.Number(e.Valor);
    w.Lit("\n    }");
  });
  w.Lit(",\n  \"MSP\": ");
  Members(w, host::kMSPFields, result.MSP, kMSPKeys);
  w.Lit("\n  },\n  \"trace\": ");
  List(w, result.trace.size(), "[\n    ", ",\n    ", "\n  ]",
       [&](std::size_t i) { w.Text(result.trace[i]); });
  w.Lit(",\n  \"calls\": ");
  const CallLog& calls = result.call_log;
  List(w, calls.size(), "[\n    ", ",\n    ", "\n  ]", [&](std::size_t i) {
    const std::span<const CallLog::Arg> args = calls.Call(i);
    List(w, args.size(), "[\n      ", ",\n      ", "\n    ]", [&](std::size_t j) {
      const CallLog::Arg& a = args[j];
      if (a.text) w.Text(calls.TextOf(a));
      else w.Whole(a.whole);
    });
  });
  w.Lit("\n}\n");
}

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

DocumentBytes WriteResultDocument(const CaseResult& result) {
  // Sized once: counted first, then written into a block of that size, which only a text
  // with characters to escape can outgrow.
  DocumentSize size;
  WriteResult(size, result);
  DocumentWriter w(size.size);
  WriteResult(w, result);
  return w.Take();
}

std::string ResultDocument(const CaseResult& result) {
  const DocumentBytes doc = WriteResultDocument(result);
  return std::string(doc.data.get(), doc.size);
}

}  // namespace zoral::casefile
