// The disk's writing started early around the posting's commit: the pages SQLite writes into
// the write-ahead log and then, at the checkpoint, into the database file are set on their way
// to the disk while it is still writing them, so that each flush that makes them durable waits
// only for the last ones. Only a hint to the kernel: the flushes SQLite makes (synchronous as
// configured) are what make the posting durable, as before.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace zoral::app::sqlite {

// The descriptor SQLite holds of `db`'s main database file, found among the process's open
// descriptors; -1 when none is. Never opened here: closing any descriptor of a file drops
// every POSIX lock the process holds on it, SQLite's own included.
int DatabaseDescriptor(sqlite3* db);

// While it lives, a thread of its own starts the writing of the dirty pages of `wal_fd` (the
// write-ahead log) and `db_fd` (the database file, as DatabaseDescriptor gives it) every
// millisecond. Either may be -1. Where the thread cannot start, it does nothing: the commit
// is only slower.
class EarlyWriteBack {
 public:
  EarlyWriteBack(int wal_fd, int db_fd);
  ~EarlyWriteBack();
  EarlyWriteBack(const EarlyWriteBack&) = delete;
  EarlyWriteBack& operator=(const EarlyWriteBack&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace zoral::app::sqlite
