// zoral init DB: creates an empty payroll database.
#include <cstdio>
#include <memory>
#include <string>

#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/db/open.h"
#include "app/user/interrupt.h"

namespace zoral::app {
namespace {

// Creates the payroll tables through CreatePayroll, in a new file or in the database a PostgreSQL
// connection string names, and reports what was made. The text of the path alone decides which
// wording is used.
struct InitArgs {
  std::string path;
  bool force = false;
};

void Init(const InitArgs& args) {
  // The watch starts before the creation, with its message already complete. A connection string
  // is put into messages only through MaskConnection, since such a string can carry a password; a
  // file path is shown as given.
  interrupt::Watch watch("no payroll database created; " +
                         (IsPostgresConnection(args.path) ? MaskConnection(args.path) : args.path) +
                         " is as it was");
  Guarded({}, [&] { CreatePayroll(args.path, args.force); });
  if (IsPostgresConnection(args.path)) {
    std::printf("Created the empty payroll tables in %s\n", MaskConnection(args.path).c_str());
    ConfirmDone("the creation of the payroll tables");
    return;
  }
  std::printf("Created the empty payroll database %s\n", args.path.c_str());
  ConfirmDone("the creation of the payroll database");
}

}  // namespace

void AddInitCommand(CLI::App& app) {
  auto args = std::make_shared<InitArgs>();
  CLI::App* sub = app.add_subcommand(
      "init", "Create an empty payroll database of the current schema version: the tables MSP, "
              "CMP, CPR, TNM, LIB, SLD, VSV, VCG and TAB_N with their keys and indexes, and the "
              "run log (ZORAL_RUN and the tables undo uses). VSV holds the system settings the "
              "policy reads, at their defaults (Msp:DEBUGzoRAL 0, MSP:TpCalcInt N). An existing "
              "non-empty file is left alone unless --force is given.");
  if (!BuiltWhole(*sub)) return;
  sub->add_option("DB", args->path,
                  "The database file to create, or a PostgreSQL connection string: the tables "
                  "are created in its database (in one transaction)")
      ->required()
      ->check(NamedDatabase());
  // The flag is handed on unchanged: Init does not look at the existing file itself but leaves
  // that decision to CreatePayroll.
  sub->add_flag("--force", args->force, "Replace an existing file (its data is lost)");
  OnRun(*sub, [args] { Init(*args); });
}

}  // namespace zoral::app
