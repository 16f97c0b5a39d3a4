// Payment-due verification, driven through ZORAL: whether the installment is due in the
// period, how many installments the run charges, and what the run writes and asks for.
#include <cstdint>
#include <string>
#include <vector>

#include "direct_host.h"
#include "fixture.h"
#include "core/text.h"

namespace zoral::testing {
namespace {

using Lines = std::vector<std::string>;

// Indexes of a traced run's lines: the blank line and the start banner come first.
constexpr std::size_t kVeri1 = 2;     // Veri_pag's first line
constexpr std::size_t kVeri2or3 = 3;  // its line when due, or when not due
constexpr std::size_t kPagar = 4;     // " PAGAR# "
constexpr std::size_t kCuota = 5;     // the installment against the balance

const char* const kBanner =
    " ----- INICIA ZORAL -----MSP:EMPLEADO E001 Msp:VerificaPag S CMP:Cpto_K concepto capital "
    "K001 CMP:Cpto_I I001 Msp:CuotasAtrasadas S Msp:CTTConstante  MSP:Cuota 100 "
    "MSP:N_PRESTAMO P001";

// A traced loan with the verification on: installment 100, balance 900, the last deduction on
// `last` (nullptr: empty), `spacing` days between installments, a period ending on `end`.
app::Case Verified(const char* last, std::int32_t spacing, const char* end,
                   const std::string& overdue = "S", const std::string& calendar = "J") {
  app::Case c = BaseCase();
  SetSetting(c, "Msp:DEBUGzoRAL", "1");
  SetVar(c, "K001", "Msp:VerificaPag", "S");
  SetVar(c, "K001", "Msp:CuotasAtrasadas", overdue);
  c.MSP.Cuota = 100;
  c.MSP.F_Ult_Dscto = last ? D(last) : 0;
  c.MSP.Amortizacion = spacing;
  c.MSP.Calendar = calendar;
  c.CPR.F_Fin = D(end);
  c.CPR.F_Ini = c.CPR.F_Fin - 27;
  return c;
}

std::string Line1(const std::string& last, std::int32_t spacing, const std::string& limit,
                  const std::string& calendar) {
  return "Veri_pag Prestamo P001 empleado E001 MSP:F_Ult_Dscto " + last + " MSP:Amortizacion " +
         std::to_string(spacing) + " Flimite$ " + limit + " MSP:Calendar " + calendar;
}

std::string Line2(const std::string& last, std::int32_t spacing, const std::string& limit,
                  const std::string& days, const std::string& elapsed, int installments,
                  const std::string& overdue) {
  return "Veri_pag Prestamo P001 empleado E001 MSP:F_Ult_Dscto " + last + " MSP:Amortizacion " +
         std::to_string(spacing) + " Flimite$ " + limit + " DiasP$ " + days + " Nrocuotas$ " +
         elapsed + " loc:nrocuotas " + std::to_string(installments) + " MSP:CuotasAtrasadas " +
         overdue;
}

std::string Line3(const std::string& last, std::int32_t spacing, const std::string& due,
                  const std::string& end, int allowance, const std::string& limit) {
  return "Veri_pag Prestamo P001 empleado E001 Cuota No Generada  MSP:F_Ult_Dscto " + last +
         " + MSP:Amortizacion " + std::to_string(spacing) + " Fdescto$ " + due +
         " Mayor que CPR:F_Fin " + end + " +  DiasExc# " + std::to_string(allowance) +
         " Flimite$ " + limit + " PAGAR# 0 Msp:VerificaPag S";
}

// A line as the trace holds it: the record's blank padding removed.
std::string Shown(const std::string& line) { return std::string(text::TrimRight(line)); }

std::string CuotaLine(int amount) {
  return " MSP:EMPLEADO E001 Cuota " + std::to_string(amount) + " SldTtl$ 900";
}

// The first example, every line as a whole literal.
TEST(VeriPag, DueOnTheFourteenthWithinAPeriodEndingTheFifteenth) {
  auto r = RunLoan(Verified("2026-01-15", 30, "2026-02-15"));
  ASSERT_GE(r.trace.size(), 6U);
  EXPECT_EQ(Lines(r.trace.begin(), r.trace.begin() + 6),
            (Lines{"", kBanner,
                   "Veri_pag Prestamo P001 empleado E001 MSP:F_Ult_Dscto 15.01.2026 "
                   "MSP:Amortizacion 30 Flimite$ 15.02.2026 MSP:Calendar J",
                   "Veri_pag Prestamo P001 empleado E001 MSP:F_Ult_Dscto 15.01.2026 "
                   "MSP:Amortizacion 30 Flimite$ 15.02.2026 DiasP$ 32 Nrocuotas$ 1 "
                   "loc:nrocuotas 1 MSP:CuotasAtrasadas S",
                   " PAGAR# 1", " MSP:EMPLEADO E001 Cuota 100 SldTtl$ 900"}));
  ASSERT_FALSE(r.entries.empty());
  EXPECT_EQ(Entries(r)[0], (std::pair<std::string, double>{"K001", 100}));
}

// Due installments: the elapsed days, the whole installments elapsed and the installment
// that the run then charges (MSP:Cuota 100 times the installments, under the balance of 900).
TEST(VeriPag, DueInstallmentsAndOverdueCount) {
  struct Row {
    const char* last;
    std::int32_t spacing;
    const char* end;
    const char* overdue;
    const char* limit;    // as line 1 shows it
    const char* days;     // DiasP$
    const char* elapsed;  // Nrocuotas$
    int installments;     // loc:nrocuotas
  };
  const Row rows[] = {
      {"2025-12-01", 30, "2026-01-31", "S", "31.01.2026", "62", "2", 2},
      {"2025-12-01", 15, "2026-01-31", "S", "31.01.2026", "62", "4", 4},
      {"2025-12-01", 31, "2026-01-31", "S", "31.01.2026", "62", "2", 2},  // exactly 2
      {"2025-12-01", 24, "2026-01-31", "S", "31.01.2026", "62", "2", 2},  // 2.58 truncated
      {"2025-12-01", 30, "2026-01-31", "N", "31.01.2026", "62", "0", 1},
      // The due date equals the limit date: due.
      {"2026-01-16", 30, "2026-02-15", "S", "15.02.2026", "31", "1", 1},
      // The February allowance moves the limit date: 2 March in a common year, 1 March in a
      // leap year.
      {"2026-01-31", 30, "2026-02-28", "S", "02.03.2026", "31", "1", 1},
      {"2028-01-31", 30, "2028-02-29", "S", "01.03.2028", "31", "1", 1},
      // A spacing of 0 is not divided by: Nrocuotas$ keeps its 0, one installment.
      {"2025-12-01", 0, "2026-01-31", "S", "31.01.2026", "62", "0", 1},
      // A negative spacing divides as any other: the quotient (-2.58, truncated toward zero)
      // is below 1.
      {"2025-12-01", -24, "2026-01-31", "S", "31.01.2026", "62", "-2", 1},
      // Many periods elapsed: the installment is capped by the balance.
      {"2025-01-01", 30, "2026-01-31", "S", "31.01.2026", "396", "13", 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.last) + " every " + std::to_string(row.spacing) + " to " +
                 row.end + " overdue " + row.overdue);
    auto r = RunLoan(Verified(row.last, row.spacing, row.end, row.overdue));
    ASSERT_GE(r.trace.size(), 6U);
    std::string last = date::Render(D(row.last));
    EXPECT_EQ(r.trace[kVeri1], Line1(last, row.spacing, row.limit, "J"));
    EXPECT_EQ(r.trace[kVeri2or3], Line2(last, row.spacing, row.limit, row.days, row.elapsed,
                                        row.installments, row.overdue));
    EXPECT_EQ(r.trace[kPagar], " PAGAR# 1");
    int charged = row.installments * 100;
    if (charged > 900) charged = 900;
    EXPECT_EQ(r.trace[kCuota], CuotaLine(charged));
    // The last deduction is not moved forward by the module.
    EXPECT_EQ(r.MSP.F_Ult_Dscto, D(row.last));
  }
}

// Not due: the run ends at the gate. Nothing is appended although every concept is set, the
// balance is not read, the ledger is not asked, and only lines 1 and 3 of the verification
// and the PAGAR# line follow the banner.
TEST(VeriPag, NotDueEndsTheRunWithNothingAppended) {
  app::Case c = Verified("2026-01-20", 30, "2026-02-15");
  c.MSP.I = 24;
  c.MSP.Tasa_A = 3;
  c.MSP.Vlr_Base = 800;
  c.LIB.push_back({"E001", "P001", D("2026-01-31"), "X", 500, 100});
  SetSetting(c, "MSP:TpCalcInt", "N");
  auto r = RunLoan(c);
  EXPECT_TRUE(r.entries.empty());
  EXPECT_TRUE(CallsOf(r, "O_SLDMSP").empty());
  EXPECT_TRUE(CallsOf(r, "SQL").empty());
  EXPECT_TRUE(CallsOf(r, "O_FCHCOMERCIAL").empty());
  EXPECT_EQ(r.trace,
            (Lines{"", kBanner,
                   "Veri_pag Prestamo P001 empleado E001 MSP:F_Ult_Dscto 20.01.2026 "
                   "MSP:Amortizacion 30 Flimite$ 15.02.2026 MSP:Calendar J",
                   "Veri_pag Prestamo P001 empleado E001 Cuota No Generada  MSP:F_Ult_Dscto "
                   "20.01.2026 + MSP:Amortizacion 30 Fdescto$ 19.02.2026 Mayor que CPR:F_Fin "
                   "15.02.2026 +  DiasExc# 0 Flimite$ 15.02.2026 PAGAR# 0 Msp:VerificaPag S",
                   " PAGAR# 0"}));
}

// The February allowance as line 1 and line 3 show it: 2 days for a period ending on
// 28 February, in common and leap years alike, 1 for the 29th, 0 for every other end date.
TEST(VeriPag, FebruaryAllowance) {
  struct Row {
    const char* end;
    const char* limit;
  };
  const Row rows[] = {
      {"2026-02-28", "02.03.2026"}, {"2028-02-28", "01.03.2028"}, {"2028-02-29", "01.03.2028"},
      {"2026-02-27", "27.02.2026"}, {"2028-02-27", "27.02.2028"}, {"2026-01-31", "31.01.2026"},
      {"2026-03-31", "31.03.2026"}, {"2026-04-30", "30.04.2026"}, {"2026-03-01", "01.03.2026"},
  };
  for (const Row& row : rows) {
    // Due well before the end of the period.
    auto r = RunLoan(Verified("2025-11-01", 30, row.end));
    ASSERT_GE(r.trace.size(), 3U) << row.end;
    EXPECT_EQ(r.trace[kVeri1], Line1("01.11.2025", 30, row.limit, "J")) << row.end;
  }

  // Not due, so line 3 shows the allowance itself.
  struct NotDue {
    const char* last;
    const char* end;
    const char* due;
    int allowance;
    const char* limit;
  };
  const NotDue not_due[] = {
      {"2026-02-01", "2026-02-28", "03.03.2026", 2, "02.03.2026"},
      {"2028-02-01", "2028-02-28", "02.03.2028", 2, "01.03.2028"},
      {"2028-02-02", "2028-02-29", "03.03.2028", 1, "01.03.2028"},
      {"2026-01-31", "2026-02-27", "02.03.2026", 0, "27.02.2026"},
  };
  for (const NotDue& row : not_due) {
    auto r = RunLoan(Verified(row.last, 30, row.end));
    ASSERT_EQ(r.trace.size(), 5U) << row.end;
    EXPECT_EQ(r.trace[kVeri2or3], Line3(date::Render(D(row.last)), 30, row.due,
                                        date::Render(D(row.end)), row.allowance, row.limit));
    EXPECT_EQ(r.trace[kPagar], " PAGAR# 0");
  }
}

// "J", "j" and "J" with trailing blanks count in actual days; any other code, blank or " J"
// included, goes through the commercial calendar: two calls, the second with the allowance
// even when it is 0.
TEST(VeriPag, CalendarCode) {
  struct Row {
    const char* calendar;
    bool actual;
  };
  const Row rows[] = {{"J", true},   {"j", true},  {"J  ", true}, {" J", false},
                      {"", false},   {"C", false}, {"JJ", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("calendar '") + row.calendar + "'");
    auto r = RunLoan(Verified("2026-01-15", 30, "2026-02-15", "S", row.calendar));
    ASSERT_GE(r.trace.size(), 4U);
    auto calls = CallsOf(r, "O_FCHCOMERCIAL");
    EXPECT_EQ(r.trace[kVeri1], Shown(Line1("15.01.2026", 30, "15.02.2026", row.calendar)));
    if (row.actual) {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(r.trace[kVeri2or3], Line2("15.01.2026", 30, "15.02.2026", "32", "1", 1, "S"));
    } else {
      EXPECT_EQ(calls, (std::vector<nlohmann::json>{
                           {"O_FCHCOMERCIAL", D("2026-01-15"), 30, "+"},
                           {"O_FCHCOMERCIAL", D("2026-02-15"), 0, "+"}}));
      // 15 January to 15 February counts 30 days in the commercial calendar, plus one.
      EXPECT_EQ(r.trace[kVeri2or3], Line2("15.01.2026", 30, "15.02.2026", "31", "1", 1, "S"));
    }
  }

  // The second call carries the February allowance.
  auto r = RunLoan(Verified("2026-01-15", 30, "2026-02-28", "S", "C"));
  EXPECT_EQ(CallsOf(r, "O_FCHCOMERCIAL"),
            (std::vector<nlohmann::json>{{"O_FCHCOMERCIAL", D("2026-01-15"), 30, "+"},
                                         {"O_FCHCOMERCIAL", D("2026-02-28"), 2, "+"}}));
}

// "S", "s" and "S" with trailing blanks charge overdue installments; " S" and any other text
// do not, and then Nrocuotas$ stays 0.
TEST(VeriPag, OverdueSwitch) {
  struct Row {
    const char* overdue;
    bool charged;
  };
  const Row rows[] = {{"S", true},  {"s", true},   {"S  ", true}, {" S", false},
                      {"N", false}, {"", false},   {"SI", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("overdue '") + row.overdue + "'");
    auto r = RunLoan(Verified("2025-12-01", 30, "2026-01-31", row.overdue));
    ASSERT_GE(r.trace.size(), 6U);
    EXPECT_EQ(r.trace[kVeri2or3],
              Shown(Line2("01.12.2025", 30, "31.01.2026", "62", row.charged ? "2" : "0",
                          row.charged ? 2 : 1, row.overdue)));
    EXPECT_EQ(r.trace[kCuota], CuotaLine(row.charged ? 200 : 100));
  }
}

// An empty last deduction takes the start date in the host's buffer before anything reads it,
// whether or not the installment turns out to be due; without the verification it stays empty.
TEST(VeriPag, EmptyLastDeductionTakesTheStartDate) {
  struct Row {
    std::int32_t last;
    const char* end;
    const char* verify;
    std::int32_t after;  // MSP:F_Ult_Dscto after the run
    bool due;
  };
  const std::int32_t start = D("2026-01-15");
  const Row rows[] = {
      {0, "2026-02-15", "S", start, true},   {-5, "2026-02-15", "S", start, true},
      {0, "2026-02-10", "S", start, false},  {-5, "2026-02-10", "S", start, false},
      {0, "2026-02-15", "N", 0, true},       {-5, "2026-02-15", "", -5, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.last) + " " + row.end + " verify '" + row.verify + "'");
    app::Case c = Verified(nullptr, 30, row.end);
    c.MSP.F_Ult_Dscto = row.last;
    c.MSP.F_Inicio = start;
    for (auto& v : c.VCG) {
      if (v.NOMBRE == "Msp:VerificaPag") v.VALOR = row.verify;
    }
    auto r = RunLoan(c);
    EXPECT_EQ(r.MSP.F_Ult_Dscto, row.after);
    if (row.verify[0] != 'S') continue;
    ASSERT_GE(r.trace.size(), 4U);
    EXPECT_EQ(r.trace[kVeri1], Line1("15.01.2026", 30, date::Render(D(row.end)), "J"));
    if (row.due) {
      EXPECT_EQ(r.trace[kVeri2or3], Line2("15.01.2026", 30, "15.02.2026", "32", "1", 1, "S"));
    } else {
      EXPECT_EQ(r.trace.size(), 5U);
      EXPECT_EQ(r.trace[kVeri2or3],
                Line3("15.01.2026", 30, "14.02.2026", "10.02.2026", 0, "10.02.2026"));
    }
  }
}

