// The database file on SQLite: the checks made before it is opened (it exists, it is no
// directory, another user's files do not block it) and the opening itself, read immutable
// where nothing can be written beside it.
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/db/sqlite/file.h"
#include "app/user/shell.h"

namespace zoral::app::sqlite {
namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether files can be made beside `path`: its directory can be written (not on a read-only
// mount, nor closed to this user).
bool CanWriteBeside(const std::string& path) {
  return ::access(DirectoryOf(path).c_str(), W_OK) == 0;
}

// The name of the user with id `uid`, or the id where it has none.
std::string UserName(uid_t uid) {
  struct passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : "with id " + std::to_string(uid);
}

// Whose file `path` is: "user NAME", or "" when it cannot be told.
std::string OwnerOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? "user " + UserName(st.st_uid) : std::string();
}

// Whether the file at `path` exists and this user may not write it (the superuser may write
// any file on a writable medium).
bool ExistsUnwritable(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0 && errno == EACCES;
}

// Before a database another user's files may block is opened: a database this user may not
// write is not written (nor are its write-ahead log's files made beside it, which would then
// be this user's and block the owner's next run), and a log file beside it that this user may
// not write, left by another user's command, is named. Returns whether the database is to be
// read immutable: it may not be written by this user and has no log beside it, so the file
// holds all of it and nothing is made beside it.
bool CheckFilesOfOtherUsers(const std::string& path, OpenMode mode) {
  // Named only in a refusal: the user database is not read otherwise.
  const auto me = [] { return "user " + UserName(::geteuid()); };
  if (ExistsUnwritable(path) && CanWriteBeside(path)) {
    if (mode != OpenMode::ReadOnly) {
      throw StorageError("cannot write to the payroll database " + path + ": the file is read-only for " +
                         me() + " (it belongs to " + OwnerOf(path) +
                         "; a dry run only reads it)");
    }
    return ::access((path + "-wal").c_str(), F_OK) != 0 && ::access((path + "-shm").c_str(), F_OK) != 0;
  }
  // (Beside a database in a folder this user may not write, nothing can be written at all.)
  if (mode == OpenMode::ReadOnly || !CanWriteBeside(path)) return false;
  for (const char* suffix : {"-shm", "-wal"}) {
    const std::string log = path + suffix;
    if (!ExistsUnwritable(log)) continue;
    throw StorageError("cannot write to the payroll database " + path + ": the file " + log +
                       " beside it, of its write-ahead log, cannot be written by " + me() +
                       " (it belongs to " + OwnerOf(log) +
                       "): when no program has the database open, remove " + path + "-shm and " +
                       path + "-wal, then run this again");
  }
  return false;
}

// The state of a file in which a change of its contents shows: the file itself, its size and
// the times of its last write and change.
struct FileState {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  bool operator==(const FileState& o) const {
    return dev == o.dev && ino == o.ino && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::optional<FileState> StateOf(const char* file) {
  struct stat st {};
  if (::stat(file, &st) != 0) return std::nullopt;
  return FileState{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The files read immutable in this process, by the name SQLite gives them, with their state
// when first opened so.
struct ImmutableFiles {
  std::atomic<bool> any{false};
  std::mutex mutex;
  std::map<std::string, std::optional<FileState>> first;
};
ImmutableFiles& Immutable() {
  static ImmutableFiles files;
  return files;
}

// The name of the file `db` reads immutable; nullptr when it reads with locks.
const char* ImmutableFile(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return file != nullptr && sqlite3_uri_boolean(file, "immutable", 0) ? file : nullptr;
}

// Keeps the state of the file `db` reads immutable, unless it was kept already.
void NoteImmutable(sqlite3* db) {
  const char* file = ImmutableFile(db);
  if (file == nullptr) return;
  ImmutableFiles& files = Immutable();
  std::lock_guard lock(files.mutex);
  files.first.try_emplace(file, StateOf(file));
  files.any = true;
}

}  // namespace

std::string ChangedWhileRead(sqlite3* db) {
  ImmutableFiles& files = Immutable();
  if (!files.any.load(std::memory_order_relaxed)) return {};
  const char* file = ImmutableFile(db);
  if (file == nullptr) return {};
  std::optional<FileState> first;
  {
    std::lock_guard lock(files.mutex);
    auto found = files.first.find(file);
    if (found == files.first.end()) return {};
    first = found->second;
  }
  if (first && StateOf(file) == first) return {};
  return std::string("the payroll database ") + file +
         " was written while it was read: a file this user may not write is read without locks, "
         "so what was read may mix the database before and after the write; run this again "
         "once no program of its owner is writing it";
}

void RequireUnchanged(sqlite3* db) {
  std::string changed = ChangedWhileRead(db);
  if (!changed.empty()) throw StorageError(std::move(changed));
}

void CheckFileNamed(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    throw StorageError("the payroll database " + path + " does not exist (" + CommandName() +
                       " init " + ShellQuote(path) + " creates an empty one)");
  }
  if (S_ISDIR(st.st_mode)) {
    throw StorageError("the payroll database " + path + " is a directory; name its file");
  }
}

Db OpenDatabase(const std::string& path, OpenMode mode, bool& immutable, bool warn) {
  const std::string what = "cannot open the payroll database " + path;
  if (CheckFilesOfOtherUsers(path, mode)) {
    Db db = OpenConnection(path, mode, false, /*immutable=*/true);
    immutable = true;
    NoteImmutable(db.get());
    Exec(db.get(), "SELECT count(*) FROM sqlite_schema", what);
    RequireUnchanged(db.get());
    return db;
  }
  Db db = OpenConnection(path, mode);
  char* err = nullptr;
  if (sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, &err) ==
      SQLITE_OK) {
    return db;
  }
  sqlite3_free(err);
  const int code = sqlite3_errcode(db.get()) & 0xff;  // the primary code
  if ((code != SQLITE_CANTOPEN && code != SQLITE_READONLY) || CanWriteBeside(path)) {
    Fail(db.get(), what);
  }
  if (mode != OpenMode::ReadOnly) {
    Fail(db.get(), what + " for posting: its directory cannot be written (a dry run only "
                          "reads it)");
  }
  db = OpenConnection(path, mode, false, /*immutable=*/true);
  immutable = true;
  NoteImmutable(db.get());
  Exec(db.get(), "SELECT count(*) FROM sqlite_schema", what);
  // Commits still only in the -wal file are not in what is read: say so only where there is
  // such a file to leave out.
  struct stat st {};
  if (warn && ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0) {
    std::fprintf(stderr,
                 "zoral: warning: the directory of %s cannot be written, so the database is "
                 "read without its write-ahead log %s-wal: the latest commits, if they are "
                 "only there, are not read\n",
                 path.c_str(), path.c_str());
  }
  return db;
}

}  // namespace zoral::app::sqlite
