// A period's close on a SQLite file: each table the close reads in one pass of its own, the
// three at once on three connections (no join: the rows are matched by loan in memory); the
// rows of the close written by one statement prepared once, then set in SLD and MSP by one
// UPDATE ... FROM per table.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/db/close.h"
#include "app/db/sqlite/close_rows.h"
#include "app/db/sqlite/connection.h"
#include "app/db/sqlite/session.h"

namespace zoral::app {
namespace {

using sqlite::Db;
using sqlite::Stmt;

class SqliteCloseRows final : public CloseRows {
 public:
  SqliteCloseRows(sqlite3* db, std::string name) : db_(db), name_(std::move(name)) {}

  CloseTables ReadTables(std::string_view period, std::string_view nomina) override {
    CloseTables t;
    // MSP and SLD come on connections of their own, on threads of their own, while TAB_N comes
    // on this one: the close's transaction holds the write lock and has written nothing yet,
    // so they read what this connection does. (The connections are opened first, so that a
    // thread still reading is waited for before they close.) Where no thread starts, they
    // are read in turn.
    Db msp = OpenReader(), sld = OpenReader();
    // Rows kept in a table with a rowid are set again by it; other tables by their keys.
    rows_ = t.rows = HasRowid("MSP") && HasRowid("SLD");
    const auto loans = [&] {
      t.loans.reserve(Count(msp.get(), "SELECT count(*) FROM MSP WHERE NOMINA = ?1", {nomina}));
      Each(msp.get(),
           rows_ ? "SELECT N_PRESTAMO, TIPO, F_Ult_Dscto, F_Ult_Int, rowid FROM MSP WHERE NOMINA = ?1"
                 : "SELECT N_PRESTAMO, TIPO, F_Ult_Dscto, F_Ult_Int FROM MSP WHERE NOMINA = ?1",
           {nomina}, [&](sqlite3_stmt* s) {
             Cell loan = ReadSqliteCell(s, 0);
             std::string key = KeyText(loan);
             t.loans.push_back({std::move(key), std::move(loan), ReadSqliteCell(s, 1),
                                ReadSqliteCell(s, 2), ReadSqliteCell(s, 3),
                                rows_ ? sqlite3_column_int64(s, 4) : 0});
           });
    };
    const auto balances = [&] {
      t.balances.reserve(Count(sld.get(), "SELECT count(*) FROM SLD", {}));
      Each(sld.get(),
           rows_ ? "SELECT N_PRESTAMO, CONCEPTO, SALDO, rowid FROM SLD"
                 : "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD",
           {}, [&](sqlite3_stmt* s) {
             t.balances.push_back({KeyText(ReadSqliteCell(s, 0)), ReadSqliteCell(s, 1),
                                   ReadSqliteCell(s, 2), rows_ ? sqlite3_column_int64(s, 3) : 0});
           });
    };
    std::vector<std::future<void>> reading;
    for (const std::function<void()>& read : {std::function<void()>(loans), std::function<void()>(balances)}) {
      try {
        reading.push_back(std::async(std::launch::async, read));
      } catch (const std::system_error&) {
        read();
      }
    }
    // The entries of a large posting in two halves by loan, the second on a connection and a
    // thread of its own from its first loan on.
    const std::size_t count = Count(db_, "SELECT count(*) FROM TAB_N WHERE PERIODO = ?1", {period});
    const std::optional<std::string> middle =
        count >= kHalvedEntries ? MiddleLoan(period, count / 2) : std::nullopt;
    const auto entries = [](std::vector<CloseTables::Entry>& into) {
      return [&into](sqlite3_stmt* s) {
        into.push_back({KeyText(ReadSqliteCell(s, 0)), ReadSqliteCell(s, 1), ReadSqliteCell(s, 2)});
      };
    };
    std::vector<CloseTables::Entry> second;
    Db later;
    std::future<void> second_half;
    if (middle) {
      later = OpenReader();
      const auto read = [&] {
        second.reserve(count - count / 2);
        Each(later.get(), "SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N WHERE PERIODO = ?1"
             " AND N_PRESTAMO >= ?2 ORDER BY N_PRESTAMO COLLATE RTRIM, SEQ",
             {period, *middle}, entries(second));
      };
      try {
        second_half = std::async(std::launch::async, read);
      } catch (const std::system_error&) {
        read();
      }
    }
    t.entries.reserve(count);
    Each(db_, middle ? "SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N WHERE PERIODO = ?1"
                       " AND N_PRESTAMO < ?2 ORDER BY N_PRESTAMO COLLATE RTRIM, SEQ"
                     : "SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N WHERE PERIODO = ?1"
                       " ORDER BY N_PRESTAMO COLLATE RTRIM, SEQ",
         middle ? std::initializer_list<std::string_view>{period, *middle}
                : std::initializer_list<std::string_view>{period},
         entries(t.entries));
    if (second_half.valid()) second_half.get();
    t.entries.insert(t.entries.end(), std::make_move_iterator(second.begin()),
                     std::make_move_iterator(second.end()));
    for (std::future<void>& r : reading) r.get();
    return t;
  }

