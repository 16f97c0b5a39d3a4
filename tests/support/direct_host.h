// A host wired by hand around one thread's buffers, for what a one-loan case run cannot show:
// the raw RRU records, a scripted ledger, a ledger on the test's own SQLite handle, a queue
// shared between threads, a binding left incomplete.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "case/runtime.h"
#include "case/services.h"
#include "app/db/sqlite/sqlite_ledger.h"
#include "fixture.h"

namespace zoral::testing {

// RRU records as the module stored them, padding included.
class RawTrace final : public host::TraceFile {
 public:
  void Add(const host::RRURecord& record) override { lines.push_back(record.Linea); }
  std::vector<std::string> lines;
};

// A ledger whose selection answers as scripted: its error texts and the rows it hands out,
// whatever the statement says.
class ScriptedLedger final : public host::LedgerAccess {
 public:
  explicit ScriptedLedger(host::LIBRecord* row) : row_(row) {}
  void Send(std::string_view sql) override {
    sent.emplace_back(sql);
    next_ = 0;
  }
  bool Next() override {
    ++fetches;
    if (next_ >= rows.size()) return false;
    *row_ = rows[next_++];
    return true;
  }
  std::string Error() const override { return error; }
  std::string FileError() const override { return file_error; }

  std::vector<host::LIBRecord> rows;
  std::string error, file_error;
  std::vector<std::string> sent;
  int fetches = 0;

 private:
  host::LIBRecord* row_;
  std::size_t next_ = 0;
};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

inline void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(sql + ": " + msg);
  }
}

// An in-memory database holding the ledger table with `rows`, in their order.
inline Db LedgerDb(const std::vector<casefile::LedgerRow>& rows) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  Db db(raw);
  Exec(raw, std::string(app::kLedgerSchema));
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw, "INSERT INTO LIB VALUES (?,?,?,?,?,?)", -1, &st, nullptr);
  for (const casefile::LedgerRow& r : rows) {
    sqlite3_bind_text(st, 1, r.EMPLEADO.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, r.N_PRESTAMO.c_str(), -1, SQLITE_TRANSIENT);
    if (r.FECHA > 0) sqlite3_bind_int(st, 3, r.FECHA);
    else sqlite3_bind_null(st, 3);
    sqlite3_bind_text(st, 4, r.Marca.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 5, r.Valor);
    sqlite3_bind_double(st, 6, r.Aplicado);
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  return db;
}

inline int CountRows(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return -1;
  int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

// One thread's host: buffers, services, trace, platform and a scripted ledger, bound only
// while Call() runs. `Use` swaps in another ledger, `Share` another queue.
struct DirectHost {
  explicit DirectHost(bool go_on = true) : platform(go_on) {
    host::Binding& b = buffers.binding;
    b.GLO_TAB_N = &own_queue;
    b.RRU_FILE = &trace;
    b.ACCESS_LIB = &scripted;
    b.services = &services;
    b.platform = &platform;
    services.RecordCalls(true);
  }
  DirectHost(const DirectHost&) = delete;
  DirectHost& operator=(const DirectHost&) = delete;

  // Positions the buffers and loads the services of `c` (its ledger rows are not used).
  void Load(const casefile::Case& c) {
    buffers.MSP = c.MSP;
    buffers.CMP = c.CMP;
    buffers.CPR = c.CPR;
    buffers.TNM = c.TNM;
    for (const auto& s : c.VSV) services.SetSetting(s.NOMBRE, s.VALOR);
    for (const auto& v : c.VCG) services.SetVariable(v.CONCEPTO, v.NOMBRE, v.VALOR);
    for (const auto& b : c.SLD) services.SetBalance(b.N_PRESTAMO, b.CONCEPTO, b.SALDO);
  }
  void Use(host::LedgerAccess& ledger) { buffers.binding.ACCESS_LIB = &ledger; }
  void Share(host::OutputQueue& queue) { buffers.binding.GLO_TAB_N = &queue; }
  void Call() {
    host::ScopedBinding bound(&buffers.binding);
    Module().Call();
  }
  std::vector<std::pair<std::string, double>> Taken(std::int64_t loan = 0) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& e : own_queue.Take(loan)) out.emplace_back(e.Concepto, e.Valor);
    return out;
  }

  casefile::ThreadBuffers buffers;
  casefile::ReferenceServices services;
  casefile::ProcessQueue own_queue;
  RawTrace trace;
  casefile::ScriptedPlatform platform;
  ScriptedLedger scripted{&buffers.LIB};
};

}  // namespace zoral::testing
