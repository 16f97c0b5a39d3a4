/*
 * Sends each operation to the PostgreSQL or the SQLite engine, chosen by what IsPostgresConnection
 * says of the same string, and detects an output that would land on a SQLite payroll. For that
 * check the database's possible names and the output are resolved to paths in one form and
 * compared. Files that exist are also compared by device and inode, which finds a hard link that
 * no path comparison could.
 */
#include "app/db/open.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "app/db/postgres/payroll_pg.h"
#include "app/db/schema.h"
#include "app/db/sqlite/payroll_sqlite.h"
#include "app/db/sqlite/session.h"
#include "app/user/shell.h"

namespace zoral::app {

std::unique_ptr<PayrollDatabase> OpenPayroll(const std::string& db, OpenMode mode) {
  if (IsPostgresConnection(db)) return OpenPgPayroll(db, mode);
  return OpenSqlitePayroll(db, mode);
}

std::string DatabaseArgument(const std::string& db) {
  return IsPostgresConnection(db) ? WithoutPassword(db) : db;
}

std::string DatabaseWord(const std::string& db) { return ShellQuote(DatabaseArgument(db)); }

std::unique_ptr<SqlSession> OpenSqlSession(const std::string& db, OpenMode mode) {
  if (IsPostgresConnection(db)) return OpenPgSession(db, mode);
  return OpenSqliteSession(db, mode);
}

void CreatePayroll(const std::string& db, bool force) {
  if (IsPostgresConnection(db)) {
    WritePgPayroll(db, force, [](PgLoader& loader) {
      std::string rows;
      for (const DefaultSetting& s : kDefaultSettings) {
        // One line for each setting, its fields parted by tabs and joined without escaping, so the
        // defaults must hold no tab or newline.
        rows += std::string(s.NOMBRE) + "\t" + s.VALOR + "\t" + s.DESCRIPCION + "\t" + s.TIPO + "\n";
      }
      loader.Copy(kSettingColumns, rows);
    });
    return;
  }
  InitSqlitePayroll(db, force);
}

void WritePayroll(const std::string& db, bool force,
                  const std::function<void(PayrollRows&)>& fill) {
  if (IsPostgresConnection(db)) {
    // Whatever ends the transaction, the message is the one the command shows.
    try {
      WritePgPayrollRows(db, force, fill);
    } catch (const std::exception& e) {
      // An exception thrown by `fill` passes through here too: its type is lost and only its
      // message is kept.
      throw StorageError(e.what());
    }
    return;
  }
  WriteSqlitePayroll(db, force, fill);
}

}  // namespace zoral::app
namespace zoral::app {
namespace {

namespace fs = std::filesystem;

// `p` as the file system resolves it: absolute, every symbolic link followed (also a last one
// that points to a file not made yet), the directories on the way in canonical form.
fs::path Resolved(const fs::path& given) {
  std::error_code ec;
  fs::path p = fs::absolute(given, ec);
  if (ec) p = given;
  // The limit ends a cycle of links (a to b, b to a), which would otherwise loop forever.
  for (int hops = 0; hops < 40; ++hops) {
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec || !fs::is_symlink(st)) break;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    // A relative target counts from the link's own directory, not the working one: /data/pay.db
    // pointing to real.db becomes /data/real.db.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  // The weak form accepts a path whose last parts do not exist yet, as an output file often does
  // not.
  fs::path canonical = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : canonical;
}

// The empty suffix stands for the database file itself.
constexpr const char* kCompanions[] = {"", "-wal", "-shm", "-journal"};

// The database file and its companions: beside the path as given and beside the file it
// names (SQLite puts them beside the file a symbolic link names).
std::vector<fs::path> DatabaseFiles(const std::string& db) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::path given = fs::absolute(db, ec);
  if (ec) given = db;
  const fs::path bases[] = {given.parent_path() / given.filename(), Resolved(db)};
  for (const fs::path& base : bases) {
    for (const char* suffix : kCompanions) {
      fs::path f = base;
      f += suffix;
      // Resolved once more with its suffix on, since a companion may itself be a link, and since
      // the caller's path, also from Resolved, is compared by plain equality.
      files.push_back(Resolved(f));
    }
  }
  return files;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Either test can be left out with a null pointer: `st` for an output that does not exist yet,
// `path` for a descriptor, which has no name to compare.
bool IsDatabaseFile(const std::string& db, const struct stat* st, const fs::path* path) {
  for (const fs::path& f : DatabaseFiles(db)) {
    if (path != nullptr && *path == f) return true;
    struct stat fst {};
    // A companion that does not exist fails the stat and can then match by path only.
    if (st != nullptr && ::stat(f.c_str(), &fst) == 0 && SameFile(*st, fst)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> OutputIsTheDatabase(const std::string& db, const std::string& output) {
  if (db.empty() || output.empty() || IsPostgresConnection(db)) return std::nullopt;
  const fs::path out = Resolved(output);
  struct stat st {};
  const bool exists = ::stat(output.c_str(), &st) == 0;
  if (!IsDatabaseFile(db, exists ? &st : nullptr, &out)) return std::nullopt;
  return output + " is the payroll database " + db +
         " or one of the files SQLite keeps beside it: writing it would destroy the payroll; "
         "give another file";
}

bool DescriptorIsTheDatabase(const std::string& db, int fd) {
  if (db.empty() || IsPostgresConnection(db)) return false;
  struct stat st {};
  // A terminal or a pipe is no regular file and so cannot be the database; a descriptor that
  // cannot be examined is also answered with false.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return IsDatabaseFile(db, &st, nullptr);
}

}  // namespace zoral::app
