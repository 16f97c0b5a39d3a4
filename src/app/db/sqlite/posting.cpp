// Posting on SQLite: the one writer's transaction, its entries inserted a block of rows per
// statement on a thread of its own while the workers compute, the earlier rows it replaces
// and the loan fields it fills in kept aside for the undo.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/db/close.h"
#include "app/db/run_log.h"
#include "app/db/sqlite/connection.h"
#include "app/db/sqlite/locks.h"
#include "app/db/sqlite/posting.h"
#include "app/db/sqlite/posting_writeback.h"
#include "app/db/sqlite/read.h"
#include "app/db/sqlite/session.h"
#include "app/db/threads.h"
#include "app/user/interrupt.h"
#include "core/date/forms.h"

namespace zoral::app::sqlite {
namespace {

std::string IsoOrEmpty(host::DayNumber dn, bool& ok) {
  ok = true;
  if (dn <= 0) return {};
  auto iso = core::date::ToIso(dn);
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
    {
      const WaitingFor waiting("for the write lock to post");
      Exec(db_, "BEGIN IMMEDIATE", "cannot lock the payroll database for posting");
    }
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

  // The run's row is written with the rest of the run log, at its end: the id it will get is
  // taken now (one past the largest, as SQLite gives it; no one else writes meanwhile). A
  // page written to the log early and again at the end would make the commit read back every
  // frame after it and write their headers again, which leaves the whole log to be flushed
  // at the commit rather than the last pages alone.
  std::int64_t OpenRun(const RunStart& start) override {
    // Within the posting's lock: a close that came first is seen.
    RequireOpenPeriod(*LendSqliteSession(db_, name_), start.period, "be run", "DB");
    Stmt last = Prepare(db_, "SELECT max(RUN) FROM ZORAL_RUN");
    if (sqlite3_step(last.get()) != SQLITE_ROW) Fail(db_, "cannot read the run log");
    if (const std::int64_t largest = sqlite3_column_int64(last.get(), 0);
        largest < std::numeric_limits<std::int64_t>::max()) {
      run_ = largest + 1;
      start_ = start;
    } else {
      run_ = InsertRun(*LendSqliteSession(db_, name_), start);  // SQLite picks another id
      run_inserted_ = true;
    }
    keep_fields_ = Prepare(db_, "INSERT INTO ZORAL_RUN_FIELDS (RUN, N_PRESTAMO, F_Ult_Dscto_Was,"
                                " F_Ult_Int_Was, Per_I_Was, F_Ult_Dscto, F_Ult_Int, Per_I)"
                                " SELECT " + std::to_string(run_) + ", N_PRESTAMO, F_Ult_Dscto,"
                                " F_Ult_Int, Per_I, ?1, ?2, ?3 FROM MSP WHERE N_PRESTAMO = ?4");
    return run_;
  }

  void CloseRun(const RunEnd& end) override {
    Drain();
    const std::unique_ptr<SqlSession> session = LendSqliteSession(db_, name_);
    if (!run_inserted_ && InsertRun(*session, start_) != run_) {
      throw StorageError("cannot write the run log");
    }
    FinishRun(*session, run_, end);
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
    if (entries.empty()) return;
    // The period and the loan's keys once, not once per entry.
    if (filling_.period != period) {
      if (!filling_.rows.empty()) HandOver();
      filling_.period = period;
    }
    const auto key = static_cast<std::uint32_t>(filling_.loans.size());
    filling_.loans.push_back({std::string(employee), std::string(loan)});
    if (filling_.rows.capacity() == 0) filling_.rows.reserve(kRowsPerHandOver + kRowsPerInsert);
    int seq = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ++seq;
      filling_.rows.push_back({key, seqs.empty() ? seq : seqs[i], entries[i].Valor,
                               entries[i].Concepto});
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
    {
      // The commit flushes the log's last pages, and the checkpoint that follows it (when the
      // log has grown past SQLite's threshold) copies them into the database file and flushes
      // that: both write while the disk already is.
      const EarlyWriteBack early(WalDescriptor(), DatabaseDescriptor(db_));
      Exec(db_, "COMMIT", "cannot commit the posting");
    }
    open_ = false;
  }

 private:
  struct PendingLoan {
    std::string employee, loan;
  };
  struct PendingRow {
    std::uint32_t loan = 0;  // in Work::loans
    int seq = 0;
    double valor = 0;
    std::string concepto;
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
    std::string period;  // of the rows
    std::vector<PendingLoan> loans;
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
      Insert(filling_);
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
        Insert(work);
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
    if (const int wal = WalDescriptor(); wal >= 0) ::sync_file_range(wal, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  // A descriptor of the write-ahead log of this process's own, opened at the first call (a log
  // holds none of SQLite's locks, so it may be opened and closed freely); -1 when there is none.
  int WalDescriptor() {
    if (wal_fd_ < 0 && !wal_path_.empty()) wal_fd_ = ::open(wal_path_.c_str(), O_RDONLY | O_CLOEXEC);
    return wal_fd_;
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

  // Inserts the rows of `work`, a block of kRowsPerInsert per statement.
  void Insert(const Work& work) {
    const std::vector<PendingRow>& rows = work.rows;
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
        const PendingLoan& loan = work.loans[row.loan];
        const int p = static_cast<int>(i) * kInsertColumns;
        bind(p + 1, work.period);
        bind(p + 2, loan.employee);
        bind(p + 3, loan.loan);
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
  RunStart start_;        // its row, written at CloseRun
  bool run_inserted_ = false;  // written at OpenRun already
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

}  // namespace

std::unique_ptr<Posting> StartPosting(sqlite3* db, const std::string& name) {
  return std::make_unique<SqlitePosting>(db, name);
}

}  // namespace zoral::app::sqlite
