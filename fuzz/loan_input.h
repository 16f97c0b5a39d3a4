// The byte encoding of one call of ZORAL for the fuzz target fuzz_zoral: every buffer field,
// the settings and concept variables, the balances and the ledger rows, decoded from arbitrary
// bytes. Any byte string decodes (missing bytes read as 0), and the encoder writes a case file's
// loan in the same form, so the seed corpus starts from real loans.
//
// Each value starts with one selector byte: low selectors pick an entry of a table of values
// that matter to the policy (empty, blank and switch texts, codes, over-long and non-UTF-8
// texts, NaN, infinities, huge and half-way amounts, the ends of the 32-bit range, month ends
// and leap days), high selectors are followed by the raw value.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "case/case_run.h"
#include "host/buffers.h"
#include "core/daynum.h"
#include "core/text.h"

namespace zoral::fuzz {

// A ledger value as it is stored in the LIB table, with its storage type.
struct Stored {
  enum class Kind : std::uint8_t { Null, Integer, Real, Text };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};

struct LedgerInput {
  Stored EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado;
};

// Names of the settings (LEERVSV) and concept variables (VARCPTGEN) the policy reads.
inline constexpr std::string_view kSettingNames[] = {"Msp:DEBUGzoRAL", "MSP:TpCalcInt"};
// The first five belong to the capital concept, the last to the interest concept.
inline constexpr std::string_view kVariableNames[] = {"Msp:DEBUGzoRAL",   "Msp:VerificaPag",
                                                      "Msp:CuotasAtrasadas", "Msp:CTTConstante",
                                                      "Msp:PerInt",       "MSP:DebugInt"};
inline constexpr std::size_t kSettings = std::size(kSettingNames);
inline constexpr std::size_t kVariables = std::size(kVariableNames);
inline constexpr std::size_t kMaxRows = 16;
inline constexpr std::size_t kMaxBalances = 4;

struct LoanInput {
  enum Flag : std::uint8_t {
    kGoOn = 1,           // the answer to a stop message: go on
    kDropLedger = 2,     // the LIB table is missing: the selection fails
    kRecordCalls = 4,    // the services record every call
    kScriptedLedger = 8  // rows handed over as decoded, not through SQLite
  };
  std::uint8_t flags = kGoOn;
  host::MSPRecord MSP;
  host::CMPRecord CMP;
  host::CPRRecord CPR;
  host::TNMRecord TNM;
  std::optional<std::string> settings[kSettings];
  std::optional<std::string> variables[kVariables];
  // O_SLDMSP returns these in turn, the last one again once they run out (0 when none).
  std::vector<double> balances;
  std::vector<LedgerInput> rows;
  // What the scripted ledger reports after the send.
  std::string error, file_error;
};

namespace detail {

inline std::int32_t Day(int y, unsigned m, unsigned d) {
  return static_cast<std::int32_t>(date::ToDayNumber(y, m, d).value_or(0));
}

inline const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t = {
        "", " ", "  ", "S", "s", "S ", " S", "N", "n", "P", "p", "D", "A", "V", "a", "v", "J",
        "C", "X", "x", "0", "1", "-1", "256", "257", "255", " 1 ", "1.9", "-0.5", "+1", "1e3",
        "4294967297", "-2147483649", "99999999999999999999999", "K001", "I001", "A001",
        "K001 ", "K0011", "E001", "P001", "e001", "E001  ", "'", "''", "a'b", "\\", "%", "\"",
        "\xc3\xa9", "\xc3\x89\xc3\x89\xc3\x89\xc3\x89\xc3\x89", "\xff", "\xc3", "\xe2\x82",
        "\xed\xa0\x80", "\xf4\x90\x80\x80", "K\xff\xfe", "a\nb", "\t", "\xf0\x9f\x98\x80",
        "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
        "'; DROP TABLE LIB; --", "' OR 1=1 --"};
    t.emplace_back(std::string_view("\0", 1));
    t.emplace_back(std::string_view("K0\0" "1", 4));
    t.emplace_back(1499, 'x');
    t.emplace_back(1500, 'x');
    t.emplace_back(1600, 'x');
    std::string e;
    for (int i = 0; i < 1501; ++i) e += "\xc3\xa9";
    t.push_back(e);
    t.emplace_back(5100, '\'');
    t.emplace_back(10040, 'E');
    return t;
  }();
  return texts;
}

