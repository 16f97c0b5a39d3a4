// The one-call interface: a loan's case document in, its result document out, computed by
// the case part (src/case) exactly as `zoral eval` computes it (batches of them: batch.cpp);
// the module it loads; the version and the status texts.
#include <dlfcn.h>
#include <unistd.h>

#include <zoral/zoral.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "case/case_file.h"
#include "case/case_run.h"
#include "host/one_call.h"

namespace zoral::host {
namespace {

// The module the one-call interface calls. A module once loaded stays loaded: calls that
// started with it may still be running when another is loaded.
struct Modules {
  std::mutex mutex;
  std::atomic<Entry> entry{nullptr};
  std::string error;  // why the last load failed
};

Modules& TheModules() {
  static Modules* modules = new Modules;  // never destroyed: threads may outlive exit handlers
  return *modules;
}

thread_local std::string module_error;  // what zoral_module_error() shows to this thread

std::string Directory(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The module installed beside this library (<libdir>/zoral/libzoral.so), else the build
// tree's (libzoral.so beside the library).
std::string DefaultModulePath() {
  const std::string dir = Directory(LibraryPath());
  const std::string installed = dir + "/zoral/libzoral.so";
  const std::string beside = dir + "/libzoral.so";
  if (access(installed.c_str(), F_OK) == 0 || access(beside.c_str(), F_OK) != 0) return installed;
  return beside;
}

// Whether a call of `entry` reaches this copy of the binding library. Asked on a thread of its
// own, which has nothing bound in any copy, so that the call does nothing wherever it lands.
int Reaches(Entry entry, bool& reached) {
  try {
    std::thread probe([&] {
      SetProbe(true);
      entry();
      SetProbe(false);
      reached = CallsEntered() > 0;
    });
    probe.join();
    return ZORAL_OK;
  } catch (const std::system_error&) {
    return ZORAL_ERROR_THREADS;
  }
}

int Load(const std::string& path, std::string& why) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = dlerror();
    why = "cannot load the policy module " + path + ": " + (err ? err : "unknown error");
    return ZORAL_ERROR_MODULE;
  }
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "ZORAL"));
  if (entry == nullptr) {
    dlclose(handle);
    why = "the policy module " + path + " has no ZORAL procedure";
    return ZORAL_ERROR_MODULE;
  }
  bool reached = false;
  if (int status = Reaches(entry, reached); status != ZORAL_OK) {
    why = "cannot start a thread to check the policy module " + path;
    return status;
  }
  if (!reached) {
    // Left loaded: unloading a module whose binding library is another's is not ours to do.
    why = "the policy module " + path + " is tied to another copy of the binding library " +
          "than this one (" + LibraryPath() + "), so its calls would do nothing: load one copy " +
          "of libzoral_host in the process, or give this copy a module of its own folder";
    return ZORAL_ERROR_MODULE;
  }
  TheModules().entry.store(entry, std::memory_order_release);
  return ZORAL_OK;
}

int LoadModule(const char* path) noexcept {
  Modules& m = TheModules();
  try {
    std::lock_guard lock(m.mutex);
    std::string why;
    int status = Load(path != nullptr ? std::string(path) : DefaultModulePath(), why);
    m.error = why;
    module_error = why;
    return status;
  } catch (const std::bad_alloc&) {
    return ZORAL_ERROR_MEMORY;
  }
}

}  // namespace

// The module to call: the one loaded, else the default, loaded now.
Entry Module(int& status, std::string& why) {
  Modules& m = TheModules();
  if (Entry e = m.entry.load(std::memory_order_acquire)) return e;
  std::lock_guard lock(m.mutex);
  if (Entry e = m.entry.load(std::memory_order_acquire)) return e;
  status = Load(DefaultModulePath(), why);
  m.error = why;
  module_error = why;
  return m.entry.load(std::memory_order_acquire);
}

namespace {

// An error document: {"error": why, "status": code}, as the result documents are printed.
std::string ErrorDocument(int status, std::string_view why) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["error"] = std::string(why);
  doc["status"] = status;
  return casefile::DumpDocument(doc);
}

void Fill(zoral_result& out, int status, const std::string& doc) noexcept {
  out.status = status;
  out.data = static_cast<char*>(std::malloc(doc.size() + 1));
  if (out.data == nullptr) {
    out.status = ZORAL_ERROR_MEMORY;
    out.size = 0;
    return;
  }
  std::memcpy(out.data, doc.data(), doc.size());
  out.data[doc.size()] = '\0';
  out.size = doc.size();
}

void Fail(zoral_result& out, int status, std::string_view why) noexcept {
  try {
    Fill(out, status, ErrorDocument(status, why));
  } catch (...) {
    out = zoral_result{ZORAL_ERROR_MEMORY, nullptr, 0};
  }
}

// Bytes of a document whose case's room a thread keeps for the next at most.
constexpr std::size_t kKeptDocument = std::size_t{256} << 10;

}  // namespace

