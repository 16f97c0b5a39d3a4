// One call of ZORAL on a SQLite ledger, as `zoral run` makes it for each loan: the loan read
// from a synthetic payroll database (`zoral demo --loans N`) and positioned in the thread's
// buffers, the run's payroll services over its balances, the ledger selection on the
// database's LIB table (ten rows per loan) and the entries taken out of the queue afterwards.
// Each iteration liquidates the next loan of the payroll, so the ledger is read as a run
// reads it. Reading and checking the loans and posting are not part of it.
//
//   zoral_bench [--benchmark_filter=...]   (the module is libzoral.so next to the program)
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/demo/demo.h"
#include "app/db/payroll_db.h"
#include "app/db/sqlite/payroll_sqlite.h"
#include "app/db/payroll_read.h"
#include "case/case_file.h"
#include "case/runtime.h"
#include "c_host_bench.h"

namespace {

using namespace zoral;

// What the benchmark's loans ask of the policy.
enum Path : std::int64_t {
  kCapitalOnly = 0,  // the salary advances alone: capital, no verification, no interest
  kMix = 1,          // every loan of the synthetic payroll, normal interest method
  kDayCount = 2,     // every loan, day-count interest method
  kTraced = 3,       // every loan, normal method, traced from start to end
};

void Fail(const std::vector<std::string>& problems) {
  std::string text = "the synthetic payroll is invalid:";
  for (const std::string& p : problems) text += "\n  " + p;
  throw std::runtime_error(text);
}

// A synthetic payroll database file of `count` loans, read back as a run reads it.
struct Payroll {
  std::filesystem::path path;
  std::unique_ptr<app::PayrollDatabase> db;
  app::PeriodInput period;
  app::Configuration config;
  std::vector<app::LoanInput> loans;

  explicit Payroll(std::int64_t count) {
    path = std::filesystem::temp_directory_path() /
           ("zoral-bench-" + std::to_string(getpid()) + "-" + std::to_string(count) + ".db");
    app::CreateDemoDatabase(path.string(), count, /*force=*/true);
    db = app::OpenSqlitePayroll(path.string(), app::OpenMode::ReadOnly);
    std::vector<std::string> problems;
    if (!app::ReadPeriodInput(*db, app::kDemoPeriod, period, problems)) Fail(problems);
    config = app::ReadConfiguration(*db, problems);
    app::LoanSelection selection;
    selection.nomina = period.NOMINA;
    auto cursor = db->OpenLoans(selection);
    app::RawLoan raw;
    while (cursor->Next(raw)) {
      loans.emplace_back();
      app::ReadLoan(raw, config, loans.back(), problems);
    }
    if (!problems.empty()) Fail(problems);
  }
  ~Payroll() {
    db.reset();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(path.string() + suffix, ec);
    }
  }
  Payroll(const Payroll&) = delete;
  Payroll& operator=(const Payroll&) = delete;

  static Payroll& OfSize(std::int64_t count) {
    static std::map<std::int64_t, std::unique_ptr<Payroll>> cache;
    auto& p = cache[count];
    if (!p) p = std::make_unique<Payroll>(count);
    return *p;
  }
};

void Set(std::vector<casefile::Setting>& settings, const std::string& name,
         const std::string& value) {
  for (casefile::Setting& s : settings) {
    if (s.NOMBRE == name) {
      s.VALOR = value;
      return;
    }
  }
  settings.push_back({name, value});
}

