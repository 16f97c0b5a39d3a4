#include "app/user/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zoral::app {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(int error) { throw OutputFileError(std::strerror(error)); }

// `path` with every symbolic link at its end followed (also one to a file not made yet).
fs::path Followed(const fs::path& path) {
  fs::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40; ++hops) {
    if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) break;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

// The temporary files an earlier command left beside `target` when it was killed: named as
// this class names them, and no longer locked by the process that wrote them (each writer
// holds a lock on its temporary file while it lives).
void RemoveLeftovers(const fs::path& target) {
  const std::string prefix = "." + target.filename().string() + ".";
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool random = true;
    for (char c : name.substr(prefix.size())) random = random && std::isalnum(static_cast<unsigned char>(c));
    if (!random) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(it->path().c_str());
    }
    ::close(fd);
  }
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) Fail(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    target_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) Fail(errno);
    return;
  }
  const fs::path target = Followed(path);
  target_ = target.string();
  if (target.filename().empty()) Fail(EISDIR);
  RemoveLeftovers(target);
  const std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp = pattern;
    fd = ::mkstemp(temp.data());
    if (fd < 0) break;
    // Locked while this process lives; should another command have taken it for a leftover
    // between its making and its locking, it is made anew.
    struct stat made {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &made) == 0 && made.st_nlink > 0) break;
    ::close(fd);
    fd = -1;
    errno = EEXIST;
  }
  if (fd < 0 && exists && (errno == EACCES || errno == EPERM)) {
    // A file the user may write in a directory where they may make none: written in place.
    file_ = std::fopen(target_.c_str(), "wb");
    if (file_ == nullptr) Fail(errno);
    return;
  }
  if (fd < 0) Fail(errno);
  temp_ = temp;
  // The mode a file made anew would have, or the one of the file it replaces.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    Fail(error);
  }
}

ReplacingFile::~ReplacingFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacingFile::Commit() {
  std::FILE* f = file_;
  file_ = nullptr;
  int error = std::fflush(f) != 0 || std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
  if (error == 0 && !temp_.empty() && ::fsync(::fileno(f)) != 0) error = errno;
  if (std::fclose(f) != 0 && error == 0) error = errno;
  if (error != 0) Fail(error);
  if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
  committed_ = true;
}

}  // namespace zoral::app
