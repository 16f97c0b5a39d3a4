// Interruption of a command by SIGINT (Ctrl-C) or SIGTERM.
//
// While a Watch lives, the two signals do not end the process where they land: they are
// blocked in every thread and taken by a watcher thread of their own (through a signalfd),
// which records the signal and wakes whatever waits. The command stops at its next check
// (once per loan of a run, once per row a demo writes), any SQLite statement running stops
// at its next steps, a PostgreSQL statement running is cancelled, and a wait for a lock or for
// an answer on the terminal ends. The error that then unwinds the command rolls its
// transaction back and removes what it had half-written; main() names the interruption and
// ends the process as the signal would (exit status 128 + the signal: 130, 143).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace zoral::app::interrupt {

// Thrown at a check once the command is interrupted.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

class Watch {
 public:
  // `undone` says what an interruption leaves, e.g. "nothing posted". Create it before the
  // command starts any thread: the threads inherit the blocked signals.
  explicit Watch(std::string undone);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
};

// The signal that interrupted the command, or 0.
int Signal();
inline bool Requested() { return Signal() != 0; }
inline void ThrowIfRequested() {
  if (Requested()) throw Interrupted();
}

// What an interruption from now on leaves (a command that has committed its work says so).
void SetUndone(std::string undone);

// A file descriptor that becomes readable once the command is interrupted (for poll), or -1
// without a Watch.
int WakeFd();

// While it lives, `cancel` is called on the watcher thread when an interruption arrives (at
// once, if one has): it makes a blocking call of another thread return, e.g. PQcancel.
class OnInterrupt {
 public:
  explicit OnInterrupt(std::function<void()> cancel);
  ~OnInterrupt();
  OnInterrupt(const OnInterrupt&) = delete;
  OnInterrupt& operator=(const OnInterrupt&) = delete;

 private:
  std::function<void()> cancel_;
};

// Reads one line from `fd` (a terminal) into `line`, without its newline. False at the end of
// the input, on an error, or when the command is interrupted while it waits.
bool ReadLine(int fd, std::string& line);

// Prints "zoral: interrupted by SIGINT; <undone>" to standard error and ends the process with
// the signal's own disposition.
[[noreturn]] void Finish();

}  // namespace zoral::app::interrupt
