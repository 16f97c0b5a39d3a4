// Day counts at the ends of the day numbers, through the payment-due verification and the
// day-count interest method in one traced run each.
//
// The counts in actual days (DiasP$, DiaInt$) are REAL differences of day numbers and never
// wrap, however far apart the two days lie. What is worked out in whole numbers wraps to 32 bits
// as every whole number does: the next due date and the due test's sums, the 30/360 counts of
// the commercial calendar, and the installments charged when the REAL count of elapsed
// installments is made whole.
#include <cstdint>
#include <string>
#include <vector>

#include "fixture.h"
#include "core/text.h"
#include "interest_method.h"

namespace zoral::testing {
namespace {

constexpr std::int32_t kMin = -2147483647 - 1;
constexpr std::int32_t kMax = 2147483647;

struct Row {
  const char* calendar;
  std::int32_t start;    // MSP:F_Inicio
  std::int32_t last;     // MSP:F_Ult_Dscto and MSP:F_Ult_Int; 0 takes the start date
  std::int32_t spacing;  // MSP:Amortizacion
  std::int32_t per_i;    // MSP:Per_I
  std::int32_t end;      // CPR:F_Fin; the period is its last 30 days
  // The verification's due line.
  const char* days;     // DiasP$
  const char* elapsed;  // Nrocuotas$
  std::int32_t installments;  // loc:nrocuotas
  const char* capital;  // CuotaK$: 100 per installment, capped by the balance of 5000
  // The day-count method's lines.
  const char* next_interest;  // the date of MSP:F_Ult_Int + MSP:Per_I
  const char* actual;         // DiaInt$ in actual days (line 4)
  const char* counted;        // DiaInt$ the rate is worked with (line 5)
  const char* fraction;       // PrcInt$
  const char* interest;       // VlrInt$ before the floor
  EntryList entries;
};

const Row kRows[] = {
    // Every day of the 32-bit range lies between the two ends, 2^32 - 1 days apart.
    {"J", kMin, 0, 30, 30, kMax, "4294967296", "143165576", 143165576, "5000", "", "4294967295",
     "4294967295", "2822155.10143737", "14110775507", {{"K001", 5000}, {"I001", 14110775507}}},
    // The 30/360 counts of the same two days wrap: 11759221 years of 360 days.
    {"", kMin, 0, 30, 30, kMax, "-61647716", "-2054923", 1, "100", "", "4294967295", "-61647717",
     "-41098.478", "-205492390", {{"K001", 100}}},
    {"J", -1, 0, 30, 30, kMax, "2147483649", "71582788", 71582788, "5000", "29.01.0001",
     "2147483648", "2147483648", "1411077.55104723", "7055387755",
     {{"K001", 5000}, {"I001", 7055387755}}},
    {"", -1, 0, 30, 30, kMax, "2116659792", "70555326", 70555326, "5000", "29.01.0001",
     "2147483648", "2116659791", "1411106.52733333", "7055532637",
     {{"K001", 5000}, {"I001", 7055532637}}},
    {"J", 0, 0, 30, 30, kMax, "2147483648", "71582788", 71582788, "5000", "30.01.0001",
     "2147483647", "2147483647", "1411077.55039014", "7055387752",
     {{"K001", 5000}, {"I001", 7055387752}}},
    {"", 0, 0, 30, 30, kMax, "2116659791", "70555326", 70555326, "5000", "30.01.0001",
     "2147483647", "2116659790", "1411106.52666667", "7055532633",
     {{"K001", 5000}, {"I001", 7055532633}}},
    // Day 1 to the last day: the widest pair whose counts fit a whole number.
    {"J", 0, 1, 30, 30, kMax, "2147483647", "71582788", 71582788, "5000", "31.01.0001",
     "2147483646", "2147483646", "1411077.54973306", "7055387749",
     {{"K001", 5000}, {"I001", 7055387749}}},
    {"", 0, 1, 30, 30, kMax, "2116659791", "70555326", 70555326, "5000", "31.01.0001",
     "2147483646", "2116659790", "1411106.52666667", "7055532633",
     {{"K001", 5000}, {"I001", 7055532633}}},
    // Both ends empty dates, 2^31 - 1 days apart.
    {"J", kMin, 0, 30, 30, -1, "2147483648", "71582788", 71582788, "5000", "", "2147483647",
     "2147483647", "1411077.55039014", "7055387752", {{"K001", 5000}, {"I001", 7055387752}}},
    {"", kMin, 0, 30, 30, -1, "2116659789", "70555326", 70555326, "5000", "", "2147483647",
     "2116659788", "1411106.52533333", "7055532627", {{"K001", 5000}, {"I001", 7055532627}}},
    // The last dates at the far end, the period at the near end: the due date and the due
    // test's sum wrap past the last day number, so both are due, and the actual counts run
    // backwards over more than 2^32 days (one installment, a negative interest).
    {"J", 0, kMax, 1, 1, kMin + 29, "-4294967265", "-4294967265", 1, "100", "", "-4294967266",
     "-4294967266", "-2822155.08238193", "-14110775412", {{"K001", 100}}},
    {"", 0, kMax, 1, 1, kMin + 29, "61647747", "61647747", 61647747, "5000", "", "-4294967266",
     "61647746", "41098.4973333333", "205492487", {{"K001", 5000}, {"I001", 205492487}}},
    // One day between installments: 2^32 installments elapsed, which as a whole number is 0,
    // so the capital installment is 0 and nothing is appended for it.
    {"J", kMin, 0, 1, 30, kMax, "4294967296", "4294967296", 0, "0", "", "4294967295",
     "4294967295", "2822155.10143737", "14110775507", {{"I001", 14110775507}}},
    {"", kMin, 0, 1, 30, kMax, "-61647716", "-61647716", 1, "100", "", "4294967295", "-61647717",
     "-41098.478", "-205492390", {{"K001", 100}}},
};

app::Case RowCase(const Row& row) {
  app::Case c = BaseCase();
  c.MSP.Cuota = 100;
  c.MSP.I = 24;
  c.MSP.Calendar = row.calendar;
  c.MSP.F_Inicio = row.start;
  c.MSP.F_Ult_Dscto = row.last;
  c.MSP.F_Ult_Int = row.last;
  c.MSP.Amortizacion = row.spacing;
  c.MSP.Per_I = row.per_i;
  c.CPR.F_Fin = row.end;
  c.CPR.F_Ini = row.end - 29;
  c.SLD.at(0).SALDO = 5000;
  SetSetting(c, "MSP:TpCalcInt", "D");
  SetVar(c, "K001", "Msp:VerificaPag", "S");
  SetVar(c, "K001", "Msp:CuotasAtrasadas", "S");
  TraceInterestMethod(c);
  return c;
}

// Every line of the run, as the trace holds it (blank padding removed).
std::vector<std::string> RowTrace(const Row& row) {
  const std::string last = date::Render(row.last > 0 ? row.last : row.start);
  const std::string end = date::Render(row.end);
  const std::string capital = row.capital;
  const std::string veri = "Veri_pag Prestamo P001 empleado E001 MSP:F_Ult_Dscto " + last +
                           " MSP:Amortizacion " + std::to_string(row.spacing) + " Flimite$ " + end;
  std::vector<std::string> lines = {
      "",
      " ----- INICIA ZORAL -----MSP:EMPLEADO E001 Msp:VerificaPag S CMP:Cpto_K concepto capital "
      "K001 CMP:Cpto_I I001 Msp:CuotasAtrasadas S Msp:CTTConstante  MSP:Cuota 100 "
      "MSP:N_PRESTAMO P001",
      veri + " MSP:Calendar " + row.calendar,
      veri + " DiasP$ " + row.days + " Nrocuotas$ " + row.elapsed + " loc:nrocuotas " +
          std::to_string(row.installments) + " MSP:CuotasAtrasadas S",
      " PAGAR# 1",
      " MSP:EMPLEADO E001 Cuota " + capital + " SldTtl$ 5000",
      " cuotacapital MSP:EMPLEADO E001 Vlr_C$ 0 SldTtl$ 5000 CuotaK$ " + capital,
      " MSP:EMPLEADO E001 LOC:TpCalcInt D",
      " MSP:EMPLEADO E001 SldTtl$ 5000 Saldo$ 5000 CMP:Vlr_I_Exc 0",
      " MSP:EMPLEADO E001 MSP:F_Ult_Int " + last + " MSP:Per_I " + std::to_string(row.per_i) +
          " MSP:F_Ult_Int + MSP:Per_I" + row.next_interest + " CPR:F_Fin " + end +
          " DiasExc# 0 CPR:F_Fin + DiasExc# " + end,
      std::string(" DiaInt$ ") + row.actual + " FchFnlInt$ " + end + " MSP:F_Ult_Int" + last +
          " CPR:F_Fin " + end + " CPR:F_Ini " + date::Render(row.end - 29) + " DiaPrd# 30",
      std::string(" MSP:EMPLEADO E001 PrcInt$ ") + row.fraction + " MSP:I 24 DiaAno$ " +
          (std::string(row.calendar) == "J" ? "365.25" : "360") + " DiaInt$ " + row.counted +
          " MSP:Pag_Interes A CuotaK$ " + capital,
      std::string(" MSP:EMPLEADO E001 VlrInt$ ") + row.interest + " SldTtl$ 5000 PrcInt$ " +
          row.fraction,
      " ----- FIN ZORAL -----MSP:EMPLEADO E001 MSP:N_PRESTAMO P001",
      "",
  };
  for (std::string& line : lines) line = std::string(text::TrimRight(line));
  return lines;
}

TEST(DayNumbers, CountsAtTheEndsOfTheRange) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string("calendar '") + row.calendar + "' from " +
                 std::to_string(row.last > 0 ? row.last : row.start) + " to " +
                 std::to_string(row.end) + " every " + std::to_string(row.spacing));
    auto r = RunLoan(RowCase(row));
    EXPECT_EQ(r.trace, RowTrace(row));
    EXPECT_EQ(Entries(r), row.entries);
  }
}

}  // namespace
}  // namespace zoral::testing
