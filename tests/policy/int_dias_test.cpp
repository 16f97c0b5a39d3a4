// The day-count interest method: interest from the last interest date to the last interest
// day of the period, when the loan's interest period has elapsed.
#include <algorithm>

#include "fixture.h"
#include "interest_method.h"

namespace zoral::testing {
namespace {

// Interest last charged on 31 January, period 1 to 28 February 2026, interest period 30
// days, 24% a year, blank calendar code (30/360), balance 900.4. Traced from start to end.
casefile::Case DayCountCase() {
  casefile::Case c = BaseCase();
  c.MSP.I = 24;
  c.MSP.Calendar = "";
  c.MSP.F_Ult_Int = D("2026-01-31");
  c.MSP.Per_I = 30;
  c.SLD.at(0).SALDO = 900.4;
  SetSetting(c, "MSP:TpCalcInt", "D");
  TraceInterestMethod(c);
  return c;
}

bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

TEST(IntDias, Amounts) {
  struct Row {
    const char* name;
    double rate;
    const char* calendar;
    const char* mode;
    double cuota;
    double balance;
    double excluded;
    EntryList entries;
  } rows[] = {
      // 30/360: 27 days, 900 x 0.018 = 16.2.
      {"30/360", 24, "", "A", 300, 900.4, 0, {{"K001", 300}, {"I001", 16}}},
      // Actual days: 28 over 365.25, a little above 16.5.
      {"actual days", 24, "j", "A", 300, 900.4, 0, {{"K001", 300}, {"I001", 17}}},
      // Mode "V": on the balance less this run's installment, 800 x 0.018 = 14.4.
      {"mode V", 24, "", "V", 100, 900.4, 0, {{"K001", 100}, {"I001", 14}}},
      {"mode V with trailing blank", 24, "", "V ", 100, 900.4, 0, {{"K001", 100}, {"I001", 14}}},
      // 250 x 0.018 = 4.5, rounded away from zero.
      {"half-way", 24, "", "A", 100, 250, 0, {{"K001", 100}, {"I001", 5}}},
      {"excluded amount", 24, "", "A", 300, 1000.4, 100.4, {{"K001", 300}, {"I001", 16}}},
      {"balance below the excluded amount", 24, "", "A", 300, 100, 200, {{"K001", 100}}},
      // 7 / 100 / 360 x 27 x 2000 is 10.5; taken in another order, a little below.
      {"fraction in its order", 7, "", "A", 300, 2000, 0, {{"K001", 300}, {"I001", 11}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    casefile::Case c = DayCountCase();
    c.MSP.I = row.rate;
    c.MSP.Calendar = row.calendar;
    c.MSP.Pag_Interes = row.mode;
    c.MSP.Cuota = row.cuota;
    c.SLD.at(0).SALDO = row.balance;
    c.CMP.Vlr_I_Exc = row.excluded;
    auto r = RunLoan(c);
    EXPECT_EQ(Entries(r), row.entries);
  }
}

// A due run writes lines 1, 2, 4, 5 and 6, every one checked whole here.
TEST(IntDias, TraceLinesWhenDue) {
  casefile::Case c = DayCountCase();
  c.MSP.Pag_Interes = "V";
  c.MSP.Cuota = 100;
  auto r = RunLoan(c);
  EXPECT_EQ(MethodLines(r),
            (std::vector<std::string>{
                " MSP:EMPLEADO E001 SldTtl$ 900 Saldo$ 900.4 CMP:Vlr_I_Exc 0",
                " MSP:EMPLEADO E001 MSP:F_Ult_Int 31.01.2026 MSP:Per_I 30 MSP:F_Ult_Int + "
                "MSP:Per_I02.03.2026 CPR:F_Fin 28.02.2026 DiasExc# 2 CPR:F_Fin + DiasExc# "
                "02.03.2026",
                " DiaInt$ 28 FchFnlInt$ 28.02.2026 MSP:F_Ult_Int31.01.2026 CPR:F_Fin 28.02.2026 "
                "CPR:F_Ini 01.02.2026 DiaPrd# 28",
                " MSP:EMPLEADO E001 PrcInt$ 0.018 MSP:I 24 DiaAno$ 360 DiaInt$ 27 "
                "MSP:Pag_Interes V CuotaK$ 100",
                " MSP:EMPLEADO E001 VlrInt$ 14 SldTtl$ 800 PrcInt$ 0.018",
            }));
  EXPECT_EQ(CallsOf(r, "O_SLDMSP").size(), 2U);  // the procedure's and the method's

  // A negative product is shown before the floor, and nothing is appended.
  c = DayCountCase();
  c.SLD.at(0).SALDO = 0;
  c.CMP.Vlr_I_Exc = 250;
  r = RunLoan(c);
  auto lines = MethodLines(r);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[4], " MSP:EMPLEADO E001 VlrInt$ -5 SldTtl$ -250 PrcInt$ 0.018");
  EXPECT_TRUE(Entries(r).empty());
}

// A negative amount becomes 0 before the constant-total order takes it off the installment:
// a last interest date after the period counts -12 days.
TEST(IntDias, NegativeInterestLeavesTheInstallmentWhole) {
  casefile::Case c = DayCountCase();
  c.MSP.F_Ult_Int = D("2026-03-10");
  c.MSP.Per_I = -60;
  SetVar(c, "K001", "Msp:CTTConstante", "S");
  auto r = RunLoan(c);
  auto lines = MethodLines(r);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[4].rfind(" MSP:EMPLEADO E001 VlrInt$ -7 SldTtl$ 900 ", 0), 0U) << lines[4];
  EXPECT_EQ(Entries(r), (EntryList{{"K001", 300}}));
}

// Not due: the balance and the filled-in fields still take effect. In the constant-total
// order the capital step limits the installment against the method's rounded balance, 900.
TEST(IntDias, NotDue) {
  casefile::Case c = DayCountCase();
  c.CPR.F_Fin = D("2026-02-27");
  c.MSP.F_Ult_Int = 0;
  c.MSP.F_Inicio = D("2026-01-31");
  c.LIB.push_back({"E001", "P001", D("2026-01-31"), "X", 700, 0});
  SetVar(c, "K001", "Msp:CTTConstante", "S");
  auto r = RunLoan(c);
  EXPECT_EQ(Entries(r), (EntryList{{"K001", 200}}));
  EXPECT_EQ(r.MSP.F_Ult_Int, D("2026-01-31"));
  EXPECT_EQ(r.MSP.Per_I, 30);
  EXPECT_EQ(MethodLines(r),
            (std::vector<std::string>{
                " MSP:EMPLEADO E001 SldTtl$ 900 Saldo$ 900.4 CMP:Vlr_I_Exc 0",
                " MSP:EMPLEADO E001 MSP:F_Ult_Int 31.01.2026 MSP:Per_I 30 MSP:F_Ult_Int + "
                "MSP:Per_I02.03.2026 CPR:F_Fin 27.02.2026 DiasExc# 0 CPR:F_Fin + DiasExc# "
                "27.02.2026",
                "Prestamo P001 empleado E001 Intereses No Generados  MSP:F_Ult_Int 31.01.2026 "
                "+ MSP:Per_I 30 Mayor que CPR:F_Fin 27.02.2026 +  DiasExc# 0",
            }));
  EXPECT_TRUE(std::find(r.trace.begin(), r.trace.end(),
                        " cuotacapital MSP:EMPLEADO E001 Vlr_C$ 700 SldTtl$ 900 CuotaK$ 300") !=
              r.trace.end());
}

// The trimmed texts of the not-due line, against the texts as stored in the others.
TEST(IntDias, NotDueLineTrimsItsTexts) {
  casefile::Case c = DayCountCase();
  c.MSP.EMPLEADO = "E001  ";
  c.MSP.N_PRESTAMO = "P001 ";
  c.MSP.Per_I = 40;
  auto r = RunLoan(c);
  auto lines = MethodLines(r);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], " MSP:EMPLEADO E001   SldTtl$ 900 Saldo$ 900.4 CMP:Vlr_I_Exc 0");
  EXPECT_EQ(lines[2],
            "Prestamo P001 empleado E001 Intereses No Generados  MSP:F_Ult_Int 31.01.2026 "
            "+ MSP:Per_I 40 Mayor que CPR:F_Fin 28.02.2026 +  DiasExc# 2");
}

