// The payroll database: its tables as SQLite creates them.
//
// Text keys compare with trailing blanks ignored (RTRIM collation); dates are ISO text
// "YYYY-MM-DD", NULL for the empty date. Amounts are REAL, whole-number fields INTEGER, and
// concept codes at most 4 characters. The declared types and references document the data a
// run accepts; `zoral run` checks every row it reads against the same rules (a database
// written by another program may hold anything) and refuses the run when one breaks them.
// LIB rows carry an ID of their own so that a message can name the row.
#pragma once

#include <string_view>

namespace zoral::app {

// The system settings the policy reads (VSV), each with the value it takes when the setting
// is missing, and the description and kind the policy gives it: `zoral init` and `zoral demo`
// write these rows.
struct DefaultSetting {
  const char* NOMBRE;
  const char* VALOR;
  const char* DESCRIPCION;
  const char* TIPO;
};
inline constexpr DefaultSetting kDefaultSettings[] = {
    {"Msp:DEBUGzoRAL", "0", "Debug para politica generacion ZORAL", "Numerica"},
    {"MSP:TpCalcInt", "N", "Tipo de Calculo De Interses N-Normal , D-Dias", "Afanumerica"},
};
inline constexpr std::string_view kSettingColumns = "VSV (NOMBRE, VALOR, DESCRIPCION, TIPO)";

inline constexpr std::string_view kPayrollSchema = R"SQL(
CREATE TABLE IF NOT EXISTS TNM (          -- payroll types
  NOMINA  TEXT NOT NULL COLLATE RTRIM PRIMARY KEY,
  Dias_P  REAL NOT NULL DEFAULT 0,        -- days of the payroll type's period
  Div_A   REAL NOT NULL DEFAULT 0,        -- divisor of the additional charge
  Fac_A   REAL NOT NULL DEFAULT 0         -- factor of the additional charge
);
CREATE TABLE IF NOT EXISTS CPR (          -- payroll periods
  PERIODO TEXT NOT NULL COLLATE RTRIM PRIMARY KEY,
  NOMINA  TEXT NOT NULL COLLATE RTRIM REFERENCES TNM (NOMINA),
  F_Ini   TEXT NOT NULL,                  -- first day of the period
  F_Fin   TEXT NOT NULL                   -- last day of the period
);
CREATE TABLE IF NOT EXISTS CMP (          -- concept parameters per loan type
  TIPO      TEXT NOT NULL COLLATE RTRIM PRIMARY KEY,
  Cpto_K    TEXT NOT NULL DEFAULT '',     -- capital concept code, at most 4 characters
  Cpto_I    TEXT NOT NULL DEFAULT '',     -- interest concept code
  Cpto_A    TEXT NOT NULL DEFAULT '',     -- additional-charge concept code
  Vlr_I_Exc REAL NOT NULL DEFAULT 0,
  Vlr_Min_A REAL NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS MSP (          -- employee loans
  N_PRESTAMO   TEXT NOT NULL COLLATE RTRIM PRIMARY KEY,
  EMPLEADO     TEXT NOT NULL COLLATE RTRIM,
  NOMINA       TEXT NOT NULL COLLATE RTRIM REFERENCES TNM (NOMINA), -- payroll type
  TIPO         TEXT NOT NULL COLLATE RTRIM REFERENCES CMP (TIPO),   -- loan type
  Cuota        REAL NOT NULL DEFAULT 0,
  I            REAL NOT NULL DEFAULT 0,
  Vlr_Base     REAL NOT NULL DEFAULT 0,
  Tasa_A       REAL NOT NULL DEFAULT 0,
  Amortizacion INTEGER NOT NULL DEFAULT 0,
  Per_I        INTEGER NOT NULL DEFAULT 0,
  F_Inicio     TEXT,
  F_Ult_Dscto  TEXT,
  F_Ult_Int    TEXT,
  Pag_Interes  TEXT NOT NULL DEFAULT '',
  Calendar     TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS MSP_NOMINA ON MSP (NOMINA, N_PRESTAMO);
CREATE INDEX IF NOT EXISTS MSP_EMPLEADO ON MSP (EMPLEADO);
CREATE TABLE IF NOT EXISTS LIB (          -- loan ledger
  ID         INTEGER PRIMARY KEY,         -- the row's own key, named in messages
  EMPLEADO   TEXT NOT NULL COLLATE RTRIM,
  N_PRESTAMO TEXT NOT NULL COLLATE RTRIM,
  FECHA      TEXT,                        -- NULL: the empty date
  Marca      TEXT COLLATE RTRIM,          -- NULL or blank: the row does not count
  Valor      REAL NOT NULL DEFAULT 0,
  Aplicado   REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS LIB_EMPLEADO_PRESTAMO_FECHA ON LIB (EMPLEADO, N_PRESTAMO, FECHA);
CREATE TABLE IF NOT EXISTS SLD (          -- balances, behind O_SLDMSP
  N_PRESTAMO TEXT NOT NULL COLLATE RTRIM,
  CONCEPTO   TEXT NOT NULL COLLATE RTRIM,
  SALDO      REAL NOT NULL DEFAULT 0,
  PRIMARY KEY (N_PRESTAMO, CONCEPTO)
);
CREATE TABLE IF NOT EXISTS VSV (          -- system settings, behind LEERVSV
  NOMBRE      TEXT NOT NULL COLLATE RTRIM PRIMARY KEY,
  VALOR       TEXT NOT NULL DEFAULT '',
  DESCRIPCION TEXT NOT NULL DEFAULT '',
  TIPO        TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS VCG (          -- concept variables, behind VARCPTGEN
  CONCEPTO TEXT NOT NULL COLLATE RTRIM,
  NOMBRE   TEXT NOT NULL COLLATE RTRIM,
  VALOR    TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (CONCEPTO, NOMBRE)
);
CREATE TABLE IF NOT EXISTS TAB_N (        -- posted entries
  PERIODO    TEXT NOT NULL COLLATE RTRIM,
  EMPLEADO   TEXT NOT NULL COLLATE RTRIM,
  N_PRESTAMO TEXT NOT NULL COLLATE RTRIM,
  SEQ        INTEGER NOT NULL,            -- order of the entry within the loan's run
  Concepto   TEXT NOT NULL,
  Valor      REAL NOT NULL,
  PRIMARY KEY (PERIODO, N_PRESTAMO, SEQ)
) WITHOUT ROWID;                          -- kept in key order: a period's posting is one range
)SQL";

}  // namespace zoral::app
