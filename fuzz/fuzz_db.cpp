// Fuzz target: `zoral run` on a payroll database whose rows hold arbitrary values and types.
//
// Each input builds a small payroll database file: one period, its payroll type, one loan type,
// the settings and concept variables, and one to four loans with their balances, ledger rows
// and an earlier posting. Every cell is decoded from the input: a selector byte of 0 keeps the
// cell's sound value (so an input of zeros is a payroll that liquidates), any other gives NULL,
// a whole number, a real (NaN and infinities included), a text (non-UTF-8, over-long), an ISO
// date, a blob, or one of the keys the run looks up. The tables are created with the payroll
// schema or, as another program may have written them, without types or constraints; a table
// or column may be missing. Then the period is liquidated with options decoded from the input
// (posting or dry run, one or two workers, the answer at the stop message, output format,
// trace file, --loan/--employee), once or twice.
//
// A run may refuse invalid data or end at the stop message: InvalidData or RunEnded, with a
// message, and the database as it was before the run. Anything else thrown, a database left
// failing its integrity check, or a posted entry with a non-finite or non-positive amount or a
// code of more than four characters aborts; crashes and undefined behaviour are the
// sanitizers' to catch.
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/run/liquidation.h"
#include "app/db/payroll_db.h"
#include "app/db/schema_version.h"
#include "app/db/sqlite/payroll_sqlite.h"
#include "case/runtime.h"
#include "core/daynum.h"
#include "core/text.h"
#include "loan_input.h"

