/*
 * Runs the base loan case and prints its results, checking only that some entry came out.
 */
#include "fixture.h"

namespace zoral::testing {
namespace {

TEST(Smoke, CapitalInterestAndAdditional) {
  app::Case c = BaseCase();
  SetSetting(c, "Msp:DEBUGzoRAL", "1");
  auto r = RunLoan(c);
  // Brackets make blanks at either end of a trace line visible.
  for (auto& l : r.trace) std::cout << "[" << l << "]\n";
  for (auto& e : r.entries) std::cout << e.Concepto << " " << e.Valor << "\n";
  std::cout << r.calls.dump() << "\n";
  EXPECT_FALSE(r.entries.empty());
}

}  // namespace
}  // namespace zoral::testing