// The elapsed days of the commercial calendar through the reference host's calendar, and in
// actual days, including a loan whose last deduction and start date are both empty: the empty
// date (day number 0) is 31 December of year 0 in the count and shows as nothing.
TEST(VeriPag, ElapsedDaysThroughTheReferenceCalendar) {
  struct Row {
    const char* calendar;
    std::int32_t last;
    const char* end;
    const char* limit;
    const char* days;
  };
  const Row rows[] = {
      {"C", D("2025-12-15"), "2026-01-15", "15.01.2026", "31"},
      {"C", D("2026-01-31"), "2026-03-01", "01.03.2026", "31"},
      // The reference calendar never produces a 31st: the limit date is 30 March.
      {"C", D("2026-02-28"), "2026-03-31", "30.03.2026", "33"},
      // 31 December of year 0 (counted as 30 December) plus 30 days is 30 January of year 1.
      {"C", 0, "0001-01-30", "30.01.0001", "30"},
      {"J", 0, "0001-01-30", "30.01.0001", "31"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.calendar) + " " + row.end);
    app::Case c = Verified(nullptr, 30, row.end, "S", row.calendar);
    c.MSP.F_Ult_Dscto = row.last;
    c.MSP.F_Inicio = 0;
    auto r = RunLoan(c);
    ASSERT_GE(r.trace.size(), 5U);
    EXPECT_EQ(r.trace[kVeri2or3],
              Line2(date::Render(row.last), 30, row.limit, row.days, "1", 1, "S"));
    EXPECT_EQ(r.trace[kPagar], " PAGAR# 1");
  }
}

