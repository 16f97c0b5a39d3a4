/*
 * Resolves the client library's functions into one table and publishes it through an atomic
 * pointer. Library() in the header reads that pointer and falls back to Load while it is null.
 * Load, under a mutex, has Open fill the table and keeps either the table or the failure text,
 * which later calls throw again without a new attempt.
 */
#include "app/db/postgres/libpq_api.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <optional>
#include <string>

#include "app/db/payroll_db.h"

#ifndef ZORAL_LIBPQ_MINIMUM
#error "ZORAL_LIBPQ_MINIMUM: the version of libpq5 the command is built against"
#endif

namespace zoral::app::pq {
namespace detail {

std::atomic<const Functions*> loaded{nullptr};

namespace {

// Set at the first attempt, under its mutex: the table, or why there is none. Made then too,
// so that nothing of it is built as the command starts.
struct State {
  std::mutex loading;
  std::optional<Functions> table;
  std::string failure;
};
State& TheState() {
  static State state;
  return state;
}

constexpr const char* kInstall =
    "; install the Debian package libpq5 (" ZORAL_LIBPQ_MINIMUM " or later)";

// An empty string means success; f may be partly filled otherwise, so Load discards it.
std::string Open(Functions& f) {
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::string("cannot open a PostgreSQL payroll database: the PostgreSQL client "
                       "library ") + kSoname + " cannot be loaded (" +
           (why != nullptr ? why : "no reason given") + ")" + kInstall;
  }
  // Holds the first name not found; the expansions after it then skip their lookup, so with
  // PQcancel missing, PQclear is never tried.
  std::string lacking;
#define ZORAL_LIBPQ_RESOLVE(name)                                            \
  if (lacking.empty()) {                                                     \
    f.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));    \
    if (f.name == nullptr) lacking = #name;                                  \
  }
  ZORAL_LIBPQ_FUNCTIONS(ZORAL_LIBPQ_RESOLVE)
#undef ZORAL_LIBPQ_RESOLVE
  if (lacking.empty()) return {};  // kept open for the life of the process
  std::string file = kSoname;
  // The path must be copied before dlclose, which may free the link map.
  if (link_map* map = nullptr; ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
                               map->l_name != nullptr && *map->l_name != '\0') {
    file = map->l_name;
  }
  ::dlclose(handle);
  return "cannot open a PostgreSQL payroll database: the PostgreSQL client library " + file +
         " lacks the function " + lacking + " (it is older than this command needs, or not "
         "libpq)" + kInstall;
}

}  // namespace

const Functions& Load() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.loading);
  // A thread that waited for the mutex finds the other's outcome here.
  if (!s.table && s.failure.empty()) {
    Functions f;
    s.failure = Open(f);
    if (s.failure.empty()) {
      s.table = f;
      // Release pairs with the acquire in Library(): whoever sees the pointer sees the filled
      // table.
      loaded.store(&*s.table, std::memory_order_release);
    }
  }
  if (!s.table) throw StorageError(s.failure);
  return *s.table;
}

}  // namespace detail

const Functions* LibraryIfAvailable() noexcept {
  try {
    return &Library();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace zoral::app::pq
