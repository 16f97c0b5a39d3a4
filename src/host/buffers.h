// The record buffers that the host shares with the policy module.
//
// Naming: a host field written `BUF:Field` is the member `Field` of the buffer `BUF`
// (`MSP:F_Ult_Dscto` is `MSP->F_Ult_Dscto`). Texts are held as UTF-8, as wide as their data;
// dates are day numbers (0001-01-01 is day 1; 0 or less is the empty date).
//
// This is the C++ contract, installed as <zoral/host/*.h>. Its buffers hold std::string and
// its interfaces are virtual classes, so it ties a host to the toolchain the module and the
// binding library are built with: g++ 12 or later, C++20, libstdc++ with its C++11 string ABI
// (clang++ over libstdc++ works too). A host built with anything else (libc++, the old string
// ABI, another language) uses the C interface <zoral/zoral.h> instead.
#pragma once

#include <cstdint>
#include <string>

#include "limits.h"

#if defined(_LIBCPP_VERSION) || !defined(__GLIBCXX__) || !_GLIBCXX_USE_CXX11_ABI
#error "the zoral C++ contract needs libstdc++ with its C++11 string ABI; use <zoral/zoral.h>"
#endif

namespace zoral::host {

using DayNumber = std::int32_t;  // a date field
using Long = std::int32_t;       // LONG: signed 32-bit whole number
using Real = double;             // REAL

// MSP: the employee loan.
struct MSPRecord {
  std::string EMPLEADO;
  std::string N_PRESTAMO;
  Real Cuota = 0;         // installment amount
  Real I = 0;             // yearly interest rate, percent
  Real Vlr_Base = 0;      // base amount of the additional charge
  Real Tasa_A = 0;        // additional-charge rate, percent
  Long Amortizacion = 0;  // days between installments
  Long Per_I = 0;         // interest period in days; filled in by the day-count method when 0
  DayNumber F_Inicio = 0;
  DayNumber F_Ult_Dscto = 0;  // last deduction; filled in from F_Inicio when empty
  DayNumber F_Ult_Int = 0;    // last interest date; filled in from F_Inicio when empty
  std::string Pag_Interes;    // interest payment mode: "A" or "V"
  std::string Calendar;       // calendar code: "J" actual days, "C", anything else commercial
};

// CMP: the parameters of the concepts the loan is charged under.
struct CMPRecord {
  std::string Cpto_K;  // capital concept code (at most 4 characters)
  std::string Cpto_I;  // interest concept code
  std::string Cpto_A;  // additional-charge concept code
  Real Vlr_I_Exc = 0;  // amount excluded from the balance before interest
  Real Vlr_Min_A = 0;  // threshold the base amount must exceed for the additional charge
};

// CPR: the payroll period being liquidated.
struct CPRRecord {
  DayNumber F_Ini = 0;
  DayNumber F_Fin = 0;
};

// TNM: the payroll type.
struct TNMRecord {
  Real Dias_P = 0;  // days of the payroll type's period
  Real Div_A = 0;   // divisor of the additional charge
  Real Fac_A = 0;   // factor of the additional charge
};

// LIB: one row of the loan ledger, as the last fetch left it.
struct LIBRecord {
  std::string EMPLEADO;
  std::string N_PRESTAMO;
  DayNumber FECHA = 0;
  std::string Marca;  // a row counts only when its mark is not blank
  Real Valor = 0;
  Real Aplicado = 0;
};

// RRU: one trace record.
struct RRURecord {
  static constexpr int kLineWidth = static_cast<int>(kTraceLineWidth);  // characters of RRU:Linea
  std::string Linea;  // always exactly kLineWidth characters once written
};

// One entry of the output queue GLO:TAB_N. The policy sets Concepto and Valor; the other
// fields are the host's, set before the call, and travel with every entry appended.
struct TAB_NEntry {
  static constexpr int kConceptWidth = static_cast<int>(host::kConceptWidth);
  std::string Concepto;  // at most 4 characters
  Real Valor = 0;
  // Host-owned fields: which loan of the run the entry belongs to.
  std::string EMPLEADO;
  std::string N_PRESTAMO;
  std::int64_t Loan = 0;  // the host's own tag for the loan being liquidated
};

}  // namespace zoral::host
