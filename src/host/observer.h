// What a run reports of itself to a host that asks: at each point of the procedure, the
// values its steps work with, as the run holds them (never rendered, never cut). `zoral
// explain` builds a loan's account from them.
//
// Optional: a host binds an observer to its calling thread (BindObserver) for the calls it
// wants followed; with none bound a run reports nothing and copies nothing. The observer is
// called on the thread that called ZORAL, from inside the call, and may not throw.
#pragma once

#include <cstdint>
#include <string>

#include "buffers.h"

namespace zoral::host {

// The points of a run at which it reports, in the order a run reaches them. A run reaches
// only the points of the paths it takes.
enum class RunPoint : std::uint8_t {
  Start,              // the trace switch and the capital concept's three switches are read
  DueDates,           // verification: the next due date and the limit date are worked out
  NotDue,             // verification: not due; the run ends
  Installments,       // verification: due; the days to the limit and the installments charged
  Installment,        // the installment, capped by the balance
  Pending,            // capital: the ledger's pending amounts are summed, before the limit
  CapitalLimited,     // capital: the installment after the limit
  CapitalEntry,       // capital: its entry is appended
  Method,             // interest: the method setting and the interest concept's trace switch
  NormalPeriodDays,   // normal: the period's days, before calendar "C" takes TNM:Dias_P
  NormalDays,         // normal: the interest days
  NormalBalance,      // normal: the balance for interest
  NormalFraction,     // normal: the year's days and the fraction of the balance
  NormalInterest,     // normal: the interest, rounded, before the floor
  NormalFloor,        // normal: after the floor
  NormalCapped,       // normal: the capital installment no more than balance and interest
  NormalDone,         // normal: after payment mode "V"
  DayCountBalance,    // day count: the last interest date and period filled in; the balance
  DayCountDue,        // day count: the next interest date against the limit date
  DayCountNotDue,     // day count: not due; no interest
  DayCountDays,       // day count: the last interest day and the actual days
  DayCountFraction,   // day count: the year, the days counted and the fraction
  DayCountInterest,   // day count: the interest, rounded, before the floor
  DayCountDone,       // day count: after the floor
  InterestEntry,      // interest: its entry is appended
  AdditionalStart,    // additional charge: the concept is set and the rate above 0
  AdditionalBase,     // additional charge: the base is above the threshold; the period's days
  AdditionalBalance,  // additional charge: the balance that gates it
  AdditionalCharge,   // additional charge: the amount worked out
  AdditionalEntry,    // additional charge: its entry is appended
  End,                // the run's last step is done
};

// The run's values at a point: the procedure's own variables, the implicit-variable block,
// and the dates the day-count method works out on the way without keeping them.
struct RunValues {
  // The procedure's own variables.
  std::uint8_t LOC_Debug = 0;
  std::string LOC_TpCalcInt;
  std::string Loc_PerInt;
  std::string LOC_VerificaPag;
  std::string LOC_CuotasAtrasadas;
  std::string LOC_CTTConstante;
  Long loc_nrocuotas = 0;
  Long PAGAR = 0;
  Real CuotaK = 0;
  Real SldTtl = 0;
  Real VlrInt = 0;
  // The implicit-variable block.
  Long DiasExc = 0;
  Real Fdescto = 0;
  Real Flimite = 0;
  Real DiasP = 0;
  Real Nrocuotas = 0;
  Real Vlr_C = 0;
  Long DiaPrd = 0;
  Real DiaInt = 0;
  Real DiaAno = 0;
  Real PrcInt = 0;
  Real Saldo = 0;
  Real FchFnlInt = 0;
  Real VlrAdc = 0;
  // Day count: MSP:F_Ult_Int + MSP:Per_I, CPR:F_Fin + DiasExc#, CPR:F_Ini + DiaPrd# - 1.
  DayNumber next_interest = 0;
  DayNumber interest_limit = 0;
  DayNumber capped_end = 0;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The run is at `point`, with `values`; `msp` is the loan buffer as it stands.
  virtual void At(RunPoint point, const RunValues& values, const MSPRecord& msp) = 0;
};

// Binds `observer` to the calling thread for the calls made on it (nullptr unbinds).
[[gnu::visibility("default")]] void BindObserver(RunObserver* observer) noexcept;
// The calling thread's observer, or nullptr.
[[gnu::visibility("default")]] RunObserver* CurrentObserver() noexcept;

// Binds an observer for the lifetime of a scope and restores the previous one.
class ScopedObserver {
 public:
  explicit ScopedObserver(RunObserver* observer) : previous_(CurrentObserver()) {
    BindObserver(observer);
  }
  ~ScopedObserver() { BindObserver(previous_); }
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;

 private:
  RunObserver* previous_;
};

}  // namespace zoral::host
