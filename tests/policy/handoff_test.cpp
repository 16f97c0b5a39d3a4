// The hand-offs between the capital step and the interest step, in each of their two orders.
#include "fixture.h"

namespace zoral::testing {
namespace {

using EntryList = std::vector<std::pair<std::string, double>>;

// 24% a year, last interest charged on 30 March, interest period 30 days; April 2026 on the
// 30/360 calendar, so that both methods count 30 days and the fraction is one fiftieth.
casefile::Case HandoffCase(const char* method, const char* constant_total) {
  casefile::Case c = BaseCase();
  c.MSP.I = 24;
  c.MSP.Calendar = "";
  c.MSP.F_Ult_Int = D("2026-03-30");
  c.MSP.Per_I = 30;
  c.CPR.F_Ini = D("2026-04-01");
  c.CPR.F_Fin = D("2026-04-30");
  SetSetting(c, "MSP:TpCalcInt", method);
  SetVar(c, "K001", "Msp:CTTConstante", constant_total);
  return c;
}

// Constant-total order: interest first; the capital is the installment the method left less
// the interest, limited against the balance the method left.
TEST(Handoff, ConstantTotalOrder) {
  struct Row {
    const char* name;
    const char* method;
    double balance;
    double excluded;
    double cuota;
    const char* mode;
    double pending;  // ledger amounts still pending
    const char* interest_concept;
    EntryList entries;
  } rows[] = {
      // Normal: net balance 800, interest 16, installment capped at 816, less 16 = 800; the
      // pending 100 exceeds 800 - 800, so the capital is 800 - 100 (against 900 it would
      // stay 800).
      {"normal", "N", 900, 100, 900, "A", 100, "I001", {{"I001", 16}, {"K001", 700}}},
      // Day count, mode "V": balance 900.4 rounded to 900, less the installment 300: 600;
      // interest 600 x 0.02 = 12; capital 300 - 12 = 288, limited by the pending 400 to
      // 600 - 400 (against 900.4 it would stay 288).
      {"day count", "D", 900.4, 0, 300, "V", 400, "I001", {{"I001", 12}, {"K001", 200}}},
      // No interest concept: the capital starts from the whole capped installment.
      {"no interest", "N", 900, 0, 950, "A", 0, "", {{"K001", 900}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    casefile::Case c = HandoffCase(row.method, "S");
    c.SLD.at(0).SALDO = row.balance;
    c.CMP.Vlr_I_Exc = row.excluded;
    c.MSP.Cuota = row.cuota;
    c.MSP.Pag_Interes = row.mode;
    c.CMP.Cpto_I = row.interest_concept;
    if (row.pending != 0) c.LIB.push_back({"E001", "P001", D("2026-03-15"), "X", row.pending, 0});
    EXPECT_EQ(Entries(RunLoan(c)), row.entries);
  }
}

// Capital-first order: the interest method reads the installment the capital step left.
TEST(Handoff, CapitalFirstOrder) {
  struct Row {
    const char* name;
    const char* method;
    EntryList entries;
  } rows[] = {
      // The pending 700 limits the installment of 300 to 900 - 700 = 200. Normal, mode "V":
      // 18 - (200 - 18) / 50 rounded = 18 - 4 (with 300 it would be 18 - 6).
      {"normal", "N", {{"K001", 200}, {"I001", 14}}},
      // Day count, mode "V": (900 - 200) x 0.02 = 14 (with 300 it would be 12).
      {"day count", "D", {{"K001", 200}, {"I001", 14}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    casefile::Case c = HandoffCase(row.method, "N");
    c.MSP.Pag_Interes = "V";
    c.LIB.push_back({"E001", "P001", D("2026-03-15"), "X", 700, 0});
    EXPECT_EQ(Entries(RunLoan(c)), row.entries);
  }
}

}  // namespace
}  // namespace zoral::testing