  void WriteChanges(std::int64_t close, std::span<const CloseLoanChange> changes) override {
    InsertRows(close, changes);
    if (!rows_) {
      ApplyCloseValues(*LendSqliteSession(db_, name_), close, true);
      return;
    }
    // Each row set by its rowid, in the order of the rowids: the table's pages in turn.
    std::vector<const CloseLoanChange*> order;
    order.reserve(changes.size());
    for (const CloseLoanChange& c : changes) {
      if ((c.changes & 1) != 0) order.push_back(&c);
    }
    SetRows(order, &CloseLoanChange::balance_row, "SLD",
            "UPDATE SLD SET SALDO = ?2 WHERE rowid = ?1", [](sqlite3_stmt* s, const CloseLoanChange& c) {
              sqlite3_bind_double(s, 2, c.saldo);
            });
    order.clear();
    for (const CloseLoanChange& c : changes) {
      if ((c.changes & 6) != 0) order.push_back(&c);
    }
    SetRows(order, &CloseLoanChange::loan_row, "MSP",
            "UPDATE MSP SET F_Ult_Dscto = CASE WHEN ?2 THEN ?3 ELSE F_Ult_Dscto END,"
            " F_Ult_Int = CASE WHEN ?4 THEN ?5 ELSE F_Ult_Int END WHERE rowid = ?1",
            [&](sqlite3_stmt* s, const CloseLoanChange& c) {
              const bool dscto = (c.changes & 2) != 0, interest = (c.changes & 4) != 0;
              sqlite3_bind_int(s, 2, dscto ? 1 : 0);
              BindCell(s, 3, dscto ? c.dscto : nullptr);
              sqlite3_bind_int(s, 4, interest ? 1 : 0);
              BindCell(s, 5, interest ? c.int_now : nullptr);
            });
  }

 private:
  // Writes `changes` as the rows of close `close` in ZORAL_CLOSE_LOANS, kRowsAtOnce rows to a
  // statement (the few left at the end by one of their own).
  void InsertRows(std::int64_t close, std::span<const CloseLoanChange> changes) const {
    constexpr std::size_t kRowsAtOnce = 50, kColumns = 10;
    const auto prepare = [&](std::size_t n) {
      std::string sql =
          "INSERT INTO ZORAL_CLOSE_LOANS (CLOSE, N_PRESTAMO, CONCEPTO, CHANGES, SALDO_Was, SALDO,"
          " F_Ult_Dscto_Was, F_Ult_Dscto, F_Ult_Int_Was, F_Ult_Int) VALUES ";
      for (std::size_t k = 0; k < n; ++k) sql += k == 0 ? "(?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?)";
      return Prepare(db_, sql.c_str());
    };
    Stmt many = prepare(kRowsAtOnce), rest;
    const std::size_t whole = changes.size() - changes.size() % kRowsAtOnce;
    for (std::size_t at = 0; at < changes.size(); at += kRowsAtOnce) {
      const std::size_t n = std::min(kRowsAtOnce, changes.size() - at);
      if (at >= whole) rest = prepare(n);
      sqlite3_stmt* insert = at < whole ? many.get() : rest.get();
      for (std::size_t k = 0; k < n; ++k) {
        const CloseLoanChange& c = changes[at + k];
        const int p = static_cast<int>(k * kColumns);
        sqlite3_bind_int64(insert, p + 1, close);
        sqlite3_bind_text(insert, p + 2, c.loan.data(), static_cast<int>(c.loan.size()), SQLITE_STATIC);
        BindCell(insert, p + 3, c.concepto);
        sqlite3_bind_int64(insert, p + 4, c.changes);
        if ((c.changes & 1) != 0) {
          sqlite3_bind_double(insert, p + 5, c.saldo_was);
          sqlite3_bind_double(insert, p + 6, c.saldo);
        } else {
          sqlite3_bind_null(insert, p + 5);
          sqlite3_bind_null(insert, p + 6);
        }
        BindCell(insert, p + 7, c.dscto_was);
        BindCell(insert, p + 8, c.dscto);
        BindCell(insert, p + 9, c.int_was);
        BindCell(insert, p + 10, c.int_now);
      }
      Step(insert);
    }
  }

  static constexpr std::size_t kHalvedEntries = 2000;

