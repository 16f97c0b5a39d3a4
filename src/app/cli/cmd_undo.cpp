// zoral undo --db DB --run ID: takes back the posting of one run.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/db/run_log.h"
#include "app/db/schema_version.h"
#include "app/db/open.h"
#include "app/db/sql_session.h"
#include "app/db/text_forms.h"
#include "app/user/interrupt.h"
#include "app/user/shell.h"

namespace zoral::app {
namespace {

// Registers the undo subcommand and carries it out. The parser fills one shared UndoArgs, and the
// callback hands it to Undo, which turns the id text into a number before it opens any database,
// so a mistyped id costs no connection or wait. The work then runs inside Guarded on a read-write
// session: first the check for the needed tables, then UndoRun, then the line with its counts.
// ConfirmDone comes last and is reached only when nothing before it threw.
struct UndoArgs {
  std::string db;
  std::string run;
  int wait = kDefaultWaitSeconds;
};

void Undo(const UndoArgs& args) {
  std::size_t used = 0;
  long long id = 0;
  try {
    // stoll stops at the first character that is no digit and reports how many it used: "12abc"
    // gives id 12 with used 2, which the size check below refuses.
    id = std::stoll(args.run, &used);
  } catch (const std::exception&) {
    // Text without a number and a number too large for long long both end here, and the zero sends
    // them to the same usage error.
    used = 0;
  }
  if (used == 0 || used != args.run.size() || id < 1) {
    throw ExitError(kExitUsage, "--run takes the id of a run (a whole number, as " + CommandName() +
                                    " runs lists it); not \"" + args.run + "\"");
  }
  const Prologue prologue(args.db, args.wait, "the undo stopped and was rolled back; nothing changed");
  Guarded({.storage = "; nothing changed"}, [&] {
    auto session = prologue.Session(OpenMode::ReadWrite);
    // The payroll tables an undo reads and gives back.
    constexpr std::string_view kUndoReads[] = {"CPR", "MSP", "TAB_N"};
    // Runs before UndoRun so that a missing table stops the command while nothing has been
    // changed. The payroll handle is a temporary, gone when this statement ends.
    RequireTables(*prologue.Payroll(OpenMode::ReadOnly), " (listed above); nothing changed", kUndoReads);
    const UndoneRun done = UndoRun(*session, id, DatabaseWord(args.db));
    // Only 1 takes the singular: 0 gives "0 entries", 1 gives "1 entry".
    const auto count = [](std::int64_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::printf("Undid run %lld of period %s: removed its %s from TAB_N, put back the %s it had "
                "replaced, gave back the fields of %s in MSP.\n",
                id, Shown(done.period).c_str(), count(done.removed, "entry", "entries").c_str(),
                count(done.restored, "entry", "entries").c_str(),
                count(done.loans, "loan", "loans").c_str());
  });
  ConfirmDone("the undo of run " + std::to_string(id));
}

}  // namespace

void AddUndoCommand(CLI::App& app) {
  // Shared because the options keep references into it and the callback runs after this function
  // has returned; the callback's copy keeps it alive.
  auto args = std::make_shared<UndoArgs>();
  CLI::App* sub = app.add_subcommand(
      "undo",
      "Take back the posting of a run, in one transaction: its TAB_N rows are removed, the rows "
      "it replaced are put back and the MSP fields it saved get back the values they had. "
      "Refused, changing nothing, when a later run posted or liquidated one of its loans, when "
      "one of those MSP fields no longer holds what the run saved, or when the run was undone "
      "already. The run stays in the log, marked undone with the time and the user.");
  if (!BuiltWhole(*sub)) return;
  AddDbOption(*sub, args->db);
  sub->add_option("--run", args->run, "The run's id, as zoral runs lists it")->required();
  AddWaitOption(*sub, args->wait);
  OnRun(*sub, [args] { Undo(*args); });
}

}  // namespace zoral::app
