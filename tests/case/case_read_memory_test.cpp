// Reading case documents one after another into the case a thread keeps (as each thread of the
// one-call interface reads them) allocates nothing once the case has the room they need: the
// texts go into the room the case's texts have, the rows into its lists' rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "case/case_file.h"

namespace {
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zoral::testing {
namespace {

// A loan's case as a payroll's documents hold it: its own employee, loan, amounts, dates and
// ledger rows, the payroll's settings and concept variables.
casefile::Case Loan(int n, int rows) {
  casefile::Case c;
  c.MSP.EMPLEADO = "EMPLOYEE-" + std::to_string(1000 + n);
  c.MSP.N_PRESTAMO = "LOAN-NUMBER-" + std::to_string(70000 + n * 7);
  c.MSP.Cuota = 800.5 + n, c.MSP.I = 24, c.MSP.Vlr_Base = 800 * n, c.MSP.Tasa_A = 3.25;
  c.MSP.Amortizacion = 30, c.MSP.Per_I = n;
  c.MSP.F_Inicio = 739617 + n, c.MSP.F_Ult_Dscto = 739631, c.MSP.F_Ult_Int = n % 2 == 0 ? 0 : 739640;
  c.MSP.Pag_Interes = n % 2 == 0 ? "A" : "V";
  c.MSP.Calendar = "J";
  c.CMP = {"K001", "I001", "A001", 0.5 * n, 0};
  c.CPR = {739648, 739675};
  c.TNM = {30, 30, 100};
  for (int i = 0; i < rows; ++i) {
    c.LIB.push_back({c.MSP.EMPLEADO, c.MSP.N_PRESTAMO, 739600 + i, i % 3 == 0 ? "X" : "", 10.0 * i, 0.25 * n});
  }
  c.SLD = {{c.MSP.N_PRESTAMO, "K001", 900.4 * n}, {c.MSP.N_PRESTAMO, "I001", 12}};
  c.VSV = {{"Msp:DEBUGzoRAL", n % 2 == 0 ? "0" : "1"}, {"MSP:TpCalcInt", "N"}};
  for (const char* code : {"K001", "I001", "A001"}) {
    for (const char* name : {"Msp:VerificaPag", "Msp:CuotasAtrasadas", "Msp:CTTConstante", "Msp:PerInt"}) {
      c.VCG.push_back({code, name, n % 3 == 0 ? "S" : "a longer value of a variable"});
    }
  }
  return c;
}

TEST(CaseReadMemory, KeptCaseReadsDocumentAfterDocumentWithoutAllocating) {
  std::vector<std::string> documents;
  for (int n = 1; n <= 6; ++n) {
    const auto doc = casefile::CaseToJson(Loan(n, 4 + n % 3));
    documents.push_back(doc.dump());               // one a line, as a batch holds them
    documents.push_back(casefile::DumpDocument(doc));  // as the command prints them
  }
  casefile::Case kept;
  for (const std::string& doc : documents) casefile::ParseCaseText(doc, kept);  // the room
  for (int round = 0; round < 3; ++round) {
    for (const std::string& doc : documents) {
      const long before = allocations;
      casefile::ParseCaseText(doc, kept);
      EXPECT_EQ(allocations - before, 0) << doc.substr(0, 120);
    }
  }
  // The case read is the document's, whatever the one before it held.
  casefile::ParseCaseText(documents[0], kept);
  EXPECT_EQ(casefile::DumpDocument(casefile::CaseToJson(kept)),
            casefile::DumpDocument(casefile::CaseToJson(Loan(1, 5))));
}

}  // namespace
}  // namespace zoral::testing
