// How the command ends: its exit codes, the error a command ends with one, and the code of each
// kind of failure of the parts below the command line (which know nothing of exit codes).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace zoral::app {

// Exit codes of the command, documented in `zoral --help` and the README.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 2,         // bad arguments
  kExitInvalidData = 3,   // invalid rows or fields in the database or the case file
  kExitStorage = 4,       // the database or a file cannot be opened, read or written
  kExitEnded = 5,         // the user ended the run at the ledger stop message
  kExitModule = 6,        // the policy module cannot be loaded
  kExitPostedOutputFailed = 7,  // the work is done (a period posted, a change committed, a file
                                // written), but its output could not be written
  // Interrupted by SIGINT or SIGTERM: the process ends as the signal ends it, 128 + the
  // signal (130, 143), after the command has rolled back and said so.
};

inline constexpr const char* kExitCodesHelp =
    "Exit codes: 0 done; 2 bad arguments (also: a period or loan the database does not hold; "
    "nothing is posted); 3 invalid data (the message names table, row and field; nothing is "
    "posted; also a database of another schema version, a refused undo, an unknown run; "
    "nothing is changed); 4 the database or a file cannot be opened, read or written (also: a "
    "lock held past --wait; a PostgreSQL session with standard_conforming_strings off; a run "
    "whose threads or memory cannot be had, named with the limits ulimit -u and ulimit -v; "
    "nothing is "
    "posted); 5 ended at the ledger stop message (nothing is posted); 6 the policy module "
    "cannot be loaded; 7 (zoral run) the period is posted, but printing the entries and the "
    "summary failed (init, demo, undo, close, reopen, report, upgrade: the work is done, and "
    "only its confirmation could not be written); 130 interrupted by SIGINT (Ctrl-C), 143 by SIGTERM (the command stops "
    "and rolls back: nothing is posted or written).";

class ExitError : public std::runtime_error {
 public:
  ExitError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The exit code a failure ends the command with: an ExitError's own; a mistaken argument 2;
// invalid data or a refused change 3; the user's end at the ledger stop message 5; a posted
// period whose output failed 7; anything else (the database, a file, an output) 4.
int ExitCodeOf(const std::exception& e);

}  // namespace zoral::app
