// The working set of one run of ZORAL: every value the routines of the run share.
//
// Naming: a working-set name drops its `#` or `$` and turns `:` into `_` (`CuotaK$` is
// `CuotaK`, `LOC:Debug` is `LOC_Debug`, `loc:nrocuotas` is `loc_nrocuotas`). Routines keep
// their names and take the working set and nothing else.
//
// The working set lives from entry to return of one call: ZORAL creates it, hands it to each
// routine, and releases it on both exits. Nothing of it survives between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/binding.h"
#include "host/observer.h"

namespace zoral::policy {

// Widths of the working set's texts, in characters.
inline constexpr std::size_t kSwitchWidth = 4;      // switch and code texts
inline constexpr std::size_t kSqlCharacters = 10039;  // LOC:SQL holds 10040 with its terminator

// The implicit-variable block: a separate buffer obtained at entry, all zero in every run.
struct ImplicitBlock {
  std::int32_t DiasExc = 0;  // days added to a period that ends late in February
  double Fdescto = 0;        // next due date (day number)
  double Flimite = 0;        // limit date of the period (day number)
  double DiasP = 0;          // days since the last deduction
  double Nrocuotas = 0;      // whole installments elapsed
  double Vlr_C = 0;          // sum of the pending ledger amounts
  std::int32_t DiaPrd = 0;   // days of the period
  double DiaInt = 0;         // interest days
  double DiaAno = 0;         // days per year
  double PrcInt = 0;         // interest fraction for the interest days
  double Saldo = 0;          // balance as the balance service returns it
  double FchFnlInt = 0;      // last interest day (day number)
  double VlrAdc = 0;         // additional-charge amount
};

struct WorkingSet {
  explicit WorkingSet(host::Binding& binding) : host(binding) {}

  // The calling thread's host instances (buffers, queue, trace file, ledger, services).
  host::Binding& host;

  // The procedure's own variables, in the order a run initialises them.
  std::uint8_t LOC_Debug = 0;           // trace lines are written while non-zero
  std::unique_ptr<std::string> LOC_SQL;  // the ledger query text, at most kSqlCharacters
  std::string LOC_TpCalcInt;            // setting MSP:TpCalcInt, at most 4 characters
  std::string Loc_PerInt;               // concept variable Msp:PerInt, at most 4 characters
  std::string LOC_VerificaPag;          // concept variable Msp:VerificaPag
  std::string LOC_CuotasAtrasadas;      // concept variable Msp:CuotasAtrasadas
  std::int32_t loc_nrocuotas = 0;       // installments charged in this run
  std::string LOC_CTTConstante;         // concept variable Msp:CTTConstante
  std::int32_t PAGAR = 0;               // 1 when the installment is due
  double CuotaK = 0.0;                  // capital installment
  double SldTtl = 0.0;                  // loan balance the run works with
  double VlrInt = 0.0;                  // interest amount

  // The implicit-variable block.
  std::unique_ptr<ImplicitBlock> implicit;

  // The run ended at the user's request (the stop message): nothing more happens.
  bool ended = false;

  // What the run reports its values to, when the host has bound an observer (see Observe).
  host::RunObserver* observer = host::CurrentObserver();

  // Shorthands for the buffers the routines read.
  host::MSPRecord& MSP() const { return *host.MSP; }
  host::CMPRecord& CMP() const { return *host.CMP; }
  host::CPRRecord& CPR() const { return *host.CPR; }
  host::TNMRecord& TNM() const { return *host.TNM; }
  host::LIBRecord& LIB() const { return *host.LIB; }
  host::PayrollServices& services() const { return *host.services; }
  ImplicitBlock& v() const { return *implicit; }
};

// The routines of a run.
void Veri_pag(WorkingSet& ws);
void cuotacapital(WorkingSet& ws);
void sumalib(WorkingSet& ws);
void cuotainteres(WorkingSet& ws);
void tipointeres(WorkingSet& ws);
void Int_Normal(WorkingSet& ws);
void Int_Dias(WorkingSet& ws);
void cuotaadicional(WorkingSet& ws);
void calculaadicional(WorkingSet& ws);

// Helpers the routines share.
// Appends (code, amount) to GLO:TAB_N when the amount is a finite number above 0, and then
// reports the run's values at `appended` (see Observe).
void AppendEntry(WorkingSet& ws, std::string_view code, double amount, host::RunPoint appended);
// The dates the day-count method works out without keeping them, for Observe.
struct DayCountDates {
  std::int32_t next_interest = 0;
  std::int32_t interest_limit = 0;
  std::int32_t capped_end = 0;
};
// Reports the run's values at `point` to the host's observer, when one is bound.
void Observe(WorkingSet& ws, host::RunPoint point, const DayCountDates* dates = nullptr);
// Days of the period, CPR:F_Fin - CPR:F_Ini + 1, or TNM:Dias_P truncated when it is smaller.
std::int32_t PeriodDays(const WorkingSet& ws);
// February allowance: 30 - the day of a period end on the 28th or 29th of February, else 0.
std::int32_t FebruaryAllowance(std::int32_t period_end);
// A trace switch text as LOC:Debug holds it: the low eight bits of its whole number.
std::uint8_t DebugByte(std::string_view value);

}  // namespace zoral::policy
