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
#include "case/key_text.h"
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
// Room a date takes at most: quoted ISO text, "null", or its day number.
constexpr std::size_t kDateRoom = std::max(core::date::kIsoSize + 2, kWholeRoom);

// A block of malloc'd memory being written: `p` the next byte, `end` the block's end.
struct Block {
  char* buf;
  char* p;
  char* end;
};

// `b` with room for `n` more bytes: the same block, moved by realloc to a larger size. `owned`
// is the caller's hold on the block (freed when the writing fails), kept on the moved block.
[[gnu::noinline]] Block Grown(Block b, std::size_t n, char*& owned) {
  const auto used = static_cast<std::size_t>(b.p - b.buf);
  const std::size_t size = std::max(2 * static_cast<std::size_t>(b.end - b.buf), used + n + 256);
  auto* grown = static_cast<char*>(std::realloc(b.buf, size));
  if (grown == nullptr) throw std::bad_alloc();
  owned = grown;
  return {grown, grown + used, grown + size};
}

// A text with a character to escape (or not UTF-8) at b.p, as the JSON library writes it.
[[gnu::noinline]] Block Escaped(Block b, std::string_view s, char*& owned) {
  auto room = [&](std::size_t n) {
    if (static_cast<std::size_t>(b.end - b.p) < n) b = Grown(b, n, owned);
  };
  const auto* q = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = q + s.size();
  std::size_t run = PlainRun(s.data(), s.data() + s.size());
  const auto start = static_cast<std::size_t>(b.p - b.buf);
  room(s.size() + 2);
  *b.p++ = '"';
  for (;;) {
    std::memcpy(b.p, q, run);
    b.p += run;
    q += run;
    if (q == end) break;
    // Room for the rest as it stands, and for this character's escape.
    room(static_cast<std::size_t>(end - q) + 8);
    const unsigned char c = *q;
    if (c >= 0x80) {
      const std::size_t n = Utf8Sequence(q, end);
      if (n == 0) {
        // Not UTF-8: the library itself writes it (U+FFFD for what it cannot read).
        b.p = b.buf + start;
        const std::string text = ojson(std::string(s)).dump(-1, ' ', false, ojson::error_handler_t::replace);
        room(text.size());
        std::memcpy(b.p, text.data(), text.size());
        b.p += text.size();
        return b;
      }
      std::memcpy(b.p, q, n);
      b.p += n;
      q += n;
    } else {
      *b.p++ = '\\';
      switch (c) {
        case '"': *b.p++ = '"'; break;
        case '\\': *b.p++ = '\\'; break;
        case '\b': *b.p++ = 'b'; break;
        case '\t': *b.p++ = 't'; break;
        case '\n': *b.p++ = 'n'; break;
        case '\f': *b.p++ = 'f'; break;
        case '\r': *b.p++ = 'r'; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          std::memcpy(b.p, "u00", 3);
          b.p[3] = kHex[c >> 4];
          b.p[4] = kHex[c & 0xF];
          b.p += 5;
        }
      }
      ++q;
    }
    run = PlainRun(reinterpret_cast<const char*>(q), reinterpret_cast<const char*>(end));
  }
  *b.p++ = '"';
  return b;
}

// Writes a document as DumpDocument prints it (indented by two blanks), value by value, without
// building it first, into one block of malloc'd memory, which the one-call interface hands to
// its caller as it stands. The block is sized once, to an upper bound of the document that
// the caller works out; it grows only for texts with characters to escape, which take more
// than they hold. The writer lives in the writing function and all of it but the rare paths
// is inlined there, so that its pointers stay in registers.
class DocumentWriter {
 public:
  // Writes into `buf` (`size` bytes of malloc'd memory); `owned` holds the block, as it moves.
  DocumentWriter(char* buf, std::size_t size, char*& owned)
      : b_{buf, buf, buf + size}, owned_(&owned) {}

