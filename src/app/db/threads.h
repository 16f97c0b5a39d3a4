// The threads of a run and the limits of the process: a thread that cannot be started ends the
// run with a message that names the thread and the limits in force, never with the threads
// already started left running on state that goes away.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace zoral::app {

// A thread the command needs cannot be started: the processes and threads a user may have
// (ulimit -u), the virtual memory of the process (ulimit -v) or the system's own limits allow
// no more. The message names the thread and the limits in force.
class ThreadStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The limits in force on the threads and the memory of the process, as messages name them:
// "processes and threads per user (ulimit -u) 20, virtual memory (ulimit -v) unlimited".
std::string ResourceLimits();

// The ThreadStartError for `what` ("worker thread 3 of 8") that could not start with `e`.
ThreadStartError ThreadStartFailure(const std::string& what, const std::system_error& e);

// Starts `body` on a thread of its own; throws ThreadStartError when it cannot start.
std::thread StartThread(const std::string& what, std::function<void()> body);

}  // namespace zoral::app
