// The additional charge, driven through ZORAL: its gates, the period's days, the formula and
// the amounts that never reach the output queue.
#include <string>
#include <vector>

#include "fixture.h"

namespace zoral::testing {
namespace {

using Entry = std::pair<std::string, double>;

// A loan whose additional charge is 3 % of 800 over a 30-day period, factor 100, divisor 30:
// 3 / 100 * 800 * 30 * 100 / (30 * 1000) = 2.4. No interest concept, so the procedure's own
// balance read and the additional step's are the only ones.
casefile::Case Additional() {
  casefile::Case c = BaseCase();
  c.CMP.Cpto_I = "";
  c.MSP.Tasa_A = 3;
  c.MSP.Vlr_Base = 800;
  c.CMP.Vlr_Min_A = 0;
  c.CPR.F_Ini = D("2026-04-01");
  c.CPR.F_Fin = D("2026-04-30");
  c.TNM.Dias_P = 30;
  c.TNM.Fac_A = 100;
  c.TNM.Div_A = 30;
  return c;
}

// The additional entry of a run, if any.
std::vector<double> AdditionalAmounts(const casefile::CaseResult& r) {
  std::vector<double> out;
  for (const auto& e : r.entries) {
    if (e.Concepto == "A001") out.push_back(e.Valor);
  }
  return out;
}

// The charge comes last, in either order of capital and interest, and is not rounded.
TEST(Additional, AppendedLastAndUnrounded) {
  for (const char* constant_total : {"N", "S"}) {
    casefile::Case c = Additional();
    SetVar(c, "K001", "Msp:CTTConstante", constant_total);
    auto r = RunLoan(c);
    EXPECT_EQ(Entries(r), (std::vector<Entry>{{"K001", 300}, {"A001", 2.4}})) << constant_total;
    EXPECT_EQ(CallsOf(r, "O_SLDMSP"),
              (std::vector<nlohmann::json>{{"O_SLDMSP", "P001", "K001"},
                                           {"O_SLDMSP", "P001", "K001"}}));
  }
}

// The formula is evaluated as given: the numerator from left to right, then divided by the
// divisor times 1000. Other groupings of the same factors give a different last digit.
TEST(Additional, OrderOfOperations) {
  casefile::Case c = Additional();
  c.MSP.Tasa_A = 1.7;
  c.MSP.Vlr_Base = 999.99;
  c.TNM.Fac_A = 3.3;
  auto r = RunLoan(c);
  // 0.05609943900000001, to the last bit.
  EXPECT_EQ(AdditionalAmounts(r), std::vector<double>{0x1.cb910cfa86bbdp-5});
}

// A blank concept, a rate of 0 or below, or a base amount not above the threshold end the step
// before the balance is asked for.
TEST(Additional, GatesBeforeTheBalance) {
  struct Row {
    const char* what;
    const char* code;
    double rate;
    double base;
    double threshold;
    bool charged;
  };
  const Row rows[] = {
      {"empty concept", "", 3, 800, 0, false},
      {"blank concept", "   ", 3, 800, 0, false},
      {"zero rate", "A001", 0, 800, 0, false},
      {"negative rate", "A001", -3, 800, 0, false},
      {"base equal to the threshold", "A001", 3, 800, 800, false},
      {"base below the threshold", "A001", 3, 800, 900, false},
      {"base just above the threshold", "A001", 3, 800, 799.99, true},
      {"negative threshold", "A001", 3, 800, -1, true},
  };
  for (const Row& row : rows) {
    casefile::Case c = Additional();
    c.CMP.Cpto_A = row.code;
    c.MSP.Tasa_A = row.rate;
    c.MSP.Vlr_Base = row.base;
    c.CMP.Vlr_Min_A = row.threshold;
    auto r = RunLoan(c);
    EXPECT_EQ(AdditionalAmounts(r).size(), row.charged ? 1U : 0U) << row.what;
    EXPECT_EQ(CallsOf(r, "O_SLDMSP").size(), row.charged ? 2U : 1U) << row.what;
  }
}

// The balance is only a gate: any positive balance gives the same charge.
TEST(Additional, BalanceGate) {
  struct Row {
    double balance;
    std::vector<Entry> entries;
  };
  const Row rows[] = {
      {0, {}},
      {-20, {}},
      {0.01, {{"K001", 0.01}, {"A001", 2.4}}},
      {1e9, {{"K001", 300}, {"A001", 2.4}}},
  };
  for (const Row& row : rows) {
    casefile::Case c = Additional();
    c.SLD = {{"P001", "K001", row.balance}};
    auto r = RunLoan(c);
    EXPECT_EQ(Entries(r), row.entries) << row.balance;
    EXPECT_EQ(CallsOf(r, "O_SLDMSP").size(), 2U) << row.balance;
  }
}

// The period's days, both ends counted, capped by the payroll type's days truncated.
TEST(Additional, PeriodDaysCappedByThePayrollType) {
  struct Row {
    const char* first;
    const char* last;
    double payroll_days;
    double amount;  // 0.08 a day
  };
  const Row rows[] = {
      {"2026-01-01", "2026-01-31", 30, 2.4},     // 31 days capped at 30
      {"2026-01-01", "2026-01-31", 31, 2.48},    // equal: not capped
      {"2026-01-01", "2026-01-31", 40, 2.48},
      {"2026-01-01", "2026-01-16", 15.9, 1.2},   // 16 days capped at 15
      {"2026-01-01", "2026-01-16", 16.5, 1.28},
      {"2026-02-01", "2026-02-28", 30, 2.24},
      {"2026-01-01", "2026-01-31", 0.9, 0},      // capped at 0 days: nothing
      {"2026-01-01", "2026-01-31", -5, 0},       // capped below 0: nothing
  };
  for (const Row& row : rows) {
    casefile::Case c = Additional();
    c.CPR.F_Ini = D(row.first);
    c.CPR.F_Fin = D(row.last);
    c.TNM.Dias_P = row.payroll_days;
    auto r = RunLoan(c);
    std::vector<double> amounts = AdditionalAmounts(r);
    SCOPED_TRACE(std::string(row.first) + ".." + row.last + " Dias_P " +
                 std::to_string(row.payroll_days));
    if (row.amount == 0) {
      EXPECT_TRUE(amounts.empty());
    } else {
      ASSERT_EQ(amounts.size(), 1U);
      EXPECT_DOUBLE_EQ(amounts[0], row.amount);
    }
  }
}

// An amount of 0 or below, and one that is not a finite number (a divisor of 0 or one so small
// that the quotient overflows, factors whose product overflows), appends nothing; the run goes
// on to its end.
TEST(Additional, NothingUnlessPositiveAndFinite) {
  constexpr double kHuge = 1e308;
  struct Row {
    const char* what;
    double rate, base, payroll_days, factor, divisor;
  };
  const Row rows[] = {
      {"zero factor", 3, 800, 30, 0, 30},
      {"negative factor", 3, 800, 30, -100, 30},
      {"negative divisor", 3, 800, 30, 100, -30},
      {"zero divisor", 3, 800, 30, 100, 0},
      {"negative zero divisor", 3, 800, 30, 100, -0.0},
      {"zero divisor and zero factor", 3, 800, 30, 0, 0},
      {"tiny divisor", 3, 800, 30, 100, 1e-320},
      {"overflowing product", kHuge, kHuge, 30, 100, 30},
      {"overflowing product times 0 days", kHuge, kHuge, 0, 100, 30},
  };
  for (const Row& row : rows) {
    casefile::Case c = Additional();
    SetSetting(c, "Msp:DEBUGzoRAL", "1");
    c.MSP.Tasa_A = row.rate;
    c.MSP.Vlr_Base = row.base;
    c.TNM.Dias_P = row.payroll_days;
    c.TNM.Fac_A = row.factor;
    c.TNM.Div_A = row.divisor;
    auto r = RunLoan(c);
    EXPECT_EQ(Entries(r), (std::vector<Entry>{{"K001", 300}})) << row.what;
    ASSERT_GE(r.trace.size(), 2U) << row.what;
    EXPECT_EQ(r.trace[r.trace.size() - 2],
              " ----- FIN ZORAL -----MSP:EMPLEADO E001 MSP:N_PRESTAMO P001")
        << row.what;
  }
}

}  // namespace
}  // namespace zoral::testing
