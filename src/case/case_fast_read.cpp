#include "case/case_fast_read.h"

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
// every key once, no comments. Whatever falls outside that (any fault included) gives nullopt,
// and the document is read by the full reader, whose case (or message) is the document's: this
// one returns only cases that reader would return, equal field by field.
class FastCaseReader {
 public:
  explicit FastCaseReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Case> Read() {
    Case c;
    if (!Document(c)) return std::nullopt;
    if (LedgerStatementLength(c.MSP.EMPLEADO, c.MSP.N_PRESTAMO) > host::kLedgerStatementMax) {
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
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    const char* int_end = p_;
    const char* fraction = nullptr;
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      fraction = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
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
      std::int64_t v = 0;
      for (const char* d = digits; d < int_end; ++d) v = v * 10 + (*d - '0');
      n.whole = *start == '-' ? -v : v;
      n.value = static_cast<double>(n.whole);
      return true;
    }
    // A decimal of at most 15 digits without an exponent: its digits as a whole number and a
    // power of ten are both exact doubles, so their quotient is the decimal correctly rounded,
    // as the full conversion gives it.
    const auto whole_digits = int_end - digits, fraction_digits = fraction_end - fraction;
    if (!exponent && whole_digits + fraction_digits <= 15) {
      static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
      std::int64_t m = 0;
      for (const char* d = digits; d < int_end; ++d) m = m * 10 + (*d - '0');
      for (const char* d = fraction; d < fraction_end; ++d) m = m * 10 + (*d - '0');
      n.value = static_cast<double>(m) / kPowers[fraction_digits];
      if (*start == '-') n.value = -n.value;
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
    std::vector<std::string_view> keys;
    std::unordered_set<std::string_view> many;
    do {
      std::string_view key;
      if (!String(key) || !Take(':')) return false;
      std::string_view trimmed = core::text::TrimRight(key);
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

  // Names are short: compared in place.
  static bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  // A record of the case, each member one of `fields` given once, read as its kind says.
  template <typename T, std::size_t N>
  bool Fields(const host::Field<T> (&fields)[N], T& out) {
    static_assert(N <= 32);
    std::size_t next = 0;  // fields usually come in the record's order: that one is tried first
    return Record([&](std::string_view n) -> int {
      std::size_t index = next;
      const host::Field<T>* f = nullptr;
      if (index < N && SameName(fields[index].name, n)) {
        f = &fields[index];
      } else {
        f = host::FindField(fields, n, &index);
        if (f == nullptr) return -1;
      }
      next = index + 1;
      bool ok = false;
      switch (f->kind) {
        case FieldKind::Text: ok = Text(out.*(f->text)); break;
        case FieldKind::Code: ok = Code(out.*(f->text)); break;
        case FieldKind::Amount: ok = Amount(out.*(f->amount)); break;
        case FieldKind::Whole: ok = Long(out.*(f->whole)); break;
        case FieldKind::Date: ok = Date(out.*(f->whole)); break;
        case FieldKind::Tag: break;  // no record of a case has one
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
      if (n == "MSP") return Fields(host::kMSPFields, c.MSP) ? 0 : -1;
      if (n == "CMP") return Fields(host::kCMPFields, c.CMP) ? 1 : -1;
      if (n == "CPR") return Fields(host::kCPRFields, c.CPR) ? 2 : -1;
      if (n == "TNM") return Fields(host::kTNMFields, c.TNM) ? 3 : -1;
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

std::optional<Case> ReadCommonCase(std::string_view text) { return FastCaseReader(text).Read(); }

}  // namespace zoral::casefile
