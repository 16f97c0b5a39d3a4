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
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/db/payroll_db.h"
#include "app/db/threads.h"
#include "app/db/run_log.h"
#include "app/db/schema.h"
#include "app/db/schema_version.h"
#include "app/db/sqlite/session.h"
#include "case/services.h"
#include "app/db/sqlite/sqlite_ledger.h"
#include "app/user/interrupt.h"
#include "app/user/shell.h"
#include "core/daynum.h"
#include "core/text.h"

namespace zoral::app {
namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// SQLite's message for the last failure on `db`, with what it was doing when a file failed
// (its message alone says "disk I/O error" for all of them).
std::string Message(sqlite3* db) {
  if (db == nullptr) return "out of memory";
  std::string message = sqlite3_errmsg(db);
  const char* doing = nullptr;
  switch (sqlite3_extended_errcode(db)) {
    case SQLITE_IOERR_READ:
    case SQLITE_IOERR_SHORT_READ:
      doing = "reading a file";
      break;
    case SQLITE_IOERR_WRITE:
      doing = "writing a file";
      break;
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_DIR_FSYNC:
      doing = "flushing a file to disk";
      break;
    case SQLITE_IOERR_TRUNCATE:
      doing = "truncating a file";
      break;
    case SQLITE_IOERR_FSTAT:
      doing = "reading the size of a file";
      break;
    case SQLITE_IOERR_LOCK:
    case SQLITE_IOERR_RDLOCK:
    case SQLITE_IOERR_UNLOCK:
    case SQLITE_IOERR_CHECKRESERVEDLOCK:
      doing = "locking the database file";
      break;
    case SQLITE_IOERR_SHMOPEN:
    case SQLITE_IOERR_SHMSIZE:
    case SQLITE_IOERR_SHMMAP:
      doing = "mapping the shared-memory file";
      break;
    case SQLITE_IOERR_SHMLOCK:
      doing = "locking the shared-memory file";
      break;
    case SQLITE_IOERR_DELETE:
      doing = "deleting a file";
      break;
    default:
      break;
  }
  if (doing != nullptr) {
    message += " while ";
    message += doing;
  }
  if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_BUSY) {
    message += " by another run or program after " +
               std::to_string(LockWait().count() / 1000) +
               " s of waiting (--wait SECONDS waits longer)";
  }
  if (sqlite3_errcode(db) == SQLITE_NOMEM) {
    message += " (the limits in force are " + ResourceLimits() + ")";
  }
  return message;
}

// ---- Waiting for a lock ----

// The database as named in messages of a wait: its path as given. Set before any thread
// starts.
std::string& WaitName() {
  static std::string name;
  return name;
}
// What the connection of this thread waits for, in the message of a wait.
thread_local const char* waiting_for = "to read it";

// The busy handler: waits while another run or program holds the lock, for at most
// LockWait(); after a moment says so on standard error, once. An interruption ends it.
int WaitForLock(void*, int count) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point started;
  static std::atomic<bool> said{false};
  const Clock::time_point now = Clock::now();
  if (count == 0) started = now;
  if (interrupt::Requested()) return 0;
  const auto waited = now - started;
  const auto limit = LockWait();
  if (waited >= limit) return 0;
  if (waited >= std::chrono::milliseconds(300) && !said.exchange(true)) {
    std::fprintf(stderr,
                 "zoral: another run or program holds a lock on %s; waiting %s (at most %lld s; "
                 "--wait SECONDS sets how long)\n",
                 WaitName().c_str(), waiting_for,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    std::fflush(stderr);
  }
  std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), limit - waited));
  return 1;
}

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw StorageError(what + ": " + Message(db));
}

// Worker threads each use connections of their own; the library's memory statistics would
// make every allocation of every connection take one process-wide lock.
void ConfigureOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused once SQLite is in use: harmless
    return true;
  }();
  (void)configured;
}

// zoral_shard(N_PRESTAMO, N): the loan's shard number, as ShardOf gives it.
void ShardFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* t = sqlite3_value_text(argv[0]);
  const std::string_view loan(t ? reinterpret_cast<const char*>(t) : "",
                              static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  sqlite3_result_int(ctx, ShardOf(loan, sqlite3_value_int(argv[1])));
}

// The URI that opens `path` immutable: read as the file holds it, without locks, without the
// write-ahead log's files.
std::string ImmutableUri(const std::string& path) {
  std::string uri = "file:";
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      uri += buf;
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?immutable=1";
}

