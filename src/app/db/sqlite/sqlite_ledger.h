// ACCESS:LIB on SQLite: runs the policy's ledger selection and fills the thread's LIB buffer.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "host/host.h"

namespace zoral::app {

// The ledger table. Text columns compare with trailing blanks ignored (RTRIM collation), so
// the selection matches "E001" and "E001  " alike; FECHA is ISO text (or a day number), NULL
// for the empty date. The index serves the selection: one employee and loan, by date, rows of
// equal dates in the order they were written.
inline constexpr std::string_view kLedgerSchema =
    "CREATE TABLE IF NOT EXISTS LIB ("
    " EMPLEADO TEXT NOT NULL COLLATE RTRIM,"
    " N_PRESTAMO TEXT NOT NULL COLLATE RTRIM,"
    " FECHA,"
    " Marca TEXT COLLATE RTRIM,"
    " Valor REAL,"
    " Aplicado REAL);"
    "CREATE INDEX IF NOT EXISTS LIB_EMPLEADO_PRESTAMO_FECHA ON LIB (EMPLEADO, N_PRESTAMO, FECHA);";

class SqliteLedger final : public host::LedgerAccess {
 public:
  // `db` stays owned by the caller; `row` is the thread's LIB buffer.
  SqliteLedger(sqlite3* db, host::LIBRecord* row) : db_(db), row_(row) {}
  ~SqliteLedger() override;
  SqliteLedger(const SqliteLedger&) = delete;
  SqliteLedger& operator=(const SqliteLedger&) = delete;

  // Runs `sql` only when it is one read-only selection that reads nothing but the LIB table;
  // anything else fails as a selection error and runs nothing.
  void Send(std::string_view sql) override;
  bool Next() override;
  std::string Error() const override { return error_; }
  std::string FileError() const override { return file_error_; }

 private:
  void Fail(std::string error, std::string file_error);

  sqlite3* db_;
  host::LIBRecord* row_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string error_;
  std::string file_error_;
  // Result column of each LIB field, -1 when the selection does not return it.
  int col_empleado_ = -1, col_prestamo_ = -1, col_fecha_ = -1, col_marca_ = -1, col_valor_ = -1,
      col_aplicado_ = -1;
};

}  // namespace zoral::app
