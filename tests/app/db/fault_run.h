// Helpers of the fault and crash tests: `zoral run` in a child process under a failing file
// system (fault_vfs.h), and the state of a payroll database as the tests compare it.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/cli/commands.h"
#include "app/demo/demo.h"
#include "case/runtime.h"
#include "command.h"
#include "fault_vfs.h"

namespace faultrun {

namespace fs = std::filesystem;

using zoral_test::ReadFile;
using zoral_test::TempDir;

// Runs `sql` on `db` with a connection of the test's own; returns SQLite's message, or "".
inline std::string Exec(const fs::path& db, const std::string& sql) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(db.c_str(), &raw) != SQLITE_OK) {
    sqlite3_close(raw);
    return "cannot open " + db.string();
  }
  char* err = nullptr;
  int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = rc == SQLITE_OK ? "" : (err ? err : "error");
  sqlite3_free(err);
  sqlite3_close(raw);
  return msg;
}

// The rows of a query, each as its columns joined by '|' (NULL as "NULL", amounts with every
// digit, texts as their bytes).
inline std::vector<std::string> Rows(const fs::path& db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* raw = nullptr;
  if (sqlite3_open(db.c_str(), &raw) != SQLITE_OK) {
    sqlite3_close(raw);
    return {"cannot open " + db.string()};
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("cannot query: ") + sqlite3_errmsg(raw));
  } else {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        if (c) row += '|';
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_NULL:
            row += "NULL";
            break;
          case SQLITE_FLOAT: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(s, c));
            row += buf;
            break;
          }
          default: {
            const void* b = sqlite3_column_blob(s, c);
            if (b) row.append(static_cast<const char*>(b), static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
          }
        }
      }
      rows.push_back(row);
    }
    if (rc != SQLITE_DONE) rows.push_back(std::string("cannot read: ") + sqlite3_errmsg(raw));
  }
  sqlite3_finalize(s);
  sqlite3_close(raw);
  return rows;
}

// What a run may change: the posted entries and the loans.
struct DbState {
  std::vector<std::string> posted, loans;
  bool operator==(const DbState&) const = default;
};

inline DbState StateOf(const fs::path& db) {
  return {Rows(db, "SELECT * FROM TAB_N ORDER BY PERIODO, N_PRESTAMO, SEQ"),
          Rows(db, "SELECT * FROM MSP ORDER BY N_PRESTAMO")};
}

// The run log as runs and undos leave it, without times, user and host: each run's row, its
// totals, and the TAB_N rows and MSP fields it keeps for its undo.
inline std::vector<std::string> RunLogOf(const fs::path& db) {
  std::vector<std::string> log;
  for (const char* sql :
       {"SELECT RUN, PERIODO, SHARD, LOANS, LOANS_WITH_ENTRIES, ENTRIES, ENDED IS NULL,"
        " UNDONE IS NULL FROM ZORAL_RUN ORDER BY RUN",
        "SELECT * FROM ZORAL_RUN_TOTAL ORDER BY RUN, Concepto",
        "SELECT * FROM ZORAL_RUN_REPLACED ORDER BY RUN, PERIODO, N_PRESTAMO, SEQ",
        "SELECT * FROM ZORAL_RUN_FIELDS ORDER BY RUN, N_PRESTAMO",
        "SELECT RUN, NOMINA, LOANS_CHANGED, ENTRIES_CHANGED FROM ZORAL_RUN ORDER BY RUN",
        "SELECT * FROM ZORAL_RUN_SUPERSEDES ORDER BY RUN, SUPERSEDED"}) {
    for (std::string& row : Rows(db, sql)) log.push_back(std::move(row));
    log.emplace_back("--");
  }
  return log;
}

inline std::string IntegrityCheck(const fs::path& db) {
  std::string out;
  for (const std::string& r : Rows(db, "PRAGMA integrity_check")) out += r;
  return out;
}

// A copy of the database file alone (the tests' databases have no write-ahead log left).
inline void CopyDatabase(const fs::path& from, const fs::path& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(to.string() + suffix);
  fs::copy_file(from, to);
}

// The `zoral` command's own handling of `run`, `undo`, `upgrade`, `close` and `reopen`, as
// main() does it.
inline int RunCommand(const std::vector<std::string>& args) {
  using namespace zoral::app;
  CLI::App app{"zoral"};
  app.require_subcommand(1);
  AddRunCommand(app);
  AddUndoCommand(app);
  AddUpgradeCommand(app);
  AddCloseCommand(app);
  AddReopenCommand(app);
  std::vector<const char*> argv = {"zoral"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "zoral: bad arguments: %s\n", e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    if (*e.what() != '\0') std::fprintf(stderr, "zoral: %s\n", e.what());
    return ExitCodeOf(e);
  }
  return kExitOk;
}