void BM_Zoral(benchmark::State& state) {
  Payroll& payroll = Payroll::OfSize(state.range(0));
  const auto path = static_cast<Path>(state.range(1));

  app::Configuration config = payroll.config;
  Set(config.settings, "MSP:TpCalcInt", path == kDayCount ? "D" : "N");
  if (path == kTraced) {
    Set(config.settings, "Msp:DEBUGzoRAL", "1");
    // The interest step's switch replaces the general one: keep tracing on through it.
    for (const auto& [tipo, cmp] : config.loan_types) {
      if (!cmp.Cpto_I.empty()) config.variables.push_back({cmp.Cpto_I, "MSP:DebugInt", "1"});
    }
  }
  std::vector<const app::LoanInput*> loans;
  for (const app::LoanInput& l : payroll.loans) {
    if (path != kCapitalOnly || l.TIPO == "ANT") loans.push_back(&l);
  }

  app::PeriodSource source(config);
  casefile::ReferenceServices services(source);
  casefile::ThreadBuffers buffers;
  std::unique_ptr<app::LedgerConnection> ledger = payroll.db->OpenLedger(&buffers.LIB);
  casefile::ProcessQueue queue;
  casefile::MemoryTrace trace;
  casefile::ScriptedPlatform platform(true);
  buffers.binding.GLO_TAB_N = &queue;
  buffers.binding.RRU_FILE = &trace;
  buffers.binding.ACCESS_LIB = ledger.get();
  buffers.binding.services = &services;
  buffers.binding.platform = &platform;
  buffers.CPR = payroll.period.CPR;
  buffers.TNM = payroll.period.TNM;
  host::ScopedBinding bound(&buffers.binding);
  const casefile::PolicyModule& module = [] () -> const casefile::PolicyModule& {
    static casefile::PolicyModule m(casefile::PolicyModule::DefaultPath());
    return m;
  }();

  std::size_t next = 0;
  std::int64_t entries = 0;
  for (auto _ : state) {
    const app::LoanInput& loan = *loans[next];
    const auto tag = static_cast<std::int64_t>(next);
    next = next + 1 == loans.size() ? 0 : next + 1;
    buffers.MSP = loan.MSP;
    buffers.CMP = *loan.CMP;
    buffers.TAB_N.EMPLEADO = loan.MSP.EMPLEADO;
    buffers.TAB_N.N_PRESTAMO = loan.MSP.N_PRESTAMO;
    buffers.TAB_N.Loan = tag;
    source.SetLoan(loan.MSP.N_PRESTAMO, &loan.balances);
    ledger->StartLoan(loan.MSP.EMPLEADO, loan.MSP.N_PRESTAMO, nullptr);
    module.Call();
    std::vector<host::TAB_NEntry> taken = queue.Take(tag);
    entries += static_cast<std::int64_t>(taken.size());
    benchmark::DoNotOptimize(taken.data());
    if (path == kTraced) benchmark::DoNotOptimize(trace.Take());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["entries/call"] =
      static_cast<double>(entries) / static_cast<double>(state.iterations());
}

// Arguments: loans in the payroll, path.
BENCHMARK(BM_Zoral)
    ->ArgNames({"loans", "path"})
    ->ArgsProduct({{1000, 100000}, {kCapitalOnly, kMix, kDayCount, kTraced}})
    ->Unit(benchmark::kMicrosecond);

// ---- One call through the C interface from C, and through the C++ contract from C++ ----
//
// The same host twice: the case format's example loan with ten ledger rows, its settings and
// concept variables in small tables, entries and trace lines kept in place. BM_CallFromC is a
// host written in C over zoral.h (c_host_bench.c); BM_CallFromCxx is its twin over the C++
// contract, doing the same work in each callback. Arguments: traced or not; the ledger on
// SQLite (the selection run as sent, among 1000 loans' rows, as the reference host runs it) or
// the ten rows handed out from memory (a host doing next to nothing, where the interface's own
// cost shows most).

using ZoralProcedure = void (*)();

ZoralProcedure Procedure() {
  static ZoralProcedure procedure = [] {
    void* handle = dlopen(casefile::PolicyModule::DefaultPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(dlerror());
    return reinterpret_cast<ZoralProcedure>(dlsym(handle, "ZORAL"));
  }();
  return procedure;
}

struct CxxTwin final : host::OutputQueue, host::TraceFile, host::LedgerAccess,
                       host::PayrollServices, host::Platform {
  struct Pair {
    std::string_view name, value;
  };
  static constexpr Pair kSettings[] = {{"Msp:DEBUGzoRAL", "0"}, {"MSP:TpCalcInt", "N"}};
  static constexpr Pair kVariables[] = {{"Msp:VerificaPag", "S"}, {"Msp:CuotasAtrasadas", "S"},
                                        {"Msp:CTTConstante", "N"}, {"Msp:PerInt", ""},
                                        {"MSP:DebugInt", ""}};
  bool traced = false;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  host::LIBRecord* row = nullptr;
  std::size_t next_row = 0;
  char codes[4][8] = {};
  double values[4] = {};
  int entries = 0;
  long trace_bytes = 0;

  void Add(const host::TAB_NEntry& e) override {
    int n = entries++;
    if (n < 4) {
      std::memcpy(codes[n], e.Concepto.data(), std::min<std::size_t>(e.Concepto.size(), 8));
      values[n] = e.Valor;
    }
  }
  void Add(const host::RRURecord& r) override { trace_bytes += static_cast<long>(r.Linea.size()); }
  ~CxxTwin() override {
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  void Send(std::string_view sql) override {
    next_row = 0;
    if (db == nullptr) return;
    sqlite3_finalize(stmt);
    stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      error = "Error en la seleccion";
      file_error = sqlite3_errmsg(db);
    }
  }
  static std::string_view Column(sqlite3_stmt* s, int col) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return {t, static_cast<std::size_t>(sqlite3_column_bytes(s, col))};
  }
  bool Next() override {
    if (db != nullptr) {
      if (stmt == nullptr || sqlite3_step(stmt) != SQLITE_ROW) return false;
      row->EMPLEADO = Column(stmt, 0);
      row->N_PRESTAMO = Column(stmt, 1);
      row->FECHA = sqlite3_column_int(stmt, 2);
      row->Marca = Column(stmt, 3);
      row->Valor = sqlite3_column_double(stmt, 4);
      row->Aplicado = sqlite3_column_double(stmt, 5);
      return true;
    }
    if (next_row >= BENCH_LEDGER_ROWS) return false;
    row->EMPLEADO = "E001";
    row->N_PRESTAMO = "P001";
    row->FECHA = 739647 + static_cast<host::DayNumber>(next_row);
    row->Marca = "X";
    row->Valor = 10.0 * static_cast<double>(next_row + 1);
    row->Aplicado = 5.0;
    ++next_row;
    return true;
  }
  std::string Error() const override { return error; }
  std::string FileError() const override { return file_error; }
  std::string error, file_error;
  std::string LEERVSV(std::string_view name, std::string_view, std::string_view,
                      std::string_view default_value, std::string_view, std::string_view) override {
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
      if (name == kSettings[i].name) {
        return std::string(i == 0 && traced ? std::string_view("1") : kSettings[i].value);
      }
    }
    return std::string(default_value);
  }
  std::string VARCPTGEN(std::string_view, std::string_view, std::string_view,
                        std::string_view variable) override {
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      if (variable == kVariables[i].name) {
        return std::string(i == 4 && traced ? std::string_view("1") : kVariables[i].value);
      }
    }
    return {};
  }
  double O_SLDMSP(std::string_view loan, std::string_view code) override {
    return loan == "P001" && code == "K001" ? 900.4 : 0.0;
  }
  host::DayNumber O_FCHCOMERCIAL(host::DayNumber day, host::Long days, std::string_view) override {
    return day + days;
  }
  std::string FNSQLFMT(std::string_view text) override {
    char buf[256];
    std::size_t k = 0;
    buf[k++] = '\'';
    for (std::size_t i = 0; i < text.size() && k < sizeof buf - 2; ++i) {
      if (text[i] == '\'') buf[k++] = '\'';
      buf[k++] = text[i];
    }
    buf[k++] = '\'';
    return std::string(buf, k);
  }
  bool StopMessage(std::string_view) override { return true; }
  void SetClipboard(std::string_view) override {}
};

