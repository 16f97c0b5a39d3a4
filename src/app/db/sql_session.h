// A plain SQL session on the payroll database, for the commands that read or change the run
// log and the schema (`zoral runs`, `zoral undo`, `zoral upgrade`) and for the run log's own
// rows in a posting's transaction. The same statements run on both engines: parameters are
// written $1, $2, ... and given as cells (NULL, whole number, real or text).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/payroll_db.h"

namespace zoral::app {

class SqlSession {
 public:
  enum class Engine { Sqlite, Postgres };
  virtual ~SqlSession() = default;
  virtual Engine engine() const = 0;
  // The database as named in messages (a PostgreSQL password shown as ***).
  virtual std::string Name() const = 0;
  // Runs one statement and returns its rows. Throws StorageError.
  virtual std::vector<Row> Query(const std::string& sql, const std::vector<Cell>& params = {}) = 0;
  // Runs one statement that returns no rows; returns how many rows it changed.
  virtual std::int64_t Exec(const std::string& sql, const std::vector<Cell>& params = {}) = 0;
  // Runs statements separated by semicolons, without parameters.
  virtual void Script(const std::string& sql) = 0;
  // The database user: PostgreSQL's current_user; on SQLite the operating-system user.
  virtual std::string User() = 0;
  // The bulk reads and writes of a close, on this session's connection.
  virtual std::unique_ptr<CloseRows> OpenCloseRows() = 0;
};

// The session's open transaction, rolled back unless committed.
class SqlTransaction {
 public:
  explicit SqlTransaction(SqlSession& s) : s_(s) {}
  ~SqlTransaction() {
    if (open_) {
      try {
        s_.Script("ROLLBACK");
      } catch (const std::exception&) {
      }
    }
  }
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  void Commit() {
    s_.Script("COMMIT");
    open_ = false;
  }

 private:
  SqlSession& s_;
  bool open_ = true;
};

// Cells for parameters.
inline Cell IntCell(std::int64_t v) { return Cell{Cell::Kind::Integer, v, 0, {}}; }
inline Cell RealCell(double v) { return Cell{Cell::Kind::Real, 0, v, {}}; }
inline Cell TextCell(std::string_view v) { return Cell{Cell::Kind::Text, 0, 0, std::string(v)}; }
inline Cell NullCell() { return Cell{}; }

// The operating-system user running the command (its login name, or its user id when it has
// none) and the machine's host name.
std::string OsUser();
std::string HostName();

}  // namespace zoral::app
