// zoral demo (not built yet).
#include "app/commands.h"

namespace zoral::app {
void AddDemoCommand(CLI::App&) {}
}  // namespace zoral::app
