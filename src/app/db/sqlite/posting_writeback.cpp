/*
 * Finds the descriptor of the database file by matching device and inode numbers, then keeps
 * asking the kernel to begin writing two files' dirty pages while a commit runs. The constructor
 * starts the loop and the destructor ends it; the two threads share only the atomic flag.
 */
#include "app/db/sqlite/posting_writeback.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

namespace zoral::app::sqlite {

int DatabaseDescriptor(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  struct stat want {};
  if (file == nullptr || *file == '\0' || ::stat(file, &want) != 0) return -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor opened for this listing
    // itself.
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == want.st_dev && st.st_ino == want.st_ino) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

EarlyWriteBack::EarlyWriteBack(int wal_fd, int db_fd) {
  if (wal_fd < 0 && db_fd < 0) return;
  try {
    thread_ = std::thread([this, wal_fd, db_fd] {
      while (!done_.load(std::memory_order_relaxed)) {
        for (int fd : {wal_fd, db_fd}) {
          if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  } catch (const std::system_error&) {
    // No thread: the flushes write everything themselves.
  }
}

EarlyWriteBack::~EarlyWriteBack() {
  // Set before the join, which would otherwise wait forever; the loop notices after its current
  // pass and sleep.
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace zoral::app::sqlite
