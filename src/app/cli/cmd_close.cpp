// zoral close --db DB --period P: moves the period's loans forward once it is posted;
// zoral reopen --db DB --period P: takes the close back.
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/db/close.h"
#include "app/db/open.h"
#include "app/db/payroll_read.h"
#include "app/db/run_log.h"
#include "app/db/schema_version.h"
#include "app/db/sql_session.h"
#include "app/db/text_forms.h"
#include "app/user/interrupt.h"

namespace zoral::app {
namespace {

// Shared by close and reopen, which take the same options; which of the two runs is passed
// separately as a flag.
struct CloseArgs {
  std::string db;
  std::string period;
  int wait = kDefaultWaitSeconds;
};

// Words a number with its noun: 1 gives "1 value", while 0 and 5 give "0 values" and "5 values".
std::string Count(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The payroll tables a close reads, and a reopen.
constexpr std::string_view kCloseReads[] = {"CPR", "TNM", "CMP", "MSP", "SLD", "TAB_N"};
// The same list as for a close, but without CMP.
constexpr std::string_view kReopenReads[] = {"CPR", "TNM", "MSP", "SLD", "TAB_N"};

// Runs either command: checks the tables and the period through a read-only payroll connection,
// then calls ClosePeriod() or ReopenPeriod() on the read-write session and prints what was
// changed. A table or period that fails the checks stops the command before either of those calls.
void Close(const CloseArgs& args, bool reopen) {
  const Prologue prologue(args.db, args.wait,
                          std::string("the ") + (reopen ? "reopen" : "close") +
                              " stopped and was rolled back; nothing changed");
  Guarded({.storage = "; nothing changed"}, [&] {
    // The writing session is opened first and stays open to the end of the guarded block, while
    // the payroll connection lives only in the inner scope and is gone before the change begins.
    auto session = prologue.Session(OpenMode::ReadWrite);
    {
      // A period the payroll does not hold is named as `run` names it.
      auto db = prologue.Payroll(OpenMode::ReadOnly);
      // Tables are checked before the period is read, since ReadPeriod() needs them. The two lists
      // are arrays of different lengths, so one branch is made a span explicitly to give the
      // conditional a common type.
      RequireTables(*db, " (listed above); nothing changed",
                    reopen ? std::span<const std::string_view>(kReopenReads) : kCloseReads);
      // An empty result means the period does not exist; this ends as a usage error, as the
      // argument is at fault and not the data.
      if (db->ReadPeriod(args.period).empty()) {
        throw ExitError(kExitUsage, UnknownPeriod(*db, args.period));
      }
    }
    if (reopen) {
      // The result is printed only after ReopenPeriod() returns, so a refusal that throws prints
      // no success line.
      const ClosedPeriod done = ReopenPeriod(*session, args.period, DatabaseWord(args.db));
      std::printf("Reopened period %s (close %lld): gave back %s of %s.\n", Shown(done.period).c_str(),
                  static_cast<long long>(done.close),
                  Count(done.changed, "value", "values").c_str(),
                  Count(done.loans, "loan", "loans").c_str());
    } else {
      const ClosedPeriod done = ClosePeriod(*session, args.period,
                                            {HostName(), std::string("zoral ") + ZORAL_VERSION},
                                            DatabaseWord(args.db));
      std::string runs;
      // The separator goes before each number except the first: runs 4 and 7 give "4, 7", and a
      // single run 4 gives "4".
      for (std::int64_t r : done.runs) runs += (runs.empty() ? "" : ", ") + std::to_string(r);
      std::printf("Closed period %s (close %lld) of payroll type %s, posted by %s %s: changed %s "
                  "of %s with entries.\n",
                  Shown(done.period).c_str(), static_cast<long long>(done.close),
                  Shown(done.nomina).c_str(),
                  done.runs.size() == 1 ? "run" : "runs", runs.c_str(),
                  Count(done.changed, "value", "values").c_str(),
                  Count(done.loans, "loan", "loans").c_str());
    }
  });
  // Stands outside the guard because its storage message says nothing changed, which no longer
  // holds once the close or reopening is done.
  ConfirmDone(std::string(reopen ? "the reopening" : "the close") + " of period " + args.period);
}

// Registers one of the two subcommands. The parser writes into args after this function has
// returned, so the struct is held by a shared pointer that the run action also keeps.
void AddCommand(CLI::App& app, bool reopen) {
  auto args = std::make_shared<CloseArgs>();
  CLI::App* sub =
      reopen
          ? app.add_subcommand(
                "reopen",
                "Take back the close of a period in one transaction: every value the close "
                "changed (SLD.SALDO, MSP.F_Ult_Dscto, MSP.F_Ult_Int) gets back the value it had. "
                "Refused, changing nothing, when a later period of the payroll type is closed "
                "(reopen the latest first) or posted (undo its runs first), or when a value the "
                "close set has changed since (each loan and field is named).")
          : app.add_subcommand(
                "close",
                "Close a posted period: in one transaction, each loan with a posted capital entry "
                "gets its capital balance (SLD.SALDO) less the entry and its last deduction "
                "(MSP.F_Ult_Dscto) on the period's last day; each loan with a posted interest "
                "entry gets its last interest date (MSP.F_Ult_Int) on the period's last interest "
                "day. Every value changed is kept with the value before, for zoral reopen. "
                "Refused, changing nothing, without a posting of every loan of the period's "
                "payroll type, for a period closed already, and while an earlier period of the "
                "type is posted and not closed. A closed period cannot be run or undone.");
  // When this is false the subcommand is left with its description only, without options or an
  // action.
  if (!BuiltWhole(*sub)) return;
  AddDbOption(*sub, args->db);
  AddPeriodOption(*sub, args->period,
                  reopen ? "The closed period to reopen (CPR.PERIODO)" : "The period to close (CPR.PERIODO)");
  AddWaitOption(*sub, args->wait);
  // Both captures are copies: args keeps the parsed values alive, and reopen fixes which command
  // this action performs.
  OnRun(*sub, [args, reopen] { Close(*args, reopen); });
}

}  // namespace

void AddCloseCommand(CLI::App& app) { AddCommand(app, false); }
void AddReopenCommand(CLI::App& app) { AddCommand(app, true); }

}  // namespace zoral::app
