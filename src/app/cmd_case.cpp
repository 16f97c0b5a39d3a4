// zoral case (not built yet).
#include "app/commands.h"

namespace zoral::app {
void AddCaseCommand(CLI::App&) {}
}  // namespace zoral::app