  static void BindCell(sqlite3_stmt* s, int at, const Cell* c) {
    if (c == nullptr) {
      sqlite3_bind_null(s, at);
    } else {
      BindSqliteCell(s, at, *c);
    }
  }

  // Whether `table` keeps its rows by a rowid that the name "rowid" reaches (not a table
  // WITHOUT ROWID, nor one with a column of that name of its own).
  bool HasRowid(const char* table) const {
    int pk = 0;
    const int rc = sqlite3_table_column_metadata(db_, "main", table, "rowid", nullptr, nullptr,
                                                 nullptr, &pk, nullptr);
    return rc == SQLITE_OK && pk != 0;
  }

  // Steps `sql` once for each change of `order`, in the order of its rows `row` (parameter 1),
  // `bind` binding the others; each must set exactly one row of `table`.
  template <class Bind>
  void SetRows(std::vector<const CloseLoanChange*>& order, std::int64_t CloseLoanChange::*row,
               const char* table, const char* sql, Bind bind) const {
    std::sort(order.begin(), order.end(),
              [&](const CloseLoanChange* a, const CloseLoanChange* b) { return a->*row < b->*row; });
    Stmt set = Prepare(db_, sql);
    for (const CloseLoanChange* c : order) {
      sqlite3_bind_int64(set.get(), 1, c->*row);
      bind(set.get(), *c);
      Step(set.get());
      if (sqlite3_changes(db_) != 1) {
        throw StorageError("the payroll database " + name_ + ": the row of loan " +
                           std::string(c->loan) + " in " + table + " is no longer where the "
                           "close read it");
      }
    }
  }

  [[noreturn]] void Fail(sqlite3* db) const {
    throw StorageError("the payroll database " + name_ + ": " + sqlite3_errmsg(db));
  }

  Stmt Prepare(sqlite3* db, const char* sql) const {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
      sqlite3_finalize(s);
      Fail(db);
    }
    return Stmt(s);
  }

  void Step(sqlite3_stmt* s) const {
    if (sqlite3_step(s) != SQLITE_DONE) Fail(db_);
    sqlite3_reset(s);
  }

  // Runs `sql` on `db` (parameters 1, 2... `keys`) and hands each row to `row`.
  template <class Row>
  void Each(sqlite3* db, const char* sql, std::initializer_list<std::string_view> keys,
            Row row) const {
    Stmt s = Prepare(db, sql);
    int at = 0;
    for (std::string_view key : keys) {
      sqlite3_bind_text(s.get(), ++at, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) row(s.get());
    if (rc != SQLITE_DONE) Fail(db);
  }

  // The rows a query of Each would give (a count for the storage to hold them), or 0.
  std::size_t Count(sqlite3* db, const char* sql, std::initializer_list<std::string_view> keys) const {
    std::size_t n = 0;
    Each(db, sql, keys, [&](sqlite3_stmt* s) {
      n = static_cast<std::size_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(s, 0)));
    });
    return n;
  }

  // The loan of the entry `at` of `period`'s in loan order, where every entry names its loan
  // (N_PRESTAMO NOT NULL: a half of the entries from a loan on holds them all).
  std::optional<std::string> MiddleLoan(std::string_view period, std::size_t at) const {
    int not_null = 0;
    if (sqlite3_table_column_metadata(db_, "main", "TAB_N", "N_PRESTAMO", nullptr, nullptr,
                                      &not_null, nullptr, nullptr) != SQLITE_OK ||
        not_null == 0) {
      return std::nullopt;
    }
    Stmt s = Prepare(db_, "SELECT N_PRESTAMO FROM TAB_N WHERE PERIODO = ?1"
                          " ORDER BY N_PRESTAMO COLLATE RTRIM, SEQ LIMIT 1 OFFSET ?2");
    sqlite3_bind_text(s.get(), 1, period.data(), static_cast<int>(period.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s.get(), 2, static_cast<sqlite3_int64>(at));
    std::optional<std::string> loan;
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW && sqlite3_column_type(s.get(), 0) == SQLITE_TEXT) {
      loan.emplace(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)));
    } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      Fail(db_);
    }
    return loan;
  }

  // A second connection to the file, for reading.
  Db OpenReader() const {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(sqlite3_db_filename(db_, "main"), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    Db reader(raw);
    if (rc != SQLITE_OK) Fail(raw);
    sqlite3_busy_timeout(raw, static_cast<int>(LockWait().count()));
    return reader;
  }

  sqlite3* db_;
  std::string name_;
  bool rows_ = false;  // the loans and balances read with their rowids
};

}  // namespace

std::unique_ptr<CloseRows> OpenSqliteCloseRows(sqlite3* db, const std::string& name) {
  return std::make_unique<SqliteCloseRows>(db, name);
}

}  // namespace zoral::app
