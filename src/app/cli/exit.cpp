/*
 * Turns a caught exception into the command's exit code by testing its dynamic type, where the
 * first match wins. An ExitError carries its own code and is asked first; a type that no test
 * knows counts as a storage failure.
 */
#include "app/cli/exit.h"

#include "app/db/errors.h"
#include "app/db/payroll_db.h"
#include "app/run/liquidation.h"

namespace zoral::app {

int ExitCodeOf(const std::exception& e) {
  if (const auto* exit = dynamic_cast<const ExitError*>(&e)) return exit->code();
  if (dynamic_cast<const BadArgument*>(&e) != nullptr) return kExitUsage;
  if (dynamic_cast<const InvalidData*>(&e) != nullptr) return kExitInvalidData;
  if (dynamic_cast<const Refused*>(&e) != nullptr) return kExitInvalidData;
  if (dynamic_cast<const RunEnded*>(&e) != nullptr) return kExitEnded;
  if (dynamic_cast<const PostedOutputFailed*>(&e) != nullptr) return kExitPostedOutputFailed;
  // OutputFailed, StorageError and whatever else fails: something cannot be read or written.
  return kExitStorage;
}

}  // namespace zoral::app
