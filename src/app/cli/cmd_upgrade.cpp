// zoral upgrade --db DB: brings a payroll database to the current schema version.
#include <cstdio>
#include <memory>
#include <string>

#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/db/schema_version.h"
#include "app/db/open.h"
#include "app/db/sql_session.h"
#include "app/user/interrupt.h"

namespace zoral::app {
namespace {

// Registers the upgrade subcommand and carries it out. The callback passes the parsed arguments to
// Upgrade, which opens the database itself, lets UpgradeSchema do the work and tells from the
// version it returns which message to print. ConfirmDone follows in both cases, also when there
// was nothing to do.
struct UpgradeArgs {
  std::string db;
  int wait = kDefaultWaitSeconds;
};

void Upgrade(const UpgradeArgs& args) {
  const Prologue prologue(args.db, args.wait, "the upgrade stopped and was rolled back; nothing changed");
  Guarded({.storage = "; nothing changed"}, [&] {
    // Not Session(): the schema is what an upgrade changes.
    auto session = OpenSqlSession(args.db, OpenMode::ReadWrite);
    // The version returned is the one found before the upgrade, so equality with kSchemaVersion
    // means the database was current already.
    const int was = UpgradeSchema(*session);
    if (was == kSchemaVersion) {
      std::printf("%s is at schema version %d already; nothing to do\n", session->Name().c_str(),
                  kSchemaVersion);
    } else {
      std::printf("Upgraded %s from schema version %d to %d\n", session->Name().c_str(), was,
                  kSchemaVersion);
    }
  });
  ConfirmDone("the upgrade");
}

}  // namespace

void AddUpgradeCommand(CLI::App& app) {
  // The options write into this struct during parsing, after this function has returned, so the
  // callback must share its ownership.
  auto args = std::make_shared<UpgradeArgs>();
  CLI::App* sub = app.add_subcommand(
      "upgrade",
      "Bring a payroll database to the schema version of this zoral, in one transaction, "
      "keeping every row; a database that is up to date is left as it is. Version 2 adds the "
      "run log (ZORAL_RUN and the tables undo uses) and TAB_N.RUN.");
  if (!BuiltWhole(*sub)) return;
  AddDbOption(*sub, args->db);
  AddWaitOption(*sub, args->wait);
  OnRun(*sub, [args] { Upgrade(*args); });
}

}  // namespace zoral::app
