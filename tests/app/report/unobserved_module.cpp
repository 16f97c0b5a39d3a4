// A policy module for tests: it runs the built module's ZORAL, but runs loan P1001 with no
// observer bound, so that the run of that loan reports none of its values, as a module that
// does not report them would. Its amounts are the built module's.
#include <dlfcn.h>

#include <string_view>

#include "host/binding.h"
#include "host/observer.h"

extern "C" [[gnu::visibility("default")]] void ZORAL() {
  using Entry = void (*)();
  static void* const real = dlopen(ZORAL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  static const Entry run = real ? reinterpret_cast<Entry>(dlsym(real, "ZORAL")) : nullptr;
  if (run == nullptr) return;
  const zoral::host::Binding* binding = zoral::host::Current();
  std::string_view loan = binding && binding->MSP ? std::string_view(binding->MSP->N_PRESTAMO) : "";
  if (loan == "P1001") {
    zoral::host::ScopedObserver none(nullptr);
    run();
    return;
  }
  run();
}