namespace zoral::fuzz {
namespace {

[[noreturn]] void Violation(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz_db: %s %s\n", what, detail.c_str());
  std::abort();
}

const app::PolicyModule* module = nullptr;
std::string db_path, trace_path;

struct Value {
  enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};

Value T(std::string s) { return Value{Value::Kind::Text, 0, 0, std::move(s)}; }
Value R(double v) { return Value{Value::Kind::Real, 0, v, {}}; }
Value I(std::int64_t v) { return Value{Value::Kind::Integer, v, 0, {}}; }
Value Null() { return Value{}; }

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = {
      "2026-02", "MEN", "MEN  ", "men", "T1", "T1 ", "P1", "P2", "P3", "P4", "P1 ", " P1", "E1",
      "E2", "K001", "I001", "A001", "K001 ", "KOO1", "2026-02-01", "2026-02-28", "2026-02-30",
      "2026-13-01", "0000-01-01", "9999-12-31", "2026-2-1", "S", "N", "D", "A", "V", "J", "C",
      "X", "", " ", "1", "257", "Msp:DEBUGzoRAL", "Msp:VerificaPag"};
  return keys;
}

// A cell: its sound value when the selector is 0, else a decoded value of any type.
Value Cell(Reader& in, const Value& sound) {
  std::uint8_t s = in.Byte();
  if (s == 0) return sound;
  switch (s % 8) {
    case 0: return Null();
    case 1: return I(in.Whole());
    case 2: return I(in.Fixed<std::int64_t>());
    case 3: return R(in.Real());
    case 4: return T(in.Text());
    case 5: return T(date::ToIso(in.Day()).value_or("0000-00-00"));
    case 6: {
      Value v = T(in.Text());
      v.kind = Value::Kind::Blob;
      return v;
    }
    default: return T(Keys()[in.Byte() % Keys().size()]);
  }
}

struct Table {
  const char* name;
  std::vector<const char*> columns;
  std::vector<std::vector<Value>> rows;
};

std::string Iso(int y, unsigned m, unsigned d) {
  return date::ToIso(date::ToDayNumber(y, m, d).value_or(0)).value_or("");
}

// The payroll of an input: every table with its rows, cells decoded over sound values.
std::vector<Table> Payroll(Reader& in, int loans, int ledger_rows) {
  std::vector<Table> t;
  auto row = [&](Table& table, std::vector<Value> sound) {
    std::vector<Value> cells;
    for (const Value& v : sound) cells.push_back(Cell(in, v));
    table.rows.push_back(std::move(cells));
  };
  t.push_back({"CPR", {"PERIODO", "NOMINA", "F_Ini", "F_Fin"}, {}});
  row(t.back(), {T("2026-02"), T("MEN"), T(Iso(2026, 2, 1)), T(Iso(2026, 2, 28))});
  t.push_back({"TNM", {"NOMINA", "Dias_P", "Div_A", "Fac_A"}, {}});
  row(t.back(), {T("MEN"), R(30), R(30), R(100)});
  t.push_back({"CMP", {"TIPO", "Cpto_K", "Cpto_I", "Cpto_A", "Vlr_I_Exc", "Vlr_Min_A"}, {}});
  row(t.back(), {T("T1"), T("K001"), T("I001"), T("A001"), R(0), R(0)});
  t.push_back({"VSV", {"NOMBRE", "VALOR"}, {}});
  row(t.back(), {T("Msp:DEBUGzoRAL"), T("1")});
  row(t.back(), {T("MSP:TpCalcInt"), T("N")});
  t.push_back({"VCG", {"CONCEPTO", "NOMBRE", "VALOR"}, {}});
  row(t.back(), {T("K001"), T("Msp:VerificaPag"), T("S")});
  row(t.back(), {T("K001"), T("Msp:CuotasAtrasadas"), T("S")});
  row(t.back(), {T("K001"), T("Msp:CTTConstante"), T("N")});
  row(t.back(), {T("K001"), T("Msp:PerInt"), T("")});
  row(t.back(), {T("I001"), T("MSP:DebugInt"), T("1")});
  t.push_back({"MSP",
               {"N_PRESTAMO", "EMPLEADO", "NOMINA", "TIPO", "Cuota", "I", "Vlr_Base", "Tasa_A",
                "Amortizacion", "Per_I", "F_Inicio", "F_Ult_Dscto", "F_Ult_Int", "Pag_Interes",
                "Calendar"},
               {}});
  t.push_back({"SLD", {"N_PRESTAMO", "CONCEPTO", "SALDO"}, {}});
  t.push_back(
      {"LIB", {"ID", "EMPLEADO", "N_PRESTAMO", "FECHA", "Marca", "Valor", "Aplicado"}, {}});
  t.push_back({"TAB_N", {"PERIODO", "EMPLEADO", "N_PRESTAMO", "SEQ", "Concepto", "Valor"}, {}});
  Table& msp = t[t.size() - 4];
  Table& sld = t[t.size() - 3];
  Table& lib = t[t.size() - 2];
  Table& tab_n = t[t.size() - 1];
  std::int64_t id = 0;
  for (int i = 1; i <= loans; ++i) {
    std::string loan = "P" + std::to_string(i), employee = "E" + std::to_string(i);
    row(msp, {T(loan), T(employee), T("MEN"), T("T1"), R(300), R(24), R(800), R(3), I(30),
              I(30), T(Iso(2026, 1, 1)), T(Iso(2026, 1, 15)), Null(), T(i % 2 ? "A" : "V"),
              T(i % 3 ? "J" : "C")});
    row(sld, {T(loan), T("K001"), R(900)});
    for (int r = 0; r < ledger_rows; ++r) {
      row(lib, {I(++id), T(employee), T(loan), T(Iso(2026, 1, 31)), T("X"), R(500), R(100)});
    }
    row(tab_n, {T("2026-02"), T(employee), T(loan), I(1), T("OLD"), R(1)});
  }
  return t;
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

Db Open(int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) Violation("cannot open the database file", db_path);
  return db;
}

void Exec(sqlite3* db, const std::string& sql) {
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

void BindValue(sqlite3_stmt* s, int col, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: sqlite3_bind_null(s, col); break;
    case Value::Kind::Integer: sqlite3_bind_int64(s, col, v.integer); break;
    case Value::Kind::Real: sqlite3_bind_double(s, col, v.real); break;
    case Value::Kind::Text:
      sqlite3_bind_text(s, col, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
      break;
    case Value::Kind::Blob:
      sqlite3_bind_blob(s, col, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
      break;
  }
}

// Writes the payroll. A row the strict schema refuses (a NULL where it wants a value, a key
// given twice) is left out, as it could never have been written.
void Write(const std::vector<Table>& tables, bool loose, unsigned drop) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    ::unlink((db_path + suffix).c_str());
  }
  Db db = Open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  Exec(db.get(), "PRAGMA journal_mode = WAL");
  if (loose) {
    for (const Table& t : tables) {
      std::string sql = std::string("CREATE TABLE ") + t.name + " (";
      for (std::size_t c = 0; c < t.columns.size(); ++c) sql += (c ? ", " : "") + std::string(t.columns[c]);
      Exec(db.get(), sql + ")");
    }
    // The run log and TAB_N.RUN, as `zoral upgrade` adds them.
    Exec(db.get(), app::SchemaSteps(app::SqlSession::Engine::Sqlite, 1));
  } else {
    Exec(db.get(), app::SqliteSchemaScript());
  }
  Exec(db.get(), "BEGIN");
  for (const Table& t : tables) {
    std::string sql = std::string("INSERT INTO ") + t.name + " (";
    std::string params;
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
      sql += (c ? ", " : "") + std::string(t.columns[c]);
      params += c ? ", ?" : "?";
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db.get(), (sql + ") VALUES (" + params + ")").c_str(), -1, &s,
                           nullptr) != SQLITE_OK) {
      Violation("cannot prepare an insert", sqlite3_errmsg(db.get()));
    }
    for (const auto& row : t.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) BindValue(s, static_cast<int>(c + 1), row[c]);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
  Exec(db.get(), "COMMIT");
  // A table or a column the run needs may be missing.
  static const char* const kDrops[] = {
      "DROP TABLE TNM", "DROP TABLE CPR", "DROP TABLE CMP", "DROP TABLE MSP", "DROP TABLE LIB",
      "DROP TABLE SLD", "DROP TABLE VSV", "DROP TABLE VCG", "DROP TABLE TAB_N",
      "ALTER TABLE MSP DROP COLUMN Cuota", "ALTER TABLE MSP DROP COLUMN F_Ult_Int",
      "ALTER TABLE CPR DROP COLUMN F_Fin", "ALTER TABLE TNM DROP COLUMN Dias_P",
      "ALTER TABLE CMP DROP COLUMN Cpto_K", "ALTER TABLE LIB DROP COLUMN Valor",
      "ALTER TABLE SLD DROP COLUMN SALDO", "ALTER TABLE VSV DROP COLUMN VALOR",
      "ALTER TABLE VCG DROP COLUMN VALOR", "ALTER TABLE TAB_N DROP COLUMN Valor",
      "ALTER TABLE LIB RENAME TO LIB_OLD",
      // A ledger without rowid, or without its ID: the host reads and names rows by ID.
      "CREATE TABLE LIB_R (ID INTEGER PRIMARY KEY, EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor,"
      " Aplicado) WITHOUT ROWID; INSERT OR IGNORE INTO LIB_R SELECT ID, EMPLEADO, N_PRESTAMO,"
      " FECHA, Marca, Valor, Aplicado FROM LIB; DROP TABLE LIB; ALTER TABLE LIB_R RENAME TO LIB",
      "ALTER TABLE LIB DROP COLUMN ID", "ALTER TABLE TAB_N DROP COLUMN RUN"};
  if (drop != 0) Exec(db.get(), kDrops[(drop - 1) % std::size(kDrops)]);
}

