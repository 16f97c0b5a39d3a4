// The per-thread binding of both contracts: the C++ one (Bind/Current) and the C one
// (zoral_bind), and the call's entry and exit that the module goes through.
#include "host/binding.h"

#include <zoral/zoral.h>

#include "host/c_host.h"
#include "host/call.h"
#include "host/observer.h"

namespace zoral::host {
namespace {

// What one thread has bound, and the outcome of its last bind or call.
struct ThreadState {
  Binding* cpp = nullptr;       // a C++ host's binding
  RunObserver* observer = nullptr;  // what the calls on this thread report to, if anything
  std::unique_ptr<CHost> c;     // a C host's binding, kept for reuse once made
  bool c_bound = false;
  bool in_c_call = false;       // a C host's call is running on this thread
  int status = ZORAL_OK;
  std::string error;
};

thread_local ThreadState state;

void SetStatus(int status, std::string_view error) noexcept {
  state.status = status;
  try {
    state.error.assign(error);
  } catch (...) {
    state.error.clear();
  }
}

}  // namespace

void Bind(Binding* binding) noexcept {
  state.cpp = binding;
  state.c_bound = false;
}

Binding* Current() noexcept { return state.cpp; }

void BindObserver(RunObserver* observer) noexcept { state.observer = observer; }

RunObserver* CurrentObserver() noexcept { return state.observer; }

Binding* EnterCall() noexcept {
  ThreadState& s = state;
  if (s.c_bound) {
    if (s.in_c_call) {
      SetStatus(ZORAL_ERROR_BUSY,
                "ZORAL was called from inside a callback of a call on the same thread; the "
                "inner call did nothing");
      return nullptr;
    }
    s.status = ZORAL_OK;
    s.error.clear();
    Binding* b = s.c->Enter([](int status, std::string_view why) { SetStatus(status, why); });
    if (b != nullptr) s.in_c_call = true;
    return b;
  }
  if (s.cpp != nullptr && s.cpp->complete()) {
    s.status = ZORAL_OK;
    s.error.clear();
    return s.cpp;
  }
  SetStatus(ZORAL_ERROR_NOT_BOUND,
            s.cpp == nullptr ? "ZORAL was called on a thread with nothing bound; the call did nothing"
                             : "ZORAL was called with a binding that has a member left null; the "
                               "call did nothing");
  return nullptr;
}

void LeaveCall(Binding* binding) noexcept {
  ThreadState& s = state;
  if (s.c != nullptr && binding == s.c->binding()) {
    s.c->Leave();
    s.in_c_call = false;
    // The status describes this call, whatever a refused call from inside one of its
    // callbacks left there.
    if (s.c->adjusted()) {
      SetStatus(ZORAL_TEXT_ADJUSTED, s.c->adjustment());
    } else {
      SetStatus(ZORAL_OK, "");
    }
  }
}

}  // namespace zoral::host

using zoral::host::state;

extern "C" {

ZORAL_API int zoral_bind(const zoral_binding* binding) {
  zoral::host::ThreadState& s = state;
  if (s.in_c_call) {
    zoral::host::SetStatus(ZORAL_ERROR_BUSY,
                           "zoral_bind: called from inside a callback of a call on the same "
                           "thread; the binding stays as it was");
    return ZORAL_ERROR_BUSY;
  }
  s.cpp = nullptr;
  s.c_bound = false;
  if (binding == nullptr) {
    zoral::host::SetStatus(ZORAL_OK, "");
    return ZORAL_OK;
  }
  try {
    if (s.c == nullptr) s.c = std::make_unique<zoral::host::CHost>();
    std::string why;
    int status = s.c->Bind(*binding, why);
    zoral::host::SetStatus(status, why);
    s.c_bound = status == ZORAL_OK;
    return status;
  } catch (...) {
    zoral::host::SetStatus(ZORAL_ERROR_MEMORY, "zoral_bind: out of memory");
    return ZORAL_ERROR_MEMORY;
  }
}

ZORAL_API uint32_t zoral_interface_version(void) { return ZORAL_INTERFACE_VERSION; }

ZORAL_API int zoral_last_status(void) { return state.status; }

ZORAL_API const char* zoral_last_error(void) { return state.error.c_str(); }

}  // extern "C"
