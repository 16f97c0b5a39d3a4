#include "app/user/interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zoral::app::interrupt {
namespace {

std::atomic<int> received{0};
std::atomic<int> wake_fd{-1};
std::mutex mutex;                           // guards what follows
std::string undone_text = "nothing done";   // what an interruption leaves
std::vector<std::function<void()>*> hooks;  // the registered OnInterrupt cancels

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Ends the process as `sig` does when nothing catches it.
[[noreturn]] void DieOf(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void Signalled(int sig) {
  int none = 0;
  if (!received.compare_exchange_strong(none, sig)) {
    // A second one while the command winds down: the user insists.
    DieOf(sig);
  }
  const std::uint64_t one = 1;
  if (write(wake_fd.load(), &one, sizeof one) < 0) {
    // Nothing waits on it then; the flag alone is read everywhere else.
  }
  std::lock_guard lock(mutex);
  for (auto* cancel : hooks) (*cancel)();
}

struct Watcher {
  int signal_fd = -1;
  int stop_fd = -1;
  std::thread thread;

  void Run() {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        signalfd_siginfo info{};
        if (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          Signalled(static_cast<int>(info.ssi_signo));
        }
      }
    }
  }
};

Watcher* watcher = nullptr;  // the Watch's, created and destroyed on the command's thread

}  // namespace

Watch::Watch(std::string undone) {
  SetUndone(std::move(undone));
  const sigset_t set = Signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto* w = new Watcher;
  w->signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
  w->stop_fd = eventfd(0, EFD_CLOEXEC);
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w->signal_fd < 0 || w->stop_fd < 0) {
    // Without a signalfd the signals keep their own effect: the process ends where it is.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (w->signal_fd >= 0) close(w->signal_fd);
    if (w->stop_fd >= 0) close(w->stop_fd);
    delete w;
    return;
  }
  try {
    w->thread = std::thread([w] { w->Run(); });
  } catch (const std::system_error&) {
    // No thread can take them (a limit of processes, threads or memory): the signals keep
    // their own effect, as without a signalfd, and the command goes on.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    close(w->signal_fd);
    close(w->stop_fd);
    delete w;
    return;
  }
  watcher = w;
}

Watch::~Watch() {
  // The signals stay blocked: one that comes now leaves the command's outcome as it is.
  if (watcher == nullptr) return;
  const std::uint64_t one = 1;
  if (write(watcher->stop_fd, &one, sizeof one) < 0) {
    // The watcher is only ended with the process then.
    watcher->thread.detach();
  } else {
    watcher->thread.join();
  }
  close(watcher->signal_fd);
  close(watcher->stop_fd);
  delete watcher;
  watcher = nullptr;
}

int Signal() { return received.load(std::memory_order_relaxed); }

void SetUndone(std::string undone) {
  std::lock_guard lock(mutex);
  undone_text = std::move(undone);
}

int WakeFd() { return wake_fd.load(); }

OnInterrupt::OnInterrupt(std::function<void()> cancel) : cancel_(std::move(cancel)) {
  std::lock_guard lock(mutex);
  hooks.push_back(&cancel_);
}

OnInterrupt::~OnInterrupt() {
  std::lock_guard lock(mutex);
  hooks.erase(std::remove(hooks.begin(), hooks.end(), &cancel_), hooks.end());
}

bool ReadLine(int fd, std::string& line) {
  line.clear();
  for (;;) {
    if (Requested()) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    if (poll(fds, fds[1].fd < 0 ? 1 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (Requested()) return false;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

void Finish() {
  const int sig = Signal();
  std::string undone;
  {
    std::lock_guard lock(mutex);
    undone = undone_text;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "zoral: interrupted by %s; %s\n", sig == SIGTERM ? "SIGTERM" : "SIGINT",
               undone.c_str());
  std::fflush(stderr);
  DieOf(sig != 0 ? sig : SIGINT);
}

}  // namespace zoral::app::interrupt