// Every row of the tables a run writes (the posting and the run log), with its values' types,
// to tell whether a failed run left the database as it was.
std::string Snapshot() {
  Db db = Open(SQLITE_OPEN_READONLY);
  std::string out;
  for (const char* table : {"TAB_N", "MSP", "ZORAL_RUN", "ZORAL_RUN_TOTAL", "ZORAL_RUN_REPLACED",
                            "ZORAL_RUN_FIELDS"}) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db.get(), (std::string("SELECT * FROM ") + table).c_str(), -1, &s,
                           nullptr) != SQLITE_OK) {
      continue;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0, n = sqlite3_column_count(s); c < n; ++c) {
        out += std::to_string(sqlite3_column_type(s, c)) + ":";
        if (sqlite3_column_type(s, c) == SQLITE_FLOAT) {
          double v = sqlite3_column_double(s, c);
          out.append(reinterpret_cast<const char*>(&v), sizeof v);
        } else {
          const void* b = sqlite3_column_blob(s, c);
          out.append(static_cast<const char*>(b ? b : ""),
                     static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
        }
        out += '\x1f';
      }
      out += '\x1e';
    }
    sqlite3_finalize(s);
    out += '\x1d';
  }
  return out;
}

// The entries in TAB_N: code, type of the amount and the amount, one key per row.
std::multiset<std::string> Entries() {
  std::multiset<std::string> out;
  Db db = Open(SQLITE_OPEN_READONLY);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT Concepto, Valor FROM TAB_N", -1, &s, nullptr) !=
      SQLITE_OK) {
    return out;  // no TAB_N to look at
  }
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string key(1, static_cast<char>(sqlite3_column_type(s, 1)));
    double valor = sqlite3_column_double(s, 1);
    key.append(reinterpret_cast<const char*>(&valor), sizeof valor);
    const void* code = sqlite3_column_blob(s, 0);
    key.append(static_cast<const char*>(code ? code : ""),
               static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    out.insert(std::move(key));
  }
  sqlite3_finalize(s);
  return out;
}

