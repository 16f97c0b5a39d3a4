// The per-thread binding: how the policy module finds the calling thread's instances.
//
// The host fills a Binding with its thread's buffers and services and calls Bind() on that
// thread before it calls ZORAL; the module reads Current() at entry. A call of ZORAL on a
// thread with nothing bound (or with any member left null) does nothing and returns.
#pragma once

#include "buffers.h"
#include "host.h"

namespace zoral::host {

struct Binding {
  MSPRecord* MSP = nullptr;
  CMPRecord* CMP = nullptr;
  CPRRecord* CPR = nullptr;
  TNMRecord* TNM = nullptr;
  LIBRecord* LIB = nullptr;
  RRURecord* RRU = nullptr;
  TAB_NEntry* TAB_N = nullptr;       // the thread's GLO:TAB_N entry buffer
  OutputQueue* GLO_TAB_N = nullptr;  // the process-wide queue
  TraceFile* RRU_FILE = nullptr;
  LedgerAccess* ACCESS_LIB = nullptr;
  PayrollServices* services = nullptr;
  Platform* platform = nullptr;

  bool complete() const {
    return MSP && CMP && CPR && TNM && LIB && RRU && TAB_N && GLO_TAB_N && RRU_FILE &&
           ACCESS_LIB && services && platform;
  }
};

// Binds `binding` to the calling thread (nullptr unbinds). The host keeps it alive while bound.
[[gnu::visibility("default")]] void Bind(Binding* binding) noexcept;
// The calling thread's binding, or nullptr.
[[gnu::visibility("default")]] Binding* Current() noexcept;

// Binds for the lifetime of a scope and restores the previous binding.
class ScopedBinding {
 public:
  explicit ScopedBinding(Binding* binding) : previous_(Current()) { Bind(binding); }
  ~ScopedBinding() { Bind(previous_); }
  ScopedBinding(const ScopedBinding&) = delete;
  ScopedBinding& operator=(const ScopedBinding&) = delete;

 private:
  Binding* previous_;
};

}  // namespace zoral::host