void BM_CallFromCxx(benchmark::State& state) {
  ZoralProcedure zoral = Procedure();
  CxxTwin twin;
  twin.traced = state.range(0) != 0;
  if (state.range(1) != 0) twin.db = c_bench_ledger_db();
  host::MSPRecord msp;
  host::CMPRecord cmp{"K001", "I001", "A001", 0, 0};
  host::CPRRecord cpr{739648, 739675};
  host::TNMRecord tnm{30, 30, 100};
  host::LIBRecord lib;
  host::RRURecord rru;
  host::TAB_NEntry tab_n;
  twin.row = &lib;
  host::Binding binding{&msp, &cmp, &cpr, &tnm, &lib, &rru, &tab_n, &twin, &twin, &twin, &twin, &twin};
  host::ScopedBinding bound(&binding);
  std::int64_t entries = 0;
  for (auto _ : state) {
    msp.EMPLEADO = "E001";
    msp.N_PRESTAMO = "P001";
    msp.Cuota = 800, msp.I = 24, msp.Vlr_Base = 800, msp.Tasa_A = 3;
    msp.Amortizacion = 30, msp.Per_I = 30;
    msp.F_Inicio = 739617, msp.F_Ult_Dscto = 739631, msp.F_Ult_Int = 0;
    msp.Pag_Interes = "A";
    msp.Calendar = "J";
    twin.entries = 0;
    zoral();
    entries += twin.entries;
  }
  state.counters["entries/call"] =
      static_cast<double>(entries) / static_cast<double>(state.iterations());
}