// The reference services with a commercial calendar that answers from a script, as a host
// with another commercial calendar would.
class ScriptedCalendar final : public host::PayrollServices {
 public:
  ScriptedCalendar(app::ReferenceServices& inner, std::vector<host::DayNumber> answers)
      : inner_(inner), answers_(std::move(answers)) {}
  std::string LEERVSV(std::string_view name, std::string_view description,
                      std::string_view kind, std::string_view default_value,
                      std::string_view extra1, std::string_view extra2) override {
    return inner_.LEERVSV(name, description, kind, default_value, extra1, extra2);
  }
  std::string VARCPTGEN(std::string_view code, std::string_view option1,
                        std::string_view option2, std::string_view variable) override {
    return inner_.VARCPTGEN(code, option1, option2, variable);
  }
  double O_SLDMSP(std::string_view loan, std::string_view code) override {
    return inner_.O_SLDMSP(loan, code);
  }
  host::DayNumber O_FCHCOMERCIAL(host::DayNumber, host::Long, std::string_view) override {
    return next_ < answers_.size() ? answers_[next_++] : 0;
  }
  std::string FNSQLFMT(std::string_view text) override { return inner_.FNSQLFMT(text); }

 private:
  app::ReferenceServices& inner_;
  std::vector<host::DayNumber> answers_;
  std::size_t next_ = 0;
};

