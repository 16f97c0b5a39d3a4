// The payroll database on SQLite: one file, write-ahead logging, one connection per thread.
//
// The writer's connection takes the write lock (BEGIN IMMEDIATE) before the run reads
// anything; the loan cursor and each worker's ledger have connections of their own, opened
// afterwards and each holding one read transaction for the whole run, so every thread reads
// the same committed state while the writer's changes stay invisible until the commit. The
// writer's inserts run on a posting thread of their own while the workers compute.
#include "app/db/sqlite/payroll_sqlite.h"

#include <sqlite3.h>
#include <strings.h>

#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/db/payroll_db.h"
#include "app/db/schema.h"
#include "app/db/schema_version.h"
#include "app/db/sqlite/connection.h"
#include "app/db/sqlite/file.h"
#include "app/db/sqlite/ledger.h"
#include "app/db/sqlite/locks.h"
#include "app/db/sqlite/posting.h"
#include "app/db/sqlite/read.h"
#include "app/db/sqlite/session.h"

namespace zoral::app {
namespace {

using sqlite::BindSelection;
using sqlite::BindText;
using sqlite::Db;
using sqlite::Exec;
using sqlite::Fail;
using sqlite::Key;
using sqlite::LoanWhere;
using sqlite::OpenConnection;
using sqlite::Prepare;
using sqlite::ReadRows;
using sqlite::Stmt;

class SqlitePayroll final : public PayrollDatabase {
 public:
  SqlitePayroll(std::string path, OpenMode mode) : path_(std::move(path)), mode_(mode) {
    db_ = sqlite::OpenDatabase(path_, mode, immutable_, /*warn=*/true);
  }

  std::string Name() const override { return path_; }

  std::optional<std::vector<std::string>> MissingColumns(
      std::string_view table, std::span<const std::string_view> columns) override {
    Stmt s = Prepare(db_.get(), "SELECT name FROM pragma_table_info(?1)");
    BindText(s.get(), 1, table);
    std::vector<std::string> have;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      have.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
    }
    if (rc != SQLITE_DONE) Fail(db_.get(), "cannot read the payroll database");
    return ColumnsMissing(have, columns);
  }

  std::unique_ptr<Posting> BeginPosting(std::string_view, Shard) override {
    // Readers on their own connections and one writer need write-ahead logging.
    Stmt s = Prepare(db_.get(), "PRAGMA journal_mode = WAL");
    std::string journal;
    if (sqlite3_step(s.get()) == SQLITE_ROW) {
      journal = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    }
    s.reset();
    if (strcasecmp(journal.c_str(), "wal") != 0) {
      throw StorageError("cannot use write-ahead logging on " + path_ + " (journal mode " +
                         journal + ")");
    }
    // A small cache for the posting's pages: they go to the log as the posting thread writes
    // them, during the run, and the commit has only the last ones to write.
    Exec(db_.get(), "PRAGMA cache_size = -1024", "cannot set up the payroll database");
    // SQLite opens a file it may not write read-only, and says so only at the first write.
    if (sqlite3_db_readonly(db_.get(), "main") == 1) {
      throw StorageError("cannot post to the payroll database " + path_ +
                         ": the file is read-only (a dry run only reads it)");
    }
    return sqlite::StartPosting(db_.get(), path_);
  }

  std::vector<Row> ReadPeriod(std::string_view period) override {
    Stmt s = Prepare(db_.get(), "SELECT " + ColumnList(cols::kCPR, "") +
                                    " FROM CPR WHERE " + Key("PERIODO") + " = ?1 ORDER BY rowid");
    BindText(s.get(), 1, period);
    return ReadRows(db_.get(), s.get(), static_cast<int>(std::size(cols::kCPR)));
  }
  std::vector<Row> ReadPayrollType(std::string_view nomina) override {
    Stmt s = Prepare(db_.get(), "SELECT " + ColumnList(cols::kTNM, "") +
                                    " FROM TNM WHERE " + Key("NOMINA") + " = ?1 ORDER BY rowid");
    BindText(s.get(), 1, nomina);
    return ReadRows(db_.get(), s.get(), static_cast<int>(std::size(cols::kTNM)));
  }
  std::vector<Row> ReadPeriods() override {
    Stmt s = Prepare(db_.get(), "SELECT PERIODO, NOMINA FROM CPR ORDER BY PERIODO, rowid");
    return ReadRows(db_.get(), s.get(), 2);
  }
  std::vector<Row> ReadLoanPayrollTypes(std::span<const std::string> loans) override {
    if (loans.empty()) return {};
    std::string list;
    for (std::size_t i = 0; i < loans.size(); ++i) list += (i ? ", ?" : "?") + std::to_string(i + 1);
    Stmt s = Prepare(db_.get(), "SELECT N_PRESTAMO, NOMINA FROM MSP WHERE N_PRESTAMO IN (" + list +
                                    ") ORDER BY N_PRESTAMO, rowid");
    for (std::size_t i = 0; i < loans.size(); ++i) BindText(s.get(), static_cast<int>(i + 1), loans[i]);
    return ReadRows(db_.get(), s.get(), 2);
  }
  std::vector<Row> ReadConceptParameters() override {
    return ReadTable("CMP", cols::kCMP, "TIPO, rowid");
  }
  std::vector<Row> ReadSettings() override { return ReadTable("VSV", cols::kVSV, "NOMBRE, rowid"); }
  std::vector<Row> ReadConceptVariables() override {
    return ReadTable("VCG", cols::kVCG, "CONCEPTO, NOMBRE, rowid");
  }

