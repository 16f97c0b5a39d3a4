// The trace file of a run (--trace): each loan's trace lines, in loan order.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/db/errors.h"
#include "app/user/output_file.h"

namespace zoral::app::run {

// Written beside FILE and moved into place when the trace is complete: a run that fails or
// is interrupted leaves no trace file, and an earlier one as it was.
class TraceOutput {
 public:
  explicit TraceOutput(const std::string& path) : path_(path) {
    if (path.empty()) return;
    try {
      file_.emplace(path);
    } catch (const OutputFileError& e) {
      throw OutputFailed("cannot create the trace file " + path + ": " + e.what() +
                             "; nothing posted");
    }
  }
  TraceOutput(const TraceOutput&) = delete;
  TraceOutput& operator=(const TraceOutput&) = delete;

  void Lines(const std::vector<std::string>& lines) {
    if (!file_) return;
    std::FILE* f = file_->file();
    for (const std::string& l : lines) {
      std::fwrite(l.data(), 1, l.size(), f);
      std::fputc('\n', f);
    }
  }
  void Close() {
    if (!file_) return;
    try {
      file_->Commit();
    } catch (const OutputFileError& e) {
      throw OutputFailed("cannot write the trace file " + path_ + ": " + e.what() +
                             "; nothing posted");
    }
  }

 private:
  std::string path_;
  std::optional<ReplacingFile> file_;
};

}  // namespace zoral::app::run