Db OpenConnection(const std::string& path, OpenMode mode, bool create = false,
                  bool immutable = false) {
  ConfigureOnce();
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (create) flags |= SQLITE_OPEN_CREATE;
  if (immutable) flags |= SQLITE_OPEN_URI;
  const std::string name = immutable ? ImmutableUri(path) : path;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) Fail(raw, "cannot open the payroll database " + path);
  sqlite3_busy_handler(raw, WaitForLock, nullptr);
  StopOnInterrupt(raw);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_create_function(raw, "zoral_shard", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          ShardFunction, nullptr, nullptr);
  return db;
}

void Exec(sqlite3* db, const std::string& sql, const std::string& what) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    sqlite3_free(err);
    Fail(db, what);
  }
}

Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &raw, nullptr) != SQLITE_OK) {
    Fail(db, "cannot read the payroll database");
  }
  return Stmt(raw);
}

void BindText(sqlite3_stmt* s, int i, std::string_view t) {
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// Steps `s` to its end, collecting each row's first `n` columns.
std::vector<Row> ReadRows(sqlite3* db, sqlite3_stmt* s, int n) {
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Row row;
    row.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(ReadSqliteCell(s, i));
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) Fail(db, "cannot read the payroll database");
  sqlite3_reset(s);
  return rows;
}

// A text key as the run compares it: trailing blanks ignored (RTRIM), whatever collation the
// table declares for the column. The tables of `zoral init` declare that one, so their
// indexes still serve.
std::string Key(std::string_view column) { return std::string(column) + " COLLATE RTRIM"; }

// The WHERE clause of the run's loans on MSP aliased `M`, parameters numbered from `first`;
// a shard is selected by the hash function the connection registers.
std::string LoanWhere(const LoanSelection& sel, int first) {
  std::string where = SelectionWhere(sel, first, "?", Key);
  if (!sel.shard.whole()) {
    where += " AND zoral_shard(M.N_PRESTAMO, " + std::to_string(sel.shard.count) +
             ") = " + std::to_string(sel.shard.index);
  }
  return where;
}

void BindSelection(sqlite3_stmt* s, const LoanSelection& sel, int first) {
  int i = first;
  BindText(s, i++, sel.nomina);
  for (const std::string& l : sel.loans) BindText(s, i++, l);
  for (const std::string& e : sel.employees) BindText(s, i++, e);
}

// Keeps one read transaction open on a connection for its lifetime.
void BeginRead(sqlite3* db) {
  Exec(db, "BEGIN DEFERRED", "cannot read the payroll database");
  // The snapshot starts at the first read.
  Exec(db, "SELECT count(*) FROM sqlite_schema", "cannot read the payroll database");
}

// ---- The loan cursor ----

// The loans with their balances, one row per SLD row (or one for a loan without any).
std::string LoanQuery(const LoanSelection& sel, bool range) {
  std::string where = LoanWhere(sel, 1);
  if (range) {
    const int n = 2 + static_cast<int>(sel.loans.size() + sel.employees.size());
    where += " AND " + Key("M.N_PRESTAMO") + " BETWEEN ?" + std::to_string(n) + " AND ?" +
             std::to_string(n + 1);
  }
  return "SELECT M.rowid, " + ColumnList(cols::kMSP, "M.") +
         ", S.CONCEPTO, S.SALDO, S.N_PRESTAMO"
         " FROM MSP M LEFT JOIN SLD S ON " + Key("S.N_PRESTAMO") + " = " + Key("M.N_PRESTAMO") +
         " WHERE " + where + " ORDER BY " + Key("M.N_PRESTAMO") + ", M.rowid, S.CONCEPTO";
}

class SqliteLoanCursor final : public LoanCursor {
 public:
  // Streams the loans on `db`, a connection of its own (`owned`) or one it only borrows.
  SqliteLoanCursor(Db owned, const LoanSelection& sel) : owned_(std::move(owned)), db_(owned_.get()) {
    BeginRead(db_);
    stmt_ = Prepare(db_, LoanQuery(sel, false));
    BindSelection(stmt_.get(), sel, 1);
    Step();
  }
  // Steps a statement prepared and bound by the caller.
  SqliteLoanCursor(sqlite3* db, sqlite3_stmt* stmt) : db_(db), borrowed_(stmt) { Step(); }