  std::int64_t CountLoans(const LoanSelection& sel) override {
    Stmt s = Prepare(db_.get(), "SELECT count(*) FROM MSP M WHERE " + LoanWhere(sel, 1));
    BindSelection(s.get(), sel, 1);
    if (sqlite3_step(s.get()) != SQLITE_ROW) Fail(db_.get(), "cannot count the loans");
    return sqlite3_column_int64(s.get(), 0);
  }

  std::unique_ptr<LoanCursor> OpenLoans(const LoanSelection& sel) override {
    return std::make_unique<sqlite::SqliteLoanCursor>(OpenConnection(path_, mode_, false, immutable_), sel);
  }

  std::unique_ptr<LoanKeyCursor> OpenLoanKeys(const LoanSelection& sel) override {
    return sqlite::OpenLoanKeyCursor(OpenConnection(path_, mode_, false, immutable_), sel);
  }

  bool LoanKeysAreText(const LoanSelection& sel) override {
    Stmt s = Prepare(db_.get(), "SELECT 1 FROM MSP M WHERE " + LoanWhere(sel, 1) +
                                    " AND typeof(M.N_PRESTAMO) <> 'text' LIMIT 1");
    BindSelection(s.get(), sel, 1);
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(db_.get(), "cannot read the loans");
    return rc == SQLITE_DONE;
  }

  std::unique_ptr<PostedCursor> OpenPosted(std::string_view period,
                                           const LoanSelection& sel) override {
    return sqlite::OpenPostedCursor(OpenConnection(path_, mode_, false, immutable_), period,
                                    sel);
  }

  std::vector<Row> ReadPostedEntries(std::string_view period) override {
    Stmt s = Prepare(db_.get(), "SELECT EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, RUN FROM TAB_N "
                                "WHERE PERIODO = ?1 ORDER BY N_PRESTAMO, SEQ");
    BindText(s.get(), 1, period);
    return ReadRows(db_.get(), s.get(), 6);
  }

  std::unique_ptr<LedgerConnection> OpenLedger(host::LIBRecord* row) override {
    return sqlite::OpenLedger(OpenConnection(path_, mode_, false, immutable_), row);
  }

 private:
  std::vector<Row> ReadTable(const std::string& table, std::span<const std::string_view> columns,
                             const std::string& order) {
    Stmt s = Prepare(db_.get(),
                     "SELECT " + ColumnList(columns, "") + " FROM " + table + " ORDER BY " + order);
    return ReadRows(db_.get(), s.get(), static_cast<int>(columns.size()));
  }

  std::string path_;
  OpenMode mode_;
  Db db_;
  bool immutable_ = false;  // read as the file holds it (a medium that cannot be written)
};

}  // namespace

std::unique_ptr<SqlSession> OpenSqliteSession(const std::string& path, OpenMode mode) {
  sqlite::CheckFileNamed(path);
  sqlite::WaitName() = path;
  bool immutable = false;
  Db db = sqlite::OpenDatabase(path, mode, immutable, /*warn=*/false);
  return OwnSqliteSession(db.release(), path);
}

std::unique_ptr<PayrollDatabase> OpenSqlitePayroll(const std::string& path, OpenMode mode) {
  sqlite::CheckFileNamed(path);
  sqlite::WaitName() = path;
  return std::make_unique<SqlitePayroll>(path, mode);
}

void CreateSqlitePayroll(const std::string& path) {
  Db db = OpenConnection(path, OpenMode::ReadWrite, /*create=*/true);
  Exec(db.get(), "PRAGMA journal_mode = WAL", "cannot create the payroll database " + path);
  Exec(db.get(), SqliteSchemaScript(), "cannot create the payroll database " + path);
  for (const DefaultSetting& setting : kDefaultSettings) {
    Stmt s = Prepare(db.get(), "INSERT INTO " + std::string(kSettingColumns) + " VALUES (?1, ?2, ?3, ?4)");
    BindText(s.get(), 1, setting.NOMBRE);
    BindText(s.get(), 2, setting.VALOR);
    BindText(s.get(), 3, setting.DESCRIPCION);
    BindText(s.get(), 4, setting.TIPO);
    if (sqlite3_step(s.get()) != SQLITE_DONE) Fail(db.get(), "cannot create the payroll database " + path);
  }
}

}  // namespace zoral::app