  // The document written, NUL-terminated, in a block of its size; the writer is done.
  DocumentBytes Take() {
    Room(1);
    *b_.p = '\0';
    DocumentBytes out;
    out.size = static_cast<std::size_t>(b_.p - b_.buf);
    char* block = b_.buf;
    // The bound's room left over goes back when it is worth it.
    if (static_cast<std::size_t>(b_.end - b_.p) > kKeptRoom) {
      if (auto* fitted = static_cast<char*>(std::realloc(block, out.size + 1))) block = fitted;
    }
    *owned_ = nullptr;
    out.data.reset(block);
    return out;
  }

  // Punctuation and indentation, as a literal.
  template <std::size_t N>
  [[gnu::always_inline]] void Lit(const char (&s)[N]) {
    Room(N - 1);
    std::memcpy(b_.p, s, N - 1);
    b_.p += N - 1;
  }
  [[gnu::always_inline]] void Raw(std::string_view s) {
    Room(s.size());
    CopyBytes(b_.p, s.data(), s.size());
    b_.p += s.size();
  }
  // A text as the JSON library writes it: printable ASCII and well-formed UTF-8 as they stand,
  // the quote, the backslash and control characters escaped. Text that is not UTF-8 is left
  // to the library itself (which writes U+FFFD for what it cannot read).
  [[gnu::always_inline]] void Text(std::string_view s) {
    if (!IsPlain(s.data(), s.size())) [[unlikely]] {
      b_ = Escaped(b_, s, *owned_);
      return;
    }
    PlainText(s);
  }
  // A text known to have no character to escape.
  [[gnu::always_inline]] void PlainText(std::string_view s) {
    Room(s.size() + 2);
    char* p = b_.p;
    *p = '"';
    CopyBytes(p + 1, s.data(), s.size());
    p += s.size() + 1;
    *p = '"';
    b_.p = p + 1;
  }
  [[gnu::always_inline]] void Number(double d) {
    if (!std::isfinite(d)) [[unlikely]] {
      Lit("null");
      return;
    }
    Room(kJsonNumberRoom);
    b_.p = WriteJsonNumber(b_.p, d);
  }
  [[gnu::always_inline]] void Whole(std::int64_t i) {
    Room(kWholeRoom);
    b_.p = std::to_chars(b_.p, b_.p + kWholeRoom, i).ptr;
  }
  [[gnu::always_inline]] void Date(host::DayNumber dn) {
    Room(kDateRoom);
    if (dn <= 0) {
      Lit("null");
    } else if (char* digits = b_.p + 1; core::date::WriteIso(dn, digits)) {
      *b_.p = '"';
      b_.p = digits + core::date::kIsoSize;
      *b_.p++ = '"';
    } else {
      Whole(dn);
    }
  }

 private:
  // Room the bound may leave over without the block being fitted to the document.
  static constexpr std::size_t kKeptRoom = 64;

  [[gnu::always_inline]] void Room(std::size_t n) {
    if (static_cast<std::size_t>(b_.end - b_.p) < n) [[unlikely]] b_ = Grown(b_, n, *owned_);
  }

  Block b_;
  char** owned_;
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

// Room a record's members take at most besides their texts' own bytes: the keys as `keys` has
// them, two quotes around each text, and the longest form of each number, whole number and date.
template <typename R, std::size_t N>
std::size_t MembersRoom(const host::Field<R> (&fields)[N], const std::array<std::string, N>& keys) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < N; ++i) {
    n += keys[i].size();
    switch (fields[i].kind) {
      case FieldKind::Text:
      case FieldKind::Code: n += 2; break;
      case FieldKind::Amount: n += kJsonNumberRoom; break;
      case FieldKind::Whole:
      case FieldKind::Tag: n += kWholeRoom; break;
      case FieldKind::Date: n += kDateRoom; break;
    }
  }
  return n;
}

// The bytes of a record's texts.
template <typename R, std::size_t N>
std::size_t TextBytes(const host::Field<R> (&fields)[N], const R& r) {
  std::size_t n = 0;
  for (const host::Field<R>& f : fields) {
    if (f.kind == FieldKind::Text || f.kind == FieldKind::Code) n += (r.*(f.text)).size();
  }
  return n;
}

