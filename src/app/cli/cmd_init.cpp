// zoral init DB: creates an empty payroll database.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/cli/commands.h"
#include "app/db/payroll_db.h"
#include "app/db/postgres/payroll_pg.h"
#include "app/db/sqlite/payroll_sqlite.h"
#include "app/user/interrupt.h"

namespace zoral::app {
namespace {

struct InitArgs {
  std::string path;
  bool force = false;
};

void Init(const InitArgs& args) {
  interrupt::Watch watch("no payroll database created; " +
                         (IsPostgresConnection(args.path) ? MaskConnection(args.path) : args.path) +
                         " is as it was");
  if (IsPostgresConnection(args.path)) {
    try {
      WritePgPayroll(args.path, args.force, [](PgLoader&) {});
    } catch (const StorageError& e) {
      throw ExitError(kExitStorage, e.what());
    }
    std::printf("Created the empty payroll tables in %s\n", MaskConnection(args.path).c_str());
    return;
  }
  struct stat st {};
  const bool exists = stat(args.path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    throw ExitError(kExitStorage, args.path + " is a directory; name the database file to create");
  }
  if (exists && st.st_size > 0 && !args.force) {
    throw ExitError(kExitStorage, args.path + " already exists; give --force to replace it "
                                              "with an empty payroll database");
  }
  // Written beside the target and renamed into place once complete.
  const std::string temp = args.path + ".init-" + std::to_string(getpid());
  std::remove(temp.c_str());
  try {
    CreateSqlitePayroll(temp);
    KillPoint("writing");
    interrupt::ThrowIfRequested();
  } catch (const std::exception& e) {
    std::remove(temp.c_str());
    if (interrupt::Requested()) throw;
    throw ExitError(kExitStorage, e.what());
  }
  // The logs of the database being replaced must not be applied to the new one.
  std::remove((args.path + "-wal").c_str());
  std::remove((args.path + "-shm").c_str());
  if (std::rename(temp.c_str(), args.path.c_str()) != 0) {
    std::string err = std::strerror(errno);
    std::remove(temp.c_str());
    throw ExitError(kExitStorage, "cannot create " + args.path + ": " + err);
  }
  std::printf("Created the empty payroll database %s\n", args.path.c_str());
}

}  // namespace

void AddInitCommand(CLI::App& app) {
  auto args = std::make_shared<InitArgs>();
  CLI::App* sub = app.add_subcommand(
      "init", "Create an empty payroll database of the current schema version: the tables MSP, "
              "CMP, CPR, TNM, LIB, SLD, VSV, VCG and TAB_N with their keys and indexes, and the "
              "run log (ZORAL_RUN and the tables undo uses). An existing non-empty file is left "
              "alone unless --force is given.");
  sub->add_option("DB", args->path,
                  "The database file to create, or a PostgreSQL connection string: the tables "
                  "are created in its database (in one transaction)")
      ->required();
  sub->add_flag("--force", args->force, "Replace an existing file (its data is lost)");
  sub->footer(kExitCodesHelp);
  sub->callback([args] { Init(*args); });
}

}  // namespace zoral::app
