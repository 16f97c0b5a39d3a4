// zoral explain: how one loan's result came about, in plain English (or as data), from a
// separate evaluation of its case with tracing switched on. The loan comes from a period of
// a payroll database or from a case file.
#include <memory>
#include <optional>
#include <string>

#include "app/case/database_case.h"
#include "case/case_file.h"
#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/db/close.h"
#include "app/project/projection.h"
#include "app/db/open.h"
#include "app/explain/account.h"
#include "app/db/payroll_db.h"
#include "app/db/schema_version.h"
#include "case/runtime.h"
#include "app/user/interrupt.h"
#include "app/user/shell.h"

namespace zoral::app {
namespace {

// Builds the account of one loan and prints it as text or JSON. Explain first settles which source
// the options name, reads the case from there, loads the policy module and hands both to
// ExplainCase; the result is rendered into one string and printed at the very end, so a failure on
// the way prints no partial account. AddExplainCommand ties the options to an ExplainArgs that the
// command's action reads once the command line is parsed.
struct ExplainArgs {
  std::string case_path;
  std::string db;
  std::string period;
  std::string loan;
  std::string format = "text";
  std::string module_path;
  int wait = kDefaultWaitSeconds;
};

void Explain(const ExplainArgs& args) {
  // One of the three options is enough to choose the database, so that an incomplete set reaches
  // the third check. With only --loan 17 the first two checks pass and the third asks for all
  // three; testing for the full set here would answer with the message about a missing case file
  // instead.
  const bool from_db = !args.db.empty() || !args.period.empty() || !args.loan.empty();
  if (from_db && !args.case_path.empty()) {
    throw ExitError(kExitUsage, "give either a case file or --db, --period and --loan, not both");
  }
  if (!from_db && args.case_path.empty()) {
    throw ExitError(kExitUsage, "give a case file (or - for standard input), or --db, --period "
                                "and --loan; see " + CommandName() + " explain --help");
  }
  if (from_db && (args.db.empty() || args.period.empty() || args.loan.empty())) {
    throw ExitError(kExitUsage, "--db, --period and --loan go together: give all three");
  }

  // Both branches below fill the case; only the database branch sets the context and, for a closed
  // period, the close mark. With a case file those two keep their initial state.
  casefile::Case c;
  AccountContext context;
  std::optional<CloseMark> closed;
  interrupt::Watch watch("no account given");
  if (from_db) {
    const Prologue prologue(args.db, args.wait, "", {}, true);
    Guarded({.rows = "; no account given", .missing = "; no account given"}, [&] {
      auto session = prologue.Session(OpenMode::ReadOnly);
      auto db = prologue.Payroll(OpenMode::ReadOnly);
      DatabaseCases cases(*db, args.period);
      c = cases.Read(args.loan);
      context.PERIODO = cases.period().PERIODO;
      context.NOMINA = cases.period().NOMINA;
      // A closed period is explained on the loan as its run saw it, before the closes.
      closed = AsTheRunSawIt(*session, cases.period().PERIODO, c);
    });
  } else {
    // Reading stays outside the try: only text that was read but does not parse is turned into the
    // invalid-data exit here.
    std::string bytes = ReadCaseFile(args.case_path);
    try {
      c = casefile::ParseCaseText(bytes);
    } catch (const casefile::CaseError& e) {
      throw ExitError(kExitInvalidData, e.what());
    }
  }
  std::unique_ptr<casefile::PolicyModule> module = LoadModule(args.module_path);
  Account account;
  try {
    // An invalid argument is reported in its own words, while an AccountError gets a prefix saying
    // that it is the account that failed; both end with the invalid-data exit.
    account = ExplainCase(c, *module, context);
  } catch (const std::invalid_argument& e) {
    throw ExitError(kExitInvalidData, e.what());
  } catch (const AccountError& e) {
    throw ExitError(kExitInvalidData, std::string("cannot give the account: ") + e.what());
  }
  interrupt::ThrowIfRequested();
  std::string out;
  // The note is added to the account itself, before the format is chosen, so that both renderers
  // receive the same heading.
  if (closed) {
    account.heading += "; the period is closed (close " + std::to_string(closed->close) + ", " +
                       closed->closed + " by " + closed->closed_by +
                       "), so the account is worked out on the loan as it was before the close";
  }
  if (args.format == "json") {
    nlohmann::ordered_json doc = AccountJson(account);
    if (closed) {
      // Indexing creates a key that is absent, so this adds "closed" under "period"; for an open
      // period or a case file the key is left out, not written as null.
      doc["period"]["closed"] = {{"CLOSE", closed->close}, {"CLOSED", closed->closed},
                                 {"CLOSED_BY", closed->closed_by}};
    }
    out = casefile::DumpDocument(doc);
  } else {
    out = AccountText(account);
  }
  PrintDocument(out, "cannot write the account to standard output");
}

}  // namespace

void AddExplainCommand(CLI::App& app) {
  auto args = std::make_shared<ExplainArgs>();
  CLI::App* sub = app.add_subcommand(
      "explain",
      "Explain in plain English how one loan's result came about, step by step: whether an "
      "installment was due, the capital and what capped it, the interest, the additional "
      "charge and the entries. The loan's case is run once more, on its own, with tracing "
      "switched on (amounts are the same as in an untraced run), and the account is built from "
      "the values that run reports at each of its steps, its calls and its entries. Nothing is "
      "posted or saved.");
  if (!BuiltWhole(*sub)) return;
  sub->add_option("CASE", args->case_path, "A case file (see zoral eval), or - for standard input");
  // None of these options is marked required, because each is needed with one source only; Explain
  // checks the combinations.
  sub->add_option("--db", args->db, kDbOptionHelp);
  sub->add_option("--period", args->period, "The period (CPR.PERIODO)")->check(PayrollText());
  sub->add_option("--loan", args->loan, "The loan (MSP.N_PRESTAMO)")->check(PayrollText());
  sub->add_option("--format", args->format, "text (the default) or json: the same account as data")
      ->check(Choices({"text", "json"}));
  AddWaitOption(*sub, args->wait);
  AddModuleOption(*sub, args->module_path,
                  "The policy module to load (default: libzoral.so next to the command)");
  // The lambda holds its own share of args, which keeps the parsed values alive after this
  // function returns.
  OnRun(*sub, [args] { Explain(*args); });
}

}  // namespace zoral::app