// Runs ZORAL on `c` with the scripted calendar; returns the trace.
Lines RunWithCalendar(const app::Case& c, std::vector<host::DayNumber> answers) {
  DirectHost h;
  h.Load(c);
  ScriptedCalendar calendar(h.services, std::move(answers));
  h.buffers.binding.services = &calendar;
  h.Call();
  Lines out;
  for (const std::string& line : h.trace.lines) out.push_back(Shown(line));
  return out;
}

// The 30/360 count of the elapsed days works on the day numbers the calendar service returns,
// as they come: a limit date on a 31st counts its 31 days.
TEST(VeriPag, CommercialCountOnTheServicesDates) {
  struct Row {
    const char* last;
    const char* due;    // what the service returns for the due date
    const char* limit;  // and for the limit date
    const char* days;
  };
  const Row rows[] = {
      {"2026-02-28", "2026-03-28", "2026-03-31", "34"},
      {"2025-12-15", "2026-01-15", "2026-01-15", "31"},
      {"2026-01-31", "2026-03-01", "2026-03-01", "31"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.last);
    app::Case c = Verified(row.last, 30, row.limit, "S", "C");
    Lines trace = RunWithCalendar(c, {D(row.due), D(row.limit)});
    ASSERT_GE(trace.size(), 5U);
    std::string last = date::Render(D(row.last));
    std::string limit = date::Render(D(row.limit));
    EXPECT_EQ(trace[kVeri1], Line1(last, 30, limit, "C"));
    EXPECT_EQ(trace[kVeri2or3], Line2(last, 30, limit, row.days, "1", 1, "S"));
  }

  // A due date after the limit date is not due, whatever the calendar made of the dates.
  Lines trace = RunWithCalendar(Verified("2026-01-15", 30, "2026-02-15", "S", "C"),
                                {D("2026-02-16"), D("2026-02-15")});
  ASSERT_EQ(trace.size(), 5U);
  EXPECT_EQ(trace[kVeri2or3],
            Line3("15.01.2026", 30, "16.02.2026", "15.02.2026", 0, "15.02.2026"));
}

}  // namespace
}  // namespace zoral::testing
