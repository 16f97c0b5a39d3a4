#include "case/case_fast_read.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "case/case_messages.h"
#include "case/plain_text.h"
#include "case/services.h"
#include "core/date/day_number.h"
#include "core/date/forms.h"
#include "core/text.h"
#include "host/limits.h"
#include "host/records.h"

// The reader's steps are small and taken for every value: they are built into their callers,
// so that a record's fields are read in one run of code, without a call per value.
#define ZORAL_STEP [[gnu::always_inline]] inline
// A value's reading, of one kind: one copy of it that every field of the kind calls, so that
// the code stays small enough to be held close to the processor.
#define ZORAL_VALUE [[gnu::noinline]]

namespace zoral::casefile {
namespace {

using case_text::kConceptCodeWidth;
using host::FieldKind;

// A record key as it stands in the document, its quotes and the colon after it included, for
// the quick test of the key that usually comes next: its bytes as a little-endian load of the
// text holds them and a mask of those that count, 16 in all.
struct KeyPattern {
  std::uint64_t bytes[2] = {};
  std::uint64_t mask[2] = {};
  std::size_t size = 0;  // 0: the name is too long to be tested so
};

template <typename T, std::size_t N>
constexpr std::array<KeyPattern, N> Patterns(const host::Field<T> (&fields)[N]) {
  std::array<KeyPattern, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view name = fields[i].name;
    if (name.size() + 3 > 16) continue;
    KeyPattern& k = out[i];
    k.size = name.size() + 3;
    for (std::size_t j = 0; j < k.size; ++j) {
      const char ch = j == 0 || j + 2 == k.size ? '"' : j + 1 == k.size ? ':' : name[j - 1];
      const unsigned shift = static_cast<unsigned>(j % 8) * 8;
      k.bytes[j / 8] |= std::uint64_t{static_cast<unsigned char>(ch)} << shift;
      k.mask[j / 8] |= std::uint64_t{0xFF} << shift;
    }
  }
  return out;
}

template <const auto& kFields>
inline constexpr auto kPatterns = Patterns(kFields);

// Whether the `n` bytes at `a` and at `b` are the same: up to 16 bytes are compared in two
// words from each end, which overlap when the text is shorter.
ZORAL_STEP bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8), std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b0, b, 8), std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4), std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b0, b, 4), std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// The common case document read in one pass, straight into the case: plain JSON text whose
// strings hold no escapes and no control characters (UTF-8 is checked where a byte is 0x80 or
// above), numbers an amount or a whole number can take, every key once, no comments. Whatever
// falls outside that (any fault included) gives false, and the document is read by the full
// reader, whose case (or message) is the document's: this one returns only cases that reader
// would return, equal field by field.
//
// Each step takes the reading point and returns the point after what it read, or nullptr when
// the document is the full reader's. The point is passed by value, so that it stays in a
// register through a record rather than in memory that every byte written might change.
class FastCaseReader {
 public:
  using P = const char*;

  explicit FastCaseReader(std::string_view text) : begin_(text.data()), end_(text.data() + text.size()) {}

  bool Read(Case& c) {
    Bound(c.LIB, c.spare.LIB);
    Bound(c.SLD, c.spare.SLD);
    Bound(c.VSV, c.spare.VSV);
    Bound(c.VCG, c.spare.VCG);
    return Document(begin_, c) &&
           LedgerStatementLength(c.MSP.EMPLEADO, c.MSP.N_PRESTAMO) <= host::kLedgerStatementMax;
  }

 private:
  // Room of a case's lists kept from one document to the next at most, in rows: a case of
  // more gives its room back.
  static constexpr std::size_t kKeptRows = 1024;
  static constexpr std::size_t kKeptText = 256;  // bytes of a text's room kept at most
  template <typename T>
  static void Bound(std::vector<T>& rows, std::vector<T>& spare) {
    if (rows.capacity() > kKeptRows) std::vector<T>().swap(rows);
    if (spare.capacity() > kKeptRows) std::vector<T>().swap(spare);
  }

