// Files a command writes for the user (a report page, a run's trace): whole or not at all.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace zoral::app {

// The reason a file could not be created or written (strerror's text).
class OutputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file written under a temporary name beside the file it replaces and moved into place by
// Commit, so that an earlier file stays as it was until the new one is complete; the
// temporary file is removed when it is never committed (a failure, an interruption). A
// symbolic link is followed: the file it names is replaced and the link kept. What is not a
// regular file (a terminal, /dev/null, /dev/stdout, a pipe) is written in place, as it
// stands. A directory is refused.
class ReplacingFile {
 public:
  // Throws OutputFileError when the file cannot be created.
  explicit ReplacingFile(const std::string& path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  std::FILE* file() const { return file_; }
  // Checks that every write went through, then moves the file into place. Throws
  // OutputFileError.
  void Commit();

 private:
  std::string target_;  // the file replaced (a symbolic link followed)
  std::string temp_;    // empty when written in place
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

}  // namespace zoral::app