void ChargeOne(std::string_view document, Entry entry, zoral_result& out) noexcept {
  try {
    // Each thread keeps its case and its runner (in one thread-local, reached once): their
    // lists and buffers serve every document it charges.
    struct Kept {
      casefile::Case c;
      casefile::CaseRunner runner;
    };
    thread_local Kept kept;
    casefile::Case& c = kept.c;
    struct Release {  // the room of a large document's case is not kept
      casefile::Case& c;
      bool large;
      ~Release() {
        if (large) c = casefile::Case{};
      }
    } release{c, document.size() > kKeptDocument};
    try {
      casefile::ParseCaseText(document, c);
    } catch (const casefile::CaseError& e) {
      Fail(out, ZORAL_ERROR_DOCUMENT, e.what());
      return;
    }
    const std::uint64_t before = CallsEntered();
    const casefile::CaseResult& result =
        kept.runner.Run(c, entry, casefile::CaseOptions{.go_on = true, .calls_json = false});
    if (CallsEntered() == before) {
      Fail(out, ZORAL_ERROR_MODULE,
           "the call of ZORAL did not reach this copy of the binding library (" + LibraryPath() +
               "): the policy module is tied to another copy; nothing was charged");
      return;
    }
    // The document is written into the memory handed to the caller: no copy of it is made.
    casefile::DocumentBytes doc = casefile::WriteResultDocument(result);
    out.status = result.stop_messages.empty() ? ZORAL_OK : ZORAL_SELECTION_FAILED;
    out.size = doc.size;
    out.data = doc.data.release();
  } catch (const std::bad_alloc&) {
    Fail(out, ZORAL_ERROR_MEMORY, "out of memory; nothing was charged");
  } catch (const std::invalid_argument& e) {
    Fail(out, ZORAL_ERROR_DOCUMENT, e.what());
  } catch (const std::exception& e) {
    Fail(out, ZORAL_ERROR_DOCUMENT, e.what());
  }
}

}  // namespace zoral::host

using namespace zoral::host;

extern "C" {

ZORAL_API const char* zoral_version(void) {
#define ZORAL_STRING_(x) #x
#define ZORAL_STRING(x) ZORAL_STRING_(x)
  return ZORAL_STRING(ZORAL_VERSION_MAJOR) "." ZORAL_STRING(ZORAL_VERSION_MINOR) "." ZORAL_STRING(
      ZORAL_VERSION_PATCH);
#undef ZORAL_STRING
#undef ZORAL_STRING_
}

ZORAL_API const char* zoral_status_text(int code) {
  switch (code) {
    case ZORAL_OK: return "ZORAL_OK: the call ran";
    case ZORAL_ERROR_NULL: return "ZORAL_ERROR_NULL: a required pointer is NULL";
    case ZORAL_ERROR_VERSION:
      return "ZORAL_ERROR_VERSION: the binding is of another interface version than the library's";
    case ZORAL_ERROR_SIZE: return "ZORAL_ERROR_SIZE: a struct's size is not the library's";
    case ZORAL_ERROR_TEXT: return "ZORAL_ERROR_TEXT: a buffer's text breaks the rules; the call did nothing";
    case ZORAL_ERROR_NOT_BOUND:
      return "ZORAL_ERROR_NOT_BOUND: ZORAL was called on a thread with nothing bound";
    case ZORAL_ERROR_BUSY:
      return "ZORAL_ERROR_BUSY: called from inside a callback of a call on the same thread";
    case ZORAL_ERROR_MEMORY: return "ZORAL_ERROR_MEMORY: out of memory; the call did nothing";
    case ZORAL_TEXT_ADJUSTED:
      return "ZORAL_TEXT_ADJUSTED (warning): the call ran; a callback's text was cut or taken as "
             "empty";
    case ZORAL_ERROR_DOCUMENT: return "ZORAL_ERROR_DOCUMENT: the case document is invalid";
    case ZORAL_ERROR_MODULE:
      return "ZORAL_ERROR_MODULE: the policy module cannot be loaded, or it is tied to another "
             "copy of the binding library";
    case ZORAL_ERROR_THREADS: return "ZORAL_ERROR_THREADS: the batch's threads could not be started";
    case ZORAL_SELECTION_FAILED:
      return "ZORAL_SELECTION_FAILED (warning): the run went on after its ledger selection "
             "failed, as for an empty ledger";
    default: return "unknown status code (not one of this library's)";
  }
}

ZORAL_API int zoral_load_module(const char* path) { return LoadModule(path); }

ZORAL_API const char* zoral_module_error(void) { return module_error.c_str(); }

ZORAL_API int zoral_charge(const char* document, size_t size, zoral_result* result) {
  if (result == nullptr) return ZORAL_ERROR_NULL;
  *result = zoral_result{ZORAL_OK, nullptr, 0};
  if (document == nullptr && size != 0) {
    Fail(*result, ZORAL_ERROR_NULL, "zoral_charge: the document is NULL but its size is not 0");
    return result->status;
  }
  if (InCallback()) {
    Fail(*result, ZORAL_ERROR_BUSY,
         "zoral_charge was called from inside a callback of a call on the same thread");
    return result->status;
  }
  try {
    int status = ZORAL_OK;
    std::string why;
    Entry entry = Module(status, why);
    if (entry == nullptr) {
      Fail(*result, status, why);
      return result->status;
    }
    ThreadSnapshot saved = SaveThread();
    ChargeOne(std::string_view(document == nullptr ? "" : document, size), entry, *result);
    RestoreThread(saved);
  } catch (const std::bad_alloc&) {
    Fail(*result, ZORAL_ERROR_MEMORY, "out of memory; nothing was charged");
  }
  return result->status;
}

ZORAL_API void zoral_free_result(zoral_result* result) {
  if (result == nullptr) return;
  std::free(result->data);
  result->data = nullptr;
  result->size = 0;
}

}  // extern "C"
