// A loopback TCP proxy for the benchmarks: it forwards each connection made to 127.0.0.1:PORT
// to a Unix socket (the throwaway cluster's), holding every piece of data it passes for a fixed
// delay in each direction, as a network with that latency would, and counts round trips: the
// times a client sends again after the server has answered.
//
//   delay_proxy SOCKET DELAY_MS LIMIT_S STATS_FILE
//
// It listens on 127.0.0.1 only (an ephemeral port, printed on the first line of standard
// output), reaches nothing but SOCKET, and ends on SIGTERM or SIGINT, or by itself after
// LIMIT_S seconds, writing "round_trips connections bytes_up bytes_down" to STATS_FILE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> round_trips{0}, connections{0}, bytes_up{0}, bytes_down{0};
volatile std::sig_atomic_t stop = 0;

void OnSignal(int) { stop = 1; }

// One direction of one connection: what was read, each piece with the time it came.
class Delayed {
 public:
  void Push(std::string data) {
    {
      std::lock_guard lock(mutex_);
      pieces_.push_back({Clock::now(), std::move(data)});
    }
    cv_.notify_one();
  }
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_one();
  }
  // Writes each piece to `fd` once its delay has passed; ends when closed and empty.
  void Deliver(int fd, std::chrono::microseconds delay) {
    for (;;) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return closed_ || !pieces_.empty(); });
      if (pieces_.empty()) break;
      auto [at, data] = std::move(pieces_.front());
      pieces_.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(at + delay);
      for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
    shutdown(fd, SHUT_WR);
  }

 private:
  struct Piece {
    Clock::time_point at;
    std::string data;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Piece> pieces_;
  bool closed_ = false;
};

void Serve(int client, std::string socket_path, std::chrono::microseconds delay) {
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("delay_proxy: connect");
    close(client);
    if (server >= 0) close(server);
    return;
  }
  ++connections;
  std::atomic<bool> answered{true};  // the server spoke since the client last did
  Delayed up, down;
  auto reader = [&](int from, Delayed& to, bool from_client) {
    std::vector<char> buf(1 << 16);
    for (;;) {
      const ssize_t n = recv(from, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      if (from_client) {
        if (answered.exchange(false)) ++round_trips;
        bytes_up += n;
      } else {
        answered = true;
        bytes_down += n;
      }
      to.Push(std::string(buf.data(), static_cast<std::size_t>(n)));
    }
    to.Close();
  };
  std::thread read_up(reader, client, std::ref(up), true);
  std::thread read_down(reader, server, std::ref(down), false);
  std::thread write_up([&] { up.Deliver(server, delay); });
  std::thread write_down([&] { down.Deliver(client, delay); });
  read_up.join();
  read_down.join();
  write_up.join();
  write_down.join();
  close(client);
  close(server);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: delay_proxy SOCKET DELAY_MS LIMIT_S STATS_FILE\n");
    return 2;
  }
  const std::string socket_path = argv[1];
  const auto delay = std::chrono::microseconds(static_cast<long>(std::atof(argv[2]) * 1000));
  const auto deadline = Clock::now() + std::chrono::seconds(std::atol(argv[3]));
  const std::string stats = argv[4];
  if (socket_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    std::fprintf(stderr, "delay_proxy: socket path too long\n");
    return 2;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("delay_proxy: listen");
    return 1;
  }
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  while (!stop && Clock::now() < deadline) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(Serve, client, socket_path, delay).detach();
  }
  if (std::FILE* f = std::fopen(stats.c_str(), "w")) {
    std::fprintf(f, "%ld %ld %ld %ld\n", round_trips.load(), connections.load(), bytes_up.load(),
                 bytes_down.load());
    std::fclose(f);
  }
  // Connections still open end with the process.
  std::_Exit(0);
}
