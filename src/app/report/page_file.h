// The file a report page is written to: written beside its place and moved into it on Commit
// (see ReplacingFile), removed if it is never committed. It is made before any work, so that an
// output that cannot be written fails first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/user/output_file.h"

namespace zoral::app {

class ReportFile {
 public:
  // Throws OutputFailed when `path` is a directory or the file cannot be made beside it.
  explicit ReportFile(const std::string& path);

  // Throws OutputFailed.
  void Write(std::string_view bytes);
  void Commit();

 private:
  [[noreturn]] void Fail(const std::string& reason) const;

  std::string path_;
  std::optional<ReplacingFile> file_;
};

}  // namespace zoral::app
