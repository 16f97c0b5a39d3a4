// The built `zoral` command as the tests drive it: a scratch directory of the test's own, the
// command run in a child process with its output collected, and a file read whole.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zoral_test {

namespace fs = std::filesystem;

// How a run of the command ended: its exit code (128 + the signal if a signal ended it, -1 if
// it could not be started) and what it wrote to standard output and error.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// The bytes of `p`, or "" when it cannot be read.
inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch directory of the test's own, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zoral-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Starts the built `zoral` with `args`, standard input from `input` (/dev/null by default, so
// never a terminal), standard output to `out` and standard error to `err`; `env` entries
// ("NAME=value") are added to the environment. Returns the child's pid (or -1).
inline pid_t SpawnZoralTo(const std::vector<std::string>& args, const fs::path& out,
                          const fs::path& err, const std::vector<std::string>& env = {},
                          const fs::path& input = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv_s = {ZORAL_COMMAND_PATH};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) env_s.emplace_back(*e);
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the child `pid` and collects what it wrote to `out` and `err`.
inline Result WaitZoralFrom(pid_t pid, const fs::path& out, const fs::path& err) {
  Result r;
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

// Runs the built `zoral` to the end with its output in `out` and `err` (see SpawnZoralTo).
inline Result ZoralTo(const std::vector<std::string>& args, const fs::path& out,
                      const fs::path& err, const std::vector<std::string>& env = {},
                      const fs::path& input = "/dev/null") {
  return WaitZoralFrom(SpawnZoralTo(args, out, err, env, input), out, err);
}

// The same with standard output and error in the files `scratch`.out and `scratch`.err.
inline pid_t SpawnZoral(const std::vector<std::string>& args, const fs::path& scratch,
                        const std::vector<std::string>& env = {}) {
  return SpawnZoralTo(args, scratch.string() + ".out", scratch.string() + ".err", env);
}

inline Result WaitZoral(pid_t pid, const fs::path& scratch) {
  return WaitZoralFrom(pid, scratch.string() + ".out", scratch.string() + ".err");
}

inline Result Zoral(const std::vector<std::string>& args, const fs::path& scratch,
                    const std::vector<std::string>& env = {}) {
  return WaitZoral(SpawnZoral(args, scratch, env), scratch);
}

}  // namespace zoral_test