  bool Next(RawLoan& out) override {
    if (!have_row_) return false;
    sqlite3_stmt* s = stmt();
    const std::int64_t id = sqlite3_column_int64(s, 0);
    constexpr int n = static_cast<int>(std::size(cols::kMSP));
    out.msp.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.msp[static_cast<std::size_t>(i)] = ReadSqliteCell(s, i + 1);
    out.balances.clear();
    do {
      if (sqlite3_column_type(s, n + 3) != SQLITE_NULL) {  // the loan has this SLD row
        out.balances.emplace_back(ReadSqliteCell(s, n + 1), ReadSqliteCell(s, n + 2));
      }
      Step();
    } while (have_row_ && sqlite3_column_int64(s, 0) == id);
    return true;
  }

 private:
  void Step() {
    int rc = sqlite3_step(stmt());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(db_, "cannot read the loans");
    have_row_ = rc == SQLITE_ROW;
  }
  sqlite3_stmt* stmt() const { return borrowed_ ? borrowed_ : stmt_.get(); }

  Db owned_;
  sqlite3* db_;
  Stmt stmt_;
  sqlite3_stmt* borrowed_ = nullptr;
  bool have_row_ = false;
};

class SqliteLoanKeyCursor final : public LoanKeyCursor {
 public:
  SqliteLoanKeyCursor(Db db, const LoanSelection& sel) : db_(std::move(db)) {
    BeginRead(db_.get());
    stmt_ = Prepare(db_.get(), "SELECT M.N_PRESTAMO FROM MSP M WHERE " + LoanWhere(sel, 1) +
                                   " ORDER BY " + Key("M.N_PRESTAMO"));
    BindSelection(stmt_.get(), sel, 1);
  }
  bool Next(std::string& loan) override {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) Fail(db_.get(), "cannot read the loans");
    const unsigned char* t = sqlite3_column_text(stmt_.get(), 0);
    loan.assign(t ? reinterpret_cast<const char*>(t) : "",
                static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), 0)));
    return true;
  }

 private:
  Db db_;
  Stmt stmt_;
};

// ---- One worker's ledger ----

class SqliteLedgerConnection final : public LoanLedgerConnection {
 public:
  SqliteLedgerConnection(Db db, host::LIBRecord* row)
      : db_(std::move(db)), row_(row), general_(db_.get(), row) {
    BeginRead(db_.get());
  }

  // The policy's selection of the loan's own rows runs as the prepared statement with the two
  // values bound: the same statement, the same rows in the same order. Any other text goes to
  // the ledger as it is, under its read-only guard.
  void Send(std::string_view sql) override {
    if (sql == expected_ && Fast()) {
      Bind(employee_, loan_);
      active_ = Active::Fast;
      selected_ = true;
      return;
    }
    active_ = Active::General;
    general_.Send(sql);
  }

  bool Next() override {
    switch (active_) {
      case Active::General:
        return general_.Next();
      case Active::Fast:
        if (Fetch(*row_)) return true;
        active_ = Active::None;
        return false;
      case Active::None:
        break;
    }
    return false;
  }

  std::string Error() const override {
    return active_ == Active::General ? general_.Error() : std::string();
  }
  std::string FileError() const override {
    return active_ == Active::General ? general_.FileError() : std::string();
  }

  void ReadLoanRows(std::string_view employee, std::string_view loan,
                    std::vector<LedgerRow>* out) override {
    if (!Fast()) return;
    active_ = Active::None;
    Bind(employee, loan);
    host::LIBRecord row;
    while (Fetch(row)) {
      if (out) out->push_back({row.EMPLEADO, row.N_PRESTAMO, row.FECHA, row.Marca, row.Valor,
                               row.Aplicado});
    }
  }

  void ReadLoans(const LoanSelection& sel, std::string_view first, std::string_view last,
                 std::vector<RawLoan>& out) override {
    if (!range_) {
      range_ = Prepare(db_.get(), LoanQuery(sel, true));
      BindSelection(range_.get(), sel, 1);
    }
    sqlite3_stmt* s = range_.get();
    sqlite3_reset(s);
    const int n = 2 + static_cast<int>(sel.loans.size() + sel.employees.size());
    BindText(s, n, first);
    BindText(s, n + 1, last);
    SqliteLoanCursor cursor(db_.get(), s);
    ReadAllLoans(cursor, out);
    sqlite3_reset(s);
  }

 private:
  enum class Active { None, Fast, General };

