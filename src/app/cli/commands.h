// The subcommands of `zoral`. Each Add*Command registers its subcommand, options and help on
// `app`; the subcommand's callback parses, calls the parts below and ends the command with a
// message and an exit code by throwing ExitError, or lets a failure of those parts reach main(),
// which gives its kind its exit code (ExitCodeOf).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "app/cli/exit.h"

namespace zoral::app {

inline constexpr const char* kDbOptionHelp =
    "The payroll database: a SQLite file, or a PostgreSQL connection string "
    "(postgresql://user@host/dbname, postgres://..., or host=... dbname=...); the password comes "
    "from the string, PGPASSWORD or the password file, and is never shown";

void AddInitCommand(CLI::App& app);
void AddDemoCommand(CLI::App& app);
void AddRunCommand(CLI::App& app);
void AddEvalCommand(CLI::App& app);
void AddCaseCommand(CLI::App& app);
void AddRunsCommand(CLI::App& app);
void AddUndoCommand(CLI::App& app);
void AddCloseCommand(CLI::App& app);
void AddReopenCommand(CLI::App& app);
void AddProjectCommand(CLI::App& app);
void AddUpgradeCommand(CLI::App& app);
void AddExplainCommand(CLI::App& app);
void AddReportCommand(CLI::App& app);

// The bytes of a case file, or of standard input for "-". Throws ExitError (kExitStorage).
std::string ReadCaseFile(const std::string& path);

}  // namespace zoral::app
