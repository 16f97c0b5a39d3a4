// The per-thread binding of both contracts: the C++ one (Bind/Current) and the C one
// (zoral_bind), and the call's entry and exit that the module goes through.
#include "host/binding.h"

#include <dlfcn.h>
#include <link.h>

#include <zoral/zoral.h>

#include <utility>
#include <vector>

#include "host/c_host.h"
#include "host/call.h"
#include "host/observer.h"
#include "host/one_call.h"

namespace zoral::host {
namespace {

// What one thread has bound, and the outcome of its last bind or call.
struct ThreadState {
  Binding* cpp = nullptr;       // a C++ host's binding
  RunObserver* observer = nullptr;  // what the calls on this thread report to, if anything
  std::unique_ptr<CHost> c;     // a C host's binding, kept for reuse once made
  bool c_bound = false;
  bool in_c_call = false;       // a C host's call is running on this thread
  bool one_call = false;        // a one-call (zoral_charge) is running on this thread
  bool probe = false;           // the next call only shows which copy it reaches
  std::uint64_t entered = 0;    // calls of ZORAL that reached this copy on this thread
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

// Where this copy of the binding library was loaded from.
std::string OwnPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&zoral_interface_version), &info) == 0 ||
      info.dli_fname == nullptr) {
    return "libzoral_host";
  }
  return info.dli_fname;
}

using OtherCopyCalled = int (*)(const char* reached);

// The other copies of the binding library loaded in the process (as an application that
// ships its own copy in its own folder has one), each by its path and its hook.
std::vector<std::pair<std::string, OtherCopyCalled>> OtherCopies() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        }
        return 0;
      },
      &names);
  std::vector<std::pair<std::string, OtherCopyCalled>> copies;
  const void* own = reinterpret_cast<const void*>(&zoral_internal_other_copy_called);
  for (const std::string& name : names) {
    void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    void* hook = dlsym(handle, "zoral_internal_other_copy_called");
    Dl_info info{};
    // The hook must be the named object's own, not a dependency's (the module's handle finds
    // the copy it is tied to).
    if (hook != nullptr && hook != own && dladdr(hook, &info) != 0 && info.dli_fname != nullptr &&
        name == info.dli_fname) {
      copies.emplace_back(name, reinterpret_cast<OtherCopyCalled>(hook));
    }
    dlclose(handle);
  }
  return copies;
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
  ++s.entered;
  if (s.probe) return nullptr;  // a module being loaded: the call only shows it reached here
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
  if (s.cpp == nullptr) {
    // Nothing bound here: when the thread bound its binding through another copy of the
    // binding library, that copy reports why the call did nothing, where the host looks.
    std::string others;
    try {
      const std::string own = OwnPath();
      for (const auto& [path, hook] : OtherCopies()) {
        if (hook(own.c_str()) != 0) others += (others.empty() ? "" : ", ") + path;
      }
    } catch (...) {
      others.clear();
    }
    SetStatus(ZORAL_ERROR_NOT_BOUND,
              others.empty()
                  ? "ZORAL was called on a thread with nothing bound; the call did nothing"
                  : "ZORAL was called on a thread with nothing bound through this copy of the "
                    "binding library; the thread's binding is with another copy (" + others +
                    "); the call did nothing");
    return nullptr;
  }
  SetStatus(ZORAL_ERROR_NOT_BOUND,
            "ZORAL was called with a binding that has a member left null; the call did nothing");
  return nullptr;
}

bool InCallback() noexcept { return state.in_c_call; }

ThreadSnapshot SaveThread() {
  ThreadState& s = state;
  // The message is moved out, not copied: the call sets its own.
  ThreadSnapshot saved{s.cpp, s.c_bound, s.one_call, s.status, std::move(s.error)};
  s.error.clear();
  s.one_call = true;
  return saved;
}

void RestoreThread(ThreadSnapshot& saved) noexcept {
  ThreadState& s = state;
  s.cpp = saved.cpp;
  s.c_bound = saved.c_bound;
  s.one_call = saved.one_call;
  s.status = saved.status;
  s.error.swap(saved.error);
}

std::uint64_t CallsEntered() noexcept { return state.entered; }

void SetProbe(bool on) noexcept { state.probe = on; }

std::string LibraryPath() { return OwnPath(); }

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

// Called by another copy of the binding library in the process that a call of ZORAL reached
// (at `reached`) while this copy has the thread's binding: the thread's status here says why
// the call did nothing. Returns non-zero when this copy had the thread's binding.
ZORAL_API int zoral_internal_other_copy_called(const char* reached) {
  zoral::host::ThreadState& s = state;
  if (!(s.c_bound || s.cpp != nullptr || s.one_call || s.probe)) return 0;
  if (s.probe || s.one_call) return 1;  // the one-call interface reports it itself
  std::string why = "ZORAL: the policy module is tied to another copy of the binding library (";
  why += reached == nullptr ? "?" : reached;
  why += ") than the one this thread bound its binding with (" + zoral::host::OwnPath() +
         "), so the call did nothing: load one copy of libzoral_host in the process, or load "
         "the module through this copy (zoral_load_module and zoral_charge)";
  zoral::host::SetStatus(ZORAL_ERROR_MODULE, why);
  return 1;
}

}  // extern "C"