  bool Fast() {
    if (fast_) return true;
    if (fast_unavailable_) return false;
    sqlite3_stmt* raw = nullptr;
    // The rows are named by their ID column, not the rowid: a table may have none (WITHOUT
    // ROWID), or one that is not its ID.
    const std::string sql = "SELECT " + ColumnList(cols::kLIB, "") +
                            " FROM LIB WHERE LIB.EMPLEADO = ?1 AND LIB.N_PRESTAMO = ?2"
                            " ORDER BY LIB.FECHA";
    if (sqlite3_prepare_v3(db_.get(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      fast_unavailable_ = true;
      // No ledger table: the selection as sent reports it at the stop message. A table the
      // host cannot read as it expects never lets rows through unchecked.
      if (!std::string_view(sqlite3_errmsg(db_.get())).starts_with("no such table")) {
        fault_ = "cannot read the ledger: " + Message(db_.get());
      }
      return false;
    }
    fast_.reset(raw);
    return true;
  }

  void Bind(std::string_view employee, std::string_view loan) {
    sqlite3_stmt* s = fast_.get();
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, employee.data(), static_cast<int>(employee.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, loan.data(), static_cast<int>(loan.size()), SQLITE_TRANSIENT);
  }

  static bool IsAmount(sqlite3_stmt* s, int col) {
    int t = sqlite3_column_type(s, col);
    if (t == SQLITE_INTEGER) return true;
    if (t != SQLITE_FLOAT) return false;
    double v = sqlite3_column_double(s, col);
    return v - v == 0;  // finite
  }
  // UTF-8 without a NUL: what a host text field can hold.
  static bool IsTextColumn(sqlite3_stmt* s, int col) {
    const unsigned char* t = sqlite3_column_text(s, col);
    if (t == nullptr) return true;
    const std::string_view v(reinterpret_cast<const char*>(t),
                             static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
    return text::IsUtf8(v) && v.find('\0') == std::string_view::npos;
  }
  static bool IsTextOrNull(sqlite3_stmt* s, int col) {
    int t = sqlite3_column_type(s, col);
    return t == SQLITE_TEXT || t == SQLITE_NULL;
  }

  // Fills `row` with the next row of the prepared selection, checking it.
  bool Fetch(host::LIBRecord& row) {
    sqlite3_stmt* s = fast_.get();
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
      if (rc != SQLITE_DONE && fault_.empty()) {
        fault_ = "cannot read the ledger: " + Message(db_.get());
      }
      sqlite3_reset(s);
      return false;
    }
    // Columns: ID, EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado.
    bool fecha_ok = false;
    row.FECHA = 0;
    switch (sqlite3_column_type(s, 3)) {
      case SQLITE_NULL:
        fecha_ok = true;
        break;
      case SQLITE_TEXT: {
        auto dn = date::FromIso(std::string_view(
            reinterpret_cast<const char*>(sqlite3_column_text(s, 3)),
            static_cast<std::size_t>(sqlite3_column_bytes(s, 3))));
        if (dn) {
          row.FECHA = *dn;
          fecha_ok = true;
        }
        break;
      }
      default:
        break;
    }
    if (fecha_ok && IsAmount(s, 5) && IsAmount(s, 6) && IsTextOrNull(s, 4) &&
        sqlite3_column_type(s, 1) == SQLITE_TEXT && sqlite3_column_type(s, 2) == SQLITE_TEXT &&
        IsTextColumn(s, 1) && IsTextColumn(s, 2) && IsTextColumn(s, 4)) {
      auto text = [&](int col, std::string& into) {
        const unsigned char* t = sqlite3_column_text(s, col);
        into.assign(t ? reinterpret_cast<const char*>(t) : "",
                    static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
      };
      text(1, row.EMPLEADO);
      text(2, row.N_PRESTAMO);
      text(4, row.Marca);
      row.Valor = sqlite3_column_double(s, 5);
      row.Aplicado = sqlite3_column_double(s, 6);
      return true;
    }
    // A row that breaks a rule: name each faulty field.
    Cell emp = ReadSqliteCell(s, 1), loan = ReadSqliteCell(s, 2);
    RowCheck check("LIB ID " + Show(ReadSqliteCell(s, 0)) + " (EMPLEADO " + Show(emp) +
                       ", N_PRESTAMO " + Show(loan) + ")",
                   problems_);
    row.EMPLEADO = check.Text(emp, "EMPLEADO");
    row.N_PRESTAMO = check.Text(loan, "N_PRESTAMO");
    row.FECHA = check.Date(ReadSqliteCell(s, 3), "FECHA");
    row.Marca = check.Text(ReadSqliteCell(s, 4), "Marca");
    row.Valor = check.Amount(ReadSqliteCell(s, 5), "Valor");
    row.Aplicado = check.Amount(ReadSqliteCell(s, 6), "Aplicado");
    return true;
  }

  Db db_;
  host::LIBRecord* row_;
  SqliteLedger general_;
  Stmt fast_;
  Stmt range_;  // the worker's range of loans, for the one selection of the run
  bool fast_unavailable_ = false;
  Active active_ = Active::None;
};

// ---- The period's earlier posting ----

// The rows of the period's posting on a connection of its own, in one read transaction: what
// the database held before the run (the run holds the write lock, so no one commits meanwhile).
class SqlitePostedCursor final : public PostedCursor {
 public:
  SqlitePostedCursor(Db db, std::string_view period, const LoanSelection& sel) : db_(std::move(db)) {
    BeginRead(db_.get());
    std::string where = Key("T.PERIODO") + " = ?1";
    if (sel.filtered()) {
      where += " AND " + Key("T.N_PRESTAMO") + " IN (SELECT M.N_PRESTAMO FROM MSP M WHERE " +
               LoanWhere(sel, 2) + ")";
    } else if (!sel.shard.whole()) {
      where += " AND zoral_shard(T.N_PRESTAMO, " + std::to_string(sel.shard.count) + ") = " +
               std::to_string(sel.shard.index);
    }
    stmt_ = Prepare(db_.get(), "SELECT T.N_PRESTAMO, T.PERIODO, T.EMPLEADO, T.SEQ, T.Concepto,"
                               " T.Valor, T.RUN FROM TAB_N T WHERE " + where + " ORDER BY " +
                               Key("T.N_PRESTAMO") + ", T.SEQ");
    BindText(stmt_.get(), 1, period);
    if (sel.filtered()) BindSelection(stmt_.get(), sel, 2);
  }
  bool Next(PostedRow& out) override {
    sqlite3_stmt* s = stmt_.get();
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) Fail(db_.get(), "cannot read the earlier posting");
    out.loan = KeyText(ReadSqliteCell(s, 0));
    out.periodo = ReadSqliteCell(s, 1);
    out.employee = ReadSqliteCell(s, 2);
    out.seq = ReadSqliteCell(s, 3);
    out.concepto = ReadSqliteCell(s, 4);
    out.valor = ReadSqliteCell(s, 5);
    out.run = ReadSqliteCell(s, 6);
    return true;
  }

 private:
  Db db_;
  Stmt stmt_;
};

// ---- The writer ----

std::string IsoOrEmpty(host::DayNumber dn, bool& ok) {
  ok = true;
  if (dn <= 0) return {};
  auto iso = date::ToIso(dn);
  if (!iso) ok = false;
  return iso.value_or(std::string());
}

// Entries are posted a block of rows per INSERT statement: one statement keeps its cursor on
// TAB_N open from row to row, and rows that come in key order (the run posts in loan order)
// are placed next to the previous one without a new search from the root of the tree.
constexpr std::size_t kRowsPerInsert = 128;

constexpr int kInsertColumns = 7;

std::string InsertRows(std::size_t rows) {
  std::string sql =
      "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, RUN) VALUES ";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) sql += ", ";
    sql += "(?, ?, ?, ?, ?, ?, ?)";
  }
  return sql;
}

