/*
 * Turns every failure to make, write or commit the output into one OutputFailed message giving the
 * path and the reason. The constructor must succeed before Write can use the file, and Commit
 * comes after the last Write.
 */
#include "app/report/page_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/db/errors.h"

namespace zoral::app {

ReportFile::ReportFile(const std::string& path) : path_(path) {
  std::error_code ec;
  // With an error_code the test does not throw: a path that cannot be examined counts as no
  // directory and goes on to emplace.
  if (std::filesystem::is_directory(std::filesystem::path(path), ec)) {
    throw OutputFailed("cannot write the report " + path + ": it is a directory; no report written");
  }
  try {
    file_.emplace(path);
  } catch (const OutputFileError& e) {
    Fail(e.what());
  }
}

void ReportFile::Write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_->file()) != bytes.size()) {
    Fail(std::strerror(errno));
  }
}

void ReportFile::Commit() {
  try {
    file_->Commit();
  } catch (const OutputFileError& e) {
    Fail(e.what());
  }
}

void ReportFile::Fail(const std::string& reason) const {
  throw OutputFailed("cannot write the report " + path_ + ": " + reason + "; no report written");
}

}  // namespace zoral::app