// The database is sound, and the entries that were not there before the run (the earlier
// posting of the input may hold anything) may be posted.
void CheckPosted(std::multiset<std::string> before) {
  Db db = Open(SQLITE_OPEN_READONLY);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &s, nullptr);
  if (sqlite3_step(s) != SQLITE_ROW ||
      std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) != "ok") {
    Violation("the database fails its integrity check");
  }
  sqlite3_finalize(s);
  for (const std::string& key : Entries()) {
    if (auto it = before.find(key); it != before.end()) {
      before.erase(it);
      continue;
    }
    double valor;
    std::memcpy(&valor, key.data() + 1, sizeof valor);
    if (key[0] != SQLITE_FLOAT || !std::isfinite(valor) || !(valor > 0)) {
      Violation("a posted amount that may not be posted");
    }
    if (text::Length(std::string_view(key).substr(1 + sizeof valor)) >
        host::TAB_NEntry::kConceptWidth) {
      Violation("a posted code longer than four characters");
    }
  }
}

// A run that refused (invalid data, or ended at the stop message) says why and leaves the
// database as it was.
int Refused(const std::exception& e, const std::string& before,
            const std::multiset<std::string>& entries) {
  if (std::string_view(e.what()).empty()) Violation("a refused run without a message");
  if (Snapshot() != before) Violation("a refused run changed the database");
  CheckPosted(entries);
  return 0;
}

}  // namespace
}  // namespace zoral::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static zoral::app::PolicyModule loaded(ZORAL_MODULE_PATH);
  zoral::fuzz::module = &loaded;
  const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string base = std::string(dir) + "/zoral_fuzz_db_" + std::to_string(::getpid());
  zoral::fuzz::db_path = base + ".db";
  zoral::fuzz::trace_path = base + ".trace";
  std::atexit([] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      ::unlink((zoral::fuzz::db_path + suffix).c_str());
    }
    ::unlink(zoral::fuzz::trace_path.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zoral;
  using namespace zoral::fuzz;
  Reader in(data, size);
  // Flags: 1 loose tables, 2 dry run, 4 two workers, 8 go on at the stop message, 16-32 the
  // output format, 64 a table or column missing, 128 a second run of the same period.
  const std::uint8_t flags = in.Byte();
  // Shape: bits 0-1 loans less one, 2-3 ledger rows per loan, 4 trace file, 5 --loan P1,
  // 6 --employee E2, 7 quiet.
  const std::uint8_t shape = in.Byte();
  const unsigned drop = (flags & 64) ? 1u + in.Byte() : 0u;
  std::vector<Table> tables = Payroll(in, 1 + (shape & 3), (shape >> 2) & 3);
  Write(tables, (flags & 1) != 0, drop);

  app::RunOptions options;
  options.period = "2026-02";
  options.dry_run = (flags & 2) != 0;
  options.jobs = (flags & 4) ? 2 : 1;
  options.on_ledger_error =
      (flags & 8) ? app::LedgerErrorChoice::Continue : app::LedgerErrorChoice::Stop;
  options.format = static_cast<app::OutputFormat>(((flags >> 4) & 3) % 3);
  if (shape & 16) options.trace_path = trace_path;
  if (shape & 32) options.loans.push_back("P1");
  if (shape & 64) options.employees.push_back("E2");
  options.quiet = (shape & 128) != 0;

  for (int run = 0; run < ((flags & 128) ? 2 : 1); ++run) {
    const std::string before = Snapshot();
    const std::multiset<std::string> entries = Entries();
    try {
      std::unique_ptr<app::PayrollDatabase> db =
          app::OpenSqlitePayroll(db_path, app::OpenMode::ReadWrite);
      app::LiquidatePeriod(*db, *module, options);
    } catch (const app::InvalidData& e) {
      return Refused(e, before, entries);
    } catch (const app::RunEnded& e) {
      return Refused(e, before, entries);
    } catch (const std::exception& e) {
      Violation("a run threw:", e.what());
    }
    if (options.dry_run && Snapshot() != before) Violation("a dry run changed the database");
    CheckPosted(entries);
  }
  return 0;
}