// The posting runs on a thread of its own, beside the computation: the writer hands it the
// rows of many loans at a time, in loan order, and it inserts them (and saves the filled-in
// loan fields) in the one transaction, so that when the last loan is done only the last rows
// and the commit are left. A failure comes back to the writer at its next hand-over or at the
// end of the run; nothing is committed then. A posting of fewer rows than one hand-over does
// without the thread.
class SqlitePosting final : public Posting {
 public:
  SqlitePosting(sqlite3* db, const std::string& name) : db_(db), name_(name) {
    waiting_for = "for the write lock to post";
    Exec(db_, "BEGIN IMMEDIATE", "cannot lock the payroll database for posting");
    waiting_for = "to read it";
    open_ = true;
    insert_ = Prepare(db_, InsertRows(kRowsPerInsert));
    update_ = Prepare(db_, "UPDATE MSP SET F_Ult_Dscto = ?1, F_Ult_Int = ?2, Per_I = ?3"
                           " WHERE N_PRESTAMO = ?4");
    if (const char* file = sqlite3_db_filename(db_, "main"); file != nullptr && *file != '\0') {
      wal_path_ = sqlite3_filename_wal(file);
    }
  }
  ~SqlitePosting() override {
    Stop();
    if (wal_fd_ >= 0) ::close(wal_fd_);
    insert_.reset();
    update_.reset();
    keep_fields_.reset();
    keep_row_.reset();
    remove_row_.reset();
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  std::int64_t OpenRun(const RunStart& start) override {
    run_ = InsertRun(*LendSqliteSession(db_, name_), start);
    keep_fields_ = Prepare(db_, "INSERT INTO ZORAL_RUN_FIELDS (RUN, N_PRESTAMO, F_Ult_Dscto_Was,"
                                " F_Ult_Int_Was, Per_I_Was, F_Ult_Dscto, F_Ult_Int, Per_I)"
                                " SELECT " + std::to_string(run_) + ", N_PRESTAMO, F_Ult_Dscto,"
                                " F_Ult_Int, Per_I, ?1, ?2, ?3 FROM MSP WHERE N_PRESTAMO = ?4");
    return run_;
  }

  void CloseRun(const RunEnd& end) override {
    Drain();
    FinishRun(*LendSqliteSession(db_, name_), run_, end);
  }

  bool HoldsEarlier(std::string_view period) override {
    Stmt any = Prepare(db_, "SELECT 1 FROM TAB_N WHERE " + Key("PERIODO") + " = ?1 LIMIT 1");
    BindText(any.get(), 1, period);
    const int found = sqlite3_step(any.get());
    if (found != SQLITE_ROW && found != SQLITE_DONE) Fail(db_, "cannot read the earlier posting");
    return found == SQLITE_ROW;
  }

  std::vector<LoggedRun> RunsOfPeriod(std::string_view period) override {
    return ReadRunsOfPeriod(*LendSqliteSession(db_, name_), period);
  }

  void RemoveEntries(std::string_view period, std::string_view loan,
                     std::span<const PostedRow> rows) override {
    for (const PostedRow& r : rows) {
      filling_.removals.push_back({std::string(period), std::string(loan), r.seq});
    }
    HandOverWhenFull();
  }

  void PostEntries(std::string_view period, std::string_view employee, std::string_view loan,
                   std::span<const host::TAB_NEntry> entries, std::span<const int> seqs) override {
    int seq = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ++seq;
      filling_.rows.push_back({std::string(period), std::string(employee), std::string(loan),
                               entries[i].Concepto, seqs.empty() ? seq : seqs[i], entries[i].Valor});
    }
    HandOverWhenFull();
  }

