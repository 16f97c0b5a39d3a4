// The subcommands of `zoral`. Each Add*Command registers its subcommand, options and help on
// `app`; the subcommand's callback does the work and throws ExitError to end the command with
// a message and an exit code.
#pragma once

#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

namespace zoral::app {

// Exit codes of the command, documented in `zoral --help` and the README.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 2,         // bad arguments
  kExitInvalidData = 3,   // invalid rows or fields in the database or the case file
  kExitStorage = 4,       // the database or a file cannot be opened, read or written
  kExitEnded = 5,         // the user ended the run at the ledger stop message
  kExitModule = 6,        // the policy module cannot be loaded
};

inline constexpr const char* kExitCodesHelp =
    "Exit codes: 0 done; 2 bad arguments; 3 invalid data (the message names table, row and "
    "field; nothing is posted); 4 the database or a file cannot be opened, read or written "
    "(also: a PostgreSQL session with standard_conforming_strings off; nothing is posted); "
    "5 ended at the ledger stop message (nothing is posted); 6 the policy module cannot be "
    "loaded.";

inline constexpr const char* kDbOptionHelp =
    "The payroll database: a SQLite file, or a PostgreSQL connection string "
    "(postgresql://user@host/dbname, postgres://..., or host=... dbname=...); the password comes "
    "from the string, PGPASSWORD or the password file, and is never shown";

class ExitError : public std::runtime_error {
 public:
  ExitError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

void AddInitCommand(CLI::App& app);
void AddDemoCommand(CLI::App& app);
void AddRunCommand(CLI::App& app);
void AddEvalCommand(CLI::App& app);
void AddCaseCommand(CLI::App& app);

}  // namespace zoral::app
