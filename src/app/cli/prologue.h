// What the commands on a payroll database share: their start (the outputs checked against the
// database, the interruption watch, the lock wait, the database opened and its schema
// checked), the policy module, and how the failures of the parts below end them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/payroll_db.h"
#include "app/db/sql_session.h"
#include "app/user/interrupt.h"
#include "case/runtime.h"

namespace zoral::app {

// A file the command writes, by the option that names it ("--trace", "-o"); an empty path is
// none.
struct CommandOutput {
  std::string option;
  std::string path;
};

// The start of a command on the payroll database `db`, in this order: no file it writes may be
// the database; with `redirect`, neither may its standard output or error (see
// RefuseRedirectedOutput); with an `undone` text, an interruption is watched for as long as the
// prologue lives and says that it leaves `undone` ("nothing posted"); locks are waited for
// `wait` seconds. Throws ExitError (bad arguments) for an output that is the database.
class Prologue {
 public:
  Prologue(const std::string& db, int wait, const std::string& undone,
           const std::vector<CommandOutput>& outputs = {}, bool redirect = false);

  // A SQL session of its own on the database, in `mode`, once its schema is found to be this
  // zoral's (see RequireCurrentSchema).
  std::unique_ptr<SqlSession> Session(OpenMode mode) const;
  // The payroll database, in `mode`.
  std::unique_ptr<PayrollDatabase> Payroll(OpenMode mode) const;

 private:
  std::string db_;
  std::optional<interrupt::Watch> watch_;
};

// Throws ExitError (bad arguments) when standard output or error is redirected into the
// SQLite payroll database `db` or a file SQLite keeps beside it; exits at once, without a
// message, when standard error is.
void RefuseRedirectedOutput(const std::string& db);

// What a command says a failure of the parts below leaves, after each kind's message (e.g.
// "; nothing posted"); an empty text adds nothing.
struct Leaves {
  std::string storage{};  // the database failed (StorageError): exit 4
  std::string rows{};     // invalid rows (InvalidRows): each named, then "N invalid values": exit 3
  std::string missing{};  // a period or loan the database does not hold (NotInDatabase): exit 2
};

// Refuses the command (InvalidData: exit 3) when the payroll lacks one of `tables` (when empty,
// every table a run reads) or one of their columns, before any of them is read: each is named
// ("table CPR is missing"), then counted, followed by `after` ("; nothing changed").
void RequireTables(PayrollDatabase& db, std::string_view after,
                   std::span<const std::string_view> tables = {});

// Runs `body`; ends the command with an ExitError for the failures `leaves` names.
void Guarded(const Leaves& leaves, const std::function<void()>& body);

// Writes `document` whole to standard output; ends the command (kExitStorage) with `failure`
// when it cannot.
void PrintDocument(const std::string& document, const char* failure);

// Flushes the confirmation a command printed on standard output after its work was committed.
// When it cannot be written (a full disk, a reader that went away), the command ends with
// kExitPostedOutputFailed and a message that `work` was done, so that the operator does not do it
// again, and that only the confirmation was lost.
void ConfirmDone(const std::string& work);
// Flushes standard output: nothing when all that was printed was written, else the reason to
// append to a message (" (No space left on device)"; empty when the system gave none).
std::optional<std::string> StdoutFailure();

// The policy module at `path` (empty: the one next to the command). One that cannot be loaded
// ends the command (kExitModule).
std::unique_ptr<casefile::PolicyModule> LoadModule(const std::string& path);

}  // namespace zoral::app