// A record's members, each after its key as `keys` has it (the brace or comma before it, the
// line and indentation, the key and the colon).
template <typename R, std::size_t N>
[[gnu::always_inline]] inline void Members(DocumentWriter& w, const host::Field<R> (&fields)[N],
                                           const R& r, const std::array<std::string, N>& keys) {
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
template <std::size_t F, std::size_t M, std::size_t L, typename Item>
[[gnu::always_inline]] inline void List(DocumentWriter& w, std::size_t n, const char (&first)[F],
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

const std::array<std::string, std::size(host::kMSPFields)>& MSPKeys() {
  static const auto keys = RecordKeys(host::kMSPFields, "    ");
  return keys;
}

// Bytes around the lists and the loan buffer, and around each entry, trace line, call and
// argument, at most (with the room a last number asks for before the end).
constexpr std::size_t kDocumentRoom = 128;
constexpr std::size_t kEntryRoom = 64 + kJsonNumberRoom;  // keys, quotes, separators, amount
constexpr std::size_t kLineRoom = 8;                       // quotes, comma, line, indentation
constexpr std::size_t kCallRoom = 24;                      // brackets, separators, indentation
constexpr std::size_t kArgRoom = 10;                       // quotes, comma, line, indentation

// An upper bound of the result document's bytes, with its texts as they stand (a text with
// characters to escape takes more, and the block grows for it).
std::size_t ResultRoom(const CaseResult& result) {
  static const std::size_t msp_room = MembersRoom(host::kMSPFields, MSPKeys());
  const CallLog& calls = result.call_log;
  std::size_t n = kDocumentRoom + msp_room + TextBytes(host::kMSPFields, result.MSP) +
                  result.entries.size() * kEntryRoom + calls.TextBytes() +
                  calls.size() * kCallRoom + calls.Args() * kArgRoom +
                  calls.Wholes() * kWholeRoom;
  for (const host::TAB_NEntry& e : result.entries) n += e.Concepto.size();
  for (const std::string& line : result.trace) n += line.size() + kLineRoom;
  return n;
}

// The result document of `result` into `w`.
void WriteResult(DocumentWriter& w, const CaseResult& result) {
  const auto& msp_keys = MSPKeys();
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
  Members(w, host::kMSPFields, result.MSP, msp_keys);
  w.Lit("\n  },\n  \"trace\": ");
  List(w, result.trace.size(), "[\n    ", ",\n    ", "\n  ]",
       [&](std::size_t i) { w.Text(result.trace[i]); });
  w.Lit(",\n  \"calls\": ");
  const CallLog& calls = result.call_log;
  // The calls' texts are checked at once, in the log's bytes: most often none has a
  // character to escape.
  const bool plain = IsPlain(calls.Bytes().data(), calls.Bytes().size());
  List(w, calls.size(), "[\n    ", ",\n    ", "\n  ]", [&](std::size_t i) {
    const std::span<const CallLog::Arg> args = calls.Call(i);
    List(w, args.size(), "[\n      ", ",\n      ", "\n    ]", [&](std::size_t j) {
      const CallLog::Arg& a = args[j];
      if (!a.text) w.Whole(a.whole);
      else if (plain) w.PlainText(calls.TextOf(a));
      else w.Text(calls.TextOf(a));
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
  // Written in one pass into a block of the document's upper bound, which only a text with
  // characters to escape can outgrow; `owned` frees it if the writing fails.
  const std::size_t room = ResultRoom(result) + 1;  // and the NUL
  char* buf = static_cast<char*>(std::malloc(room));
  if (buf == nullptr) throw std::bad_alloc();
  struct Owned {
    char* block;
    ~Owned() { std::free(block); }
  } owned{buf};
  DocumentWriter w(buf, room, owned.block);
  WriteResult(w, result);
  return w.Take();
}

std::string ResultDocument(const CaseResult& result) {
  const DocumentBytes doc = WriteResultDocument(result);
  return std::string(doc.data.get(), doc.size);
}

}  // namespace zoral::casefile
