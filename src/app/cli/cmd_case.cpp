// zoral case --db DB --period P --loan N: writes the case file of one loan of the database,
// everything the run positions for that loan's call, so that `zoral eval` reproduces and
// explains its result outside the database.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "case/case_file.h"
#include "app/case/database_case.h"
#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/db/open.h"
#include "app/db/payroll_db.h"
#include "app/db/schema_version.h"
#include "app/user/interrupt.h"
#include "app/user/output_file.h"

namespace zoral::app {
namespace {

struct CaseArgs {
  std::string db;
  std::string period;
  std::string loan;
  std::string output;
  int wait = kDefaultWaitSeconds;
};

void WriteCase(const CaseArgs& args) {
  const bool to_stdout = args.output.empty() || args.output == "-";
  // The case file may not be the payroll database it is read from.
  const Prologue prologue(args.db, args.wait, "no case file written",
                          {{"-o", to_stdout ? std::string() : args.output}}, true);
  casefile::Case c;
  Guarded({.rows = "; no case file written", .missing = "; no case file written"}, [&] {
    prologue.Session(OpenMode::ReadOnly);
    auto db = prologue.Payroll(OpenMode::ReadOnly);
    DatabaseCases cases(*db, args.period);
    c = cases.Read(args.loan);
  });
  std::string doc;
  try {
    doc = casefile::DumpDocument(casefile::CaseToJson(c));
  } catch (const casefile::CaseError& e) {
    throw ExitError(kExitInvalidData, e.what());
  }
  KillPoint("writing");
  interrupt::ThrowIfRequested();
  if (to_stdout) {
    PrintDocument(doc, "cannot write to standard output");
    return;
  }
  // Written beside the file and moved into place when complete: a case file that cannot be
  // written whole leaves none, and an earlier one as it was.
  try {
    ReplacingFile out(args.output);
    std::fwrite(doc.data(), 1, doc.size(), out.file());
    out.Commit();
  } catch (const OutputFileError& e) {
    throw ExitError(kExitStorage, "cannot write the case file " + args.output + ": " + e.what());
  }
}

}  // namespace

void AddCaseCommand(CLI::App& app) {
  auto args = std::make_shared<CaseArgs>();
  CLI::App* sub = app.add_subcommand(
      "case",
      "Write the case file of one loan of a payroll period: its loan, concept, period and "
      "payroll-type buffers, its ledger rows and balances, the settings and its concepts' "
      "variables. `zoral eval` runs it and explains the result.");
  if (!BuiltWhole(*sub)) return;
  AddDbOption(*sub, args->db);
  AddPeriodOption(*sub, args->period, "The period (CPR.PERIODO)");
  sub->add_option("--loan", args->loan, "The loan (MSP.N_PRESTAMO)")->required()->check(PayrollText());
  sub->add_option("-o,--output", args->output, "Write the case file here (default: standard output)");
  AddWaitOption(*sub, args->wait);
  OnRun(*sub, [args] { WriteCase(*args); });
}

}  // namespace zoral::app
