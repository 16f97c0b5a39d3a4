#include "case/case_fast_read.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "case/case_messages.h"
#include "case/plain_text.h"
#include "case/services.h"
#include "core/date/day_number.h"
#include "core/date/forms.h"
#include "core/text.h"
#include "host/limits.h"
#include "host/records.h"

namespace zoral::casefile {
namespace {

using case_text::kConceptCodeWidth;
using host::FieldKind;

// The common case document read in one pass, straight into the case: plain JSON text whose
// strings are printable ASCII without escapes, numbers an amount or a whole number can take,
// every key once, no comments. Whatever falls outside that (any fault included) gives false,
// and the document is read by the full reader, whose case (or message) is the document's: this
// one returns only cases that reader would return, equal field by field.
class FastCaseReader {
 public:
  explicit FastCaseReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Read(Case& c) {
    Bound(c.LIB);
    Bound(c.SLD);
    Bound(c.VSV);
    Bound(c.VCG);
    return Document(c) &&
           LedgerStatementLength(c.MSP.EMPLEADO, c.MSP.N_PRESTAMO) <= host::kLedgerStatementMax;
  }

 private:
  // Room of a case's lists kept from one document to the next at most, in rows: a case of
  // more gives its room back.
  static constexpr std::size_t kKeptRows = 1024;
  static constexpr std::size_t kKeptText = 256;  // bytes of a text's room kept at most
  template <typename T>
  static void Bound(std::vector<T>& rows) {
    if (rows.capacity() > kKeptRows) std::vector<T>().swap(rows);
  }

  struct Number {
    bool integer;
    std::int64_t whole;
    double value;
  };

