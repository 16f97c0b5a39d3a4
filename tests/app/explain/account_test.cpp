// The account agrees with the run, on random loans.
//
// A generator of its own draws loans across every path of the policy (switches, calendars,
// both interest methods, payment modes, empty and far dates, negative amounts, shared concept
// codes, ledger rows of every kind). Each loan is evaluated here, apart from the module, by
// the rules of the policy written out once more; the account of the module's run must then
// give every figure it names as that evaluation has it, each entry under the step that
// appended it, and every sentence of arithmetic it writes ("A less B leaves C", "A × F,
// rounded to units, is C", the additional charge's formula) must hold for the figures it shows.
// A second table pins the cases the account once got wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "case/case_run.h"
#include "app/explain/account.h"
#include "core/commercial.h"
#include "core/daynum.h"
#include "core/numbers.h"
#include "core/text.h"

namespace {

using namespace zoral;
using namespace zoral::app;

// The module is loaded on the first call and then shared by every loan in both tests, so the path
// is opened once and the reference stays valid until the program ends.
const PolicyModule& Module() {
  static PolicyModule module(ZORAL_MODULE_PATH);
  return module;
}

// ---- The policy's rules, written out apart from the module ----

struct Expected {
  bool verified = false;
  // Starts as true because a loan whose verification switch is off never reaches the date check
  // and goes on to the other steps.
  bool due = true;
  std::int32_t last_deduction = 0;
  double next_due = 0;
  double limit = 0;
  double days_to_limit = 0;
  std::int32_t installments = 1;
  double installment_after_balance = 0;
  double balance = 0;
  // Set only when the capital concept code is not blank; without it the three capital amounts
  // below stay at zero and are not compared.
  bool capital_step = false;
  double pending = 0;
  double capital_before_ledger = 0;
  double capital = 0;
  // Set once the interest code and payment mode have both been accepted, even if the interest then
  // turns out not to be due. The account must name a method in exactly these cases.
  bool interest_step = false;
  bool normal = false;
  double interest_days = 0;
  double balance_for_interest = 0;
  double fraction = 0;
  double days_per_year = 0;
  // The rounded interest as first worked out, so it can be negative. On the normal method it is
  // also taken before the payment mode V deduction.
  double interest_before_floor = 0;
  bool interest_due = true;
  double interest = 0;
  double interest_due_date = 0;
  bool additional_worked = false;
  double additional_days = 0;
  double additional = 0;
  std::vector<std::pair<std::string, double>> entries;  // step, amount
};

// The first matching row wins, and a variable with no row reads the same as one stored empty.
std::string VarOf(const Case& c, const std::string& code, const std::string& name) {
  for (const ConceptVariable& v : c.VCG) {
    if (text::Equal(v.CONCEPTO, code) && text::Equal(v.NOMBRE, name)) return v.VALOR;
  }
  return "";
}

// The first row for this loan and its capital concept decides. A loan without a row has a balance
// of 0, which then caps a positive installment to nothing.
double BalanceOf(const Case& c) {
  for (const BalanceRow& b : c.SLD) {
    if (text::Equal(b.N_PRESTAMO, c.MSP.N_PRESTAMO) && text::Equal(b.CONCEPTO, c.CMP.Cpto_K)) {
      return b.SALDO;
    }
  }
  return 0;
}

// Days that bring a period ending on 28 or 29 February up to 30: 2 for the 28th, 1 for the 29th, 0
// for any other end. A period ending on 28 February 2026 thus has its limit on 2 March.
std::int32_t February(std::int32_t end) {
  date::Civil d = date::FromDayNumber(end);
  return d.month == 2 && d.day >= 28 ? static_cast<std::int32_t>(30 - d.day) : 0;
}

// Both ends count, so 1 to 28 February is 28 days. A smaller Dias_P replaces the count, cut to a
// whole number: 14.5 gives 14, while 30 leaves the 28 alone.
std::int32_t PeriodDays(const Case& c) {
  std::int32_t days = num::Add(num::Sub(c.CPR.F_Fin, c.CPR.F_Ini), 1);
  if (c.TNM.Dias_P < days) days = num::TruncToLong(c.TNM.Dias_P);
  return days;
}

// NaN and infinities are refused along with zero and negative amounts, so none of them becomes an
// entry.
bool Postable(double v) { return std::isfinite(v) && v > 0; }

// Works through the verification, the installment and its cap, then capital and interest in the
// order the constant switch sets, and last the additional charge. The two inner steps share cuota,
// saldo and vlr_int by reference, so what one leaves there is what the other starts from. A loan
// that is not due returns early with the later fields at their defaults.
Expected Evaluate(const Case& c) {
  Expected x;
  // The method is "N" when no setting names one. The loop does not stop at a match, so the last
  // matching row wins, unlike in VarOf.
  std::string method = "N";
  for (const Setting& s : c.VSV) {
    if (text::Equal(s.NOMBRE, "MSP:TpCalcInt")) method = s.VALOR;
  }
  auto cut = [](const std::string& s) { return std::string(text::Cut(s, 4)); };
  const std::string K = c.CMP.Cpto_K;
  const std::string verifica = cut(VarOf(c, K, "Msp:VerificaPag"));
  const std::string atrasadas = cut(VarOf(c, K, "Msp:CuotasAtrasadas"));
  const bool constant = text::SwitchIs(cut(VarOf(c, K, "Msp:CTTConstante")), "S");
  // A copy, because an empty last deduction, last interest date or interest period is filled in
  // along the way while the case itself stays as given.
  host::MSPRecord msp = c.MSP;
  if (text::SwitchIs(verifica, "S")) {
    x.verified = true;
    // The start date is taken as it stands, even when it is itself zero or negative; the date
    // arithmetic then runs from that day number.
    if (msp.F_Ult_Dscto <= 0) msp.F_Ult_Dscto = msp.F_Inicio;
    x.last_deduction = msp.F_Ult_Dscto;
    const std::int32_t allowance = February(c.CPR.F_Fin);
    const bool actual = text::SwitchIs(msp.Calendar, "J");
    // Calendar "J" adds plain days and any other value moves by the commercial calendar. The plain
    // sum wraps at 32 bits: 2147483640 plus 30 becomes -2147483626, which is before the limit and
    // so counts as due.
    x.next_due = actual ? num::Add(msp.F_Ult_Dscto, msp.Amortizacion)
                        : date::CommercialMove(msp.F_Ult_Dscto, msp.Amortizacion, "+");
    x.limit = actual ? num::Add(c.CPR.F_Fin, allowance)
                     : date::CommercialMove(c.CPR.F_Fin, allowance, "+");
    x.due = x.next_due <= x.limit;
    if (!x.due) return x;
    // Both ends count. From 15 January to a limit of 2 March 2026 is 46 days apart on calendar
    // "J", so this gives 47.
    x.days_to_limit =
        actual ? x.limit - msp.F_Ult_Dscto + 1
               : num::Add(date::Count30_360(num::TruncToLong(x.limit), msp.F_Ult_Dscto), 1);
    // The zero check keeps the division defined. With 47 days, an interval of 15 gives
    // trunc(3.13), so 3 installments; an interval of 30 gives 1, and a quotient of one or less
    // leaves the default of 1.
    if (text::SwitchIs(atrasadas, "S") && msp.Amortizacion != 0) {
      const double n = std::trunc(x.days_to_limit / msp.Amortizacion);
      if (n > 1) x.installments = num::TruncToLong(n);
    }
  }
  double cuota = msp.Cuota * x.installments;
  double saldo = BalanceOf(c);
  // The balance caps the installment even when it is negative: a balance of -300 turns an
  // installment of 900 into -300.
  if (saldo < cuota) cuota = saldo;
  x.installment_after_balance = cuota;
  x.balance = saldo;
  double vlr_int = 0;

  auto interest_step = [&] {
    // Zero is what the constant total subtracts when this step leaves early, so the whole
    // installment then goes to capital.
    vlr_int = 0;
    if (text::IsBlank(c.CMP.Cpto_I)) return;
    if (!text::Equal(msp.Pag_Interes, "A") && !text::Equal(msp.Pag_Interes, "V")) return;
    x.interest_step = true;
    const double rate = msp.I;
    if (text::SwitchIs(cut(method), "N")) {
      x.normal = true;
      std::int32_t dia_prd;
      // With "P" the days are the loan's own installment interval. Otherwise they are the period's
      // days, except that calendar "C" takes Dias_P in full: 30 for a February where the period's
      // count is 28.
      if (text::SwitchIs(cut(VarOf(c, K, "Msp:PerInt")), "P")) {
        dia_prd = msp.Amortizacion;
      } else {
        dia_prd = PeriodDays(c);
        if (text::SwitchIs(msp.Calendar, "C")) dia_prd = num::TruncToLong(c.TNM.Dias_P);
      }
      x.interest_days = dia_prd;
      // This overwrites the shared saldo, so on a constant total the capital step later measures
      // its room against the balance less the excluded amount, not the balance read at the start.
      saldo = num::RoundUnits(BalanceOf(c) - c.CMP.Vlr_I_Exc);
      x.balance_for_interest = saldo;
      x.days_per_year = text::Equal(msp.Calendar, "J") ? 365.25 : 360.0;
      // At 12% for 28 days on calendar "J" the fraction is about 0.0092, which on 5,000 gives
      // 45.996, rounded to 46. The order of operations matters because the account's figure must
      // be the same double.
      x.fraction = rate / 100 / x.days_per_year * dia_prd;
      vlr_int = num::RoundUnits(saldo * x.fraction);
      x.interest_before_floor = vlr_int;
      if (vlr_int <= 0) vlr_int = 0;
      // The installment cannot exceed what is owed with its interest. On a constant total this
      // limits the capital still to come; after the capital step it only affects the mode V
      // deduction below.
      if (saldo + vlr_int < cuota) cuota = saldo + vlr_int;
      // Mode V takes off the interest on the capital part of the installment, so only the balance
      // that remains after the payment bears interest.
      if (text::Equal(msp.Pag_Interes, "V") && cuota > 0) {
        vlr_int = vlr_int - num::RoundUnits((cuota - vlr_int) * x.fraction);
      }
    } else {
      const std::int32_t dia_prd = PeriodDays(c);
      if (msp.F_Ult_Int <= 0) msp.F_Ult_Int = msp.F_Inicio;
      if (msp.Per_I == 0) msp.Per_I = dia_prd;
      saldo = num::RoundUnits(BalanceOf(c) - c.CMP.Vlr_I_Exc);
      x.balance_for_interest = saldo;
      // A last interest date of 15 January 2026 with 30 days falls on 14 February and is due by
      // the limit of 2 March; with 90 days it falls on 15 April and is not. The date is recorded
      // before the check because the account gives it in both cases.
      const std::int32_t next = num::Add(msp.F_Ult_Int, msp.Per_I);
      x.interest_due_date = next;
      if (!(next <= num::Add(c.CPR.F_Fin, February(c.CPR.F_Fin)))) {
        x.interest_due = false;
        return;
      }
      std::int32_t last = c.CPR.F_Fin;
      // The count ends with the period, or sooner when Dias_P shortened it: from 1 February with
      // 15 days the last day is 15 February.
      const std::int32_t capped = num::Sub(num::Add(c.CPR.F_Ini, dia_prd), 1);
      if (capped < last) last = capped;
      // Subtracting as doubles avoids 32-bit overflow for far dates. The first day is not counted,
      // so 15 January to 28 February is 44 days.
      double days = static_cast<double>(last) - msp.F_Ult_Int;
      if (text::SwitchIs(msp.Calendar, "J")) {
        x.days_per_year = 365.25;
      } else {
        x.days_per_year = 360;
        days = date::Count30_360(last, msp.F_Ult_Int);
      }
      x.interest_days = days;
      x.fraction = rate / 100 / x.days_per_year * days;
      // The installment comes off before the fraction is applied, after balance_for_interest was
      // recorded, so the account's figure is the balance before this deduction. The reduced saldo
      // also stays for a capital step that follows.
      if (text::Equal(msp.Pag_Interes, "V")) saldo = saldo - cuota;
      vlr_int = num::RoundUnits(saldo * x.fraction);
      x.interest_before_floor = vlr_int;
      // Written as a negation so that NaN also becomes 0; the floor of the normal method lets NaN
      // through, and Postable then keeps it from being an entry.
      if (!(vlr_int > 0)) vlr_int = 0;
    }
    x.interest = vlr_int;
    if (vlr_int > 0 && Postable(vlr_int)) x.entries.push_back({"interest", vlr_int});
  };
  auto capital_step = [&] {
    if (text::IsBlank(K)) return;
    x.capital_step = true;
    double pending = 0;
    std::vector<LedgerRow> rows;
    for (const LedgerRow& r : c.LIB) {
      if (text::Equal(r.EMPLEADO, msp.EMPLEADO) && text::Equal(r.N_PRESTAMO, msp.N_PRESTAMO)) {
        rows.push_back(r);
      }
    }
    // The pending total is compared as an exact double, and a floating-point sum can depend on its
    // order. Rows therefore go by date, with empty and negative dates tied at 0, and ties keep the
    // order of the case.
    std::stable_sort(rows.begin(), rows.end(), [](const LedgerRow& a, const LedgerRow& b) {
      return std::max(a.FECHA, 0) < std::max(b.FECHA, 0);
    });
    for (const LedgerRow& r : rows) {
      // Only marked rows with a positive amount count, each for the part not yet applied: 300 with
      // 150 applied adds 150.
      if (text::IsBlank(r.Marca) || !(r.Valor > 0)) continue;
      pending = pending + (r.Valor - r.Aplicado);
    }
    x.pending = pending;
    x.capital_before_ledger = cuota;
    // Pending rows have first claim on the balance. With a balance of 5,000, an installment of 900
    // and 4,900 pending, only 4,100 would be free, so the capital drops to 5,000 less 4,900, or
    // 100. Pending rows above the balance make it negative, and no entry follows.
    if (pending > saldo - cuota) cuota = saldo - pending;
    x.capital = cuota;
    if (cuota > 0 && Postable(cuota)) x.entries.push_back({"capital", cuota});
  };
  // On a constant total the interest must be known first: an installment of 900 with interest of
  // 46 leaves 854 for capital. Otherwise the capital goes first, and the interest step sees the
  // installment as the ledger left it.
  if (constant) {
    interest_step();
    cuota = cuota - vlr_int;
    capital_step();
  } else {
    capital_step();
    interest_step();
  }
  // The base must exceed the minimum, not just reach it. The balance is read afresh because saldo
  // may have been changed by then, and the last condition keeps the division below defined.
  if (!text::IsBlank(c.CMP.Cpto_A) && msp.Tasa_A > 0 && msp.Vlr_Base > c.CMP.Vlr_Min_A &&
      BalanceOf(c) > 0 && c.TNM.Div_A != 0) {
    x.additional_worked = true;
    x.additional_days = PeriodDays(c);
    // The charge is not rounded: 0.5% of 20,000 for 28 days, with a factor of 100 and a divisor of
    // 30, is 280,000 / 30,000, about 9.33.
    x.additional = (msp.Tasa_A / 100 * msp.Vlr_Base * x.additional_days * c.TNM.Fac_A) /
                   (c.TNM.Div_A * 1000);
    if (x.additional > 0 && Postable(x.additional)) x.entries.push_back({"additional", x.additional});
  }
  return x;
}

// ---- The generator ----

class Generator {
 public:
  // The same seed repeats the same loans under one standard library; another may draw differently,
  // since the distributions are not fixed by the standard.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Every draw comes from one stream, so adding, removing or moving a Pick changes all the loans
  // that follow.
  Case Next(int n) {
    Case c;
    c.MSP.EMPLEADO = "E" + std::to_string(n);
    c.MSP.N_PRESTAMO = "L" + std::to_string(n);
    c.MSP.Cuota = Pick<double>({0, -50, 300, 450.25, 900, 2500.5, 1e6});
    c.MSP.I = Pick<double>({0, 12, 18.5, -6, 36});
    c.MSP.Vlr_Base = Pick<double>({0, 800, 20000, 60000.5});
    c.MSP.Tasa_A = Pick<double>({0, 0.5, 1.25, -1});
    c.MSP.Amortizacion = Pick<std::int32_t>({30, 30, 15, 31, 365, 0, -30, 2147483600});
    c.MSP.Per_I = Pick<std::int32_t>({0, 30, 15, 90, -10});
    const int month = Pick<int>({1, 2, 2, 3, 4, 12});
    const int year = Pick<int>({2024, 2026});
    const bool fortnight = Pick<bool>({false, false, true});
    c.CPR.F_Ini = static_cast<std::int32_t>(
        *date::ToDayNumber(year, static_cast<unsigned>(month), fortnight ? 16u : 1u));
    // The last day of the month is the day before the first of the next one; December rolls over
    // to January of the following year.
    c.CPR.F_Fin = static_cast<std::int32_t>(
        *date::ToDayNumber(year + (month == 12 ? 1 : 0), static_cast<unsigned>(month % 12 + 1), 1u) - 1);
    // Dates around the period, mostly a little before it, and the far ends of the day numbers.
    auto before = [&](int most) { return c.CPR.F_Ini - Between(-10, most); };
    // Each before() in a list draws a number even if its value is not the one picked. The lowest
    // 32-bit value is written as a subtraction because its positive literal does not fit an int.
    c.MSP.F_Inicio = Pick<std::int32_t>({before(400), before(400), 0, -2147483647 - 1});
    c.MSP.F_Ult_Dscto = Pick<std::int32_t>({before(100), before(100), before(100), 0, 2147483640});
    c.MSP.F_Ult_Int = Pick<std::int32_t>({before(100), before(40), 0, before(9000)});
    c.MSP.Pag_Interes = Pick<std::string>({"A", "V", "V", "X", ""});
    c.MSP.Calendar = Pick<std::string>({"J", "J", "C", "", "X"});
    c.CMP.Cpto_K = Pick<std::string>({"K1", "K1", "K1", ""});
    c.CMP.Cpto_I = Pick<std::string>({"I1", "I1", "K1", ""});
    c.CMP.Cpto_A = Pick<std::string>({"A1", "A1", "", "I1"});
    c.CMP.Vlr_I_Exc = Pick<double>({0, 0, 1000, -250.5});
    c.CMP.Vlr_Min_A = Pick<double>({0, 1000, 50000});
    c.TNM.Dias_P = Pick<double>({30, 15, 28, 31, 14.5});
    c.TNM.Div_A = Pick<double>({30, 360, 0});
    c.TNM.Fac_A = Pick<double>({100, 1, 0});
    const int rows = Pick<int>({0, 1, 2, 4});
    for (int i = 0; i < rows; ++i) {
      const double valor = Pick<double>({300, 450.5, 0, -20, 5000});
      // Braces evaluate their items from left to right, which keeps the order of these draws
      // fixed.
      c.LIB.push_back({c.MSP.EMPLEADO, c.MSP.N_PRESTAMO, Pick<std::int32_t>({before(200), 0}),
                       Pick<std::string>({"X", "X", "", " "}), valor,
                       Pick<double>({0, valor, valor / 2})});
    }
    if (Pick<bool>({true, true, true, false})) {
      c.SLD.push_back({c.MSP.N_PRESTAMO, c.CMP.Cpto_K,
                       Pick<double>({5000, 48000, 400.75, 0, -300, 1e7})});
    }
    c.VSV.push_back({"MSP:TpCalcInt", Pick<std::string>({"N", "D"})});
    for (const char* name : {"Msp:VerificaPag", "Msp:CuotasAtrasadas", "Msp:CTTConstante",
                             "Msp:PerInt"}) {
      const std::string on = std::string(name) == "Msp:PerInt" ? "P" : "S";
      // The variables are stored under "K1" whatever the loan's capital code is, so a loan with a
      // blank code finds none of them.
      c.VCG.push_back({"K1", name, Pick<std::string>({on, "", "N"})});
    }
    return c;
  }

