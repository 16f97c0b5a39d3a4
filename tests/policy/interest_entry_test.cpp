// The interest step: its two gates, the method setting, and the interest concept's trace
// switch, which governs every trace line after it in the run.
#include <algorithm>
#include <cmath>
#include <optional>

#include "fixture.h"
#include "core/text.h"

namespace zoral::testing {
namespace {

const char* const kStartBanner =
    " ----- INICIA ZORAL -----MSP:EMPLEADO E001 Msp:VerificaPag  CMP:Cpto_K concepto capital "
    "K001 CMP:Cpto_I I001 Msp:CuotasAtrasadas  Msp:CTTConstante S MSP:Cuota 300 "
    "MSP:N_PRESTAMO P001";
const char* const kEndBanner = " ----- FIN ZORAL -----MSP:EMPLEADO E001 MSP:N_PRESTAMO P001";

// A loan that yields interest by either method: 24% a year, February 2026, last interest
// charged on 31 January, interest period 30 days. Constant-total order, so that the capital
// step and its trace line come after the interest step.
app::Case InterestCase() {
  app::Case c = BaseCase();
  c.MSP.I = 24;
  c.MSP.F_Ult_Int = D("2026-01-31");
  c.MSP.Per_I = 30;
  SetVar(c, "K001", "Msp:CTTConstante", "S");
  return c;
}

bool Called(const app::CaseResult& r, const std::string& service, const std::string& name) {
  for (const auto& call : CallsOf(r, service)) {
    if (call.at(1) == name || (call.size() > 4 && call.at(4) == name)) return true;
  }
  return false;
}

bool HasLine(const app::CaseResult& r, const std::string& line) {
  return std::find(r.trace.begin(), r.trace.end(), line) != r.trace.end();
}

bool HasEntry(const app::CaseResult& r, const std::string& code) {
  return std::any_of(r.entries.begin(), r.entries.end(),
                     [&](const host::TAB_NEntry& e) { return e.Concepto == code; });
}

// The gates stop the step before it reads any setting: the interest concept's trace switch,
// here "0", is then never read, so the run keeps tracing to its end banner.
TEST(InterestEntry, GatesOnConceptAndPaymentMode) {
  struct Row {
    const char* code;
    const char* mode;
    bool passes;
  } rows[] = {
      {"", "A", false},     {"    ", "A", false}, {"I001", "a", false}, {"I001", "v", false},
      {"I001", "", false},  {"I001", "X", false}, {"I001", " A", false}, {"I001", "AV", false},
      {"I001", "A", true},  {"I001", "V", true},  {"I001", "A ", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("Cpto_I '") + row.code + "' Pag_Interes '" + row.mode + "'");
    app::Case c = InterestCase();
    c.CMP.Cpto_I = row.code;
    c.MSP.Pag_Interes = row.mode;
    SetSetting(c, "Msp:DEBUGzoRAL", "1");
    SetVar(c, "I001", "MSP:DebugInt", "0");
    auto r = RunLoan(c);
    EXPECT_EQ(Called(r, "LEERVSV", "MSP:TpCalcInt"), row.passes);
    EXPECT_EQ(Called(r, "VARCPTGEN", "MSP:DebugInt"), row.passes);
    EXPECT_EQ(HasLine(r, kEndBanner), !row.passes);
    EXPECT_EQ(HasEntry(r, "I001"), row.passes);
    // The capital step always runs; without interest it takes the whole installment.
    if (!row.passes) {
      EXPECT_EQ(Entries(r), (std::vector<std::pair<std::string, double>>{{"K001", 300}}));
    }
  }
}

// The method setting is read with its description, kind and default, before the interest
// concept's trace switch; its code, trimmed and upper-cased, chooses the method.
TEST(InterestEntry, MethodChoice) {
  struct Row {
    std::optional<const char*> setting;  // nullopt: not set, the default applies
    const char* shown;                   // LOC:TpCalcInt in the trace line (padding removed)
    bool normal;
  } rows[] = {
      {std::nullopt, "N", true}, {"N", "N", true},      {"n", "n", true},
      {"N  ", "N", true},        {" N", " N", false},   {"D", "D", false},
      {"", "", false},           {"Normal", "Norm", false}, {"X", "X", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting ? std::string("'") + *row.setting + "'" : "unset");
    app::Case c = InterestCase();
    if (row.setting) SetSetting(c, "MSP:TpCalcInt", *row.setting);
    SetVar(c, "I001", "MSP:DebugInt", "1");
    auto r = RunLoan(c);

    const auto leervsv = CallsOf(r, "LEERVSV");
    ASSERT_EQ(leervsv.size(), 2U);
    EXPECT_EQ(leervsv[1], nlohmann::json::parse(R"(["LEERVSV", "MSP:TpCalcInt",
        "Tipo de Calculo De Interses N-Normal , D-Dias", "Afanumerica", "N", "", ""])"));
    // The method setting is read before the interest concept's trace switch.
    auto at = [&](const nlohmann::json& call) {
      return std::find(r.calls.begin(), r.calls.end(), call) - r.calls.begin();
    };
    const auto debug_int = nlohmann::json::parse(R"(["VARCPTGEN","I001","No","No","MSP:DebugInt"])");
    EXPECT_LT(at(leervsv[1]), at(debug_int));
    EXPECT_LT(at(debug_int), static_cast<std::ptrdiff_t>(r.calls.size()));
    EXPECT_EQ(Called(r, "VARCPTGEN", "Msp:PerInt"), row.normal);

    // Trace records come back with their blank padding removed.
    const std::string line(
        text::TrimRight(std::string(" MSP:EMPLEADO E001 LOC:TpCalcInt ") + row.shown));
    auto it = std::find(r.trace.begin(), r.trace.end(), line);
    ASSERT_NE(it, r.trace.end()) << line;
    ASSERT_NE(it + 1, r.trace.end());
    // The normal method opens with its period source, the day-count method with the balance.
    EXPECT_EQ((it + 1)->rfind(row.normal ? " Loc:PerInt" : " MSP:EMPLEADO E001 SldTtl$ ", 0), 0U)
        << *(it + 1);
  }
}

// MSP:DebugInt replaces the trace switch for the rest of the run: off, it silences the
// capital step's line and the closing lines; on, it traces from the interest step to the end
// of a run that started untraced.
TEST(InterestEntry, TraceSwitchForTheRestOfTheRun) {
  for (const char* off : {"0", "256", "x", ""}) {
    SCOPED_TRACE(std::string("MSP:DebugInt '") + off + "'");
    app::Case c = InterestCase();
    SetSetting(c, "Msp:DEBUGzoRAL", "1");
    SetVar(c, "I001", "MSP:DebugInt", off);
    auto r = RunLoan(c);
    EXPECT_EQ(r.trace, (std::vector<std::string>{"", kStartBanner,
                                                 " MSP:EMPLEADO E001 Cuota 300 SldTtl$ 900"}));
    // Tracing only: the amounts are still appended.
    EXPECT_TRUE(HasEntry(r, "I001"));
    EXPECT_TRUE(HasEntry(r, "K001"));
  }
  for (const char* on : {"1", "257", " 2 "}) {
    SCOPED_TRACE(std::string("MSP:DebugInt '") + on + "'");
    app::Case c = InterestCase();
    SetVar(c, "I001", "MSP:DebugInt", on);
    auto r = RunLoan(c);
    ASSERT_GE(r.trace.size(), 4U);
    EXPECT_EQ(r.trace.front(), " MSP:EMPLEADO E001 LOC:TpCalcInt N");
    EXPECT_EQ(r.trace[r.trace.size() - 3].rfind(" cuotacapital MSP:EMPLEADO E001 ", 0), 0U);
    EXPECT_EQ(r.trace[r.trace.size() - 2], kEndBanner);
    EXPECT_EQ(r.trace.back(), "");
    EXPECT_FALSE(HasLine(r, kStartBanner));
  }
}

// An interest amount that is not a finite number is never appended, whichever the method and
// the order; the capital step then appends nothing that is not finite either.
TEST(InterestEntry, NonFiniteInterestIsNotAppended) {
  for (const char* method : {"N", "D"}) {
    for (const char* constant_total : {"N", "S"}) {
      SCOPED_TRACE(std::string(method) + " " + constant_total);
      app::Case c = InterestCase();
      c.MSP.I = 1e308;
      c.SLD.at(0).SALDO = 1e10;
      SetSetting(c, "MSP:TpCalcInt", method);
      SetVar(c, "K001", "Msp:CTTConstante", constant_total);
      auto r = RunLoan(c);
      EXPECT_FALSE(HasEntry(r, "I001"));
      for (const auto& e : r.entries) EXPECT_TRUE(std::isfinite(e.Valor)) << e.Concepto;
    }
  }
}

}  // namespace
}  // namespace zoral::testing