// The interest period filled in from the capped period days when 0; any other value stays.
TEST(IntDias, InterestPeriodFilledWhenZero) {
  for (int per_i : {0, -5, 45}) {
    SCOPED_TRACE(per_i);
    casefile::Case c = DayCountCase();
    c.CPR.F_Ini = D("2026-03-01");
    c.CPR.F_Fin = D("2026-03-31");
    c.MSP.F_Ult_Int = D("2026-02-28");
    c.MSP.Per_I = per_i;
    auto r = RunLoan(c);
    EXPECT_EQ(r.MSP.Per_I, per_i == 0 ? 30 : per_i);
  }
}

// The last interest day moves back to the last of the period's capped days.
TEST(IntDias, LastInterestDay) {
  struct Row {
    const char* to;
    double dias_p;
    int days;
    const char* line;
  } rows[] = {
      {"2026-03-31", 30, 30,
       " DiaInt$ 30 FchFnlInt$ 30.03.2026 MSP:F_Ult_Int28.02.2026 CPR:F_Fin 31.03.2026 "
       "CPR:F_Ini 01.03.2026 DiaPrd# 30"},
      {"2026-03-16", 15.9, 15,
       " DiaInt$ 15 FchFnlInt$ 15.03.2026 MSP:F_Ult_Int28.02.2026 CPR:F_Fin 16.03.2026 "
       "CPR:F_Ini 01.03.2026 DiaPrd# 15"},
      {"2026-03-31", 31, 31,
       " DiaInt$ 31 FchFnlInt$ 31.03.2026 MSP:F_Ult_Int28.02.2026 CPR:F_Fin 31.03.2026 "
       "CPR:F_Ini 01.03.2026 DiaPrd# 31"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    casefile::Case c = DayCountCase();
    c.MSP.Calendar = "J";
    c.MSP.F_Ult_Int = D("2026-02-28");
    c.MSP.Per_I = 1;
    c.CPR.F_Ini = D("2026-03-01");
    c.CPR.F_Fin = D(row.to);
    c.TNM.Dias_P = row.dias_p;
    auto lines = MethodLines(RunLoan(c));
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[2], row.line);
    EXPECT_TRUE(Contains(lines[3], " DiaAno$ 365.25 DiaInt$ " + std::to_string(row.days) + " "))
        << lines[3];
  }
}