 private:
  // Each listed item is equally likely, so repeating one raises its share: "J" comes up in two of
  // five calendars.
  template <typename T>
  T Pick(std::initializer_list<T> choices) {
    std::uniform_int_distribution<std::size_t> d(0, choices.size() - 1);
    return *(choices.begin() + d(rng_));
  }
  std::int32_t Between(std::int32_t from, std::int32_t to) {
    return std::uniform_int_distribution<std::int32_t>(from, to)(rng_);
  }
  std::mt19937_64 rng_;
};

// ---- Comparing ----

struct Tally {
  long figures = 0;
  long sentences = 0;
};

// A figure of the account against the evaluation's: the same double, or both not numbers.
void ExpectFigure(const nlohmann::ordered_json& facts, const char* name, double expected,
                  Tally& tally) {
  // A failed ASSERT returns from this helper only; the caller goes on to its next figure.
  ASSERT_TRUE(facts.contains(name)) << name << " in " << facts.dump();
  const nlohmann::ordered_json& f = facts[name];
  ++tally.figures;
  if (std::isnan(expected) || !std::isfinite(expected)) {
    EXPECT_TRUE(f.is_null() || !std::isfinite(f.get<double>())) << name;
    return;
  }
  EXPECT_EQ(f.get<double>(), expected) << name;
}

// Drops the thousands separators, since stod would stop at the first comma and read "5,000.00" as
// 5.
double MoneyValue(const std::string& s) {
  std::string digits;
  for (char ch : s) {
    if (ch != ',') digits += ch;
  }
  return std::stod(digits);
}

// Every sentence of arithmetic in `text` holds for the figures it shows (each shown to the
// cent, so a sum of three shown figures may be off by their rounding).
void ExpectArithmetic(const std::string& text, Tally& tally, const std::string& where) {
  // M matches a money amount, which must show two decimals; F matches a plain number, with an
  // exponent if it has one. The patterns are static so that they are compiled once rather than for
  // every paragraph.
  static const std::string M = R"((-?[0-9][0-9,]*\.[0-9]{2}))";
  static const std::string F = R"((-?[0-9][0-9.e+-]*))";
  static const std::regex less(M + " less " + M + "(?: pending)? (?:leaves|is) (?:an interest of )?" + M);
  static const std::regex less_colon("of " + M + " less the interest of " + M + "[^:]*: " + M);
  static const std::regex times(M + " × " + F + ", rounded to units, is " + M);
  static const std::regex times_after(" is " + M + ", × " + F + ", rounded to units, is " + M);
  static const std::regex together(M + " and " + M + ", together " + M);
  static const std::regex make("is " + M + "; " + F + " installments make " + M);
  static const std::regex formula(F + "% × " + M + " × " + F + " × " + F + " ÷ \\(" + F +
                                  " × 1000\\) = " + F + " ");
  // Text that matches no pattern is passed over without failing, so rewording a sentence in the
  // account can drop it from the check; the tally shows how many were found.
  auto each = [&](const std::regex& re, auto check) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
         it != std::sregex_iterator(); ++it) {
      ++tally.sentences;
      check(*it);
    }
  };
  // Three figures, each up to 0.005 from its true value, can be 0.015 apart together; the rest is
  // slack for the floating-point arithmetic.
  const double cents = 0.0151;
  each(less, [&](const std::smatch& m) {
    EXPECT_NEAR(MoneyValue(m[1]) - MoneyValue(m[2]), MoneyValue(m[3]), cents) << where << ": " << m[0];
  });
  each(less_colon, [&](const std::smatch& m) {
    EXPECT_NEAR(MoneyValue(m[1]) - MoneyValue(m[2]), MoneyValue(m[3]), cents) << where << ": " << m[0];
  });
  each(together, [&](const std::smatch& m) {
    EXPECT_NEAR(MoneyValue(m[1]) + MoneyValue(m[2]), MoneyValue(m[3]), cents) << where << ": " << m[0];
  });
  auto rounded = [&](const std::smatch& m) {
    const double a = MoneyValue(m[1]), f = std::stod(m[2]), c = MoneyValue(m[3]);
    // The shown balance may be off by half a cent, which moves the product by that times f.
    EXPECT_LE(std::fabs(a * f - c), 0.5 + 0.005 * std::fabs(f) + 1e-9 * std::fabs(c))
        << where << ": " << m[0];
    EXPECT_EQ(c, std::round(c)) << where << ": " << m[0];
  };
  each(times, rounded);
  each(times_after, rounded);
  each(make, [&](const std::smatch& m) {
    // Half a cent of rounding in the installment is multiplied by the number of installments, and
    // the total adds its own half cent.
    EXPECT_NEAR(MoneyValue(m[1]) * std::stod(m[2]), MoneyValue(m[3]), 0.005 * std::stod(m[2]) + 0.0051)
        << where << ": " << m[0];
  });
  each(formula, [&](const std::smatch& m) {
    const double v = std::stod(m[1]) / 100 * MoneyValue(m[2]) * std::stod(m[3]) * std::stod(m[4]) /
                     (std::stod(m[5]) * 1000);
    EXPECT_NEAR(v, std::stod(m[6]), 1e-9 * std::max(1.0, std::fabs(v))) << where << ": " << m[0];
  });
}

