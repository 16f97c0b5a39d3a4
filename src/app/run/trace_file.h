// The trace file of a run (--trace): each loan's trace lines, in loan order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/exit.h"

namespace zoral::app::run {

class TraceOutput {
 public:
  explicit TraceOutput(const std::string& path) : path_(path) {
    if (path.empty()) return;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw ExitError(kExitStorage, "cannot create the trace file " + path + "; nothing posted");
  }
  ~TraceOutput() {
    if (file_) std::fclose(file_);
  }
  TraceOutput(const TraceOutput&) = delete;
  TraceOutput& operator=(const TraceOutput&) = delete;

  void Lines(const std::vector<std::string>& lines) {
    if (file_ == nullptr) return;
    for (const std::string& l : lines) {
      std::fwrite(l.data(), 1, l.size(), file_);
      std::fputc('\n', file_);
    }
  }
  void Close() {
    if (file_ == nullptr) return;
    bool failed = std::ferror(file_) != 0;
    failed = std::fclose(file_) != 0 || failed;
    file_ = nullptr;
    if (failed) throw ExitError(kExitStorage, "cannot write the trace file " + path_ + "; nothing posted");
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace zoral::app::run