  void SaveLoanFields(std::string_view loan, const host::MSPRecord& msp) override {
    filling_.fields.push_back({std::string(loan), msp.F_Ult_Dscto, msp.F_Ult_Int, msp.Per_I});
  }

  void Commit() override {
    Drain();
    insert_.reset();
    update_.reset();
    keep_fields_.reset();
    keep_row_.reset();
    remove_row_.reset();
    KillPoint("commit");
    interrupt::ThrowIfRequested();
    Exec(db_, "COMMIT", "cannot commit the posting");
    open_ = false;
  }

 private:
  struct PendingRow {
    std::string period, employee, loan, concepto;
    int seq = 0;
    double valor = 0;
  };
  struct PendingFields {
    std::string loan;
    host::DayNumber f_ult_dscto, f_ult_int;
    host::Long per_i;
  };
  struct Removal {
    std::string period, loan;
    Cell seq;  // as the row holds it
  };
  struct Work {
    std::vector<Removal> removals;  // before the rows: a row may take a removed row's key
    std::vector<PendingRow> rows;
    std::vector<PendingFields> fields;
  };
  // Rows handed over at a time (whole insert blocks), and hand-overs the writer may be ahead.
  static constexpr std::size_t kRowsPerHandOver = 16 * kRowsPerInsert;
  static constexpr std::size_t kRemovalWeight = 16;
  static constexpr std::size_t kQueued = 4;

  // A removal is two statements that each look the row up: it weighs as a block of rows.
  void HandOverWhenFull() {
    if (filling_.rows.size() + kRemovalWeight * filling_.removals.size() >= kRowsPerHandOver) {
      HandOver();
    }
  }

  // Gives the rows and fields gathered so far to the posting thread (started at the first).
  void HandOver() {
    if (filling_.rows.empty() && filling_.fields.empty() && filling_.removals.empty()) return;
    std::unique_lock lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    space_.wait(lock, [&] { return queue_.size() < kQueued || error_; });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back(std::move(filling_));
    filling_ = Work();
    lock.unlock();
    work_.notify_one();
    if (!thread_.joinable()) {
      thread_ = StartThread("the thread that posts the entries", [this] { Post(); });
    }
  }

