// zoral eval (not built yet).
#include "app/commands.h"

namespace zoral::app {
void AddEvalCommand(CLI::App&) {}
}  // namespace zoral::app
