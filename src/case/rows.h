// The payroll's rows as the host holds them once read and checked: ledger rows, balances,
// settings and concept variables. A run reads them from the database, a case file holds them.
#pragma once

#include <string>

#include "host/buffers.h"

namespace zoral::casefile {

struct LedgerRow {
  std::string EMPLEADO;
  std::string N_PRESTAMO;
  host::DayNumber FECHA = 0;
  std::string Marca;
  double Valor = 0;
  double Aplicado = 0;
};

struct BalanceRow {
  std::string N_PRESTAMO;
  std::string CONCEPTO;
  double SALDO = 0;
};

struct Setting {
  std::string NOMBRE;
  std::string VALOR;
};

struct ConceptVariable {
  std::string CONCEPTO;
  std::string NOMBRE;
  std::string VALOR;
};

}  // namespace zoral::casefile