  ZORAL_STEP P Blanks(P p) const {
    if (p < end_ && static_cast<unsigned char>(*p) > ' ') [[likely]] return p;  // the usual: none
    while (p < end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
  }
  // `ch` after blanks: the point after it, or nullptr.
  ZORAL_STEP P Take(P p, char ch) const {
    if (p < end_ && *p == ch) [[likely]] return p + 1;  // the usual: no blanks before it
    p = Blanks(p);
    return p < end_ && *p == ch ? p + 1 : nullptr;
  }
  ZORAL_STEP bool At(P p, char ch) const { return p < end_ && *p == ch; }
  // `null` at p: the point after it, or nullptr.
  ZORAL_STEP P Null(P p) const {
    return end_ - p >= 4 && std::memcmp(p, "null", 4) == 0 ? p + 4 : nullptr;
  }

  // A string whose opening quote is at p: its bytes between the quotes, and the point after
  // the closing one. Plain characters are passed eight at a time; a byte of 0x80 or above must
  // begin a well-formed UTF-8 sequence (`wide` is then set); an escape or a control character
  // is the full reader's.
  ZORAL_STEP P String(P p, std::string_view& out, bool& wide) const {
    const char* start = ++p;
    for (;;) {
      p += PlainRun(p, end_);
      if (p == end_) return nullptr;
      if (*p == '"') [[likely]] break;
      if (static_cast<unsigned char>(*p) < 0x80) return nullptr;
      const std::size_t n =
          core::text::Utf8SequenceLength(std::string_view(p, static_cast<std::size_t>(end_ - p)), 0);
      if (n == 0) return nullptr;
      p += n;
      wide = true;
    }
    out = std::string_view(start, static_cast<std::size_t>(p - start));
    return p + 1;
  }
  // A key: a string, then its colon.
  ZORAL_STEP P Key(P p, std::string_view& out, bool& wide) const {
    p = Blanks(p);
    if (!At(p, '"') || (p = String(p, out, wide)) == nullptr) return nullptr;
    return Take(p, ':');
  }

  struct Number {
    bool integer;
    std::int64_t whole;
    double value;
  };
  ZORAL_STEP static unsigned Digit(char ch) { return static_cast<unsigned>(ch) - unsigned{'0'}; }
  // A JSON number at p.
  ZORAL_STEP P Num(P p, Number& n) const {
    const char* start = p;
    const bool negative = p < end_ && *p == '-';
    if (negative) ++p;
    const char* digits = p;
    if (p == end_ || *p < '0' || *p > '9') return nullptr;
    // The digits' value is gathered as they are passed, the fraction's without its trailing
    // zeros. It is used only where it has 18 digits at most (a wider number wraps it, and goes
    // to the full conversion or the full reader).
    std::uint64_t m = 0;
    if (*p == '0') {
      ++p;
    } else {
      while (p < end_ && Digit(*p) <= 9) m = m * 10 + Digit(*p++);
    }
    const char* int_end = p;
    const bool point = p < end_ && *p == '.';
    if (!point && !(p < end_ && (*p == 'e' || *p == 'E'))) {
      if (int_end - digits > 18) return nullptr;  // the full reader's wide integers
      const auto v = static_cast<std::int64_t>(m);
      n.integer = true;
      n.whole = negative ? -v : v;
      n.value = static_cast<double>(n.whole);
      return p;
    }
    n.integer = false;
    const char* fraction = p;
    const char* significant_end = p;  // after the fraction's last digit other than 0
    if (point) {
      ++p;
      fraction = p;
      significant_end = p;
      while (p < end_ && Digit(*p) <= 9) {
        if (*p != '0') significant_end = p + 1;
        ++p;
      }
      if (p == fraction) return nullptr;
    }
    const char* fraction_end = p;
    bool exponent = false;
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      exponent = true;
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) ++p;
      const char* e = p;
      while (p < end_ && *p >= '0' && *p <= '9') ++p;
      if (p == e) return nullptr;
    }
    // A decimal of at most 15 digits without an exponent: its digits as a whole number and a
    // power of ten are both exact doubles, so their quotient is the decimal correctly rounded,
    // as the full conversion gives it. Trailing zeros of the fraction change neither the
    // quotient nor its rounding.
    const auto whole_digits = int_end - digits, fraction_digits = fraction_end - fraction;
    if (!exponent && whole_digits + fraction_digits <= 15) [[likely]] {
      static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
      for (const char* d = fraction; d < significant_end; ++d) {
        m = m * 10 + static_cast<unsigned>(*d - '0');
      }
      const auto places = significant_end - fraction;
      n.value = places == 0 ? static_cast<double>(m) : static_cast<double>(m) / kPowers[places];
      if (negative) n.value = -n.value;
      return p;
    }
    auto [ptr, ec] = std::from_chars(start, p, n.value);
    return ec == std::errc() && ptr == p && std::isfinite(n.value) ? p : nullptr;
  }

  // `out` holds `s`, in the room it has: a text that holds it already (a code, a name or a
  // mark the document before had in the same place) is left as it is; the room of a long text
  // an earlier document left is given back.
  ZORAL_STEP static void Assign(std::string& out, std::string_view s) {
    if (out.size() == s.size() && SameBytes(out.data(), s.data(), s.size())) return;
    Replace(out, s);
  }
  [[gnu::noinline]] static void Replace(std::string& out, std::string_view s) {
    out.assign(s.data(), s.size());
    if (out.capacity() > kKeptText && out.capacity() > 2 * out.size()) out.shrink_to_fit();
  }
  static void Empty(std::string& out) {
    if (out.capacity() > kKeptText) std::string().swap(out);
    else out.clear();
  }
  // A text or null; `chars` its length in characters.
  ZORAL_VALUE P Text(P p, std::string& out, std::size_t* chars = nullptr) const {
    p = Blanks(p);
    if (At(p, '"')) [[likely]] {
      std::string_view s;
      bool wide = false;
      if ((p = String(p, s, wide)) == nullptr) return nullptr;
      if (chars != nullptr) *chars = wide ? core::text::Length(s) : s.size();
      Assign(out, s);
      return p;
    }
    if ((p = Null(p)) == nullptr) return nullptr;
    Empty(out);
    if (chars != nullptr) *chars = 0;
    return p;
  }
  ZORAL_STEP P Code(P p, std::string& out) const {
    std::size_t chars = 0;
    p = Text(p, out, &chars);
    return chars <= kConceptCodeWidth ? p : nullptr;
  }
  ZORAL_VALUE P Amount(P p, double& out) const {
    p = Blanks(p);
    if (P after = Null(p)) {
      out = 0;
      return after;
    }
    Number n;
    if ((p = Num(p, n)) == nullptr) return nullptr;
    out = n.value;
    return p;
  }
  ZORAL_STEP P Whole32(P p, std::int32_t& out) const {
    Number n;
    if ((p = Num(p, n)) == nullptr || !n.integer ||
        n.whole < std::numeric_limits<std::int32_t>::min() ||
        n.whole > std::numeric_limits<std::int32_t>::max()) {
      return nullptr;
    }
    out = static_cast<std::int32_t>(n.whole);
    return p;
  }
  ZORAL_VALUE P Long(P p, std::int32_t& out) const {
    p = Blanks(p);
    if (P after = Null(p)) {
      out = 0;
      return after;
    }
    return Whole32(p, out);
  }
  // An ISO date is read where its digits stand, between quotes ten bytes apart; "" and null are
  // the empty date; a number is the day number itself. Any other text is the full reader's.
  ZORAL_VALUE P Date(P p, host::DayNumber& out) const {
    p = Blanks(p);
    if (At(p, '"')) {
      if (end_ - p >= 12 && p[11] == '"') [[likely]] {
        const auto dn = core::date::FromIso(std::string_view(p + 1, core::date::kIsoSize));
        if (!dn) return nullptr;
        out = *dn;
        return p + 12;
      }
      if (end_ - p >= 2 && p[1] == '"') {
        out = 0;
        return p + 2;
      }
      return nullptr;
    }
    if (P after = Null(p)) {
      out = 0;
      return after;
    }
    return Whole32(p, out);
  }

  // Whether the key `k` (its quotes and colon) is at p: the point after it, or nullptr.
  template <const KeyPattern& k>
  ZORAL_STEP P KeyIs(P p) const {
    if constexpr (k.size == 0) {
      return nullptr;
    } else {
      if (end_ - p < 16) return nullptr;
      std::uint64_t text[2];
      std::memcpy(text, p, 16);
      if constexpr (std::endian::native != std::endian::little) {
        text[0] = __builtin_bswap64(text[0]);
        text[1] = __builtin_bswap64(text[1]);
      }
      std::uint64_t differ = (text[0] ^ k.bytes[0]) & k.mask[0];
      if constexpr (k.size > 8) differ |= (text[1] ^ k.bytes[1]) & k.mask[1];
      return differ == 0 ? p + k.size : nullptr;
    }
  }

  // The fields of `fields` not in `keep` back as a fresh record holds them.
  template <typename T, std::size_t N>
  static void Clear(const host::Field<T> (&fields)[N], T& out, std::uint32_t keep) {
    for (std::size_t i = 0; i < N; ++i) {
      if ((keep & (1U << i)) != 0) continue;
      const host::Field<T>& f = fields[i];
      switch (f.kind) {
        case FieldKind::Text:
        case FieldKind::Code: Empty(out.*(f.text)); break;
        case FieldKind::Amount: out.*(f.amount) = 0; break;
        case FieldKind::Whole:
        case FieldKind::Date: out.*(f.whole) = 0; break;
        case FieldKind::Tag: out.*(f.tag) = 0; break;
      }
    }
  }

  // The value of field I of `kFields`, read as its kind says.
  template <const auto& kFields, std::size_t I, typename T>
  ZORAL_STEP P Value(P p, T& out) const {
    constexpr const auto& f = kFields[I];
    if constexpr (f.kind == FieldKind::Text) return Text(p, out.*(f.text));
    else if constexpr (f.kind == FieldKind::Code) return Code(p, out.*(f.text));
    else if constexpr (f.kind == FieldKind::Amount) return Amount(p, out.*(f.amount));
    else if constexpr (f.kind == FieldKind::Whole) return Long(p, out.*(f.whole));
    else if constexpr (f.kind == FieldKind::Date) return Date(p, out.*(f.whole));
    else return nullptr;  // no record of a case has a tag
  }
  // The value of field `index`, whichever it is.
  template <const auto& kFields, typename T, std::size_t... I>
  P ValueAt(P p, std::size_t index, T& out, std::index_sequence<I...>) const {
    P after = nullptr;
    static_cast<void>(((index == I && (after = Value<kFields, I>(p, out), true)) || ...));
    return after;
  }

  // The fields from I on, as long as each key is the one of the record's order that comes next
  // (as the command writes them). On return `other` is set when the key at the point returned
  // is not field I's; otherwise the point is after the record's closing brace (or nullptr).
  template <const auto& kFields, std::size_t I, typename T>
  ZORAL_STEP P InOrder(P p, T& out, std::uint32_t& seen, bool& other) const {
    constexpr std::size_t N = std::size(kFields);
    if constexpr (I == N) {
      other = true;
      return p;
    } else {
      p = Blanks(p);
      P after = KeyIs<kPatterns<kFields>[I]>(p);
      if (after == nullptr) {
        other = true;
        return p;
      }
      if ((p = Value<kFields, I>(after, out)) == nullptr) return nullptr;
      seen |= 1U << I;
      if (P next = Take(p, ',')) return InOrder<kFields, I + 1>(next, out, seen, other);
      return Take(p, '}');
    }
  }

  // A record of the case, each member one of `kFields` given once, read as its kind says; the
  // fields it does not give take their empty values (`out` may hold an earlier document's).
  template <const auto& kFields, typename T>
  ZORAL_STEP P Fields(P p, T& out) const {
    constexpr std::size_t N = std::size(kFields);
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    bool done = false;
    if ((p = Open(p, '{', '}', done)) == nullptr) return nullptr;
    if (!done) {
      bool other = false;
      p = InOrder<kFields, 0>(p, out, seen, other);
      if (p != nullptr && other) p = OtherFields<kFields>(p, out, seen);
      if (p == nullptr) return nullptr;
    }
    if (seen != (std::uint32_t{1} << N) - 1) Clear(kFields, out, seen);
    return p;
  }
  // The rest of a record whose keys left the record's order, up to its closing brace.
  template <const auto& kFields, typename T>
  P OtherFields(P p, T& out, std::uint32_t& seen) const {
    constexpr std::size_t N = std::size(kFields);
    do {
      std::string_view name;
      bool wide = false;
      std::size_t index = 0;
      if ((p = Key(p, name, wide)) == nullptr || host::FindField(kFields, name, &index) == nullptr) {
        return nullptr;
      }
      if ((seen & (1U << index)) != 0) return nullptr;
      seen |= 1U << index;
      if ((p = ValueAt<kFields>(p, index, out, std::make_index_sequence<N>())) == nullptr) {
        return nullptr;
      }
    } while (Next(p));
    return Take(p, '}');
  }
  // A comma after blanks: passed (true), or the point left on what stands there (false).
  ZORAL_STEP bool Next(P& p) const {
    if (P after = Take(p, ',')) {
      p = after;
      return true;
    }
    p = Blanks(p);
    return false;
  }

  // null, or the bracket `open`: the point after it, or after `close` when that follows at
  // once; `done` is set when nothing more of the value is to be read (null, or empty).
  ZORAL_STEP P Open(P p, char open, char close, bool& done) const {
    p = Blanks(p);
    if (P after = Null(p)) {
      done = true;
      return after;
    }
    if ((p = Take(p, open)) == nullptr) return nullptr;
    P closed = Take(p, close);
    done = closed != nullptr;
    return done ? closed : p;
  }
  // A list of records, or null; `row(p)` reads one.
  template <typename F>
  ZORAL_STEP P List(P p, F row) const {
    bool done = false;
    if ((p = Open(p, '[', ']', done)) == nullptr || done) return p;
    do {
      p = Blanks(p);
      if (At(p, 'n') || (p = row(p)) == nullptr) return nullptr;  // a null row: the full reader's
    } while (Next(p));
    return Take(p, ']');
  }
  // An object of texts keyed by name (VSV, one concept's VCG), keys distinct with trailing
  // blanks ignored; `value(p, key, wide)` reads the value of a key.
  template <typename F>
  ZORAL_STEP P Keyed(P p, F value) const {
    bool done = false;
    if ((p = Open(p, '{', '}', done)) == nullptr || done) return p;
    // The first few keys are compared in place; past them, a set of all.
    constexpr std::size_t kFew = 16;
    struct Few {
      const char* data;
      std::size_t size;
    } few[kFew];  // the first `count` are set
    std::size_t count = 0;
    std::optional<std::unordered_set<std::string_view>> many;
    do {
      std::string_view key;
      bool wide = false;
      if ((p = Key(p, key, wide)) == nullptr) return nullptr;
      const std::string_view trimmed = core::text::TrimRight(key);
      if (count < kFew) {
        for (std::size_t i = 0; i < count; ++i) {
          if (few[i].size == trimmed.size() && SameBytes(few[i].data, trimmed.data(), trimmed.size())) {
            return nullptr;
          }
        }
        few[count++] = {trimmed.data(), trimmed.size()};
      } else {
        if (!many) {
          many.emplace();
          for (const Few& k : few) many->emplace(k.data, k.size);
        }
        if (!many->insert(trimmed).second) return nullptr;
      }
      if ((p = value(p, key, wide)) == nullptr) return nullptr;
    } while (Next(p));
    return Take(p, '}');
  }

  // The next row of a list being read: one kept from an earlier document (in the list, or
  // spare), or a new one.
  template <typename T>
  ZORAL_STEP static T& NextRow(std::vector<T>& rows, std::vector<T>& spare, std::size_t& used) {
    if (used < rows.size()) [[likely]] return rows[used++];
    ++used;
    if (spare.empty()) return rows.emplace_back();
    T& row = rows.emplace_back(std::move(spare.back()));
    spare.pop_back();
    return row;
  }
  // The list as the document gave it: the rows read, no earlier ones after them (their room
  // kept as spare rows, up to the bound).
  template <typename T>
  static void Keep(std::vector<T>& rows, std::vector<T>& spare, std::size_t used) {
    if (used >= rows.size()) return;
    for (std::size_t i = used; i < rows.size() && spare.size() < kKeptRows; ++i) {
      spare.push_back(std::move(rows[i]));
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(used), rows.end());
  }
  P LIB(P p, std::vector<LedgerRow>& rows, std::vector<LedgerRow>& spare) const {
    std::size_t used = 0;
    p = List(p, [&](P at) { return Fields<kLIBFields>(at, NextRow(rows, spare, used)); });
    Keep(rows, spare, used);
    return p;
  }
  P SLD(P p, std::vector<BalanceRow>& rows, std::vector<BalanceRow>& spare) const {
    std::size_t used = 0;
    p = List(p, [&](P at) { return Fields<kSLDFields>(at, NextRow(rows, spare, used)); });
    Keep(rows, spare, used);
    if (p == nullptr) return nullptr;
    // Pairs that match are the full reader's. A few rows are compared in place.
    using core::text::TrimRight;
    if (rows.size() <= 16) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view loan = TrimRight(rows[i].N_PRESTAMO);
        const std::string_view code = TrimRight(rows[i].CONCEPTO);
        for (std::size_t j = 0; j < i; ++j) {
          if (TrimRight(rows[j].N_PRESTAMO) == loan && TrimRight(rows[j].CONCEPTO) == code) {
            return nullptr;
          }
        }
      }
      return p;
    }
    std::unordered_set<std::string> pairs;
    for (const BalanceRow& r : rows) {
      if (!pairs.insert(PairKey(r.N_PRESTAMO, r.CONCEPTO)).second) return nullptr;
    }
    return p;
  }
  P VSV(P p, std::vector<Setting>& settings, std::vector<Setting>& spare) const {
    std::size_t used = 0;
    p = Keyed(p, [&](P at, std::string_view name, bool) {
      Setting& s = NextRow(settings, spare, used);
      Assign(s.NOMBRE, name);
      return Text(at, s.VALOR);
    });
    Keep(settings, spare, used);
    return p;
  }
  P VCG(P p, std::vector<ConceptVariable>& variables, std::vector<ConceptVariable>& spare) const {
    std::size_t used = 0;
    p = Keyed(p, [&](P at, std::string_view code, bool wide) -> P {
      if ((wide ? core::text::Length(code) : code.size()) > kConceptCodeWidth) return nullptr;
      return Keyed(at, [&](P value, std::string_view name, bool) {
        ConceptVariable& v = NextRow(variables, spare, used);
        Assign(v.CONCEPTO, code);
        Assign(v.NOMBRE, name);
        return Text(value, v.VALOR);
      });
    });
    Keep(variables, spare, used);
    return p;
  }

  // The buffer a top-level key names, by its three letters: its place among the buffers, or
  // -1 (comments and unknown buffers are the full reader's).
  static int BufferIndex(std::string_view n) {
    if (n.size() != 3) return -1;
    constexpr auto code = [](char a, char b, char c) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(c));
    };
    switch (code(n[0], n[1], n[2])) {
      case code('M', 'S', 'P'): return 0;
      case code('C', 'M', 'P'): return 1;
      case code('C', 'P', 'R'): return 2;
      case code('T', 'N', 'M'): return 3;
      case code('L', 'I', 'B'): return 4;
      case code('S', 'L', 'D'): return 5;
      case code('V', 'S', 'V'): return 6;
      case code('V', 'C', 'G'): return 7;
      default: return -1;
    }
  }

  bool Document(P p, Case& c) const {
    // A byte order mark, and a document that is not an object (null included), are the full
    // reader's.
    if (end_ - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) return false;
    if ((p = Take(p, '{')) == nullptr) return false;
    std::uint32_t given = 0;
    if (P closed = Take(p, '}')) {
      p = closed;
    } else {
      do {
        std::string_view name;
        bool wide = false;
        if ((p = Key(p, name, wide)) == nullptr) return false;
        const int index = BufferIndex(name);
        if (index < 0 || (given & (1U << index)) != 0) return false;
        given |= 1U << index;
        switch (index) {
          case 0: p = Fields<host::kMSPFields>(p, c.MSP); break;
          case 1: p = Fields<host::kCMPFields>(p, c.CMP); break;
          case 2: p = Fields<host::kCPRFields>(p, c.CPR); break;
          case 3: p = Fields<host::kTNMFields>(p, c.TNM); break;
          case 4: p = LIB(p, c.LIB, c.spare.LIB); break;
          case 5: p = SLD(p, c.SLD, c.spare.SLD); break;
          case 6: p = VSV(p, c.VSV, c.spare.VSV); break;
          default: p = VCG(p, c.VCG, c.spare.VCG); break;
        }
        if (p == nullptr) return false;
      } while (Next(p));
      if ((p = Take(p, '}')) == nullptr) return false;
    }
    if (Blanks(p) != end_) return false;
    // What the document leaves out is empty, whatever an earlier document left in `c`.
    if ((given & 1U) == 0) Clear(host::kMSPFields, c.MSP, 0);
    if ((given & 2U) == 0) Clear(host::kCMPFields, c.CMP, 0);
    if ((given & 4U) == 0) Clear(host::kCPRFields, c.CPR, 0);
    if ((given & 8U) == 0) Clear(host::kTNMFields, c.TNM, 0);
    if ((given & 16U) == 0) Keep(c.LIB, c.spare.LIB, 0);
    if ((given & 32U) == 0) Keep(c.SLD, c.spare.SLD, 0);
    if ((given & 64U) == 0) Keep(c.VSV, c.spare.VSV, 0);
    if ((given & 128U) == 0) Keep(c.VCG, c.spare.VCG, 0);
    return true;
  }

  const char* const begin_;
  const char* const end_;
};

}  // namespace

bool ReadCommonCase(std::string_view text, Case& into) { return FastCaseReader(text).Read(into); }

}  // namespace zoral::casefile