struct Outcome {
  int code = -1;    // the exit code, or -1
  int signal = 0;   // the signal that ended it, or 0
  std::string err;  // standard error
  std::array<long, faultvfs::kOps> counts{};  // operations done (when it ran to its end)
};

// `zoral run ARGS` in a child process under `plan`; standard output is discarded. `setup`, when
// given, runs in the child first.
inline Outcome RunInChild(const faultvfs::Plan& plan, const std::vector<std::string>& args,
                          const fs::path& scratch, void (*setup)() = nullptr) {
  const std::string err_path = scratch.string() + ".err", count_path = scratch.string() + ".counts";
  fs::remove(count_path);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    faultvfs::Install(plan);
    if (setup != nullptr) setup();
    int code = RunCommand(args);
    std::fflush(stdout);
    std::fflush(stderr);
    if (std::FILE* f = std::fopen(count_path.c_str(), "w")) {
      for (std::size_t i = 0; i < faultvfs::kOps; ++i) {
        std::fprintf(f, "%ld\n", faultvfs::Count(static_cast<faultvfs::Op>(i)));
      }
      std::fclose(f);
    }
    _exit(code);
  }
  Outcome o;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  }
  o.err = ReadFile(err_path);
  std::ifstream counts(count_path);
  for (long& c : o.counts) counts >> c;
  return o;
}

// The policy module stays loaded in the test process, so that each child finds it loaded.
inline void KeepModuleLoaded() {
  static zoral::app::PolicyModule module(ZORAL_MODULE_PATH);
  (void)module;
}

constexpr const char* kPeriod = "2026-02";

// A payroll with an earlier posting of the period, what a run of it posts, and a way to run it
// under a plan on a fresh copy.
class Scenario {
 public:
  // `loans`: 0 for the demo payroll, else a synthetic one of so many loans. With `again`, the
  // earlier posting is a run's, since changed in part (entries changed, removed and added, loan
  // fields given back), so that the run writes only some of its loans.
  Scenario(const std::string& name, std::int64_t loans, std::vector<std::string> extra,
           bool again = false)
      : extra_(std::move(extra)) {
    KeepModuleLoaded();
    base_ = dir_ / (name + ".db");
    zoral::app::CreateDemoDatabase(base_.string(), loans, false);
    if (again) {
      Outcome first = RunInChild({}, Args(base_), dir_ / "first");
      EXPECT_EQ(first.code, 0) << first.err;
      EXPECT_EQ(Exec(base_, "UPDATE TAB_N SET Valor = Valor + 0.5 WHERE SEQ = 1 AND"
                            " N_PRESTAMO IN (SELECT N_PRESTAMO FROM MSP WHERE rowid % 3 = 0);"
                            "DELETE FROM TAB_N WHERE SEQ = 2 AND"
                            " N_PRESTAMO IN (SELECT N_PRESTAMO FROM MSP WHERE rowid % 4 = 1);"
                            "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor)"
                            " SELECT '2026-02', EMPLEADO, N_PRESTAMO, 7, 'OLD', 1.5 FROM MSP"
                            " WHERE rowid % 5 = 2;"
                            "UPDATE MSP SET F_Ult_Dscto = (SELECT F.F_Ult_Dscto_Was FROM"
                            " ZORAL_RUN_FIELDS F WHERE F.N_PRESTAMO = MSP.N_PRESTAMO) WHERE"
                            " N_PRESTAMO IN (SELECT N_PRESTAMO FROM ZORAL_RUN_FIELDS);"
                            "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor)"
                            " VALUES ('2026-01', 'E1', 'P1', 1, 'JAN', 7)"),
                "");
    } else {
      // An earlier posting of the period that the run replaces, and one of another period.
      EXPECT_EQ(Exec(base_, "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor)"
                            " SELECT '2026-02', EMPLEADO, N_PRESTAMO, 1, 'OLD', 1.5 FROM MSP;"
                            "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor)"
                            " VALUES ('2026-01', 'E1', 'P1', 1, 'JAN', 7)"),
                "");
    }
    earlier_ = StateOf(base_);
    earlier_log_ = RunLogOf(base_);
    const fs::path db = dir_ / "clean.db";
    CopyDatabase(base_, db);
    Outcome clean = RunInChild({}, Args(db), dir_ / "clean");
    EXPECT_EQ(clean.code, 0) << clean.err;
    counts_ = clean.counts;
    posted_ = StateOf(db);
    posted_log_ = RunLogOf(db);
    pages_before_ = Pages(base_);
    pages_after_ = Pages(db);
    if (dry_run()) {
      EXPECT_EQ(posted_, earlier_);
      EXPECT_EQ(posted_log_, earlier_log_);
    } else {
      EXPECT_NE(posted_log_, earlier_log_);  // the run's row, totals and what it replaced
      EXPECT_NE(posted_.posted, earlier_.posted);
      EXPECT_NE(posted_.loans, earlier_.loans);  // the run fills in loan fields
    }
  }

