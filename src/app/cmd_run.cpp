// zoral run (not built yet).
#include "app/commands.h"

namespace zoral::app {
void AddRunCommand(CLI::App&) {}
}  // namespace zoral::app
