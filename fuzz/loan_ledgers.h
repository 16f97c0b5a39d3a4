// What a fuzzed call runs on: the services answering with the decoded settings, concept
// variables and balances, and one of two ledgers, the decoded rows handed over as they are or
// an in-memory SQLite ledger holding them with their storage types. Shared by the fuzz targets
// that drive ZORAL.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/db/sqlite/sqlite_ledger.h"
#include "case/services.h"
#include "host/host.h"
#include "loan_input.h"

namespace zoral::fuzz {

[[noreturn]] inline void LedgerViolation(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

// Rows handed over as decoded, with whatever error texts the input gives: values SQLite would
// never return (NaN amounts, any date) and a failed send that still has rows.
class ScriptedLedger final : public host::LedgerAccess {
 public:
  ScriptedLedger(const LoanInput& in, host::LIBRecord* row) : in_(in), row_(row) {}
  void Send(std::string_view) override { next_ = 0; }
  bool Next() override {
    if (next_ >= in_.rows.size()) return false;
    const LedgerInput& r = in_.rows[next_++];
    row_->EMPLEADO = r.EMPLEADO.text;
    row_->N_PRESTAMO = r.N_PRESTAMO.text;
    row_->FECHA = static_cast<host::DayNumber>(r.FECHA.integer);
    row_->Marca = r.Marca.text;
    row_->Valor = r.Valor.kind == Stored::Kind::Real ? r.Valor.real : 0.0;
    row_->Aplicado = r.Aplicado.kind == Stored::Kind::Real ? r.Aplicado.real : 0.0;
    return true;
  }
  std::string Error() const override { return in_.error; }
  std::string FileError() const override { return in_.file_error; }

 private:
  const LoanInput& in_;
  host::LIBRecord* row_;
  std::size_t next_ = 0;
};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

inline void Bind(sqlite3_stmt* stmt, int col, const Stored& v) {
  switch (v.kind) {
    case Stored::Kind::Null: sqlite3_bind_null(stmt, col); break;
    case Stored::Kind::Integer: sqlite3_bind_int64(stmt, col, v.integer); break;
    case Stored::Kind::Real: sqlite3_bind_double(stmt, col, v.real); break;
    case Stored::Kind::Text:
      sqlite3_bind_text(stmt, col, v.text.data(), static_cast<int>(v.text.size()),
                        SQLITE_STATIC);
      break;
  }
}

inline std::unique_ptr<sqlite3, DbCloser> LoadLedger(const LoanInput& in) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    LedgerViolation("cannot open an in-memory database");
  }
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (sqlite3_exec(raw, std::string(app::kLedgerSchema).c_str(), nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    LedgerViolation("cannot create the ledger", sqlite3_errmsg(raw));
  }
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(raw,
                     "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado) "
                     "VALUES (?,?,?,?,?,?)",
                     -1, &s, nullptr);
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> insert(s);
  for (const LedgerInput& r : in.rows) {
    Bind(s, 1, r.EMPLEADO);
    Bind(s, 2, r.N_PRESTAMO);
    Bind(s, 3, r.FECHA);
    Bind(s, 4, r.Marca);
    Bind(s, 5, r.Valor);
    Bind(s, 6, r.Aplicado);
    if (sqlite3_step(s) != SQLITE_DONE) LedgerViolation("cannot insert a ledger row", sqlite3_errmsg(raw));
    sqlite3_reset(s);
  }
  if (in.flags & LoanInput::kDropLedger) sqlite3_exec(raw, "DROP TABLE LIB", nullptr, nullptr, nullptr);
  return db;
}

// The ledger of the input: scripted when its flag says so, otherwise SQLite (the database is
// closed after the ledger, which holds statements on it).
struct LoanLedger {
  std::unique_ptr<sqlite3, DbCloser> db;
  std::unique_ptr<host::LedgerAccess> access;
};

inline LoanLedger OpenLedger(const LoanInput& in, host::LIBRecord* row) {
  LoanLedger ledger;
  if (in.flags & LoanInput::kScriptedLedger) {
    ledger.access = std::make_unique<ScriptedLedger>(in, row);
  } else {
    ledger.db = LoadLedger(in);
    ledger.access = std::make_unique<app::SqliteLedger>(ledger.db.get(), row);
  }
  return ledger;
}

// The services answer with the decoded settings and concept variables (the last variable
// under the interest concept, the others under the capital concept); balance lookups get the
// decoded balances in turn, the last one again once they run out, 0 when there are none.
inline void LoadServices(const LoanInput& in, casefile::ReferenceServices& services) {
  for (std::size_t i = 0; i < kSettings; ++i) {
    if (in.settings[i]) services.SetSetting(kSettingNames[i], *in.settings[i]);
  }
  for (std::size_t i = 0; i < kVariables; ++i) {
    const std::string& code = i + 1 < kVariables ? in.CMP.Cpto_K : in.CMP.Cpto_I;
    if (in.variables[i]) services.SetVariable(code, kVariableNames[i], *in.variables[i]);
  }
  services.SetBalanceLookup(
      [&in, balance_calls = std::size_t{0}](std::string_view, std::string_view) mutable {
        if (in.balances.empty()) return 0.0;
        return in.balances[std::min(balance_calls++, in.balances.size() - 1)];
      });
}

}  // namespace zoral::fuzz