void BM_CallFromC(benchmark::State& state) {
  ZoralProcedure zoral = Procedure();
  if (c_bench_bind(state.range(0) != 0 ? 1 : 0, state.range(1) != 0 ? 1 : 0) != 0) {
    state.SkipWithError("zoral_bind refused the C host");
    return;
  }
  std::int64_t entries = 0;
  for (auto _ : state) entries += c_bench_call(zoral);
  c_bench_unbind();
  state.counters["entries/call"] =
      static_cast<double>(entries) / static_cast<double>(state.iterations());
}

// The same loan through the one-call interface from C: its case document (the buffers, the ten
// ledger rows, the balance, the settings and the variables the C host answers with) in, the
// result document out, the binding library answering the services and the ledger itself.
std::string BenchLoanDocument(bool traced = false) {
  casefile::Case c;
  c.MSP.EMPLEADO = "E001";
  c.MSP.N_PRESTAMO = "P001";
  c.MSP.Cuota = 800, c.MSP.I = 24, c.MSP.Vlr_Base = 800, c.MSP.Tasa_A = 3;
  c.MSP.Amortizacion = 30, c.MSP.Per_I = 30;
  c.MSP.F_Inicio = 739617, c.MSP.F_Ult_Dscto = 739631, c.MSP.F_Ult_Int = 0;
  c.MSP.Pag_Interes = "A";
  c.MSP.Calendar = "J";
  c.CMP = {"K001", "I001", "A001", 0, 0};
  c.CPR = {739648, 739675};
  c.TNM = {30, 30, 100};
  for (int i = 0; i < BENCH_LEDGER_ROWS; ++i) {
    c.LIB.push_back({"E001", "P001", 739647 + i, "X", 10.0 * (i + 1), 5.0});
  }
  c.SLD = {{"P001", "K001", 900.4}};
  for (const auto& s : CxxTwin::kSettings) c.VSV.push_back({std::string(s.name), std::string(s.value)});
  if (traced) c.VSV.front().VALOR = "1";  // Msp:DEBUGzoRAL
  for (const char* code : {"K001", "I001", "A001"}) {
    for (const auto& v : CxxTwin::kVariables) {
      c.VCG.push_back({code, std::string(v.name), std::string(v.value)});
    }
  }
  return casefile::CaseToJson(c).dump();
}

