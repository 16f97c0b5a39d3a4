// case_lines DB PERIOD OUT: the case documents of every loan of a period of a payroll database,
// one per line (as zoral_charge_many takes them), each the case file `zoral case` writes for
// the loan, written without indentation. The benchmarks of the one-call interface read them.
#include <cstdio>
#include <iostream>

#include "app/case/database_case.h"
#include "app/db/open.h"
#include "case/case_file.h"

using namespace zoral;
using namespace zoral::app;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: case_lines DB PERIOD OUT\n";
    return 2;
  }
  try {
    auto db = OpenPayroll(argv[1], OpenMode::ReadOnly);
    DatabaseCases cases(*db, argv[2]);
    LoanSelection all{cases.period().NOMINA, {}, {}, {}};
    std::unique_ptr<LoanCursor> cursor = db->OpenLoans(all);
    std::vector<LoanInput> loans;
    RawLoan raw;
    std::vector<std::string> problems;
    while (cursor->Next(raw)) {
      LoanInput loan;
      if (!ReadLoan(raw, cases.config(), loan, problems)) continue;
      loans.push_back(std::move(loan));
    }
    cursor.reset();
    FILE* out = std::fopen(argv[3], "w");
    if (out == nullptr) {
      std::perror(argv[3]);
      return 4;
    }
    for (const LoanInput& loan : loans) {
      std::string line = casefile::CaseToJson(cases.FromLoan(loan)).dump();
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), out);
    }
    if (std::fclose(out) != 0) {
      std::perror(argv[3]);
      return 4;
    }
    std::cerr << loans.size() << " case documents, " << problems.size() << " loans refused\n";
    return problems.empty() ? 0 : 3;
  } catch (const std::exception& e) {
    std::cerr << "case_lines: " << e.what() << "\n";
    return 3;
  }
}
