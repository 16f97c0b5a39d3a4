// The normal interest method: simple interest on the net balance for the days of one period.
#include <algorithm>

#include "fixture.h"
#include "interest_method.h"

namespace zoral::testing {
namespace {

// 24% a year over April 2026 (30 days) on a 360-day year: the fraction is one fiftieth.
// Traced from start to end; the method setting is left at its default, "N".
casefile::Case NormalCase() {
  casefile::Case c = BaseCase();
  c.MSP.I = 24;
  c.MSP.Calendar = "";
  c.MSP.Cuota = 118;
  c.MSP.F_Ult_Int = D("2026-03-31");
  c.CPR.F_Ini = D("2026-04-01");
  c.CPR.F_Fin = D("2026-04-30");
  TraceInterestMethod(c);
  return c;
}

void SetBalance(casefile::Case& c, double balance) { c.SLD.at(0).SALDO = balance; }

const std::string* LineStarting(const std::vector<std::string>& lines, const std::string& head) {
  for (const auto& l : lines) {
    if (l.rfind(head, 0) == 0) return &l;
  }
  return nullptr;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The amounts: net balance, floor, installment cap and the payment-mode "V" reduction, seen
// through the entries. In the constant-total order the capital entry shows the installment
// the method left, less the interest.
TEST(IntNormal, Amounts) {
  struct Row {
    const char* name;
    double rate;
    double balance;
    double excluded;
    double cuota;
    const char* mode;
    const char* constant_total;
    EntryList entries;
  } rows[] = {
      {"900 at one fiftieth", 24, 900, 0, 118, "A", "N", {{"K001", 118}, {"I001", 18}}},
      {"mode V takes (118 - 18) / 50 off", 24, 900, 0, 118, "V", "N",
       {{"K001", 118}, {"I001", 16}}},
      // Net balance 800: interest 16, the installment of 900 is capped at 816, less 16.
      {"excluded amount", 24, 900, 100, 900, "A", "S", {{"I001", 16}, {"K001", 800}}},
      // 810 lies between the net balance and the net balance plus interest: not capped.
      {"installment under the cap", 24, 900, 100, 810, "A", "S", {{"I001", 16}, {"K001", 794}}},
      // (816 - 16) / 50 = 16: no interest left, so only the capital; the capital step then
      // limits 816 to the net balance.
      {"mode V to nothing", 24, 900, 100, 900, "V", "S", {{"K001", 800}}},
      {"balance exactly half-way", 24, 825, 0, 118, "A", "N", {{"K001", 118}, {"I001", 17}}},
      // 18 - (843 - 18) / 50 = 18 - 16.5 rounded away from zero.
      {"mode V reduction half-way", 24, 900, 0, 843, "V", "N", {{"K001", 843}, {"I001", 1}}},
      // A negative installment: mode V reduces nothing.
      {"mode V without installment", 24, 900, 0, -100, "V", "N", {{"I001", 18}}},
      {"net balance below zero", 24, 50, 100, 118, "A", "N", {{"K001", 50}}},
      // 4 / 100 / 360 x 30 x 1050 is a little above 3.5; taken in another order, a little
      // below.
      {"fraction in its order", 4, 1050, 0, 118, "A", "N", {{"K001", 118}, {"I001", 4}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    casefile::Case c = NormalCase();
    c.MSP.I = row.rate;
    SetBalance(c, row.balance);
    c.CMP.Vlr_I_Exc = row.excluded;
    c.MSP.Cuota = row.cuota;
    c.MSP.Pag_Interes = row.mode;
    SetVar(c, "K001", "Msp:CTTConstante", row.constant_total);
    auto r = RunLoan(c);
    EXPECT_EQ(Entries(r), row.entries);
  }
}

// The net balance is rounded to units, half-way amounts away from zero. Below zero the floor
// keeps the interest at 0 and the cap lowers the installment to the net balance.
TEST(IntNormal, NetBalanceRoundingFloorAndCap) {
  struct Row {
    double balance;
    std::vector<std::string> lines;  // lines 4, 6, 7 and 8
  } rows[] = {
      {900.5,
       {" MSP:EMPLEADO E001 SldTtl$ 901 CMP:Vlr_I_Exc 0",
        " MSP:EMPLEADO E001 VlrInt$ 18 SldTtl$ 901 PrcInt$ 0.02",
        " MSP:EMPLEADO E001 CuotaK$ 118 SldTtl$ 901 VlrInt$ 18",
        " MSP:EMPLEADO E001 CuotaK$ 118 VlrInt$ 18 PrcInt$ 0.02"}},
      // The installment is -100.5 after the balance cap.
      {-100.5,
       {" MSP:EMPLEADO E001 SldTtl$ -101 CMP:Vlr_I_Exc 0",
        " MSP:EMPLEADO E001 VlrInt$ -2 SldTtl$ -101 PrcInt$ 0.02",
        " MSP:EMPLEADO E001 CuotaK$ -100.5 SldTtl$ -101 VlrInt$ 0",
        " MSP:EMPLEADO E001 CuotaK$ -101 VlrInt$ 0 PrcInt$ 0.02"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.balance);
    casefile::Case c = NormalCase();
    SetBalance(c, row.balance);
    auto r = RunLoan(c);
    auto lines = MethodLines(r);
    ASSERT_EQ(lines.size(), 9U);
    EXPECT_EQ((std::vector<std::string>{lines[3], lines[5], lines[6], lines[7]}), row.lines);
    EXPECT_EQ(std::count_if(r.entries.begin(), r.entries.end(),
                            [](const host::TAB_NEntry& e) { return e.Concepto == "I001"; }),
              row.balance > 0 ? 1 : 0);
  }
}

// Where the period's days come from and which year they are counted in.
TEST(IntNormal, PeriodDaysAndYear) {
  struct Row {
    const char* per_int;
    const char* calendar;
    const char* from;
    const char* to;
    double dias_p;
    int days;
    const char* year;
    bool period_lines;  // trace lines of the period-dates path
    int dated;          // days of the period's dates, before the "C" calendar rule
  } rows[] = {
      // The loan's spacing of installments, whatever the period and the calendar.
      {"P", "", "2026-04-01", "2026-04-30", 30, 45, "360", false, 45},
      {"p", "C", "2026-04-01", "2026-04-30", 20, 45, "360", false, 45},
      {"P  ", "", "2026-04-01", "2026-04-30", 30, 45, "360", false, 45},
      {" P", "", "2026-04-01", "2026-04-30", 30, 30, "360", true, 30},
      {"Q", "", "2026-04-01", "2026-04-30", 30, 30, "360", true, 30},
      // The period's dates, capped by the payroll type's days, never lengthened by them...
      {"", "", "2026-03-01", "2026-03-31", 30, 30, "360", true, 30},
      {"", "", "2026-02-01", "2026-02-28", 30, 28, "360", true, 28},
      {"", "", "2026-04-01", "2026-04-16", 15.5, 15, "360", true, 15},
      {"", "", "2026-04-01", "2026-04-15", 15.5, 15, "360", true, 15},
      // ... except under the "C" calendar, which takes the payroll type's days.
      {"", "C", "2026-02-01", "2026-02-28", 30, 30, "360", true, 28},
      {"", "c ", "2026-02-01", "2026-02-28", 30, 30, "360", true, 28},
      {"", "C", "2026-04-01", "2026-04-16", 20.7, 20, "360", true, 16},
      // The 365.25-day year only for "J" as stored.
      {"", "J", "2026-04-01", "2026-04-30", 30, 30, "365.25", true, 30},
      {"", "J ", "2026-04-01", "2026-04-30", 30, 30, "365.25", true, 30},
      {"", "j", "2026-04-01", "2026-04-30", 30, 30, "360", true, 30},
      {"", " J", "2026-04-01", "2026-04-30", 30, 30, "360", true, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("PerInt '") + row.per_int + "' Calendar '" + row.calendar + "' " +
                 row.from + ".." + row.to);
    casefile::Case c = NormalCase();
    SetVar(c, "K001", "Msp:PerInt", row.per_int);
    c.MSP.Amortizacion = 45;
    c.MSP.Calendar = row.calendar;
    c.CPR.F_Ini = D(row.from);
    c.CPR.F_Fin = D(row.to);
    c.TNM.Dias_P = row.dias_p;
    auto r = RunLoan(c);
    auto lines = MethodLines(r);
    ASSERT_EQ(lines.size(), row.period_lines ? 9U : 7U);
    const std::string days = std::to_string(row.days);
    if (row.period_lines) {
      EXPECT_EQ(lines[1].rfind(std::string(" MSP:Calendar ") + row.calendar + " DiaPrd# " +
                                   std::to_string(row.dated) + " TNM:Dias_P ",
                               0),
                0U)
          << lines[1];
      EXPECT_EQ(lines[2].rfind(" DiaPrd# " + days + " TNM:Dias_P ", 0), 0U) << lines[2];
    }
    const std::string* rate = LineStarting(lines, " MSP:EMPLEADO E001 PrcInt$ ");
    ASSERT_NE(rate, nullptr);
    EXPECT_TRUE(EndsWith(*rate, " DiaAno$ " + std::string(row.year) + " DiaInt$ " + days)) << *rate;
    EXPECT_TRUE(EndsWith(lines.back(), " DiaPrd# " + days)) << lines.back();
  }
}

// Every line of the method, whole: the texts as stored (employee with trailing blanks, the
// method code as read), the trimmed texts of the last line, and the installment before and
// after the cap.
TEST(IntNormal, TraceLines) {
  casefile::Case c = NormalCase();
  c.MSP.EMPLEADO = "E001  ";
  c.MSP.N_PRESTAMO = "P001 ";
  c.MSP.Calendar = "X";
  c.MSP.Cuota = 900;
  c.CMP.Vlr_I_Exc = 100;
  c.TNM.Dias_P = 30.5;
  SetSetting(c, "MSP:TpCalcInt", "n  ");
  SetVar(c, "K001", "Msp:PerInt", "X");
  SetVar(c, "K001", "Msp:CTTConstante", "S");
  auto r = RunLoan(c);

  auto it = std::find(r.trace.begin(), r.trace.end(), " MSP:EMPLEADO E001   LOC:TpCalcInt n");
  ASSERT_NE(it, r.trace.end());
  EXPECT_EQ(std::vector<std::string>(it + 1, r.trace.end() - 2),
            (std::vector<std::string>{
                " Loc:PerInt X",
                " MSP:Calendar X DiaPrd# 30 TNM:Dias_P 30.5",
                " DiaPrd# 30 TNM:Dias_P 30.5",
                " MSP:EMPLEADO E001   SldTtl$ 800 CMP:Vlr_I_Exc 100",
                " MSP:EMPLEADO E001   PrcInt$ 0.02 MSP:I 24 DiaAno$ 360 DiaInt$ 30",
                " MSP:EMPLEADO E001   VlrInt$ 16 SldTtl$ 800 PrcInt$ 0.02",
                " MSP:EMPLEADO E001   CuotaK$ 900 SldTtl$ 800 VlrInt$ 16",
                " MSP:EMPLEADO E001   CuotaK$ 816 VlrInt$ 16 PrcInt$ 0.02",
                "Calcula Intereses Normal Prestamo P001 empleado E001 MSP:F_Ult_Int 31.03.2026 "
                "PrcInt$ 0.02 CPR:F_Fin 30.04.2026 VlrInt$ 16 LOC:TpCalcInt n   DiaPrd# 30",
                " cuotacapital MSP:EMPLEADO E001   Vlr_C$ 0 SldTtl$ 800 CuotaK$ 800",
            }));
  // One period-source read of the capital concept, then one balance.
  auto after = std::find(r.calls.begin(), r.calls.end(),
                         nlohmann::json::parse(R"(["VARCPTGEN","I001","No","No","MSP:DebugInt"])"));
  ASSERT_NE(after, r.calls.end());
  ASSERT_GE(r.calls.end() - after, 3);
  EXPECT_EQ(*(after + 1), nlohmann::json::parse(R"(["VARCPTGEN","K001","No","No","Msp:PerInt"])"));
  EXPECT_EQ(*(after + 2), nlohmann::json::parse(R"(["O_SLDMSP","P001 ","K001"])"));

  // The last line shows the interest after the mode "V" reduction; an empty last interest
  // date shows as nothing.
  c.MSP.Pag_Interes = "V";
  c.MSP.F_Ult_Int = 0;
  r = RunLoan(c);
  auto lines = MethodLines(r);
  ASSERT_EQ(lines.size(), 9U);
  EXPECT_EQ(lines[8],
            "Calcula Intereses Normal Prestamo P001 empleado E001 MSP:F_Ult_Int  PrcInt$ 0.02 "
            "CPR:F_Fin 30.04.2026 VlrInt$ 0 LOC:TpCalcInt n   DiaPrd# 30");
}

}  // namespace
}  // namespace zoral::testing