void BM_ChargeFromC(benchmark::State& state) {
  const std::string doc = BenchLoanDocument(state.range(0) != 0);
  std::size_t size = 0;
  if (c_bench_charge(doc.data(), doc.size(), &size) != 0) {
    state.SkipWithError("zoral_charge refused the loan's document");
    return;
  }
  for (auto _ : state) c_bench_charge(doc.data(), doc.size(), &size);
  state.counters["bytes/result"] = static_cast<double>(size);
}

// Writing the result document of that loan's run alone, as the one-call interface writes it;
// argument: traced (the run's trace lines in the document).
void BM_ResultDocument(benchmark::State& state) {
  const casefile::Case c = casefile::ParseCaseText(BenchLoanDocument(state.range(0) != 0));
  const casefile::CaseResult result =
      casefile::RunCase(c, Procedure(), casefile::CaseOptions{.go_on = true, .calls_json = false});
  std::size_t size = 0;
  for (auto _ : state) {
    std::string doc = casefile::ResultDocument(result);
    size = doc.size();
    benchmark::DoNotOptimize(doc.data());
  }
  state.counters["bytes/result"] = static_cast<double>(size);
}

// The run of that loan's case alone, read once, through a runner kept from one run to the next
// as each thread of the one-call interface keeps it: the policy, the services and the ledger
// answering from the case, the call log; argument: traced.
void BM_RunCase(benchmark::State& state) {
  const casefile::Case c = casefile::ParseCaseText(BenchLoanDocument(state.range(0) != 0));
  casefile::CaseRunner runner;
  const casefile::CaseOptions options{.go_on = true, .calls_json = false};
  std::size_t calls = 0;
  for (auto _ : state) {
    const casefile::CaseResult& result = runner.Run(c, Procedure(), options);
    calls = result.call_log.size();
    benchmark::DoNotOptimize(result.entries.data());
  }
  state.counters["calls/run"] = static_cast<double>(calls);
}

// The reading of that loan's document alone, into a case kept from one document to the next
// as each thread of the one-call interface keeps it.
void BM_ReadCaseDocument(benchmark::State& state) {
  const std::string doc = BenchLoanDocument();
  casefile::Case c;
  for (auto _ : state) {
    casefile::ParseCaseText(doc, c);
    benchmark::DoNotOptimize(c.LIB.data());
  }
  state.counters["bytes/document"] = static_cast<double>(doc.size());
}

// The same reading over the documents of eight loans in turn (their own employee, loan,
// amounts and dates; the payroll's settings and variables), as a thread of a batch reads them:
// the texts of one document are not those of the one before.
void BM_ReadCaseDocuments(benchmark::State& state) {
  std::vector<std::string> docs;
  for (int n = 0; n < 8; ++n) {
    casefile::Case c = casefile::ParseCaseText(BenchLoanDocument());
    c.MSP.EMPLEADO = "E" + std::to_string(1000 + n * 37);
    c.MSP.N_PRESTAMO = "P" + std::to_string(50000 + n * 11);
    c.MSP.Cuota += n, c.MSP.F_Inicio += n;
    for (auto& row : c.LIB) row.EMPLEADO = c.MSP.EMPLEADO, row.N_PRESTAMO = c.MSP.N_PRESTAMO, row.Valor += n;
    for (auto& row : c.SLD) row.N_PRESTAMO = c.MSP.N_PRESTAMO, row.SALDO += n;
    docs.push_back(casefile::CaseToJson(c).dump());
  }
  casefile::Case c;
  std::size_t i = 0;
  for (auto _ : state) {
    casefile::ParseCaseText(docs[i++ % docs.size()], c);
    benchmark::DoNotOptimize(c.LIB.data());
  }
  state.counters["bytes/document"] = static_cast<double>(docs[0].size());
}

// Arguments: traced, ledger (1 SQLite, 0 memory).
BENCHMARK(BM_CallFromCxx)
    ->ArgNames({"traced", "sqlite"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallFromC)
    ->ArgNames({"traced", "sqlite"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChargeFromC)->ArgName("traced")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResultDocument)->ArgName("traced")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunCase)->ArgName("traced")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCaseDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCaseDocuments)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