  bool dry_run() const {
    return std::find(extra_.begin(), extra_.end(), "--dry-run") != extra_.end();
  }
  const fs::path& base() const { return base_; }
  static long Pages(const fs::path& db) {
    const std::vector<std::string> pages = Rows(db, "PRAGMA page_count");
    return pages.size() == 1 ? std::stol(pages[0]) : -1;
  }
  // The database's size in pages before and after a clean run.
  long pages_before() const { return pages_before_; }
  long pages_after() const { return pages_after_; }
  long count(faultvfs::Op op) const { return counts_[static_cast<std::size_t>(op)]; }

  std::vector<std::string> Args(const fs::path& db) const {
    std::vector<std::string> args = {"run", "--db", db.string(), "--period", kPeriod, "--quiet",
                                     "--module", ZORAL_MODULE_PATH};
    args.insert(args.end(), extra_.begin(), extra_.end());
    return args;
  }

  // Runs under `plan` (and `setup` in the child) on `db`.
  Outcome Run(const faultvfs::Plan& plan, const fs::path& db, void (*setup)() = nullptr) const {
    return RunInChild(plan, Args(db), dir_ / "try", setup);
  }

  // Checks the outcome of a run on `db`: success with the new posting whole, or a named
  // failure with the earlier posting untouched.
  void Check(const Outcome& o, const fs::path& db, const std::string& label) const {
    EXPECT_EQ(o.signal, 0) << label << "\n" << o.err;
    EXPECT_EQ(IntegrityCheck(db), "ok") << label;
    const DbState after = StateOf(db);
    const std::vector<std::string> log = RunLogOf(db);
    if (o.code == 0) {
      EXPECT_EQ(after, posted_) << label << ": the run succeeded but its posting is not whole";
      EXPECT_EQ(log, posted_log_) << label << ": the run succeeded but its log row is not whole";
      // A run over an earlier posting says what it superseded; nothing else.
      EXPECT_TRUE(o.err.empty() || (o.err.rfind("zoral: run ", 0) == 0 &&
                                    o.err.find(" supersedes the posting of period ") != std::string::npos))
          << label << "\n" << o.err;
    } else {
      EXPECT_EQ(after, earlier_) << label << ": the failed run changed the database\n" << o.err;
      EXPECT_EQ(log, earlier_log_) << label << ": the failed run changed the run log\n" << o.err;
      EXPECT_TRUE(o.code == zoral::app::kExitStorage || o.code == zoral::app::kExitEnded)
          << label << ": exit " << o.code << "\n" << o.err;
      EXPECT_EQ(o.err.rfind("zoral: ", 0), 0u) << label << "\n" << o.err;
      EXPECT_NE(o.err.find("nothing posted\n"), std::string::npos) << label << "\n" << o.err;
    }
  }

  // Which state `db` holds: the earlier one, the posted one, or (a fault) neither.
  enum class Holds { Earlier, Posted, Neither };
  Holds Which(const fs::path& db) const {
    const DbState now = StateOf(db);
    const std::vector<std::string> log = RunLogOf(db);
    if (now == earlier_ && log == earlier_log_) return Holds::Earlier;
    if (now == posted_ && log == posted_log_) return Holds::Posted;
    return Holds::Neither;
  }

  // A fresh copy of the earlier state.
  fs::path Copy() const {
    const fs::path db = dir_ / "try.db";
    CopyDatabase(base_, db);
    return db;
  }

  Outcome Try(const faultvfs::Plan& plan, const std::string& label,
              void (*setup)() = nullptr) const {
    const fs::path db = Copy();
    Outcome o = Run(plan, db, setup);
    Check(o, db, label);
    return o;
  }

  static TempDir dir_;

 private:
  std::vector<std::string> extra_;
  fs::path base_;
  DbState earlier_, posted_;
  std::vector<std::string> earlier_log_, posted_log_;
  long pages_before_ = 0, pages_after_ = 0;
  std::array<long, faultvfs::kOps> counts_{};
};

inline TempDir Scenario::dir_;

}  // namespace faultrun
