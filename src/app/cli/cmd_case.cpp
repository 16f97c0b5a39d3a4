// zoral case --db DB --period P --loan N: writes the case file of one loan of the database,
// everything the run positions for that loan's call, so that `zoral eval` reproduces and
// explains its result outside the database.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/case/case_file.h"
#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/db/open.h"
#include "app/db/payroll_db.h"
#include "app/db/payroll_read.h"
#include "app/user/interrupt.h"
#include "host/text.h"

namespace zoral::app {
namespace {

struct CaseArgs {
  std::string db;
  std::string period;
  std::string loan;
  std::string output;
  int wait = kDefaultWaitSeconds;
};

[[noreturn]] void Refuse(std::vector<std::string>& problems) {
  for (const std::string& p : problems) std::cerr << "zoral: " << p << "\n";
  throw ExitError(kExitInvalidData, std::to_string(problems.size()) +
                                        (problems.size() == 1 ? " invalid value" : " invalid values") +
                                        "; no case file written");
}

Case ReadCase(PayrollDatabase& db, const CaseArgs& args) {
  std::vector<std::string> problems;
  if (!CheckTables(db, problems)) Refuse(problems);
  if (db.ReadPeriod(args.period).empty()) {
    throw ExitError(kExitUsage, UnknownPeriod(db, args.period) + "; no case file written");
  }
  PeriodInput period;
  if (!ReadPeriodInput(db, args.period, period, problems)) Refuse(problems);
  Configuration config = ReadConfiguration(db, problems);

  LoanSelection selection{period.NOMINA, {args.loan}, {}, {}};
  std::unique_ptr<LoanCursor> cursor = db.OpenLoans(selection);
  RawLoan raw;
  LoanInput loan;
  Cell key{Cell::Kind::Text, 0, 0, args.loan};
  if (!cursor->Next(raw)) {
    cursor.reset();
    // Invalid data first: a period whose payroll type is broken has no loans.
    if (!problems.empty()) Refuse(problems);
    throw ExitError(kExitUsage, LoansNotOfPeriod(db, {args.loan}, period.NOMINA).front() +
                                    "; no case file written");
  }
  ReadLoan(raw, config, loan, problems);
  if (cursor->Next(raw)) problems.push_back(KeyOf("MSP", "N_PRESTAMO", key) + ": is given twice");
  cursor.reset();

  Case c;
  host::LIBRecord lib;
  std::unique_ptr<LedgerConnection> ledger = db.OpenLedger(&lib);
  ledger->ReadLoanRows(loan.MSP.EMPLEADO, loan.MSP.N_PRESTAMO, &c.LIB);
  for (std::string& p : ledger->TakeProblems()) problems.push_back(std::move(p));
  if (!ledger->Fault().empty()) throw StorageError(ledger->Fault());
  if (!problems.empty()) Refuse(problems);
  if (!db.MissingColumns("LIB", cols::kLIB)) {
    std::cerr << "zoral: the database has no LIB table; the case has no ledger rows\n";
  }

  c.MSP = loan.MSP;
  c.CMP = *loan.CMP;
  c.CPR = period.CPR;
  c.TNM = period.TNM;
  c.SLD = loan.balances;
  c.VSV = config.settings;
  // The variables of the loan's own concepts: the only ones its run can ask for.
  for (const ConceptVariable& v : config.variables) {
    if (text::Equal(v.CONCEPTO, c.CMP.Cpto_K) || text::Equal(v.CONCEPTO, c.CMP.Cpto_I) ||
        text::Equal(v.CONCEPTO, c.CMP.Cpto_A)) {
      c.VCG.push_back(v);
    }
  }
  return c;
}

void WriteCase(const CaseArgs& args) {
  const bool to_stdout = args.output.empty() || args.output == "-";
  // The case file may not be the payroll database it is read from.
  if (auto clash = to_stdout ? std::nullopt : OutputIsTheDatabase(args.db, args.output)) {
    throw ExitError(kExitUsage, "-o " + *clash);
  }
  RefuseRedirectedOutput(args.db);
  interrupt::Watch watch("no case file written");
  ApplyWait(args.wait);
  Case c;
  try {
    auto db = OpenPayroll(args.db, OpenMode::ReadOnly);
    c = ReadCase(*db, args);
  } catch (const StorageError& e) {
    throw ExitError(kExitStorage, e.what());
  }
  std::string doc;
  try {
    doc = DumpDocument(CaseToJson(c));
  } catch (const CaseError& e) {
    throw ExitError(kExitInvalidData, e.what());
  }
  KillPoint("writing");
  interrupt::ThrowIfRequested();
  if (to_stdout) {
    std::fwrite(doc.data(), 1, doc.size(), stdout);
    std::fflush(stdout);
    if (std::ferror(stdout)) throw ExitError(kExitStorage, "cannot write to standard output");
    return;
  }
  std::ofstream out(args.output, std::ios::binary | std::ios::trunc);
  out.write(doc.data(), static_cast<std::streamsize>(doc.size()));
  out.close();
  if (!out) throw ExitError(kExitStorage, "cannot write the case file " + args.output);
}

}  // namespace

void AddCaseCommand(CLI::App& app) {
  auto args = std::make_shared<CaseArgs>();
  CLI::App* sub = app.add_subcommand(
      "case",
      "Write the case file of one loan of a payroll period: its loan, concept, period and "
      "payroll-type buffers, its ledger rows and balances, the settings and its concepts' "
      "variables. `zoral eval` runs it and explains the result.");
  AddDbOption(*sub, args->db);
  AddPeriodOption(*sub, args->period, "The period (CPR.PERIODO)");
  sub->add_option("--loan", args->loan, "The loan (MSP.N_PRESTAMO)")->required();
  sub->add_option("-o,--output", args->output, "Write the case file here (default: standard output)");
  AddWaitOption(*sub, args->wait);
  sub->footer(kExitCodesHelp);
  sub->callback([args] { WriteCase(*args); });
}

}  // namespace zoral::app
