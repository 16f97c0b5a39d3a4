// zoral runs --db DB: lists the runs of the run log, newest first.
#include <memory>
#include <optional>
#include <string>

#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/db/run_log.h"
#include "app/db/schema_version.h"
#include "app/db/open.h"
#include "app/db/payroll_read.h"
#include "app/db/sql_session.h"

namespace zoral::app {
namespace {

struct RunsArgs {
  std::string db;
  std::string period;
  std::string format = "table";
  int wait = kDefaultWaitSeconds;
};

void Runs(const RunsArgs& args) {
  const Prologue prologue(args.db, args.wait, "no runs listed");
  Guarded({}, [&] {
    auto session = prologue.Session(OpenMode::ReadOnly);
    // A period the payroll does not hold (and the log has no runs of) is a mistake in the
    // arguments, said as `run` says it, not an empty list.
    if (!args.period.empty() &&
        session->Query("SELECT 1 FROM ZORAL_RUN WHERE PERIODO = $1", {TextCell(args.period)}).empty()) {
      auto db = prologue.Payroll(OpenMode::ReadOnly);
      if (db->ReadPeriod(args.period).empty()) throw ExitError(kExitUsage, UnknownPeriod(*db, args.period));
    }
    PrintRuns(*session, args.period.empty() ? std::nullopt : std::optional<std::string>(args.period),
              args.format == "csv"    ? ListFormat::Csv
              : args.format == "json" ? ListFormat::Json
                                      : ListFormat::Table);
  });
}

}  // namespace

void AddRunsCommand(CLI::App& app) {
  auto args = std::make_shared<RunsArgs>();
  CLI::App* sub = app.add_subcommand(
      "runs",
      "List the runs that posted, newest first: id, period, shard, start and end (UTC), "
      "database user, host, zoral version, the policy module and its SHA-256, the options, the "
      "counts and the total per concept, the loans and entries it changed, the later runs "
      "that superseded it, and whether and when the run was undone.");
  if (!BuiltWhole(*sub)) return;
  AddDbOption(*sub, args->db);
  sub->add_option("--period", args->period, "Only the runs of this period")->check(PayrollText());
  sub->add_option("--format", args->format, "table (the default), csv or json")
      ->check(Choices({"table", "csv", "json"}));
  AddWaitOption(*sub, args->wait);
  OnRun(*sub, [args] { Runs(*args); });
}

}  // namespace zoral::app
