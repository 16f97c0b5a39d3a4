/*
 * Starts threads and, when the system refuses one, turns the std::system_error into a message that
 * quotes the process's soft limits, read at that moment.
 */
#include "app/db/threads.h"

#include <sys/resource.h>

#include <utility>

namespace zoral::app {
namespace {

std::string Limit(int resource, rlim_t unit, const char* suffix) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0) return "unknown";
  // Tested before dividing, as RLIM_INFINITY is itself a number. Otherwise whole units are
  // printed: 8192000 bytes by 1024 gives "8000 KiB".
  if (r.rlim_cur == RLIM_INFINITY) return "unlimited";
  return std::to_string(r.rlim_cur / unit) + suffix;
}

}  // namespace

std::string ResourceLimits() {
  return "processes and threads per user (ulimit -u) " + Limit(RLIMIT_NPROC, 1, "") +
         ", virtual memory (ulimit -v) " + Limit(RLIMIT_AS, 1024, " KiB");
}

ThreadStartError ThreadStartFailure(const std::string& what, const std::system_error& e) {
  return ThreadStartError("cannot start " + what + " (" + e.code().message() +
                          "): the limits in force are " + ResourceLimits() +
                          "; run with fewer --jobs or raise the limit");
}

std::thread StartThread(const std::string& what, std::function<void()> body) {
  try {
    // Only a failed start is caught here; an exception leaving `body` on the new thread ends the
    // process.
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    throw ThreadStartFailure(what, e);
  }
}

}  // namespace zoral::app
