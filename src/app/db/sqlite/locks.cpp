// The wait of a connection on SQLite for a lock another run or program holds: how long, and
// the one line on standard error that says what it waits for.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/db/payroll_db.h"
#include "app/db/sqlite/locks.h"
#include "app/user/interrupt.h"

namespace zoral::app::sqlite {
namespace {

// What the connection of this thread waits for, in the message of a wait.
thread_local const char* waiting_for = "to read it";

}  // namespace

std::string& WaitName() {
  static std::string name;
  return name;
}

int WaitForLock(void*, int count) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point started;
  static std::atomic<bool> said{false};
  const Clock::time_point now = Clock::now();
  if (count == 0) started = now;
  if (interrupt::Requested()) return 0;
  const auto waited = now - started;
  const auto limit = LockWait();
  if (waited >= limit) return 0;
  if (waited >= std::chrono::milliseconds(300) && !said.exchange(true)) {
    std::fprintf(stderr,
                 "zoral: another run or program holds a lock on %s; waiting %s (at most %lld s; "
                 "--wait SECONDS sets how long; Ctrl-C stops and rolls back)\n",
                 WaitName().c_str(), waiting_for,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    std::fflush(stderr);
  }
  std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), limit - waited));
  return 1;
}

WaitingFor::WaitingFor(const char* what) : was_(waiting_for) { waiting_for = what; }
WaitingFor::~WaitingFor() { waiting_for = was_; }

}  // namespace zoral::app::sqlite