inline const std::vector<double>& Reals() {
  using L = std::numeric_limits<double>;
  static const std::vector<double> reals = {
      0, -0.0, 1, -1, 0.5, -0.5, 1.5, 2.5, 16.5, -16.5, 3, 24, 28, 29, 30, 31, 100, 300, 360,
      365, 365.25, 500, 800, 900, 900.4, 0.1, 0.2, 1e6, 1e9, 2147483647.0, 2147483648.0,
      -2147483649.0, 4294967296.5, 1e15, 9007199254740993.0, 1e16, 1e300, -1e300, L::max(),
      -L::max(), L::min(), L::denorm_min(), 1e-300, L::infinity(), -L::infinity(),
      L::quiet_NaN(), -L::quiet_NaN()};
  return reals;
}

inline const std::vector<std::int32_t>& Wholes() {
  using L = std::numeric_limits<std::int32_t>;
  static const std::vector<std::int32_t> wholes = {
      0, 1, -1, 2, 15, 28, 29, 30, 31, 60, 90, 180, 360, 365, 366, 1000, -30, 65536, 1 << 30,
      L::max(), L::min(), L::max() - 1, L::min() + 1};
  return wholes;
}

inline const std::vector<std::int32_t>& Days() {
  using L = std::numeric_limits<std::int32_t>;
  static const std::vector<std::int32_t> days = {
      0, -1, 1, 2, L::max(), L::min(), L::max() - 1, L::min() + 1, Day(9999, 12, 31),
      Day(9999, 12, 31) + 1, Day(1, 12, 31), Day(2026, 1, 1), Day(2026, 1, 15), Day(2026, 1, 31),
      Day(2026, 2, 1), Day(2026, 2, 15), Day(2026, 2, 28), Day(2026, 3, 1), Day(2026, 3, 31),
      Day(2024, 2, 28), Day(2024, 2, 29), Day(2025, 12, 31), Day(2026, 12, 31),
      Day(2025, 1, 31), Day(2027, 1, 31)};
  return days;
}

}  // namespace detail

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  std::uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }

  std::string Raw(std::size_t n) {
    n = std::min(n, static_cast<std::size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

  template <typename T>
  T Fixed() {
    unsigned char b[sizeof(T)] = {};
    for (auto& c : b) c = Byte();
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }

  // 0x00-0xBF a table text; 0xC0-0xFE that many minus 0xC0 raw bytes; 0xFF a 16-bit length.
  std::string Text() {
    std::uint8_t b = Byte();
    if (b < 0xC0) return Pick(detail::Texts(), b);
    if (b < 0xFF) return Raw(b - 0xC0u);
    return Raw(Fixed<std::uint16_t>());
  }

  // 0x00-0x7F a table value; 0x80-0xBF a 16-bit whole number; 0xC0-0xFE a 32-bit number of
  // hundredths; 0xFF the eight raw bytes of a double.
  double Real() {
    std::uint8_t b = Byte();
    if (b < 0x80) return Pick(detail::Reals(), b);
    if (b < 0xC0) return Fixed<std::int16_t>();
    if (b < 0xFF) return Fixed<std::int32_t>() / 100.0;
    return Fixed<double>();
  }

  // 0x00-0x7F a table value; else four raw bytes.
  std::int32_t Whole() {
    std::uint8_t b = Byte();
    if (b < 0x80) return Pick(detail::Wholes(), b);
    return Fixed<std::int32_t>();
  }

  // 0x00-0x7F a table value; 0x80-0xBF 2026-01-01 moved by a 16-bit count; else four raw bytes.
  std::int32_t Day() {
    std::uint8_t b = Byte();
    if (b < 0x80) return Pick(detail::Days(), b);
    if (b < 0xC0) return detail::Day(2026, 1, 1) + Fixed<std::int16_t>();
    return Fixed<std::int32_t>();
  }

 private:
  template <typename T>
  static T Pick(const std::vector<T>& table, std::uint8_t b) {
    return table[b % table.size()];
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

class Writer {
 public:
  void Byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
  void Text(std::string_view s) {
    if (s.size() < 0x3F) {
      Byte(static_cast<std::uint8_t>(0xC0 + s.size()));
    } else {
      Byte(0xFF);
      Fixed(static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), 0xFFFF)));
    }
    out_.append(s.substr(0, 0xFFFF));
  }
  void Real(double v) {
    Byte(0xFF);
    Fixed(v);
  }
  void Whole(std::int32_t v) {
    Byte(0x80);
    Fixed(v);
  }
  void Day(std::int32_t v) {
    Byte(0xC0);
    Fixed(v);
  }
  template <typename T>
  void Fixed(T v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    out_.append(b, sizeof b);
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// How a ledger row's employee code or loan number is given: the loan's own, the loan's own
// with trailing blanks, or a decoded text.
inline std::string KeyText(Reader& in, unsigned form, const std::string& own) {
  switch (form & 3u) {
    case 0: return own;
    case 1: return own + "  ";
    case 2: return in.Text();
    default: {
      std::string lower = own;
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return lower;
    }
  }
}

inline Stored TextValue(std::string t) {
  Stored s;
  s.kind = Stored::Kind::Text;
  s.text = std::move(t);
  return s;
}
inline Stored RealValue(double v) {
  Stored s;
  s.kind = Stored::Kind::Real;
  s.real = v;
  return s;
}
inline Stored IntegerValue(std::int64_t v) {
  Stored s;
  s.kind = Stored::Kind::Integer;
  s.integer = v;
  return s;
}

inline LoanInput Decode(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  LoanInput l;
  l.flags = in.Byte();
  host::MSPRecord& m = l.MSP;
  m.EMPLEADO = in.Text();
  m.N_PRESTAMO = in.Text();
  m.Cuota = in.Real();
  m.I = in.Real();
  m.Vlr_Base = in.Real();
  m.Tasa_A = in.Real();
  m.Amortizacion = in.Whole();
  m.Per_I = in.Whole();
  m.F_Inicio = in.Day();
  m.F_Ult_Dscto = in.Day();
  m.F_Ult_Int = in.Day();
  m.Pag_Interes = in.Text();
  m.Calendar = in.Text();
  l.CMP.Cpto_K = in.Text();
  l.CMP.Cpto_I = in.Text();
  l.CMP.Cpto_A = in.Text();
  l.CMP.Vlr_I_Exc = in.Real();
  l.CMP.Vlr_Min_A = in.Real();
  l.CPR.F_Ini = in.Day();
  l.CPR.F_Fin = in.Day();
  l.TNM.Dias_P = in.Real();
  l.TNM.Div_A = in.Real();
  l.TNM.Fac_A = in.Real();

  std::uint8_t present = in.Byte();
  for (std::size_t i = 0; i < kSettings; ++i) {
    if (present & (1u << i)) l.settings[i] = in.Text();
  }
  present = in.Byte();
  for (std::size_t i = 0; i < kVariables; ++i) {
    if (present & (1u << i)) l.variables[i] = in.Text();
  }
  std::size_t balances = in.Byte() % (kMaxBalances + 1);
  for (std::size_t i = 0; i < balances; ++i) l.balances.push_back(in.Real());

  std::size_t rows = in.Byte() % (kMaxRows + 1);
  for (std::size_t i = 0; i < rows; ++i) {
    // Row form: bits 0-1 employee, 2-3 loan, 4-6 date, 7 amounts given as texts.
    std::uint8_t form = in.Byte();
    LedgerInput r;
    r.EMPLEADO = TextValue(KeyText(in, form, m.EMPLEADO));
    r.N_PRESTAMO = TextValue(KeyText(in, form >> 2, m.N_PRESTAMO));
    switch ((form >> 4) & 7u) {
      case 0: break;  // NULL: the empty date
      case 1: r.FECHA = IntegerValue(in.Day()); break;
      case 2: r.FECHA = TextValue(date::ToIso(in.Day()).value_or("")); break;
      case 3: r.FECHA = TextValue(in.Text()); break;
      case 4: r.FECHA = RealValue(in.Real()); break;
      default: r.FECHA = IntegerValue(in.Fixed<std::int64_t>()); break;
    }
    r.Marca = TextValue(in.Text());
    if (form & 0x80) {
      r.Valor = TextValue(in.Text());
      r.Aplicado = TextValue(in.Text());
    } else {
      r.Valor = RealValue(in.Real());
      r.Aplicado = RealValue(in.Real());
    }
    l.rows.push_back(std::move(r));
  }
  l.error = in.Text();
  l.file_error = in.Text();
  return l;
}

// The loan of a case file in the encoded form: its buffers, the settings and variables the
// policy reads, its balance under the capital concept and its ledger rows.
inline std::string Encode(const app::Case& c, std::uint8_t flags = LoanInput::kGoOn) {
  Writer out;
  out.Byte(flags);
  out.Text(c.MSP.EMPLEADO);
  out.Text(c.MSP.N_PRESTAMO);
  out.Real(c.MSP.Cuota);
  out.Real(c.MSP.I);
  out.Real(c.MSP.Vlr_Base);
  out.Real(c.MSP.Tasa_A);
  out.Whole(c.MSP.Amortizacion);
  out.Whole(c.MSP.Per_I);
  out.Day(c.MSP.F_Inicio);
  out.Day(c.MSP.F_Ult_Dscto);
  out.Day(c.MSP.F_Ult_Int);
  out.Text(c.MSP.Pag_Interes);
  out.Text(c.MSP.Calendar);
  out.Text(c.CMP.Cpto_K);
  out.Text(c.CMP.Cpto_I);
  out.Text(c.CMP.Cpto_A);
  out.Real(c.CMP.Vlr_I_Exc);
  out.Real(c.CMP.Vlr_Min_A);
  out.Day(c.CPR.F_Ini);
  out.Day(c.CPR.F_Fin);
  out.Real(c.TNM.Dias_P);
  out.Real(c.TNM.Div_A);
  out.Real(c.TNM.Fac_A);

  std::vector<std::string> values;
  std::uint8_t present = 0;
  for (std::size_t i = 0; i < kSettings; ++i) {
    for (const app::Setting& s : c.VSV) {
      if (text::Equal(s.NOMBRE, kSettingNames[i])) {
        present = static_cast<std::uint8_t>(present | (1u << i));
        values.push_back(s.VALOR);
        break;
      }
    }
  }
  out.Byte(present);
  for (const std::string& v : values) out.Text(v);
  values.clear();
  present = 0;
  for (std::size_t i = 0; i < kVariables; ++i) {
    const std::string& code = i + 1 < kVariables ? c.CMP.Cpto_K : c.CMP.Cpto_I;
    for (const app::ConceptVariable& v : c.VCG) {
      if (text::Equal(v.CONCEPTO, code) && text::Equal(v.NOMBRE, kVariableNames[i])) {
        present = static_cast<std::uint8_t>(present | (1u << i));
        values.push_back(v.VALOR);
        break;
      }
    }
  }
  out.Byte(present);
  for (const std::string& v : values) out.Text(v);

  double balance = 0;
  for (const app::BalanceRow& b : c.SLD) {
    if (text::Equal(b.N_PRESTAMO, c.MSP.N_PRESTAMO) && text::Equal(b.CONCEPTO, c.CMP.Cpto_K)) {
      balance = b.SALDO;
    }
  }
  out.Byte(1);
  out.Real(balance);

  std::size_t rows = std::min(c.LIB.size(), kMaxRows);
  out.Byte(static_cast<std::uint8_t>(rows));
  for (std::size_t i = 0; i < rows; ++i) {
    const app::LedgerRow& r = c.LIB[i];
    // Decoded texts for the keys; the date as a day number, or NULL when empty.
    out.Byte(r.FECHA > 0 ? 0x1A : 0x0A);
    out.Text(r.EMPLEADO);
    out.Text(r.N_PRESTAMO);
    if (r.FECHA > 0) out.Day(r.FECHA);
    out.Text(r.Marca);
    out.Real(r.Valor);
    out.Real(r.Aplicado);
  }
  out.Text("");
  out.Text("");
  return out.bytes();
}

}  // namespace zoral::fuzz
