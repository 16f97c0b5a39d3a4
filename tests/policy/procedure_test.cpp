// ZORAL as the host calls it: the switches it reads, its own trace lines, the verification
// gate, the installment capped by the balance, the order of the capital and interest steps,
// and what it does when the host has not bound a thread or it cannot obtain its buffers.
#include <atomic>
#include <new>
#include <thread>

#include "direct_host.h"
#include "fixture.h"
#include "core/numbers.h"
#include "core/text.h"

namespace {
// When non-zero, the nothrow allocation with this ordinal (counted from 1 on this thread)
// and every later one fails: how a run is denied its buffers.
thread_local int fail_nothrow_from = 0;
thread_local int nothrow_seen = 0;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (fail_nothrow_from > 0 && ++nothrow_seen >= fail_nothrow_from) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace zoral::testing {
namespace {

using Calls = std::vector<nlohmann::json>;

const nlohmann::json kTraceSetting = {"LEERVSV", "Msp:DEBUGzoRAL",
                                      "Debug para politica generacion ZORAL", "Numerica", "0",
                                      "", ""};
nlohmann::json Variable(const char* code, const char* name) {
  return {"VARCPTGEN", code, "No", "No", name};
}

// The base loan with the interest step stopped at its payment-mode gate, so that every
// service call and trace line of the run is the procedure's or the capital step's.
app::Case Loan() {
  app::Case c = BaseCase();
  c.MSP.Pag_Interes = "";
  return c;
}
app::Case Traced(app::Case c) {
  SetSetting(c, "Msp:DEBUGzoRAL", "1");
  return c;
}

struct Opening {
  std::string emp = "E001", verifica, cpto_k = "K001", cpto_i = "I001", atrasadas, ctt,
              cuota = "300", loan = "P001";
};
std::string StartBanner(const Opening& o) {
  return " ----- INICIA ZORAL -----MSP:EMPLEADO " + o.emp + " Msp:VerificaPag " + o.verifica +
         " CMP:Cpto_K concepto capital " + o.cpto_k + " CMP:Cpto_I " + o.cpto_i +
         " Msp:CuotasAtrasadas " + o.atrasadas + " Msp:CTTConstante " + o.ctt + " MSP:Cuota " +
         o.cuota + " MSP:N_PRESTAMO " + o.loan;
}
std::string InstallmentLine(const std::string& cuota, const std::string& saldo,
                            const std::string& emp = "E001") {
  return " MSP:EMPLEADO " + emp + " Cuota " + cuota + " SldTtl$ " + saldo;
}
std::string CapitalLine(const std::string& vlr_c, const std::string& saldo,
                        const std::string& cuota, const std::string& emp = "E001") {
  return " cuotacapital MSP:EMPLEADO " + emp + " Vlr_C$ " + vlr_c + " SldTtl$ " + saldo +
         " CuotaK$ " + cuota;
}
std::string EndBanner(const std::string& emp = "E001", const std::string& loan = "P001") {
  return " ----- FIN ZORAL -----MSP:EMPLEADO " + emp + " MSP:N_PRESTAMO " + loan;
}
const std::string kStatement =
    "Select * from LIB  WHERE  LIB.EMPLEADO = 'E001' AND  LIB.N_PRESTAMO = 'P001' "
    "ORDER BY LIB.FECHA";

// The whole trace of a run of Loan() that reaches the end, with tracing on throughout.
std::vector<std::string> PlainRunTrace(const Opening& o = {}) {
  return {"", StartBanner(o), InstallmentLine("300", "900"), CapitalLine("0", "900", "300"),
          EndBanner(), ""};
}

std::ptrdiff_t IndexOf(const app::CaseResult& r, const nlohmann::json& call) {
  for (std::size_t i = 0; i < r.calls.size(); ++i) {
    if (r.calls[i] == call) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

TEST(Procedure, TracedRunFromEntryToReturn) {
  app::Case c = Traced(Loan());
  c.MSP.EMPLEADO = "E001 ";  // shown as stored, passed on untrimmed
  c.MSP.Cuota = 250.75;
  SetVar(c, "K001", "Msp:VerificaPag", "N");
  SetVar(c, "K001", "Msp:CuotasAtrasadas", "no");
  SetVar(c, "K001", "Msp:CTTConstante", "Nadaxx");  // kept as its first four characters
  c.LIB.push_back({"E001", "P001", D("2026-01-31"), "X", 50, 0});
  auto r = RunLoan(c);

  Opening o;
  o.emp = "E001 ";
  o.verifica = "N";
  o.atrasadas = "no";
  o.ctt = "Nada";
  o.cuota = "250.75";
  EXPECT_EQ(r.trace, (std::vector<std::string>{"", StartBanner(o),
                                               InstallmentLine("250.75", "900", "E001 "),
                                               CapitalLine("50", "900", "250.75", "E001 "),
                                               EndBanner("E001 "), ""}));
  EXPECT_EQ(r.calls, nlohmann::json::array(
                         {kTraceSetting, Variable("K001", "Msp:VerificaPag"),
                          Variable("K001", "Msp:CuotasAtrasadas"),
                          Variable("K001", "Msp:CTTConstante"),
                          {"O_SLDMSP", "P001", "K001"},
                          {"FNSQLFMT", "E001 "},
                          {"FNSQLFMT", "P001"},
                          {"SQL", "Select * from LIB  WHERE  LIB.EMPLEADO = 'E001 ' AND  "
                                  "LIB.N_PRESTAMO = 'P001' ORDER BY LIB.FECHA"}}));
  EXPECT_EQ(Entries(r), (std::vector<std::pair<std::string, double>>{{"K001", 250.75}}));
  EXPECT_TRUE(r.stop_messages.empty());
}

// The general setting's low eight bits decide; only when they are 0 does the capital
// concept's own variable, converted the same way, decide instead.
TEST(Procedure, TraceSwitch) {
  struct Row {
    const char* general;  // nullptr: not set, so LEERVSV returns its default "0"
    const char* variable;  // nullptr: not set ("")
    bool reads_concept;
    bool traced;
  };
  const Row rows[] = {
      {nullptr, "1", true, true},  {"0", "1", true, true},       {"0", nullptr, true, false},
      {"1", "0", false, true},     {"256", nullptr, true, false}, {"256", "1", true, true},
      {"257", "0", false, true},   {"1.9", nullptr, false, true}, {"0.9", "1", true, true},
      {"-1", nullptr, false, true}, {"abc", "257", true, true},   {"0", "512", true, false},
      {" 1 ", nullptr, false, true}, {"", " 2.5 ", true, true},   {"1e3", "x", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.general ? row.general : "(unset)") + " / " +
                 (row.variable ? row.variable : "(unset)"));
    app::Case c = Loan();
    if (row.general) SetSetting(c, "Msp:DEBUGzoRAL", row.general);
    if (row.variable) SetVar(c, "K001", "Msp:DEBUGzoRAL", row.variable);
    auto r = RunLoan(c);

    Calls expected;
    if (row.reads_concept) expected.push_back(Variable("K001", "Msp:DEBUGzoRAL"));
    for (const char* name : {"Msp:VerificaPag", "Msp:CuotasAtrasadas", "Msp:CTTConstante"}) {
      expected.push_back(Variable("K001", name));
    }
    EXPECT_EQ(CallsOf(r, "VARCPTGEN"), expected);
    EXPECT_EQ(CallsOf(r, "LEERVSV"), Calls{kTraceSetting});
    // Tracing off for the whole run adds no record at all.
    EXPECT_EQ(r.trace, row.traced ? PlainRunTrace() : std::vector<std::string>{});
    EXPECT_EQ(Entries(r), (std::vector<std::pair<std::string, double>>{{"K001", 300}}));
  }
}

// The verification runs when the switch's first four characters, trimmed of trailing blanks
// and upper-cased, are "S". The loan is not due, so a verification that runs ends the run.
TEST(Procedure, VerificationSwitch) {
  struct Row {
    const char* value;
    bool verifies;
  };
  const Row rows[] = {{"S", true},     {"s", true},     {"S ", true},   {"s   ", true},
                      {"S   X", true}, {" S", false},   {"SI", false},  {"SIxx", false},
                      {"Sxxxx", false}, {"N", false},   {"", false},    {"S\t", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.value + "\"");
    app::Case c = Traced(Loan());
    c.MSP.F_Ult_Dscto = D("2026-02-20");  // next due 22 March, after the limit of 2 March
    SetVar(c, "K001", "Msp:VerificaPag", row.value);
    auto r = RunLoan(c);

    Opening o;
    o.verifica = std::string(text::Cut(row.value, 4));
    ASSERT_GE(r.trace.size(), 2U);
    EXPECT_EQ(r.trace[1], StartBanner(o));
    if (row.verifies) {
      EXPECT_TRUE(r.entries.empty());
      EXPECT_EQ(r.trace.back(), " PAGAR# 0");
      EXPECT_TRUE(CallsOf(r, "O_SLDMSP").empty());
    } else {
      EXPECT_EQ(Entries(r), (std::vector<std::pair<std::string, double>>{{"K001", 300}}));
      EXPECT_EQ(r.trace, PlainRunTrace(o));
    }
  }
}

TEST(Procedure, NotDueEndsTheRunAtTheGate) {
  app::Case c = Traced(Loan());
  c.MSP.F_Ult_Dscto = D("2026-02-20");
  c.MSP.Pag_Interes = "A";  // interest and additional charge would both apply
  c.MSP.I = 24;
  c.MSP.Tasa_A = 3;
  c.MSP.Vlr_Base = 800;
  SetVar(c, "K001", "Msp:VerificaPag", "S");
  SetVar(c, "I001", "MSP:DebugInt", "1");
  auto r = RunLoan(c);

  EXPECT_TRUE(r.entries.empty());
  // No balance, no selection, no interest setting: the switches and nothing else.
  EXPECT_EQ(r.calls, nlohmann::json::array({kTraceSetting, Variable("K001", "Msp:VerificaPag"),
                                            Variable("K001", "Msp:CuotasAtrasadas"),
                                            Variable("K001", "Msp:CTTConstante")}));
  Opening o;
  o.verifica = "S";
  ASSERT_EQ(r.trace.size(), 5U);  // lines 1 and 2, the verification's two, line 3
  EXPECT_EQ(r.trace[0], "");
  EXPECT_EQ(r.trace[1], StartBanner(o));
  EXPECT_EQ(r.trace[2].rfind("Veri_pag Prestamo P001 empleado E001 ", 0), 0U);
  EXPECT_EQ(r.trace[3].rfind("Veri_pag Prestamo P001 empleado E001 ", 0), 0U);
  EXPECT_EQ(r.trace[4], " PAGAR# 0");
}

TEST(Procedure, DueRunChargesTheInstallmentsCounted) {
  app::Case c = Traced(Loan());
  c.MSP.Cuota = 100;
  c.MSP.F_Ult_Dscto = D("2025-12-01");  // 92 days to the limit of 2 March: 3 installments
  SetVar(c, "K001", "Msp:VerificaPag", "S");
  SetVar(c, "K001", "Msp:CuotasAtrasadas", "S");
  auto r = RunLoan(c);

  Opening o;
  o.verifica = "S";
  o.atrasadas = "S";
  o.cuota = "100";
  ASSERT_EQ(r.trace.size(), 9U);
  EXPECT_EQ(r.trace[1], StartBanner(o));
  EXPECT_EQ(r.trace[4], " PAGAR# 1");
  EXPECT_EQ(r.trace[5], InstallmentLine("300", "900"));
  EXPECT_EQ(r.trace[6], CapitalLine("0", "900", "300"));
  EXPECT_EQ(r.trace[7], EndBanner());
  EXPECT_EQ(r.trace[8], "");
  EXPECT_EQ(Entries(r), (std::vector<std::pair<std::string, double>>{{"K001", 300}}));
}

TEST(Procedure, InstallmentCappedByTheBalance) {
  struct Row {
    double cuota, balance;
    const char* capped;  // CuotaK$ after the cap, as traced
    double entry;        // 0: nothing appended
  };
  const Row rows[] = {
      {800, 500, "500", 500},         {800, 800, "800", 800},     {800, 800.01, "800", 800},
      {800, 799.995, "799.995", 799.995}, {800, 0, "0", 0},       {800, -20, "-20", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.balance);
    app::Case c = Traced(Loan());
    c.MSP.Cuota = row.cuota;
    c.SLD = {{"P001", "K001", row.balance}};
    auto r = RunLoan(c);

    std::string balance = num::RenderNumber(row.balance);
    Opening o;
    o.cuota = "800";
    EXPECT_EQ(r.trace, (std::vector<std::string>{"", StartBanner(o),
                                                 InstallmentLine(row.capped, balance),
                                                 CapitalLine("0", balance, row.capped),
                                                 EndBanner(), ""}));
    EXPECT_EQ(CallsOf(r, "O_SLDMSP"), Calls{nlohmann::json({"O_SLDMSP", "P001", "K001"})});
    std::vector<std::pair<std::string, double>> expected;
    if (row.entry > 0) expected.emplace_back("K001", row.entry);
    EXPECT_EQ(Entries(r), expected);
  }
}

// "S" (trimmed, upper-cased, first four characters) runs the interest step first and starts
// the capital step from the installment less the interest; anything else runs capital first.
TEST(Procedure, OrderOfCapitalAndInterest) {
  struct Row {
    const char* value;
    bool interest_first;
  };
  const Row rows[] = {{"N", false},  {"", false},      {"s ", true},  {"S", true},
                      {" S", false}, {"SI", false},    {"S   Z", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.value + "\"");
    app::Case c = BaseCase();  // payment mode "A": the interest step runs
    c.MSP.I = 24;
    SetVar(c, "K001", "Msp:CTTConstante", row.value);
    auto r = RunLoan(c);

    ASSERT_EQ(r.entries.size(), 2U);
    const auto selection = IndexOf(r, {"SQL", kStatement});
    const auto method = IndexOf(r, {"LEERVSV", "MSP:TpCalcInt",
                                    "Tipo de Calculo De Interses N-Normal , D-Dias",
                                    "Afanumerica", "N", "", ""});
    ASSERT_GE(selection, 0);
    ASSERT_GE(method, 0);
    auto e = Entries(r);
    if (row.interest_first) {
      EXPECT_GT(selection, method);
      EXPECT_EQ(e[0].first, "I001");
      EXPECT_GT(e[0].second, 0);
      EXPECT_EQ(e[1], std::make_pair(std::string("K001"), 300 - e[0].second));
    } else {
      EXPECT_LT(selection, method);
      EXPECT_EQ(e[0], std::make_pair(std::string("K001"), 300.0));
      EXPECT_EQ(e[1].first, "I001");
    }
  }

  // Interest first with no interest: the capital step starts from the whole installment.
  app::Case c = BaseCase();
  SetVar(c, "K001", "Msp:CTTConstante", "S");
  auto r = RunLoan(c);
  EXPECT_EQ(Entries(r), (std::vector<std::pair<std::string, double>>{{"K001", 300}}));
}

// Every record is RRU:Linea exactly 1500 characters: cut by characters or padded with blanks.
TEST(Procedure, TraceRecordsAreFixedWidth) {
  DirectHost h;
  app::Case c = Traced(Loan());
  std::string emp;
  for (int i = 0; i < 1600; ++i) emp += "ñ";
  c.MSP.EMPLEADO = emp;
  h.Load(c);
  h.Call();

  Opening o;
  o.emp = emp;
  const std::vector<std::string> full = {"",
                                         StartBanner(o),
                                         InstallmentLine("300", "900", emp),
                                         CapitalLine("0", "900", "300", emp),
                                         EndBanner(emp),
                                         ""};
  ASSERT_EQ(h.trace.lines.size(), full.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    const std::string& line = h.trace.lines[i];
    EXPECT_EQ(text::Length(line), 1500U) << i;
    EXPECT_EQ(line, text::FixedWidth(full[i], 1500)) << i;
  }
  EXPECT_EQ(h.trace.lines[0], std::string(1500, ' '));
  // Line 2 is its 38-character head and 1462 characters of the code, two bytes each.
  EXPECT_EQ(h.trace.lines[1].size(), 38U + 1462U * 2);
  EXPECT_EQ(h.buffers.RRU.Linea, h.trace.lines.back());  // the record buffer holds the last
}

// Without a complete binding on the calling thread a call reads, writes and appends nothing.
TEST(Procedure, CallWithoutBindingDoesNothing) {
  const app::Case c = Traced(Loan());
  auto untouched = [](DirectHost& h) {
    EXPECT_TRUE(h.services.TakeCalls().empty());
    EXPECT_TRUE(h.trace.lines.empty());
    EXPECT_TRUE(h.Taken().empty());
    EXPECT_TRUE(h.scripted.sent.empty());
  };

  {  // nothing bound on this thread; then bound on this thread only, called from another
    DirectHost h;
    h.Load(c);
    Module().Call();
    untouched(h);
    host::ScopedBinding bound(&h.buffers.binding);
    std::thread([] { Module().Call(); }).join();
    untouched(h);
    Module().Call();
    EXPECT_EQ(h.Taken(), (std::vector<std::pair<std::string, double>>{{"K001", 300}}));
  }

  using Clear = void (*)(host::Binding&);
  const Clear clears[] = {
      [](host::Binding& b) { b.MSP = nullptr; },       [](host::Binding& b) { b.CMP = nullptr; },
      [](host::Binding& b) { b.CPR = nullptr; },       [](host::Binding& b) { b.TNM = nullptr; },
      [](host::Binding& b) { b.LIB = nullptr; },       [](host::Binding& b) { b.RRU = nullptr; },
      [](host::Binding& b) { b.TAB_N = nullptr; },     [](host::Binding& b) { b.GLO_TAB_N = nullptr; },
      [](host::Binding& b) { b.RRU_FILE = nullptr; },  [](host::Binding& b) { b.ACCESS_LIB = nullptr; },
      [](host::Binding& b) { b.services = nullptr; },  [](host::Binding& b) { b.platform = nullptr; },
  };
  for (std::size_t i = 0; i < std::size(clears); ++i) {
    SCOPED_TRACE(i);
    DirectHost h;
    h.Load(c);
    clears[i](h.buffers.binding);
    h.Call();
    untouched(h);
  }
}

// Runs on several threads at once, each with its own buffers and ledger, append to one queue.
TEST(Procedure, OverlappingRunsShareOneQueue) {
  constexpr int kThreads = 8, kRuns = 100;
  std::vector<app::LedgerRow> rows;
  for (int t = 0; t < kThreads; ++t) {
    std::string n = std::to_string(t);
    rows.push_back({"E" + n, "P" + n, D("2026-01-31"), "X", 100.0 * t, 0});
  }
  app::ProcessQueue queue;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Db db = LedgerDb(rows);
      DirectHost h;
      app::SqliteLedger ledger(db.get(), &h.buffers.LIB);
      h.Use(ledger);
      h.Share(queue);
      h.services.RecordCalls(false);
      app::Case c = Loan();
      c.MSP.EMPLEADO = "E" + std::to_string(t);
      c.MSP.N_PRESTAMO = "P" + std::to_string(t);
      c.SLD = {{c.MSP.N_PRESTAMO, "K001", 900}};
      h.Load(c);
      for (int i = 0; i < kRuns; ++i) {
        h.buffers.MSP.Cuota = 300 + i;
        h.buffers.TAB_N.Loan = t * 1000 + i;
        h.Call();
      }
      if (!h.trace.lines.empty()) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRuns; ++i) {
      auto taken = queue.Take(t * 1000 + i);
      ASSERT_EQ(taken.size(), 1U) << t << '/' << i;
      EXPECT_EQ(taken[0].Concepto, "K001");
      EXPECT_EQ(taken[0].Valor, std::min(300.0 + i, 900.0 - 100.0 * t)) << t << '/' << i;
    }
  }
}

// A run that cannot obtain its query buffer or its implicit-variable block ends at once,
// before it reads a setting; the next run is whole again.
TEST(Procedure, RunWithoutItsBuffersDoesNothing) {
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    DirectHost h;
    h.Load(Traced(Loan()));
    nothrow_seen = 0;
    fail_nothrow_from = failing;
    h.Call();
    fail_nothrow_from = 0;
    EXPECT_EQ(nothrow_seen, 2) << "the run did not ask for its two buffers";
    EXPECT_TRUE(h.services.TakeCalls().empty());
    EXPECT_TRUE(h.trace.lines.empty());
    EXPECT_TRUE(h.Taken().empty());

    h.Call();
    EXPECT_EQ(h.Taken(), (std::vector<std::pair<std::string, double>>{{"K001", 300}}));
    EXPECT_EQ(h.trace.lines.size(), 6U);
  }
}

}  // namespace
}  // namespace zoral::testing