// Actual days for the "J" calendar, the 30/360 count for every other code.
TEST(IntDias, DayCounts) {
  struct Row {
    const char* from;
    const char* to;
    const char* calendar;
    int actual;
    int counted;
    const char* year;
  } rows[] = {
      {"2026-01-15", "2026-02-15", "", 31, 30, "360"},
      {"2026-01-31", "2026-02-28", "", 28, 27, "360"},
      {"2026-02-28", "2026-03-31", "", 31, 33, "360"},
      {"2025-12-15", "2026-01-15", "", 31, 30, "360"},
      {"2026-01-15", "2026-02-15", "X", 31, 30, "360"},
      {"2026-01-15", "2026-02-15", " J", 31, 30, "360"},
      {"2026-01-15", "2026-02-15", "J", 31, 31, "365.25"},
      {"2026-01-15", "2026-02-15", "j", 31, 31, "365.25"},
      {"2026-01-15", "2026-02-15", "J  ", 31, 31, "365.25"},
      // A last interest date after the last interest day counts backwards.
      {"2026-02-20", "2026-02-15", "", -5, -5, "360"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.from) + ".." + row.to + " '" + row.calendar + "'");
    casefile::Case c = DayCountCase();
    c.MSP.Calendar = row.calendar;
    c.MSP.F_Ult_Int = D(row.from);
    c.MSP.Per_I = -10;
    c.CPR.F_Fin = D(row.to);
    c.CPR.F_Ini = c.CPR.F_Fin - 9;
    auto lines = MethodLines(RunLoan(c));
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[2].rfind(" DiaInt$ " + std::to_string(row.actual) + " FchFnlInt$ ", 0), 0U)
        << lines[2];
    EXPECT_TRUE(Contains(lines[3], std::string(" DiaAno$ ") + row.year + " DiaInt$ " +
                                       std::to_string(row.counted) + " "))
        << lines[3];
  }
}

// The February allowance of the due test.
TEST(IntDias, FebruaryAllowance) {
  struct Row {
    const char* end;
    int allowance;
  } rows[] = {
      {"2026-02-28", 2}, {"2028-02-28", 2}, {"2028-02-29", 1},
      {"2026-02-27", 0}, {"2026-04-30", 0}, {"2026-03-31", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.end);
    casefile::Case c = DayCountCase();
    c.CPR.F_Fin = D(row.end);
    c.CPR.F_Ini = c.CPR.F_Fin - 27;
    c.MSP.F_Ult_Int = c.CPR.F_Ini - 1;
    auto lines = MethodLines(RunLoan(c));
    ASSERT_GE(lines.size(), 3U);
    EXPECT_TRUE(Contains(lines[1], " DiasExc# " + std::to_string(row.allowance) + " CPR:F_Fin + "))
        << lines[1];
  }
}

// With no last interest date and no start date, the count starts from the calendar day of
// the empty date's own day number, 1 December of year 0 for day number -30: (2026 - 0) x 360
// + (2 - 12) x 30 + (28 - 1) = 729087 days.
TEST(IntDias, EmptyDatesCountFromTheirDayNumber) {
  casefile::Case c = DayCountCase();
  c.MSP.F_Ult_Int = 0;
  c.MSP.F_Inicio = -30;
  auto r = RunLoan(c);
  auto lines = MethodLines(r);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[1],
            " MSP:EMPLEADO E001 MSP:F_Ult_Int  MSP:Per_I 30 MSP:F_Ult_Int + MSP:Per_I "
            "CPR:F_Fin 28.02.2026 DiasExc# 2 CPR:F_Fin + DiasExc# 02.03.2026");
  EXPECT_TRUE(Contains(lines[3], " DiaAno$ 360 DiaInt$ 729087 ")) << lines[3];
  EXPECT_EQ(r.MSP.F_Ult_Int, -30);
  // 900 x 0.24 / 360 x 729087 = 437452.2.
  EXPECT_EQ(Entries(r), (EntryList{{"K001", 300}, {"I001", 437452}}));
}

}  // namespace
}  // namespace zoral::testing
