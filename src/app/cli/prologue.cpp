#include "app/cli/prologue.h"

#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/case/database_case.h"
#include "app/cli/commands.h"
#include "app/cli/exit.h"
#include "app/db/errors.h"
#include "app/db/open.h"
#include "app/db/payroll_read.h"
#include "app/db/schema_version.h"

namespace zoral::app {

Prologue::Prologue(const std::string& db, int wait, const std::string& undone,
                   const std::vector<CommandOutput>& outputs, bool redirect)
    : db_(db) {
  for (const CommandOutput& o : outputs) {
    if (auto clash = OutputIsTheDatabase(db, o.path)) throw ExitError(kExitUsage, o.option + " " + *clash);
  }
  if (redirect) RefuseRedirectedOutput(db);
  if (!undone.empty()) watch_.emplace(undone);
  SetLockWait(std::chrono::seconds(wait));
}

std::unique_ptr<SqlSession> Prologue::Session(OpenMode mode) const {
  std::unique_ptr<SqlSession> session = OpenSqlSession(db_, mode);
  RequireCurrentSchema(*session, DatabaseWord(db_));
  return session;
}

std::unique_ptr<PayrollDatabase> Prologue::Payroll(OpenMode mode) const {
  return OpenPayroll(db_, mode);
}

void RefuseRedirectedOutput(const std::string& db) {
  // Standard error is the database: no message can be written anywhere else.
  if (DescriptorIsTheDatabase(db, STDERR_FILENO)) throw ExitError(kExitUsage, "");
  if (DescriptorIsTheDatabase(db, STDOUT_FILENO)) {
    throw ExitError(kExitUsage, "standard output is the payroll database " + db +
                                    " or one of the files SQLite keeps beside it: writing it "
                                    "would destroy the payroll; send the output elsewhere");
  }
}

void RequireTables(PayrollDatabase& db, std::string_view after,
                   std::span<const std::string_view> tables) {
  std::vector<std::string> problems;
  if (!CheckTables(db, problems, tables)) throw RefusalOf(problems, after);
}

void Guarded(const Leaves& leaves, const std::function<void()>& body) {
  try {
    body();
  } catch (const InvalidRows& e) {
    throw ExitError(kExitInvalidData, RefusalOf(e.problems(), leaves.rows).what());
  } catch (const NotInDatabase& e) {
    throw ExitError(kExitUsage, std::string(e.what()) + leaves.missing);
  } catch (const CommitOutcomeUnknown& e) {
    // Not "nothing posted": the message says how to find out.
    throw ExitError(kExitStorage, e.what());
  } catch (const StorageError& e) {
    throw ExitError(kExitStorage, std::string(e.what()) + leaves.storage);
  }
}

void PrintDocument(const std::string& document, const char* failure) {
  std::fwrite(document.data(), 1, document.size(), stdout);
  std::fflush(stdout);
  if (std::ferror(stdout)) throw ExitError(kExitStorage, failure);
}

std::optional<std::string> StdoutFailure() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return std::nullopt;
  const int error = errno;
  return error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string();
}

void ConfirmDone(const std::string& work) {
  if (std::optional<std::string> failure = StdoutFailure()) {
    throw ExitError(kExitPostedOutputFailed,
                    work + " was done; only its confirmation could not be written to standard output" +
                        *failure);
  }
}

std::unique_ptr<casefile::PolicyModule> LoadModule(const std::string& path) {
  try {
    return std::make_unique<casefile::PolicyModule>(
        path.empty() ? casefile::PolicyModule::DefaultPath() : path);
  } catch (const std::exception& e) {
    throw ExitError(kExitModule, e.what());
  }
}

}  // namespace zoral::app
