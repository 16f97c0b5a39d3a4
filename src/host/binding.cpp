#include "host/binding.h"

namespace zoral::host {
namespace {
thread_local Binding* current_binding = nullptr;
}

void Bind(Binding* binding) noexcept { current_binding = binding; }
Binding* Current() noexcept { return current_binding; }

}  // namespace zoral::host
