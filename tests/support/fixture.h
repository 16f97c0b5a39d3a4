// Helpers for driving the policy module through ZORAL on one loan.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case/case_run.h"
#include "core/daynum.h"

namespace zoral::testing {

// The day number of an ISO date; fails the test when the date does not exist.
inline host::DayNumber D(const char* iso) {
  auto dn = date::FromIso(iso);
  EXPECT_TRUE(dn.has_value()) << iso;
  return dn.value_or(0);
}

// The module under test, loaded once per process.
inline const app::PolicyModule& Module() {
  static app::PolicyModule module(ZORAL_MODULE_PATH);
  return module;
}

// A loan with every concept set and nothing switched on: employee E001, loan P001, capital
// K001, interest I001, additional A001, period February 2026, balance 900 under K001.
inline app::Case BaseCase() {
  app::Case c;
  c.MSP.EMPLEADO = "E001";
  c.MSP.N_PRESTAMO = "P001";
  c.MSP.Cuota = 300;
  c.MSP.Amortizacion = 30;
  c.MSP.F_Inicio = D("2026-01-01");
  c.MSP.F_Ult_Dscto = D("2026-01-15");
  c.MSP.Pag_Interes = "A";
  c.MSP.Calendar = "J";
  c.CMP.Cpto_K = "K001";
  c.CMP.Cpto_I = "I001";
  c.CMP.Cpto_A = "A001";
  c.CPR.F_Ini = D("2026-02-01");
  c.CPR.F_Fin = D("2026-02-28");
  c.TNM.Dias_P = 30;
  c.TNM.Div_A = 30;
  c.TNM.Fac_A = 100;
  c.SLD.push_back({"P001", "K001", 900});
  return c;
}

inline void SetVar(app::Case& c, std::string code, std::string name, std::string value) {
  c.VCG.push_back({std::move(code), std::move(name), std::move(value)});
}
inline void SetSetting(app::Case& c, std::string name, std::string value) {
  c.VSV.push_back({std::move(name), std::move(value)});
}

inline app::CaseResult RunLoan(const app::Case& c, const app::CaseOptions& o = {}) {
  return app::RunCase(c, Module(), o);
}

// Entries as (code, amount) pairs, for comparison.
inline std::vector<std::pair<std::string, double>> Entries(const app::CaseResult& r) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& e : r.entries) out.emplace_back(e.Concepto, e.Valor);
  return out;
}

// The calls of one service, each as its JSON array.
inline std::vector<nlohmann::json> CallsOf(const app::CaseResult& r, const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& call : r.calls) {
    if (call.at(0) == name) out.push_back(call);
  }
  return out;
}

}  // namespace zoral::testing
