// One call of ZORAL on a SQLite ledger, as `zoral run` makes it for each loan: the loan read
// from a synthetic payroll database (`zoral demo --loans N`) and positioned in the thread's
// buffers, the run's payroll services over its balances, the ledger selection on the
// database's LIB table (ten rows per loan) and the entries taken out of the queue afterwards.
// Each iteration liquidates the next loan of the payroll, so the ledger is read as a run
// reads it. Reading and checking the loans and posting are not part of it.
//
//   zoral_bench [--benchmark_filter=...]   (the module is libzoral.so next to the program)
#include <benchmark/benchmark.h>
#include <unistd.h>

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
#include "app/run/runtime.h"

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

void Set(std::vector<app::Setting>& settings, const std::string& name, const std::string& value) {
  for (app::Setting& s : settings) {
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
  app::ReferenceServices services(source);
  app::ThreadBuffers buffers;
  std::unique_ptr<app::LedgerConnection> ledger = payroll.db->OpenLedger(&buffers.LIB);
  app::ProcessQueue queue;
  app::MemoryTrace trace;
  app::ScriptedPlatform platform(true);
  buffers.binding.GLO_TAB_N = &queue;
  buffers.binding.RRU_FILE = &trace;
  buffers.binding.ACCESS_LIB = ledger.get();
  buffers.binding.services = &services;
  buffers.binding.platform = &platform;
  buffers.CPR = payroll.period.CPR;
  buffers.TNM = payroll.period.TNM;
  host::ScopedBinding bound(&buffers.binding);
  const app::PolicyModule& module = [] () -> const app::PolicyModule& {
    static app::PolicyModule m(app::PolicyModule::DefaultPath());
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
    ledger->StartLoan(loan.MSP.EMPLEADO, loan.MSP.N_PRESTAMO);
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

}  // namespace

BENCHMARK_MAIN();
