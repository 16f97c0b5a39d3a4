// A proxy between `zoral` and the tests' PostgreSQL cluster that loses the connection of a
// posting at its COMMIT: before the server has it, or after the server has committed but
// before its answer reaches the client. Optionally it then refuses every new connection, so
// that nothing can be asked afterwards, or takes each and never answers (a server that hangs). It listens on a Unix socket in a directory of its own
// (libpq's host=DIR) and forwards to the cluster's socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zoral_test {

class CommitProxy {
 public:
  enum class Drop { BeforeTheServerHasIt, AfterTheServerCommitted };
  // What a connection made once the commit is lost meets.
  enum class After { Served, Refused, NeverAnswered };

  // Listens in `dir` on port `port`'s socket name; forwards to `server_dir`'s socket.
  CommitProxy(const std::filesystem::path& dir, const std::string& server_dir,
              const std::string& port, Drop drop, After after)
      : server_(server_dir + "/.s.PGSQL." + port), drop_(drop), after_(after) {
    listener_ = Listen((dir / (".s.PGSQL." + port)).string());
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CommitProxy() {
    stop_ = true;
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (std::thread& t : served_) t.join();
    for (int fd : unanswered_) ::close(fd);
  }
  bool dropped() const { return dropped_; }

 private:
  static sockaddr_un Address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
  }
  static int Listen(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = Address(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
      throw std::runtime_error("cannot listen on " + path);
    }
    return fd;
  }
  int Connect() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = Address(server_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static bool SendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  static std::uint32_t Length(const std::string& s, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
  }

  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      if (dropped_ && after_ == After::Refused) {
        ::close(client);
        continue;
      }
      if (dropped_ && after_ == After::NeverAnswered) {
        unanswered_.push_back(client);
        continue;
      }
      served_.emplace_back([this, client] { Serve(client); });
    }
  }

  // Forwards one connection, reading the client's messages: the startup packets (no type
  // byte: SSL and GSS requests are answered "N" by the server, then the startup proper),
  // then typed messages. The COMMIT of a connection that has copied rows into TAB_N is lost.
  void Serve(int client) {
    const int server = Connect();
    if (server < 0) {
      ::close(client);
      return;
    }
    std::string up;
    bool started = false, posting = false;
    char buf[65536];
    while (!stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[1].revents != 0) {
        const ssize_t n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0 || !SendAll(client, buf, static_cast<std::size_t>(n))) break;
      }
      if (p[0].revents == 0) continue;
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      up.append(buf, static_cast<std::size_t>(n));
      std::size_t at = 0;
      bool lost = false;
      while (!lost) {
        const std::size_t head = started ? 1 : 0;
        if (up.size() - at < head + 4) break;
        const std::size_t size = head + Length(up, at + head);
        if (up.size() - at < size) break;
        if (!started) {
          const std::uint32_t code = Length(up, at + 4);
          started = code != 80877103 && code != 80877104;  // not an SSL or GSS request
        } else if (up[at] == 'Q') {
          const std::string query = up.substr(at + 5, size - 6);
          posting = posting || query.rfind("COPY TAB_N", 0) == 0;
          if (posting && query == "COMMIT") {
            if (drop_ == Drop::AfterTheServerCommitted) {
              SendAll(server, up.data(), at + size);
              // The server's answer (CommandComplete, ReadyForQuery) never reaches the client.
              pollfd s{server, POLLIN, 0};
              ::poll(&s, 1, 5000);
            } else {
              SendAll(server, up.data(), at);
            }
            dropped_ = true;
            lost = true;
            break;
          }
        }
        at += size;
      }
      if (lost) break;
      if (!SendAll(server, up.data(), at)) break;
      up.erase(0, at);
    }
    ::close(server);
    ::close(client);
  }

  std::string server_;
  Drop drop_;
  After after_;
  std::vector<int> unanswered_;  // connections held open, never answered
  int listener_ = -1;
  std::atomic<bool> stop_{false}, dropped_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> served_;
};

}  // namespace zoral_test
