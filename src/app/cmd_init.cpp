// zoral init (not built yet).
#include "app/commands.h"

namespace zoral::app {
void AddInitCommand(CLI::App&) {}
}  // namespace zoral::app