  void Blanks() {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;  // the usual: none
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
    p_ += PlainRun(p_, end_);  // an escape, a control or non-ASCII byte: the full reader's
    if (p_ == end_ || *p_ != '"') return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }
  bool Num(Number& n) {
    Blanks();
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    // The digits' value is gathered as they are passed (the first 19 of them, which a 64-bit
    // whole number holds), the fraction's without its trailing zeros.
    std::uint64_t m = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        if (p_ - digits < 19) m = m * 10 + static_cast<unsigned>(*p_ - '0');
        ++p_;
      }
    }
    const char* int_end = p_;
    const char* fraction = nullptr;
    const char* significant_end = nullptr;  // after the fraction's last digit other than 0
    bool integer = true;
    std::uint64_t whole_part = m;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      fraction = p_;
      significant_end = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        if (*p_ != '0') significant_end = p_ + 1;
        ++p_;
      }
      if (p_ == fraction) return false;
    }
    const char* fraction_end = p_;
    bool exponent = false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      exponent = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* e = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == e) return false;
    }
    n.integer = integer;
    if (integer) {
      if (int_end - digits > 18) return false;  // the full reader's wide integers
      const auto v = static_cast<std::int64_t>(whole_part);
      n.whole = *start == '-' ? -v : v;
      n.value = static_cast<double>(n.whole);
      return true;
    }
    // A decimal of at most 15 digits without an exponent: its digits as a whole number and a
    // power of ten are both exact doubles, so their quotient is the decimal correctly rounded,
    // as the full conversion gives it. Trailing zeros of the fraction change neither the
    // quotient nor its rounding.
    const auto whole_digits = int_end - digits, fraction_digits = fraction_end - fraction;
    if (!exponent && whole_digits + fraction_digits <= 15) {
      static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
      for (const char* d = fraction; d < significant_end; ++d) {
        m = m * 10 + static_cast<unsigned>(*d - '0');
      }
      const auto places = significant_end - fraction;
      n.value = places == 0 ? static_cast<double>(m) : static_cast<double>(m) / kPowers[places];
      if (*start == '-') n.value = -n.value;
      return true;
    }
    auto [ptr, ec] = std::from_chars(start, p_, n.value);
    return ec == std::errc() && ptr == p_ && std::isfinite(n.value);
  }

  // `out` holds `s`; the room of a long text an earlier document left is given back.
  static void Assign(std::string& out, std::string_view s) {
    out.assign(s);
    if (out.capacity() > kKeptText && out.capacity() > 2 * out.size()) out.shrink_to_fit();
  }
  static void Empty(std::string& out) {
    if (out.capacity() > kKeptText) std::string().swap(out);
    else out.clear();
  }
  bool Text(std::string& out) {
    std::string_view s;
    if (Peek('"')) {
      if (!String(s)) return false;
      Assign(out, s);
      return true;
    }
    if (!Null()) return false;
    Empty(out);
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
    auto dn = core::date::FromIso(s);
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
    // The first few keys are compared in place; past them, a set of all.
    constexpr std::size_t kFew = 16;
    std::string_view few[kFew];
    std::size_t count = 0;
    std::unordered_set<std::string_view> many;
    do {
      std::string_view key;
      if (!String(key) || !Take(':')) return false;
      std::string_view trimmed = core::text::TrimRight(key);
      if (count < kFew) {
        for (std::size_t i = 0; i < count; ++i) {
          if (few[i] == trimmed) return false;
        }
        few[count++] = trimmed;
        if (count == kFew) many.insert(few, few + kFew);
      } else if (!many.insert(trimmed).second) {
        return false;
      }
      if (!value(key)) return false;
    } while (Take(','));
    return Take('}');
  }

  // A record key as it stands in the document, quotes included, for the quick test of the
  // key that usually comes next: its bytes and a mask of those that count, 16 in all.
  struct KeyPattern {
    char bytes[16] = {};
    unsigned char mask[16] = {};
    std::size_t size = 0;  // 0: the name is too long to be tested so
  };
  template <typename T, std::size_t N>
  static constexpr std::array<KeyPattern, N> Patterns(const host::Field<T> (&fields)[N]) {
    std::array<KeyPattern, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view name = fields[i].name;
      if (name.size() + 2 > 16) continue;
      KeyPattern& k = out[i];
      k.size = name.size() + 2;
      for (std::size_t j = 0; j < k.size; ++j) {
        k.bytes[j] = j == 0 || j + 1 == k.size ? '"' : name[j - 1];
        k.mask[j] = 0xFF;
      }
    }
    return out;
  }
  // Whether the key `k` starts at the reading point (after blanks); if so it is passed.
  bool KeyIs(const KeyPattern& k) {
    if (k.size == 0 || end_ - p_ < 16) return false;
    std::uint64_t text[2], bytes[2], mask[2];
    std::memcpy(text, p_, 16);
    std::memcpy(bytes, k.bytes, 16);
    std::memcpy(mask, k.mask, 16);
    if ((((text[0] ^ bytes[0]) & mask[0]) | ((text[1] ^ bytes[1]) & mask[1])) != 0) return false;
    p_ += k.size;
    return true;
  }
  // A field of `fields` back as a fresh record holds it.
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

  // A record of the case, each member one of `kFields` given once, read as its kind says; the
  // fields it does not give take their empty values (`out` may hold an earlier document's).
  template <const auto& kFields, typename T>
  bool Fields(T& out) {
    constexpr std::size_t N = std::size(kFields);
    static_assert(N <= 32);
    static constexpr std::array<KeyPattern, N> kPatterns = Patterns(kFields);
    std::uint32_t seen = 0;
    if (!Null()) {
      if (!Take('{')) return false;
      if (!Take('}')) {
        std::size_t next = 0;  // fields usually come in the record's order: that one is tried first
        do {
          Blanks();
          std::size_t index = next;
          if (index >= N || !KeyIs(kPatterns[index])) {
            std::string_view name;
            if (!String(name) || host::FindField(kFields, name, &index) == nullptr) return false;
          }
          if (!Take(':') || (seen & (1U << index)) != 0) return false;
          seen |= 1U << index;
          next = index + 1;
          const auto& f = kFields[index];
          bool ok = false;
          switch (f.kind) {
            case FieldKind::Text: ok = Text(out.*(f.text)); break;
            case FieldKind::Code: ok = Code(out.*(f.text)); break;
            case FieldKind::Amount: ok = Amount(out.*(f.amount)); break;
            case FieldKind::Whole: ok = Long(out.*(f.whole)); break;
            case FieldKind::Date: ok = Date(out.*(f.whole)); break;
            case FieldKind::Tag: break;  // no record of a case has one
          }
          if (!ok) return false;
        } while (Take(','));
        if (!Take('}')) return false;
      }
    }
    if (seen != (std::uint32_t{1} << N) - 1) Clear(kFields, out, seen);
    return true;
  }
  // The next row of a list being read: one kept from an earlier document, or a new one.
  template <typename T>
  static T& NextRow(std::vector<T>& rows, std::size_t& used) {
    if (used < rows.size()) return rows[used++];
    ++used;
    return rows.emplace_back();
  }
  // The list as the document gave it: the rows read, no earlier ones after them.
  template <typename T>
  static void Keep(std::vector<T>& rows, std::size_t used) {
    if (used < rows.size()) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(used), rows.end());
  }
  bool LIB(std::vector<LedgerRow>& rows) {
    std::size_t used = 0;
    const bool ok = List([&] { return Fields<kLIBFields>(NextRow(rows, used)); });
    Keep(rows, used);
    return ok;
  }
  bool SLD(std::vector<BalanceRow>& rows) {
    std::size_t used = 0;
    const bool ok = List([&] { return Fields<kSLDFields>(NextRow(rows, used)); });
    Keep(rows, used);
    if (!ok) return false;
    // Pairs that match are the full reader's. A few rows are compared in place.
    using core::text::TrimRight;
    if (rows.size() <= 16) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view loan = TrimRight(rows[i].N_PRESTAMO);
        const std::string_view code = TrimRight(rows[i].CONCEPTO);
        for (std::size_t j = 0; j < i; ++j) {
          if (TrimRight(rows[j].N_PRESTAMO) == loan && TrimRight(rows[j].CONCEPTO) == code) {
            return false;
          }
        }
      }
      return true;
    }
    std::unordered_set<std::string> pairs;
    for (const BalanceRow& r : rows) {
      if (!pairs.insert(PairKey(r.N_PRESTAMO, r.CONCEPTO)).second) return false;
    }
    return true;
  }
  bool VSV(std::vector<Setting>& settings) {
    std::size_t used = 0;
    const bool ok = Keyed([&](std::string_view name) {
      Setting& s = NextRow(settings, used);
      Assign(s.NOMBRE, name);
      return Text(s.VALOR);
    });
    Keep(settings, used);
    return ok;
  }
  bool VCG(std::vector<ConceptVariable>& variables) {
    std::size_t used = 0;
    const bool ok = Keyed([&](std::string_view code) {
      if (code.size() > kConceptCodeWidth) return false;
      return Keyed([&](std::string_view name) {
        ConceptVariable& v = NextRow(variables, used);
        Assign(v.CONCEPTO, code);
        Assign(v.NOMBRE, name);
        return Text(v.VALOR);
      });
    });
    Keep(variables, used);
    return ok;
  }

  bool Document(Case& c) {
    // A byte order mark, and a document that is not an object (null included), are the full
    // reader's.
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) return false;
    if (!Peek('{')) return false;
    std::uint32_t given = 0;
    bool ok = Record([&](std::string_view n) -> int {
      int index = -1;
      bool read = false;
      if (n == "MSP") index = 0, read = Fields<host::kMSPFields>(c.MSP);
      else if (n == "CMP") index = 1, read = Fields<host::kCMPFields>(c.CMP);
      else if (n == "CPR") index = 2, read = Fields<host::kCPRFields>(c.CPR);
      else if (n == "TNM") index = 3, read = Fields<host::kTNMFields>(c.TNM);
      else if (n == "LIB") index = 4, read = LIB(c.LIB);
      else if (n == "SLD") index = 5, read = SLD(c.SLD);
      else if (n == "VSV") index = 6, read = VSV(c.VSV);
      else if (n == "VCG") index = 7, read = VCG(c.VCG);
      // else: comments and unknown buffers are the full reader's
      if (!read) return -1;
      given |= 1U << index;
      return index;
    });
    if (!ok) return false;
    Blanks();
    if (p_ != end_) return false;
    // What the document leaves out is empty, whatever an earlier document left in `c`.
    if ((given & 1U) == 0) Clear(host::kMSPFields, c.MSP, 0);
    if ((given & 2U) == 0) Clear(host::kCMPFields, c.CMP, 0);
    if ((given & 4U) == 0) Clear(host::kCPRFields, c.CPR, 0);
    if ((given & 8U) == 0) Clear(host::kTNMFields, c.TNM, 0);
    if ((given & 16U) == 0) c.LIB.clear();
    if ((given & 32U) == 0) c.SLD.clear();
    if ((given & 64U) == 0) c.VSV.clear();
    if ((given & 128U) == 0) c.VCG.clear();
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool ReadCommonCase(std::string_view text, Case& into) { return FastCaseReader(text).Read(into); }

}  // namespace zoral::casefile