// The pointer refers into `doc`, which must outlive it; null means the account has no such step.
const nlohmann::ordered_json* StepOf(const nlohmann::ordered_json& doc, const char* key) {
  for (const auto& st : doc["steps"]) {
    if (st["step"] == key) return &st;
  }
  return nullptr;
}

// Works the loan out twice, by Evaluate and by the module's run behind ExplainCase, and compares
// the two. Facts that apply only on some paths are checked under the same conditions that make
// Evaluate fill them in.
void ExpectAgrees(const Case& c, Tally& tally, const std::string& where) {
  const Expected x = Evaluate(c);
  Account account = ExplainCase(c, Module(), {});
  const nlohmann::ordered_json doc = AccountJson(account);
  // The entries, each under the step that appended it.
  ASSERT_EQ(account.entries.size(), x.entries.size()) << where;
  for (std::size_t i = 0; i < x.entries.size(); ++i) {
    EXPECT_EQ(account.entries[i].step, x.entries[i].first) << where;
    // Amounts must be the same double, not merely close, so Evaluate has to keep the order of its
    // arithmetic.
    EXPECT_EQ(account.entries[i].Valor, x.entries[i].second) << where;
    ++tally.figures;
  }
  const auto& due = (*StepOf(doc, "due"))["facts"];
  EXPECT_EQ(due["verified"], x.verified) << where;
  if (x.verified) {
    EXPECT_EQ(due["due"], x.due) << where;
    ExpectFigure(due, "next_due_day_number", x.next_due, tally);
    ExpectFigure(due, "limit_day_number", x.limit, tally);
    ExpectFigure(due, "last_deduction_day_number", x.last_deduction, tally);
    if (x.due) {
      ExpectFigure(due, "days_to_limit", x.days_to_limit, tally);
      ExpectFigure(due, "installments", x.installments, tally);
    }
  }
  for (const auto& st : doc["steps"]) {
    for (const auto& p : st["text"]) ExpectArithmetic(p.get<std::string>(), tally, where);
  }
  // A loan that is not due ends at the first step, so the account must hold that step alone and
  // there is nothing further to compare.
  if (!x.due) {
    EXPECT_EQ(doc["steps"].size(), 1u) << where;
    return;
  }
  const auto& capital = (*StepOf(doc, "capital"))["facts"];
  ExpectFigure(capital, "installments", x.installments, tally);
  ExpectFigure(capital, "installment_after_balance", x.installment_after_balance, tally);
  ExpectFigure(capital, "balance", x.balance, tally);
  if (x.capital_step) {
    ExpectFigure(capital, "pending", x.pending, tally);
    ExpectFigure(capital, "capital_before_ledger", x.capital_before_ledger, tally);
    ExpectFigure(capital, "capital", x.capital, tally);
  }
  const auto& interest = (*StepOf(doc, "interest"))["facts"];
  EXPECT_EQ(interest.contains("method"), x.interest_step) << where;
  if (x.interest_step) {
    EXPECT_EQ(interest["method"], x.normal ? "normal" : "day count") << where;
    ExpectFigure(interest, "balance_for_interest", x.balance_for_interest, tally);
    if (!x.normal) {
      EXPECT_EQ(interest["due"], x.interest_due) << where;
      ExpectFigure(interest, "interest_due_day_number", x.interest_due_date, tally);
    }
    if (x.interest_due) {
      ExpectFigure(interest, "days", x.interest_days, tally);
      ExpectFigure(interest, "days_per_year", x.days_per_year, tally);
      ExpectFigure(interest, "fraction", x.fraction, tally);
      ExpectFigure(interest, "interest_before_floor", x.interest_before_floor, tally);
    }
    ExpectFigure(interest, "interest", x.interest, tally);
  }
  const auto& additional = (*StepOf(doc, "additional"))["facts"];
  if (x.additional_worked) {
    ExpectFigure(additional, "days", x.additional_days, tally);
    ExpectFigure(additional, "charge_worked_out", x.additional, tally);
  }
  EXPECT_EQ(additional.contains("charge_worked_out"), x.additional_worked) << where;
}

