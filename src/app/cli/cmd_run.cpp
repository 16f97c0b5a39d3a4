// zoral run --db DB --period P: liquidates a payroll period.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/run/liquidation.h"
#include "app/db/open.h"
#include "app/db/payroll_db.h"
#include "app/db/threads.h"
#include "app/db/close.h"
#include "app/db/schema_version.h"
#include "app/db/sql_session.h"
#include "case/runtime.h"
#include "app/run/sha256.h"
#include "app/run/what_if.h"
#include "app/user/interrupt.h"

namespace zoral::app {
namespace {

// Liquidates a period, or computes it without posting on a dry run. Run turns the option texts
// into RunOptions, refuses combinations that make no sense, loads the policy module, checks the
// database and passes everything to LiquidatePeriod, which does the work. The order matters:
// errors in the options come out before the module is loaded, and the table and period checks come
// before the liquidation. AddRunCommand binds some options directly to RunOptions and others to
// texts that Run converts first.
struct RunArgs {
  std::string db;
  std::string module_path;
  std::string format = "table";
  // Empty means that the option was not given, which Run tells apart from an explicit stop.
  std::string on_ledger_error;
  std::string shard;
  std::vector<std::string> settings, variables;  // --set, --set-variable
  bool compare = false;
  int wait = kDefaultWaitSeconds;
  RunOptions options;
};

// Takes its arguments by non-const reference because it completes args.options in place.
void Run(RunArgs& args) {
  RunOptions& options = args.options;
  // Nothing the run writes may be the payroll database: refused before anything is opened.
  const Prologue prologue(args.db, args.wait, "the run stopped and was rolled back; nothing posted",
                          {{"--trace", options.trace_path}}, true);
  options.format = ParseFormat(args.format);
  // Asking the user takes both a way to show the question and a way to read the answer, so both
  // streams have to be terminals. With input from a pipe the default becomes Stop.
  const bool terminal = isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
  if (args.on_ledger_error == "continue") options.on_ledger_error = LedgerErrorChoice::Continue;
  else if (args.on_ledger_error == "stop") options.on_ledger_error = LedgerErrorChoice::Stop;
  else options.on_ledger_error = terminal ? LedgerErrorChoice::Ask : LedgerErrorChoice::Stop;
  // Progress needs no answer, so only standard error counts here.
  options.progress = isatty(STDERR_FILENO) == 1;
  if (!args.shard.empty()) {
    const std::size_t slash = args.shard.find('/');
    int k = 0, n = 0;
    std::size_t used_k = 0, used_n = 0;
    try {
      k = std::stoi(args.shard.substr(0, slash), &used_k);
      // Without a slash n stays 0, which the range test below refuses.
      n = slash == std::string::npos ? 0 : std::stoi(args.shard.substr(slash + 1), &used_n);
    } catch (const std::exception&) {
      // Text that is not a number, or is too large for an int, takes the same way out: n = 0
      // cannot pass the range test.
      n = 0;
    }
    // stoi stops at the first character it cannot use, so the used counts must cover each side
    // fully. For "2/3" the slash is at 1, used_k is 1 and used_n is 3 - 1 - 1 = 1, which passes;
    // for "2/3x" used_n is still 1 but 2 characters follow the slash, so it is refused.
    if (slash == std::string::npos || used_k != slash || used_n != args.shard.size() - slash - 1 ||
        n < 1 || k < 1 || k > n) {
      throw ExitError(kExitUsage, "--shard takes K/N with 1 <= K <= N, e.g. 2/3; not " + args.shard);
    }
    // Shards count from 1 on the command line and from 0 inside: 2/3 becomes {1, 3}.
    options.shard = Shard{k - 1, n};
  }

  for (const std::string& s : args.settings) options.settings.push_back(ParseSetting(s));
  for (const std::string& v : args.variables) options.variables.push_back(ParseVariable(v));
  for (const std::string& w : UnreadWhatIfNames(options.settings, options.variables)) {
    std::cerr << "zoral: warning: " << w << "\n";
  }
  // Refused before the module and the database are touched, so a what-if can't end up posted. When
  // several of these options are given, the message names one, --compare first, then --set.
  if (!options.dry_run && (!options.settings.empty() || !options.variables.empty() || args.compare)) {
    const char* what = args.compare ? "--compare" : !options.settings.empty() ? "--set" : "--set-variable";
    throw ExitError(kExitUsage, std::string(what) + " is for what-if runs: give --dry-run too "
                                                    "(a what-if run posts nothing)");
  }

  // The resolved path is kept in the options because the file is read again later for its hash.
  options.module_path =
      args.module_path.empty() ? casefile::PolicyModule::DefaultPath() : args.module_path;
  std::unique_ptr<casefile::PolicyModule> module = LoadModule(options.module_path);
  // Declared outside the guarded lambda because options.compare points to it while LiquidatePeriod
  // runs.
  PostedEntries posted;
  Guarded({.storage = "; nothing posted"}, [&] {
    try {
      // A dry run opens the database read-only, so its promise to post nothing does not rest on
      // the run's own logic alone.
      const OpenMode mode = options.dry_run ? OpenMode::ReadOnly : OpenMode::ReadWrite;
      // Declared outside the inner block so that it outlives the session, which is released before
      // the liquidation starts.
      std::unique_ptr<PayrollDatabase> db;
      {
        // Before anything is read: the schema must be this zoral's, the tables the run reads
        // must be there (one missing is invalid data, named), and a comparison needs a posting
        // to compare with.
        auto session = prologue.Session(mode);
        db = prologue.Payroll(mode);
        RequireTables(*db, " in " + db->Name() + "; nothing posted");
        RequireOpenPeriod(*session, options.period, "be run", DatabaseWord(args.db));
        if (args.compare) {
          posted = ReadPostedEntries(*session, options.period);
          options.compare = &posted;
          options.quiet = true;  // the comparison is printed instead of the entries
        }
      }
      // Only a posting run computes the hash of the module; a dry run leaves the field as it was.
      if (!options.dry_run) options.module_sha256 = Sha256OfFile(options.module_path);
      LiquidatePeriod(*db, *module, options);
    } catch (const ThreadStartError& e) {
      throw ExitError(kExitStorage, std::string(e.what()) + "; nothing posted");
    } catch (const std::bad_alloc&) {
      // The message names the limits in force and suggests fewer jobs, since the number of jobs is
      // what the user can change at once.
      throw ExitError(kExitStorage, "out of memory: the limits in force are " + ResourceLimits() +
                                        "; run with fewer --jobs or raise the limit; nothing posted");
    }
  });
}

}  // namespace

void AddRunCommand(CLI::App& app) {
  auto args = std::make_shared<RunArgs>();
  CLI::App* sub = app.add_subcommand(
      "run",
      "Liquidate a payroll period: every loan of the period's payroll type, in loan order "
      "(ascending N_PRESTAMO), goes through the policy; its entries are posted to TAB_N and "
      "the loan fields the policy filled in are saved to MSP, all in one transaction. Running "
      "a period again replaces its earlier posting of the same loans, writing only what "
      "changed, and says which runs it supersedes and what changed. Prints the entries and "
      "a summary (of the whole period). Every row the run reads is checked: each invalid value is named (table, "
      "the row's key, field), all of them are listed, and nothing is posted.");
  if (!BuiltWhole(*sub)) return;
  AddDbOption(*sub, args->db);
  // Bound straight to RunOptions, as are the loan filters, the trace path and the jobs; these need
  // no conversion in Run.
  AddPeriodOption(*sub, args->options.period, "The period to liquidate (CPR.PERIODO)");
  AddLoanFilters(*sub, args->options.loans, args->options.employees);
  sub->add_flag("--dry-run", args->options.dry_run,
                "Compute and print, post nothing (the database is opened read-only)");
  sub->add_option("--trace", args->options.trace_path,
                  "Write the trace records of the run to FILE: one line per record, blank "
                  "padding removed, each loan's lines together, in loan order");
  AddFormatOption(*sub, args->format);
  AddJobsOption(*sub, args->options.jobs);
  AddModuleOption(*sub, args->module_path,
                  "The policy module to load (default: libzoral.so next to the command)");
  // No default is set, because the choice made without this option depends on the terminal and is
  // known only in Run.
  sub->add_option("--on-ledger-error", args->on_ledger_error,
                  "At the stop message of a failed ledger selection: stop (end the run, post "
                  "nothing, exit 5) or continue (show the message and the statement on "
                  "standard error and go on as for an empty ledger). Without it the user is "
                  "asked on a terminal, and the run stops otherwise")
      ->check(Choices({"stop", "continue"}));
  sub->add_flag("--quiet", args->options.quiet, "Print only the summary, not the entries");
  sub->add_option("--shard", args->shard,
                  "K/N: liquidate only shard K of N of the period's loans, so that N runs (on "
                  "as many machines) split it. A loan's shard is FNV-1a 64 of its N_PRESTAMO "
                  "without trailing blanks (the bytes as stored), modulo N, plus 1. Each shard "
                  "replaces only its own loans' earlier posting; the N shards together post "
                  "exactly what one whole run posts");
  sub->add_option("--set", args->settings,
                  "NAME=VALUE: with --dry-run, the system setting NAME (VSV.NOMBRE) holds VALUE "
                  "for this run, e.g. MSP:TpCalcInt=D; repeatable")
      ->check(PayrollText());
  sub->add_option("--set-variable", args->variables,
                  "CONCEPT:NAME=VALUE: with --dry-run, the variable NAME of concept CONCEPT (VCG) "
                  "holds VALUE for this run, e.g. VIVK:Msp:VerificaPag=N; repeatable")
      ->check(PayrollText());
  sub->add_flag("--compare", args->compare,
                "With --dry-run: print, for each loan whose result differs from the period's "
                "posted entries, the concept, the posted amount, the what-if amount and the "
                "difference, then the totals per concept and the number of loans that changed");
  AddWaitOption(*sub, args->wait);
  OnRun(*sub, [args] { Run(*args); });
}

}  // namespace zoral::app
