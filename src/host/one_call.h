// The binding library's side of the one-call interface (zoral_charge): what it saves and
// restores of the calling thread's binding state, and how it tells that a call of ZORAL
// reached this copy of the library; the module it calls and the charge of one document, which
// the batches (batch.cpp) share. Private to the library.
#pragma once

#include <zoral/zoral.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/binding.h"

extern "C" int zoral_internal_other_copy_called(const char* reached);

namespace zoral::host {

// The thread's binding and last status, kept while a one-call binds its own.
struct ThreadSnapshot {
  Binding* cpp;
  bool c_bound;
  bool one_call;
  int status;
  std::string error;
};

// Whether a C host's call is running on this thread (a one-call from its callback is refused).
bool InCallback() noexcept;
// Saves the thread's binding state and marks a one-call as running; RestoreThread puts it back.
ThreadSnapshot SaveThread();
void RestoreThread(ThreadSnapshot& saved) noexcept;
// Calls of ZORAL that reached this copy of the library on this thread so far.
std::uint64_t CallsEntered() noexcept;
// While on, a call of ZORAL that reaches this copy on this thread does nothing at all.
void SetProbe(bool on) noexcept;
// The path this copy of the binding library was loaded from.
std::string LibraryPath();

// The policy module's procedure ZORAL.
using Entry = void (*)();
// The module to call: the one loaded, else the default, loaded now; nullptr when it cannot be
// loaded (status and why say why).
Entry Module(int& status, std::string& why);
// One document charged on the calling thread, whose binding state the caller has saved: its
// result, or its error result, in out (data allocated with malloc).
void ChargeOne(std::string_view document, Entry entry, zoral_result& out) noexcept;

}  // namespace zoral::host