// A loan due in February 2026: installment 900, balance 5,000, normal interest at 12%.
Case BaseLoan() {
  // Before any change, the installment falls due on 14 February, ahead of the limit of 2 March;
  // the capital is 900 and the interest 46. Each row of the table departs from this in a few
  // fields.
  Case c;
  c.MSP.EMPLEADO = "E1";
  c.MSP.N_PRESTAMO = "L1";
  c.MSP.Cuota = 900;
  c.MSP.I = 12;
  c.MSP.Amortizacion = 30;
  c.MSP.F_Inicio = *date::FromIso("2025-06-01");
  c.MSP.F_Ult_Dscto = *date::FromIso("2026-01-15");
  c.MSP.F_Ult_Int = *date::FromIso("2026-01-15");
  c.MSP.Pag_Interes = "A";
  c.MSP.Calendar = "J";
  c.CMP.Cpto_K = "K1";
  c.CMP.Cpto_I = "I1";
  c.CPR.F_Ini = *date::FromIso("2026-02-01");
  c.CPR.F_Fin = *date::FromIso("2026-02-28");
  c.TNM.Dias_P = 30;
  c.SLD.push_back({"L1", "K1", 5000});
  c.VSV.push_back({"MSP:TpCalcInt", "N"});
  c.VCG.push_back({"K1", "Msp:VerificaPag", "S"});
  return c;
}

