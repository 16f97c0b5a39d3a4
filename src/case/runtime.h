// The reference host's side of a call: the module loaded at run time, the process-wide output
// queue, trace collection, the platform, and one thread's buffers wired into its binding.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/binding.h"

namespace zoral::app {

// The policy module, loaded with dlopen as the payroll application loads it.
class PolicyModule {
 public:
  // Loads the module at `path`; throws std::runtime_error with the loader's message on failure.
  explicit PolicyModule(const std::string& path);
  ~PolicyModule();
  PolicyModule(const PolicyModule&) = delete;
  PolicyModule& operator=(const PolicyModule&) = delete;

  // Calls ZORAL on the calling thread, with whatever binding that thread has.
  void Call() const { zoral_(); }
  // The module's ZORAL.
  void (*entry() const)() { return zoral_; }
  // The module: libzoral.so next to the running command, else (an installed command) the
  // one in the module folder of its prefix.
  static std::string DefaultPath();

 private:
  void* handle_ = nullptr;
  void (*zoral_)() = nullptr;
};

// GLO:TAB_N. One queue for the process; appends from several threads are serialised (an
// unguarded append from parallel runs would lose or corrupt entries). Entries are kept per
// loan tag so that each run's entries can be taken out as soon as the run returns.
class ProcessQueue final : public host::OutputQueue {
 public:
  void Add(const host::TAB_NEntry& entry) override;
  // Removes and returns, in order, the entries appended under `loan`.
  std::vector<host::TAB_NEntry> Take(std::int64_t loan);

 private:
  // The queue is split by loan tag so that parallel runs, which work on different loans,
  // seldom wait for one another; each loan's entries stay in one part, in order.
  static constexpr std::size_t kParts = 16;
  struct Part {
    std::mutex mutex;
    std::unordered_map<std::int64_t, std::vector<host::TAB_NEntry>> entries;
  };
  Part& PartOf(std::int64_t loan) {
    return parts_[static_cast<std::uint64_t>(loan) % kParts];
  }
  Part parts_[kParts];
};

// RRU collected in memory: each record's Linea with its blank padding removed.
class MemoryTrace final : public host::TraceFile {
 public:
  void Add(const host::RRURecord& record) override;
  std::vector<std::string> Take() { return std::exchange(lines_, {}); }
  // Empties it, keeping its room; Swap trades its lines for `other`'s.
  void Clear() { lines_.clear(); }
  void Swap(std::vector<std::string>& other) { lines_.swap(other); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// A platform that answers the stop message as told and keeps what it was shown.
class ScriptedPlatform final : public host::Platform {
 public:
  explicit ScriptedPlatform(bool go_on = true) : go_on_(go_on) {}
  bool StopMessage(std::string_view text) override;
  void SetClipboard(std::string_view text) override { clipboard_ = std::string(text); }

  const std::vector<std::string>& messages() const { return messages_; }
  const std::optional<std::string>& clipboard() const { return clipboard_; }

 private:
  bool go_on_;
  std::vector<std::string> messages_;
  std::optional<std::string> clipboard_;
};

// One thread's record buffers and its binding.
struct ThreadBuffers {
  host::MSPRecord MSP;
  host::CMPRecord CMP;
  host::CPRRecord CPR;
  host::TNMRecord TNM;
  host::LIBRecord LIB;
  host::RRURecord RRU;
  host::TAB_NEntry TAB_N;
  host::Binding binding;

  ThreadBuffers() {
    binding.MSP = &MSP;
    binding.CMP = &CMP;
    binding.CPR = &CPR;
    binding.TNM = &TNM;
    binding.LIB = &LIB;
    binding.RRU = &RRU;
    binding.TAB_N = &TAB_N;
  }
  ThreadBuffers(const ThreadBuffers&) = delete;
  ThreadBuffers& operator=(const ThreadBuffers&) = delete;
};

}  // namespace zoral::app