  // Everything handed over or gathered is posted when it returns; a failure is thrown.
  void Drain() {
    if (thread_.joinable()) {
      HandOver();
      Stop();
      std::lock_guard lock(mutex_);
      if (error_) std::rethrow_exception(error_);
    } else {
      Remove(filling_.removals);
      Insert(filling_.rows);
      for (const PendingFields& f : filling_.fields) Update(f);
    }
    filling_ = Work();
  }

  // Ends the posting thread once it has done what it was given.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Post() {
    for (;;) {
      Work work;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty() || error_) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      space_.notify_one();
      try {
        Remove(work.removals);
        Insert(work.rows);
        for (const PendingFields& f : work.fields) Update(f);
        WriteBack();
      } catch (...) {
        std::lock_guard lock(mutex_);
        error_ = std::current_exception();
        queue_.clear();
        space_.notify_all();
        return;
      }
    }
  }

  // The pages the transaction has written to the log so far start on their way to the disk,
  // so that the commit's flush waits only for the last ones. It only starts the writing:
  // the commit's own flush is what makes the posting durable, as before.
  void WriteBack() {
    if (wal_path_.empty()) return;
    if (wal_fd_ < 0) wal_fd_ = ::open(wal_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (wal_fd_ >= 0) ::sync_file_range(wal_fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  // The earlier rows that go: each kept aside under the run's id as it was, then removed.
  void Remove(const std::vector<Removal>& removals) {
    if (removals.empty()) return;
    const std::string where = " FROM TAB_N WHERE " + Key("PERIODO") + " = ?1 AND " +
                              Key("N_PRESTAMO") + " = ?2 AND SEQ = ?3";
    if (!keep_row_) {
      keep_row_ = Prepare(db_, "INSERT INTO ZORAL_RUN_REPLACED (RUN, PERIODO, EMPLEADO, N_PRESTAMO,"
                               " SEQ, Concepto, Valor, POSTED_BY) SELECT " + std::to_string(run_) +
                               ", PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, RUN" + where);
      remove_row_ = Prepare(db_, "DELETE" + where);
    }
    for (const Removal& r : removals) {
      for (sqlite3_stmt* s : {keep_row_.get(), remove_row_.get()}) {
        sqlite3_reset(s);
        BindText(s, 1, r.period);
        BindText(s, 2, r.loan);
        BindSqliteCell(s, 3, r.seq);
        if (sqlite3_step(s) != SQLITE_DONE) Fail(db_, "cannot remove the earlier posting");
      }
    }
  }

  // Inserts `rows`, a block of kRowsPerInsert per statement.
  void Insert(const std::vector<PendingRow>& rows) {
    for (std::size_t at = 0; at < rows.size(); at += kRowsPerInsert) {
      const std::size_t count = std::min(kRowsPerInsert, rows.size() - at);
      Stmt last;  // a shorter block, the last one of the run
      sqlite3_stmt* s = insert_.get();
      if (count < kRowsPerInsert) {
        last = Prepare(db_, InsertRows(count));
        s = last.get();
      }
      // The texts stay alive until the step below.
      auto bind = [s](int i, const std::string& t) {
        sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
      };
      for (std::size_t i = 0; i < count; ++i) {
        const PendingRow& row = rows[at + i];
        const int p = static_cast<int>(i) * kInsertColumns;
        bind(p + 1, row.period);
        bind(p + 2, row.employee);
        bind(p + 3, row.loan);
        sqlite3_bind_int(s, p + 4, row.seq);
        bind(p + 5, row.concepto);
        sqlite3_bind_double(s, p + 6, row.valor);
        if (run_ > 0) sqlite3_bind_int64(s, p + 7, run_);
      }
      int rc = sqlite3_step(s);
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
      if (rc != SQLITE_DONE) Fail(db_, "cannot post the entries");
    }
  }

  // What the fields held and what they get, kept for the undo; then the fields themselves.
  void Update(const PendingFields& f) {
    for (sqlite3_stmt* s : {keep_fields_.get(), update_.get()}) {
      if (s == nullptr) continue;
      sqlite3_reset(s);
      auto date = [&](int i, host::DayNumber dn) {
        bool ok = true;
        std::string iso = IsoOrEmpty(dn, ok);
        if (dn <= 0) sqlite3_bind_null(s, i);
        else if (ok) BindText(s, i, iso);
        else sqlite3_bind_int64(s, i, dn);  // past 9999-12-31: the day number itself
      };
      date(1, f.f_ult_dscto);
      date(2, f.f_ult_int);
      sqlite3_bind_int(s, 3, f.per_i);
      BindText(s, 4, f.loan);
      if (sqlite3_step(s) != SQLITE_DONE) Fail(db_, "cannot save the loan fields");
    }
  }

  sqlite3* db_;
  std::string name_;
  bool open_ = false;
  std::int64_t run_ = 0;  // the run's id in ZORAL_RUN
  Stmt insert_, update_, keep_fields_, keep_row_, remove_row_;
  Work filling_;  // the writer's

  std::mutex mutex_;
  std::condition_variable work_, space_;
  std::deque<Work> queue_;
  bool closed_ = false;
  std::exception_ptr error_;
  std::thread thread_;
  std::string wal_path_;  // the database's write-ahead log
  int wal_fd_ = -1;
};

// ---- The database ----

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
  const std::string me = "user " + UserName(::geteuid());
  if (ExistsUnwritable(path) && CanWriteBeside(path)) {
    if (mode != OpenMode::ReadOnly) {
      throw StorageError("cannot write to the payroll database " + path + ": the file is read-only for " +
                         me + " (it belongs to " + OwnerOf(path) +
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
                       " beside it, of its write-ahead log, cannot be written by " + me +
                       " (it belongs to " + OwnerOf(log) +
                       "): when no program has the database open, remove " + path + "-shm and " +
                       path + "-wal, then run this again");
  }
  return false;
}

// Opens the payroll database at `path` and reads its schema, so that a file that is not a
// database fails here rather than in the middle of a run. Reading a database in
// write-ahead-log mode makes its -shm file beside it (and reads its -wal file); where neither
// can be made, on a medium that cannot be written, it is read immutable (`immutable` is set):
// as the database file holds it. With `warn`, says so when a -wal file is left out.
Db OpenDatabase(const std::string& path, OpenMode mode, bool& immutable, bool warn) {
  const std::string what = "cannot open the payroll database " + path;
  if (CheckFilesOfOtherUsers(path, mode)) {
    Db db = OpenConnection(path, mode, false, /*immutable=*/true);
    immutable = true;
    Exec(db.get(), "SELECT count(*) FROM sqlite_schema", what);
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

class SqlitePayroll final : public PayrollDatabase {
 public:
  SqlitePayroll(std::string path, OpenMode mode) : path_(std::move(path)), mode_(mode) {
    db_ = OpenDatabase(path_, mode, immutable_, /*warn=*/true);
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
    return std::make_unique<SqlitePosting>(db_.get(), path_);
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
    return std::make_unique<SqliteLoanCursor>(OpenConnection(path_, mode_, false, immutable_), sel);
  }

  std::unique_ptr<LoanKeyCursor> OpenLoanKeys(const LoanSelection& sel) override {
    return std::make_unique<SqliteLoanKeyCursor>(OpenConnection(path_, mode_, false, immutable_),
                                                 sel);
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
    return std::make_unique<SqlitePostedCursor>(OpenConnection(path_, mode_, false, immutable_),
                                                period, sel);
  }

  std::vector<Row> ReadPostedEntries(std::string_view period) override {
    Stmt s = Prepare(db_.get(), "SELECT EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, RUN FROM TAB_N "
                                "WHERE PERIODO = ?1 ORDER BY N_PRESTAMO, SEQ");
    BindText(s.get(), 1, period);
    return ReadRows(db_.get(), s.get(), 6);
  }

  std::unique_ptr<LedgerConnection> OpenLedger(host::LIBRecord* row) override {
    return std::make_unique<SqliteLedgerConnection>(
        OpenConnection(path_, mode_, false, immutable_), row);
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

// The file `path` names must exist and not be a directory. Throws StorageError.
static void CheckFileNamed(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    throw StorageError("the payroll database " + path + " does not exist (" + CommandName() +
                       " init " + ShellQuote(path) + " creates an empty one)");
  }
  if (S_ISDIR(st.st_mode)) {
    throw StorageError("the payroll database " + path + " is a directory; name its file");
  }
}

void StopOnInterrupt(sqlite3* db) {
  sqlite3_progress_handler(
      db, 1000, [](void*) { return interrupt::Requested() ? 1 : 0; }, nullptr);
}

std::unique_ptr<SqlSession> OpenSqliteSession(const std::string& path, OpenMode mode) {
  CheckFileNamed(path);
  WaitName() = path;
  bool immutable = false;
  Db db = OpenDatabase(path, mode, immutable, /*warn=*/false);
  return OwnSqliteSession(db.release(), path);
}

std::unique_ptr<PayrollDatabase> OpenSqlitePayroll(const std::string& path, OpenMode mode) {
  CheckFileNamed(path);
  WaitName() = path;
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
