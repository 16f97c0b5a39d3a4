// SqlSession on a SQLite file: one connection of its own, or one a posting lends it.
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "app/db/sql_session.h"
#include "app/db/sqlite/close_rows.h"
#include "app/db/sqlite/file.h"
#include "app/db/sqlite/session.h"

namespace zoral::app {
namespace {

// Query and Exec both go through Prepare, which hands them a bound statement that they must
// finalize; errors end in Fail, which throws. Whether the destructor closes the connection depends
// on `owned`.
class SqliteSession final : public SqlSession {
 public:
  SqliteSession(sqlite3* db, std::string name, bool owned)
      : db_(db), name_(std::move(name)), owned_(owned) {}
  ~SqliteSession() override {
    if (owned_) sqlite3_close_v2(db_);
  }
  SqliteSession(const SqliteSession&) = delete;
  SqliteSession& operator=(const SqliteSession&) = delete;

  Engine engine() const override { return Engine::Sqlite; }
  std::string Name() const override { return name_; }

  std::vector<Row> Query(const std::string& sql, const std::vector<Cell>& params) override {
    sqlite3_stmt* s = Prepare(sql, params);
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      Row row;
      for (int c = 0, n = sqlite3_column_count(s); c < n; ++c) row.push_back(ReadSqliteCell(s, c));
      rows.push_back(std::move(row));
    }
    // Released before the result is checked, since Fail throws and nothing would finalize the
    // statement afterwards.
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) Fail();
    sqlite::RequireUnchanged(db_);
    return rows;
  }

  std::int64_t Exec(const std::string& sql, const std::vector<Cell>& params) override {
    sqlite3_stmt* s = Prepare(sql, params);
    int rc;
    // Steps to the end and drops any rows, so a statement that also returns rows still completes.
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) Fail();
    // Counts the rows of the latest INSERT, UPDATE or DELETE on the connection; after another kind
    // of statement it still holds the earlier count.
    return sqlite3_changes64(db_);
  }

  void Script(const std::string& sql) override {
    char* err = nullptr;
    // Stops at the first statement that fails. Those before it keep their effect unless a
    // transaction around them is rolled back.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      sqlite3_free(err);
      Fail();
    }
  }

  std::string User() override { return OsUser(); }

  std::unique_ptr<CloseRows> OpenCloseRows() override { return OpenSqliteCloseRows(db_, name_); }

 private:
  [[noreturn]] void Fail() const {
    // Comes before the message is built, so an exception thrown here takes the place of SQLite's
    // own error.
    sqlite::RequireUnchanged(db_);
    throw StorageError("the payroll database " + name_ + ": " + sqlite3_errmsg(db_));
  }

  sqlite3_stmt* Prepare(const std::string& sql, const std::vector<Cell>& params) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(s);
      Fail();
    }
    // Each parameter the statement names, by its number ("$1" is params[0]): one walk over
    // them, where asking for each name in turn would take time in the square of their number.
    const int count = sqlite3_bind_parameter_count(s);
    for (int at = 1; at <= count; ++at) {
      const char* name = sqlite3_bind_parameter_name(s, at);
      // The position in SQLite's numbering and the number in the name can differ: in "VALUES ($2,
      // $1)" position 1 is named "$2" and gets params[1]. A name used twice has one position and
      // is bound once.
      if (name == nullptr || name[0] != '$') continue;
      const long number = std::strtol(name + 1, nullptr, 10);
      // A number outside the list is left unbound, which SQLite reads as NULL: "$3" with two
      // params, for example.
      if (number < 1 || static_cast<std::size_t>(number) > params.size()) continue;
      BindSqliteCell(s, at, params[static_cast<std::size_t>(number - 1)]);
    }
    return s;
  }

  sqlite3* db_;
  std::string name_;
  bool owned_;
};

}  // namespace

void BindSqliteCell(sqlite3_stmt* s, int at, const Cell& p) {
  switch (p.kind) {
    case Cell::Kind::Null: sqlite3_bind_null(s, at); break;
    case Cell::Kind::Integer: sqlite3_bind_int64(s, at, p.integer); break;
    case Cell::Kind::Real: sqlite3_bind_double(s, at, p.real); break;
    case Cell::Kind::Text:
    case Cell::Kind::Other:
      // SQLite takes its own copy, so the cell may change or go away before the statement is
      // stepped.
      sqlite3_bind_text(s, at, p.text.data(), static_cast<int>(p.text.size()), SQLITE_TRANSIENT);
      break;
    case Cell::Kind::Blob:
      sqlite3_bind_blob(s, at, p.text.data(), static_cast<int>(p.text.size()), SQLITE_TRANSIENT);
      break;
  }
}

Cell ReadSqliteCell(sqlite3_stmt* s, int col) {
  Cell c;
  // The type is that of the value in this row, not of the column's declaration, so one column can
  // give different kinds from row to row. It is asked before the value is read, as a conversion
  // could change the answer.
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER:
      c.kind = Cell::Kind::Integer;
      c.integer = sqlite3_column_int64(s, col);
      break;
    case SQLITE_FLOAT:
      c.kind = Cell::Kind::Real;
      c.real = sqlite3_column_double(s, col);
      break;
    case SQLITE_TEXT: {
      // The text as UTF-8, then its length in bytes: in that order the pointer stays valid.
      c.kind = Cell::Kind::Text;
      const unsigned char* t = sqlite3_column_text(s, col);
      if (t != nullptr) {
        c.text.assign(reinterpret_cast<const char*>(t),
                      static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
      }
      break;
    }
    case SQLITE_BLOB: {
      c.kind = Cell::Kind::Blob;
      const void* b = sqlite3_column_blob(s, col);
      // SQLite gives a null pointer for a blob of zero length; the cell then stays a Blob with
      // empty text.
      if (b != nullptr) {
        c.text.assign(static_cast<const char*>(b),
                      static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
      }
      break;
    }
    default:
      break;
  }
  return c;
}

// The connection must outlive the session, which leaves it open. Statements run inside whatever
// transaction is open on it, so a posting's log rows commit or roll back with its entries.
std::unique_ptr<SqlSession> LendSqliteSession(sqlite3* db, const std::string& name) {
  return std::make_unique<SqliteSession>(db, name, false);
}

// The session takes over `db` and closes it when destroyed, so the caller must not close it as
// well.
std::unique_ptr<SqlSession> OwnSqliteSession(sqlite3* db, const std::string& name) {
  return std::make_unique<SqliteSession>(db, name, true);
}

}  // namespace zoral::app
