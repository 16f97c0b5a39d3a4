// The wait of a connection on SQLite for a lock another run or program holds.
#pragma once

#include <string>

namespace zoral::app::sqlite {

// The database as named in messages of a wait: its path as given. Set before any thread
// starts.
std::string& WaitName();

// The busy handler: waits while another run or program holds the lock, for at most
// LockWait(); after a moment says so on standard error, once. An interruption ends it.
int WaitForLock(void*, int count);

// While it lives, the waits of this thread's connection say they are for `what` ("to read it"
// otherwise).
class WaitingFor {
 public:
  explicit WaitingFor(const char* what);
  ~WaitingFor();
  WaitingFor(const WaitingFor&) = delete;
  WaitingFor& operator=(const WaitingFor&) = delete;

 private:
  const char* was_;
};

}  // namespace zoral::app::sqlite
