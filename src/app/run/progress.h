// Standard error during a run, and the progress line on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace zoral::app::run {

// Standard error is shared by the writer's messages, the progress line and the question at
// the stop message on a terminal.
extern std::mutex stderr_mutex;
extern bool progress_shown;  // under stderr_mutex

// Clears the progress line, if shown; stderr_mutex held.
void ClearProgressLocked();
// Prints `line` on standard error, on a line of its own.
void PrintError(const std::string& line);

// A line on standard error with the loans done, the rate and the time left, at most four
// times a second and only after the first second.
class Progress {
 public:
  Progress(bool on, std::int64_t total) : on_(on), total_(total), start_(Clock::now()), last_(start_) {}
  // However the run ends, no progress line is left on the terminal.
  ~Progress() { Done(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(std::int64_t done) {
    if (!on_) return;
    auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) {
      return;
    }
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = static_cast<double>(done) / seconds;
    double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
    std::lock_guard lock(stderr_mutex);
    std::fprintf(stderr, "\r\033[Kzoral: %lld of %lld loans, %.0f loans/s, %.0f s left",
                 static_cast<long long>(done), static_cast<long long>(total_), rate, left);
    std::fflush(stderr);
    progress_shown = true;
  }

  void Done() {
    if (!on_) return;
    std::lock_guard lock(stderr_mutex);
    ClearProgressLocked();
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool on_;
  std::int64_t total_;
  Clock::time_point start_, last_;
};

}  // namespace zoral::app::run