// The loans the account once got wrong: each agrees with the run, and says what it must.
TEST(AccountAgreesWithTheRun, WhereItOnceDidNot) {
  struct Row {
    const char* what;
    void (*change)(Case&);
    // Each string must appear somewhere in the account once its line wrapping is undone; their
    // order is not checked.
    std::vector<std::string> said;  // in the account's text
  };
  const Row rows[] = {
      {"an empty last deduction and start date count from their own day number",
       [](Case& c) {
         // Zero falls back on the start date, which is the lowest day number. Adding 365 gives
         // -2147483283, still before the limit, so the loan is due.
         c.MSP.F_Ult_Dscto = 0;
         c.MSP.F_Inicio = -2147483647 - 1;
         c.MSP.Amortizacion = 365;
       },
       {"the last deduction counts as day number -2147483648",
        "fell due on no date (day number -2147483283)"}},
      {"a next due date past the day numbers wraps as the run's",
       [](Case& c) { c.MSP.F_Ult_Dscto = 2147483640; },
       {"fell due on no date (day number -2147483626), on or before"}},
      {"capital and interest under one code: each entry under its step",
       [](Case& c) {
         // Both entries carry the code K1, so only the step they are listed under tells capital
         // from interest.
         c.CMP.Cpto_I = "K1";
         c.LIB.push_back({"E1", "L1", *date::FromIso("2026-01-10"), "X", 4900, 0});
       },
       {"5,000.00 less 4,900.00 pending leaves 100.00 for the capital", "Entry: K1 100.00.",
        "rounded to units, is 46.00. Entry: K1 46.00."}},
      {"a constant total whose interest is below zero adds it to the capital",
       [](Case& c) {
         // 5,000 at -30% for 28 days is -114.99, rounded to -115. The floor makes it 0 before the
         // constant total subtracts it, so the capital stays 900 rather than growing to 1,015.
         c.MSP.I = -30;
         c.VCG.push_back({"K1", "Msp:CTTConstante", "S"});
       },
       {"is -115.00.", "That is below zero: no interest, taken as 0.00.",
        "The capital starts from the installment of 900.00 less the interest of 0.00: 900.00."}},
      {"payment mode V on the normal method takes a negative interest off the capital's",
       [](Case& c) {
         // At 1% for 28 days, 4,990 gives 3.83, rounded to 4, and the capital part of 4,896 gives
         // 3.75, also rounded to 4. The difference is 0, so only the capital is posted.
         c.MSP.Pag_Interes = "V";
         c.MSP.I = 1;
         c.MSP.Cuota = 4900;
         c.SLD[0].SALDO = 4990;
       },
       {"4,900.00 less 4.00 is 4,896.00, × ", "4.00 less 4.00 leaves an interest of 0.00",
        "No interest entry."}},
      {"payment mode V on the day-count method: the balance less the installment",
       [](Case& c) {
         // The interest is worked on 5,000 less 900: 4,100 at 12% for 44 days is 59.27, rounded to
         // 59.
         c.VSV[0].VALOR = "D";
         c.MSP.Pag_Interes = "V";
       },
       {"5,000.00 less 900.00 leaves 4,100.00.", "from 15 January 2026 to 28 February 2026: 44 "
                                                  "days, the first not counted"}},
  };
  Tally tally;
  for (const Row& row : rows) {
    Case c = BaseLoan();
    row.change(c);
    ExpectAgrees(c, tally, row.what);
    const std::string text = AccountText(ExplainCase(c, Module(), {}));
    std::string flat;  // the text with its wrapping undone
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A line break followed by spaces is a wrapped line and becomes one space, so a sentence can
      // be searched for whole. Other line breaks are kept.
      if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == ' ') {
        while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
        if (flat.back() != '\n') flat += ' ';
        continue;
      }
      flat += text[i];
    }
    for (const std::string& said : row.said) {
      EXPECT_NE(flat.find(said), std::string::npos) << row.what << ": " << said << "\n" << flat;
    }
  }
}

TEST(AccountAgreesWithTheRun, OnRandomLoans) {
  constexpr int kCases = 3000;
  Generator generator(20260224);
  Tally tally;
  for (int n = 0; n < kCases; ++n) {
    const Case c = generator.Next(n);
    ExpectAgrees(c, tally, "random loan " + std::to_string(n));
    // Stops at the first loan that disagrees, whose number is in the message. Getting that loan
    // again means drawing all those before it from the same seed.
    if (HasFailure()) break;
  }
  std::cout << "random loans: " << kCases << ", figures compared: " << tally.figures
            << ", sentences of arithmetic checked: " << tally.sentences << "\n";
}

}  // namespace
