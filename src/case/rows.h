// The payroll's rows as the host holds them once read and checked: ledger rows, balances,
// settings and concept variables. A run reads them from the database, a case file holds them.
// Their fields are listed in host/record_fields.h; the tables here are made from the lists.
#pragma once

#include <string>

#include "host/buffers.h"
#include "host/records.h"

namespace zoral::casefile {

// A ledger row is the LIB buffer's record.
using LedgerRow = host::LIBRecord;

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

using host::kLIBFields;
ZORAL_RECORD_TABLE(SLD, BalanceRow, ZORAL_SLD_FIELDS)
ZORAL_RECORD_TABLE(VSV, Setting, ZORAL_VSV_FIELDS)
ZORAL_RECORD_TABLE(VCG, ConceptVariable, ZORAL_VCG_FIELDS)

}  // namespace zoral::casefile
