#include "app/demo/demo.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/db/open.h"
#include "app/db/schema.h"
#include "app/user/interrupt.h"
#include "core/daynum.h"

namespace zoral::app {
namespace {

// One table's rows, written through the database being created.
class Insert {
 public:
  // `columns` is "TABLE (COL, ...)".
  Insert(PayrollRows& db, std::string_view columns) : rows_(db.Table(columns)) {}

  Insert& Text(std::string_view v) {
    rows_->Text(v);
    return *this;
  }
  // A date column: ISO text, or NULL for the empty date.
  Insert& Date(const char* iso) {
    if (iso == nullptr) {
      rows_->Null();
      return *this;
    }
    return Text(iso);
  }
  Insert& Real(double v) {
    rows_->Real(v);
    return *this;
  }
  Insert& Whole(std::int64_t v) {
    rows_->Whole(v);
    return *this;
  }
  void Run() { rows_->Row(); }
  // Sends the rows not yet sent; call it after the last row.
  void Flush() { rows_->Flush(); }

 private:
  std::unique_ptr<TableRows> rows_;
};

constexpr std::string_view kInsertTNM = "TNM (NOMINA, Dias_P, Div_A, Fac_A)";
constexpr std::string_view kInsertCPR = "CPR (PERIODO, NOMINA, F_Ini, F_Fin)";
constexpr std::string_view kInsertCMP = "CMP (TIPO, Cpto_K, Cpto_I, Cpto_A, Vlr_I_Exc, Vlr_Min_A)";
constexpr std::string_view kInsertVCG = "VCG (CONCEPTO, NOMBRE, VALOR)";
constexpr std::string_view kInsertMSP =
    "MSP (N_PRESTAMO, EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base, Tasa_A, "
    "Amortizacion, Per_I, F_Inicio, F_Ult_Dscto, F_Ult_Int, Pag_Interes, Calendar)";
constexpr std::string_view kInsertSLD = "SLD (N_PRESTAMO, CONCEPTO, SALDO)";
constexpr std::string_view kInsertLIB = "LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado)";

// --- Payroll types, periods, loan types, settings and concept variables -------------------

struct PayrollType {
  const char* NOMINA;
  double Dias_P, Div_A, Fac_A;
};
constexpr PayrollType kPayrollTypes[] = {
    {"MEN", 30, 30, 100},  // monthly
    {"QNA", 15, 30, 100},  // fortnightly
};

struct Period {
  const char* PERIODO;
  const char* NOMINA;
  const char* F_Ini;
  const char* F_Fin;
};
constexpr Period kPeriods[] = {
    {kDemoPeriod, "MEN", "2026-02-01", "2026-02-28"},
    {kDemoFortnightPeriod, "QNA", "2026-02-16", "2026-02-28"},
};

struct LoanType {
  const char* TIPO;
  const char* Cpto_K;
  const char* Cpto_I;
  const char* Cpto_A;
  double Vlr_I_Exc, Vlr_Min_A;
};
constexpr LoanType kLoanTypes[] = {
    {"VIV", "VIVK", "VIVI", "VIVS", 0, 1000},  // housing: capital, interest, insurance
    {"CON", "CONK", "CONI", "", 0, 0},         // consumer credit, constant total installment
    {"ESC", "ESCK", "ESCI", "ESCS", 0, 0},     // school fees, traced
    {"ANT", "ANTK", "", "", 0, 0},             // salary advance: capital only
    {"VEH", "VEHK", "VEHI", "", 1000, 0},      // vehicle: interest over the installment's days
};

struct VariableRow {
  const char* CONCEPTO;
  const char* NOMBRE;
  const char* VALOR;
};
constexpr VariableRow kVariables[] = {
    {"VIVK", "Msp:VerificaPag", "S"},
    {"VIVK", "Msp:CuotasAtrasadas", "S"},
    {"VIVK", "Msp:CTTConstante", "N"},
    {"CONK", "Msp:VerificaPag", "N"},
    {"CONK", "Msp:CuotasAtrasadas", "N"},
    {"CONK", "Msp:CTTConstante", "S"},
    // School fees are traced: the capital concept turns tracing on, and the interest concept
    // keeps it on for the rest of the run (its own switch replaces the capital concept's).
    {"ESCK", "Msp:DEBUGzoRAL", "1"},
    {"ESCK", "Msp:VerificaPag", "S"},
    {"ESCK", "Msp:CuotasAtrasadas", "N"},
    {"ESCK", "Msp:CTTConstante", "N"},
    {"ESCI", "MSP:DebugInt", "1"},
    {"ANTK", "Msp:VerificaPag", "N"},
    {"ANTK", "Msp:CTTConstante", "N"},
    {"VEHK", "Msp:VerificaPag", "N"},
    {"VEHK", "Msp:CTTConstante", "N"},
    {"VEHK", "Msp:PerInt", "P"},
};

void WriteReferenceData(PayrollRows& db) {
  Insert tnm(db, kInsertTNM);
  for (const PayrollType& t : kPayrollTypes) {
    tnm.Text(t.NOMINA).Real(t.Dias_P).Real(t.Div_A).Real(t.Fac_A).Run();
  }
  Insert cpr(db, kInsertCPR);
  for (const Period& p : kPeriods) cpr.Text(p.PERIODO).Text(p.NOMINA).Date(p.F_Ini).Date(p.F_Fin).Run();
  Insert cmp(db, kInsertCMP);
  for (const LoanType& t : kLoanTypes) {
    cmp.Text(t.TIPO).Text(t.Cpto_K).Text(t.Cpto_I).Text(t.Cpto_A).Real(t.Vlr_I_Exc)
        .Real(t.Vlr_Min_A).Run();
  }
  Insert vsv(db, kSettingColumns);
  for (const DefaultSetting& s : kDefaultSettings) {
    vsv.Text(s.NOMBRE).Text(s.VALOR).Text(s.DESCRIPCION).Text(s.TIPO).Run();
  }
  Insert vcg(db, kInsertVCG);
  for (const VariableRow& v : kVariables) vcg.Text(v.CONCEPTO).Text(v.NOMBRE).Text(v.VALOR).Run();
  for (Insert* i : {&tnm, &cpr, &cmp, &vsv, &vcg}) i->Flush();
}

const LoanType& TypeOf(std::string_view tipo) {
  for (const LoanType& t : kLoanTypes) {
    if (tipo == t.TIPO) return t;
  }
  throw std::logic_error("unknown demo loan type");
}

// --- The sample payroll --------------------------------------------------------------------

struct SampleLoan {
  const char* N_PRESTAMO;
  const char* EMPLEADO;
  const char* NOMINA;
  const char* TIPO;
  double Cuota, I, Vlr_Base, Tasa_A;
  int Amortizacion, Per_I;
  const char* F_Inicio;
  const char* F_Ult_Dscto;  // nullptr: empty
  const char* F_Ult_Int;    // nullptr: empty
  const char* Pag_Interes;
  const char* Calendar;
  double balance;  // SLD under the loan type's capital concept
};

// What each loan shows (period 2026-02 ends on 28 February, so an installment is due when the
// next due date is on or before 2 March):
//  P1001 housing, due, one installment; normal interest on 365.25 days; insurance charge.
//  P1002 housing, last deduction 1 December: three installments charged; payment mode "V".
//  P1003 housing, next due date 12 March: not due, nothing at all.
//  P1004 housing, no last deduction (taken from the start date, and saved); commercial
//        calendar; pending ledger rows limit the capital to 400; base below the insurance
//        threshold, so no insurance.
//  P2001 consumer, constant total: interest first, capital is the installment less interest.
//  P2002 consumer, constant total with payment mode "V" and calendar "C" (30-day period).
//  P3001 school fees, traced; overdue installments not charged although two have elapsed.
//  P4001 salary advance: installment capped by the balance; no interest concept.
//  P4002 salary advance whose pending ledger rows cover the balance: nothing due.
//  P6001 vehicle: interest over the installment's 30 days on the balance less 1000, mode "V".
// With MSP:TpCalcInt "D", P2001's interest is not yet due (last charged 15 February), P1004
// takes its last interest date from its start date and its interest period from the period's
// days (both saved), and the others count their days from their last interest date.
// Period 2026-02-Q2 (fortnightly): P5001 consumer, P5002 housing with two fortnights due.
constexpr SampleLoan kSampleLoans[] = {
    // N_PRESTAMO EMPLEADO NOMINA TIPO Cuota I Vlr_Base Tasa_A Amort Per_I F_Inicio
    //   F_Ult_Dscto F_Ult_Int Pag_Interes Calendar balance
    {"P1001", "E001", "MEN", "VIV", 450, 12, 60000, 0.5, 30, 30, "2025-06-30", "2026-01-31",
     "2026-01-15", "A", "J", 48000},
    {"P1002", "E002", "MEN", "VIV", 300, 12, 20000, 0.5, 30, 30, "2025-03-01", "2025-12-01",
     "2025-12-31", "V", "J", 5000},
    {"P1003", "E003", "MEN", "VIV", 350, 12, 30000, 0.5, 30, 30, "2025-09-10", "2026-02-10",
     "2026-02-10", "A", "J", 9000},
    {"P1004", "E003", "MEN", "VIV", 500, 12, 800, 0.5, 30, 0, "2026-01-20", nullptr, nullptr, "A",
     "", 2000},
    {"P2001", "E004", "MEN", "CON", 700, 18, 0, 0, 30, 30, "2025-08-15", "2026-01-31",
     "2026-02-15", "A", "J", 10000},
    {"P2002", "E005", "MEN", "CON", 400, 24, 0, 0, 30, 30, "2025-10-01", "2026-01-30",
     "2026-01-30", "V", "C", 3000},
    {"P3001", "E006", "MEN", "ESC", 250, 15, 15000, 1, 30, 30, "2025-05-20", "2025-12-20",
     "2026-01-31", "A", "J", 6000},
    {"P4001", "E007", "MEN", "ANT", 1000, 0, 0, 0, 30, 30, "2025-11-01", "2026-01-31",
     "2026-01-31", "", "J", 600},
    {"P4002", "E001", "MEN", "ANT", 250, 0, 0, 0, 30, 30, "2025-12-15", "2026-01-31",
     "2026-01-31", "", "J", 500},
    {"P5001", "E009", "QNA", "CON", 200, 18, 0, 0, 15, 15, "2025-12-01", "2026-02-15",
     "2026-02-15", "A", "J", 4000},
    {"P5002", "E010", "QNA", "VIV", 150, 12, 12000, 0.5, 15, 15, "2025-11-16", "2026-02-01",
     "2026-02-01", "A", "J", 3000},
    {"P6001", "E008", "MEN", "VEH", 800, 14.4, 0, 0, 30, 30, "2025-07-01", "2026-01-31",
     "2026-01-31", "V", "J", 25000},
};

struct SampleLedgerRow {
  const char* EMPLEADO;
  const char* N_PRESTAMO;
  const char* FECHA;
  const char* Marca;
  double Valor, Aplicado;
};
// Deductions of earlier periods: applied in full (nothing pending), partly applied (the rest
// pending), or not yet applied; rows without a mark (adjustments) never count.
constexpr SampleLedgerRow kSampleLedger[] = {
    {"E001", "P1001", "2025-12-31", "X", 450, 450},
    {"E001", "P1001", "2026-01-15", "", 300, 0},
    {"E001", "P1001", "2026-01-31", "X", 450, 450},
    {"E002", "P1002", "2025-11-01", "X", 300, 300},
    {"E002", "P1002", "2025-12-01", "X", 300, 300},
    {"E003", "P1003", "2026-01-10", "X", 350, 350},
    {"E003", "P1003", "2026-02-10", "X", 350, 350},
    {"E003", "P1004", "2026-01-20", "X", 1000, 200},
    {"E003", "P1004", "2026-01-31", "X", 800, 0},
    {"E004", "P2001", "2025-12-31", "X", 700, 700},
    {"E004", "P2001", "2026-01-31", "X", 700, 700},
    {"E005", "P2002", "2025-12-30", "X", 400, 400},
    {"E005", "P2002", "2026-01-30", "X", 400, 400},
    {"E006", "P3001", "2025-11-20", "X", 250, 250},
    {"E006", "P3001", "2025-12-20", "X", 250, 250},
    {"E006", "P3001", "2026-01-20", "X", 250, 100},
    {"E007", "P4001", "2026-01-31", "X", 1000, 1000},
    {"E001", "P4002", "2026-01-31", "X", 250, 0},
    {"E001", "P4002", "2026-02-14", "X", 250, 0},
    {"E009", "P5001", "2026-01-31", "X", 200, 200},
    {"E009", "P5001", "2026-02-15", "X", 200, 200},
    {"E010", "P5002", "2026-01-16", "X", 150, 150},
    {"E010", "P5002", "2026-02-01", "X", 150, 150},
    {"E008", "P6001", "2025-12-31", "X", 800, 800},
    {"E008", "P6001", "2026-01-31", "X", 800, 800},
};

}  // namespace

namespace {

DemoSummary WriteSample(PayrollRows& db) {
  WriteReferenceData(db);
  Insert msp(db, kInsertMSP);
  Insert sld(db, kInsertSLD);
  for (const SampleLoan& l : kSampleLoans) {
    msp.Text(l.N_PRESTAMO).Text(l.EMPLEADO).Text(l.NOMINA).Text(l.TIPO).Real(l.Cuota).Real(l.I)
        .Real(l.Vlr_Base).Real(l.Tasa_A).Whole(l.Amortizacion).Whole(l.Per_I).Date(l.F_Inicio)
        .Date(l.F_Ult_Dscto).Date(l.F_Ult_Int).Text(l.Pag_Interes).Text(l.Calendar).Run();
    sld.Text(l.N_PRESTAMO).Text(TypeOf(l.TIPO).Cpto_K).Real(l.balance).Run();
  }
  Insert lib(db, kInsertLIB);
  for (const SampleLedgerRow& r : kSampleLedger) {
    lib.Text(r.EMPLEADO).Text(r.N_PRESTAMO).Date(r.FECHA).Text(r.Marca).Real(r.Valor)
        .Real(r.Aplicado).Run();
  }
  for (Insert* i : {&msp, &sld, &lib}) i->Flush();
  return {static_cast<std::int64_t>(std::size(kSampleLoans)),
          static_cast<std::int64_t>(std::size(kSampleLedger))};
}

// --- The synthetic payroll -----------------------------------------------------------------

// SplitMix64: a fixed, well-mixed sequence, so the same loan count gives the same payroll.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// `prefix` and `n` in decimal, zero-padded to `width` digits, so text order is number order.
std::string Code(char prefix, std::int64_t n, std::size_t width) {
  std::string digits = std::to_string(n);
  std::string out(1, prefix);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  return out + digits;
}

DemoSummary WriteSynthetic(PayrollRows& db, std::int64_t loans) {
  if (loans < 1) throw std::invalid_argument("a synthetic payroll needs at least one loan");
  WriteReferenceData(db);
  std::size_t width = 7;
  for (std::int64_t n = 10'000'000; n <= loans; n *= 10) ++width;

  // The loan types of the synthetic payroll: every type but the traced one, housing (with its
  // verification and additional charge) the most frequent.
  static constexpr const char* kTypes[] = {"VIV", "VIV", "VIV", "CON", "CON", "ANT", "VEH", "VEH"};
  static constexpr const char* kCalendars[] = {"J", "", "C"};
  static constexpr const char* kModes[] = {"A", "V"};
  // Last deductions: mostly due this period, some overdue, some not yet due.
  static constexpr const char* kLastDeductions[] = {"2026-01-31", "2026-01-31", "2026-01-15",
                                                    "2026-01-28", "2026-01-31", "2025-12-01",
                                                    "2026-02-10", "2026-02-20"};
  // Ledger dates: the ten month ends before the period.
  static constexpr const char* kLedgerDates[kSyntheticLedgerRowsPerLoan] = {
      "2025-04-30", "2025-05-31", "2025-06-30", "2025-07-31", "2025-08-31",
      "2025-09-30", "2025-10-31", "2025-11-30", "2025-12-31", "2026-01-31"};

  Insert msp(db, kInsertMSP);
  Insert sld(db, kInsertSLD);
  Insert lib(db, kInsertLIB);
  for (std::int64_t i = 1; i <= loans; ++i) {
    interrupt::ThrowIfRequested();
    const std::uint64_t h = Mix(static_cast<std::uint64_t>(i));
    const std::string loan = Code('S', i, width);
    // Two loans per employee, so an employee's loans lie next to each other.
    const std::string employee = Code('E', (i + 1) / 2, width);
    const LoanType& type = TypeOf(kTypes[h % std::size(kTypes)]);
    const double cuota = static_cast<double>(100 + (h >> 8) % 900);
    const double balance = cuota * static_cast<double>(1 + (h >> 18) % 48);
    const double rate = static_cast<double>(6 + (h >> 24) % 19);
    const bool insured = type.Cpto_A[0] != '\0';
    const char* last = kLastDeductions[(h >> 30) % std::size(kLastDeductions)];
    // One loan in sixteen has never been deducted: its last deduction is empty.
    const bool never_deducted = ((h >> 44) & 15) == 0;
    msp.Text(loan).Text(employee).Text("MEN").Text(type.TIPO).Real(cuota)
        .Real(type.Cpto_I[0] != '\0' ? rate : 0.0).Real(insured ? balance * 1.25 : 0.0)
        .Real(insured ? 0.5 : 0.0).Whole(30).Whole(30).Date("2025-01-31")
        .Date(never_deducted ? nullptr : last).Date(last)
        .Text(kModes[(h >> 34) % std::size(kModes)])
        .Text(kCalendars[(h >> 36) % std::size(kCalendars)]).Run();
    sld.Text(loan).Text(type.Cpto_K).Real(balance).Run();
    // Earlier deductions, applied in full but for an adjustment without a mark and, for some
    // loans, a last one only half applied.
    const bool pending = ((h >> 40) & 3) == 0;
    for (int k = 0; k < kSyntheticLedgerRowsPerLoan; ++k) {
      const bool adjustment = k == 4;
      const double applied = pending && k == kSyntheticLedgerRowsPerLoan - 1 ? cuota / 2 : cuota;
      lib.Text(employee).Text(loan).Date(kLedgerDates[k]).Text(adjustment ? "" : "X")
          .Real(cuota).Real(adjustment ? 0.0 : applied).Run();
    }
  }
  for (Insert* i : {&msp, &sld, &lib}) i->Flush();
  return {loans, loans * kSyntheticLedgerRowsPerLoan};
}

}  // namespace

DemoSummary WriteSamplePayroll(PayrollRows& db) { return WriteSample(db); }
DemoSummary WriteSyntheticPayroll(PayrollRows& db, std::int64_t loans) {
  return WriteSynthetic(db, loans);
}

DemoSummary CreateDemoDatabase(const std::string& path, std::int64_t loans, bool force) {
  DemoSummary summary;
  WritePayroll(path, force, [&](PayrollRows& rows) {
    summary = loans == 0 ? WriteSample(rows) : WriteSynthetic(rows, loans);
  });
  return summary;
}

}  // namespace zoral::app
