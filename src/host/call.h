// How ZORAL enters and leaves a call: the module's side of the binding library, private to
// the two (hosts never call these).
//
// EnterCall() returns the binding the run works on, or nullptr when the call must do nothing
// (nothing bound, a binding left incomplete, a C host's buffers that break the interface's
// rules). For a C host it takes in the thread's C buffers first. Every non-null result is
// handed back to LeaveCall() when the run ends, however it ends; for a C host that writes the
// loan fields the policy filled in back into the host's MSP buffer.
#pragma once

#include "host/binding.h"

namespace zoral::host {

[[gnu::visibility("default")]] Binding* EnterCall() noexcept;
[[gnu::visibility("default")]] void LeaveCall(Binding* binding) noexcept;

}  // namespace zoral::host
