/*
 * Loads a shared library and keeps its entry function, and holds the in-memory ends of a run:
 * queued entries, trace lines and messages shown. A PolicyModule is either fully loaded or its
 * constructor throws. Queue entries go in under their loan and leave together through Take, with
 * one lock per part of the queue; the trace and the platform take no lock.
 */
#include "case/runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "core/text.h"

namespace zoral::app {

PolicyModule::PolicyModule(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* err = dlerror();
    throw std::runtime_error("cannot load the policy module " + path + ": " +
                             (err ? err : "unknown error"));
  }
  void* sym = dlsym(handle_, "ZORAL");
  if (sym == nullptr) {
    // A constructor that throws gets no destructor call, so the handle is closed here.
    dlclose(handle_);
    handle_ = nullptr;
    throw std::runtime_error("the policy module " + path + " has no ZORAL procedure");
  }
  zoral_ = reinterpret_cast<void (*)()>(sym);
}

PolicyModule::~PolicyModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::string PolicyModule::DefaultPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the length comes from its result; on failure the path
  // stays empty and the folder becomes ".".
  std::string exe = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  auto slash = exe.rfind('/');
  std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
  std::string beside = dir + "/libzoral.so";
#ifdef ZORAL_INSTALLED_MODULE
  // An installed command finds the module in the module folder of its prefix.
  if (access(beside.c_str(), F_OK) != 0) {
    std::string installed = dir + "/" + ZORAL_INSTALLED_MODULE;
    if (access(installed.c_str(), F_OK) == 0) return installed;
  }
#endif
  return beside;
}

void ProcessQueue::Add(const host::TAB_NEntry& entry) {
  Part& part = PartOf(entry.Loan);
  std::lock_guard lock(part.mutex);
  part.entries[entry.Loan].push_back(entry);
}

std::vector<host::TAB_NEntry> ProcessQueue::Take(std::int64_t loan) {
  Part& part = PartOf(loan);
  std::lock_guard lock(part.mutex);
  auto it = part.entries.find(loan);
  if (it == part.entries.end()) return {};
  std::vector<host::TAB_NEntry> out = std::move(it->second);
  // Erasing the emptied entry keeps finished loans from piling up in the map.
  part.entries.erase(it);
  return out;
}

void MemoryTrace::Add(const host::RRURecord& record) {
  lines_.emplace_back(text::TrimRight(record.Linea));
}

bool ScriptedPlatform::StopMessage(std::string_view text) {
  messages_.emplace_back(text);
  return go_on_;
}

}  // namespace zoral::app
