// A failing file system for SQLite, for the fault and crash tests.
//
// Install() registers, as the process's default, a VFS that wraps the one SQLite would use and
// counts every operation on every file of every connection: opens, reads, writes, truncations,
// syncs, file locks, shared-memory locks and maps. The plan in effect decides what happens at
// the k-th operation of one kind: it fails with an error code (once, or from then on), or the
// process kills itself with SIGKILL just before it.
//
// Only the test programs that include this header use it; the command and the library know
// nothing of it. The tests install it in a child process that then runs the command's own code.
#pragma once

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

namespace faultvfs {

// ThreadStart is not a file operation: the start of a thread, counted and failed by the test
// programs that interpose pthread_create (fault_injection_test.cpp) as the limits of
// processes or memory make it fail.
enum class Op : int { Open, Read, Write, Truncate, Sync, Lock, ShmLock, ShmMap, ThreadStart, kCount };
inline constexpr std::size_t kOps = static_cast<std::size_t>(Op::kCount);

inline const char* Name(Op op) {
  static constexpr const char* names[] = {"open", "read",     "write",   "truncate",    "sync",
                                          "lock", "shm-lock", "shm-map", "thread-start"};
  return names[static_cast<int>(op)];
}

enum class Action { Fail, Kill };

struct Plan {
  Op op = Op::Write;
  long k = 0;              // the k-th operation of `op` (from 1); 0: nothing happens
  bool sticky = false;     // Fail: every operation of `op` from the k-th on fails
  int error = 0;           // Fail: the error code; 0: the usual one for the operation
  Action action = Action::Fail;
};

struct State {
  Plan plan;
  std::array<std::atomic<long>, kOps> counts{};
  sqlite3_vfs* real = nullptr;
  sqlite3_vfs vfs{};
  // The wrapped files' methods, one table for all of them. Files are opened on several
  // threads at once (a run's workers open their connections side by side), so the table is
  // filled in once, under the mutex, and never rewritten while a file may call through it.
  sqlite3_io_methods methods{};
  std::mutex methods_mutex;
  bool methods_set = false;
};

inline State& state() {
  static State s;
  return s;
}

inline int DefaultError(Op op) {
  switch (op) {
    case Op::Open: return SQLITE_CANTOPEN;
    case Op::Read: return SQLITE_IOERR_READ;
    case Op::Write: return SQLITE_IOERR_WRITE;
    case Op::Truncate: return SQLITE_IOERR_TRUNCATE;
    case Op::Sync: return SQLITE_IOERR_FSYNC;
    case Op::Lock: return SQLITE_IOERR_LOCK;
    case Op::ShmLock: return SQLITE_IOERR_SHMLOCK;
    case Op::ShmMap: return SQLITE_IOERR_SHMMAP;
    case Op::ThreadStart:
    case Op::kCount: break;
  }
  return SQLITE_IOERR;
}

// Counts one operation; returns the error it must give, or SQLITE_OK to let it happen.
inline int Step(Op op) {
  State& s = state();
  const long n = ++s.counts[static_cast<std::size_t>(op)];
  const Plan& p = s.plan;
  if (p.k == 0 || p.op != op) return SQLITE_OK;
  if (n == p.k || (p.sticky && n > p.k)) {
    if (p.action == Action::Kill) raise(SIGKILL);
    return p.error != 0 ? p.error : DefaultError(op);
  }
  return SQLITE_OK;
}

struct File {
  sqlite3_file base;
  sqlite3_file* real;  // the wrapped file, allocated right after this one
};

inline sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

inline int Close(sqlite3_file* f) {
  sqlite3_file* r = Real(f);
  return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
inline int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  if (int rc = Step(Op::Read)) return rc;
  return Real(f)->pMethods->xRead(Real(f), buf, n, off);
}
inline int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  if (int rc = Step(Op::Write)) return rc;
  return Real(f)->pMethods->xWrite(Real(f), buf, n, off);
}
inline int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = Step(Op::Truncate)) return rc;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
inline int Sync(sqlite3_file* f, int flags) {
  if (int rc = Step(Op::Sync)) return rc;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
inline int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
inline int Lock(sqlite3_file* f, int level) {
  if (int rc = Step(Op::Lock)) return rc;
  return Real(f)->pMethods->xLock(Real(f), level);
}
inline int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
inline int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
inline int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
inline int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
inline int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
inline int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (int rc = Step(Op::ShmMap)) return rc;
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
inline int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  // Releasing a lock always succeeds; taking one is what can fail.
  if ((flags & SQLITE_SHM_LOCK) != 0) {
    if (int rc = Step(Op::ShmLock)) return rc;
  }
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
inline void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
inline int ShmUnmap(sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }
inline int Fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), off, n, out);
}
inline int Unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), off, p);
}

inline int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  State& s = state();
  File* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  std::memset(file->real, 0, static_cast<std::size_t>(s.real->szOsFile));
  if (int rc = Step(Op::Open)) return rc;
  int rc = s.real->xOpen(s.real, name, file->real, flags, out_flags);
  if (rc == SQLITE_OK && file->real->pMethods != nullptr) {
    std::lock_guard lock(s.methods_mutex);
    if (s.methods_set) {
      file->base.pMethods = &s.methods;
      return rc;
    }
    s.methods_set = true;
    s.methods = *file->real->pMethods;
    s.methods.xClose = Close;
    s.methods.xRead = Read;
    s.methods.xWrite = Write;
    s.methods.xTruncate = Truncate;
    s.methods.xSync = Sync;
    s.methods.xFileSize = FileSize;
    s.methods.xLock = Lock;
    s.methods.xUnlock = Unlock;
    s.methods.xCheckReservedLock = CheckReservedLock;
    s.methods.xFileControl = FileControl;
    s.methods.xSectorSize = SectorSize;
    s.methods.xDeviceCharacteristics = DeviceCharacteristics;
    if (s.methods.iVersion >= 2) {
      s.methods.xShmMap = ShmMap;
      s.methods.xShmLock = ShmLock;
      s.methods.xShmBarrier = ShmBarrier;
      s.methods.xShmUnmap = ShmUnmap;
    }
    if (s.methods.iVersion >= 3) {
      s.methods.xFetch = Fetch;
      s.methods.xUnfetch = Unfetch;
    }
    file->base.pMethods = &s.methods;
  } else if (file->real->pMethods != nullptr) {
    file->real->pMethods->xClose(file->real);
  }
  return rc;
}

// Registers the failing VFS as the default, with `plan`. Call it once, before any connection.
inline void Install(const Plan& plan) {
  State& s = state();
  s.plan = plan;
  for (auto& c : s.counts) c = 0;
  if (s.real != nullptr) return;
  s.real = sqlite3_vfs_find(nullptr);
  s.vfs = *s.real;
  s.vfs.zName = "zoral-faults";
  s.vfs.pNext = nullptr;
  s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
  s.vfs.xOpen = Open;
  sqlite3_vfs_register(&s.vfs, 1);
}

inline long Count(Op op) { return state().counts[static_cast<std::size_t>(op)]; }

}  // namespace faultvfs
