// ACCESS:LIB on SQLite: the policy's ledger selection, let read the LIB table and nothing else,
// and its rows checked into the thread's LIB buffer.
#include "app/db/sqlite/sqlite_ledger.h"

#include <strings.h>

#include "core/daynum.h"

namespace zoral::app {
namespace {

// Authorizer for the ledger selection: it may read the LIB table and nothing else.
int LedgerOnly(void*, int action, const char* arg1, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
      return SQLITE_OK;
    case SQLITE_READ:
      return arg1 != nullptr && strcasecmp(arg1, "LIB") == 0 ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

// Accepts blanks and semicolons after the statement, and a null tail as empty; a trailing SQL
// comment counts as more text and returns false.
bool OnlyBlanks(const char* tail) {
  for (; tail != nullptr && *tail != '\0'; ++tail) {
    if (*tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r' && *tail != ';') return false;
  }
  return true;
}

std::string ColumnText(sqlite3_stmt* stmt, int col) {
  const unsigned char* t = sqlite3_column_text(stmt, col);
  if (t == nullptr) return {};
  // sqlite3_column_bytes comes after sqlite3_column_text, which may convert the value: it then
  // gives the length of the UTF-8 text just returned.
  return std::string(reinterpret_cast<const char*>(t),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

}  // namespace

SqliteLedger::~SqliteLedger() { sqlite3_finalize(stmt_); }

// Leaves no statement behind, so Next returns false after a failed Send while both messages stay
// readable until the next Send.
void SqliteLedger::Fail(std::string error, std::string file_error) {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  error_ = std::move(error);
  file_error_ = std::move(file_error);
}

void SqliteLedger::Send(std::string_view sql) {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  error_.clear();
  file_error_.clear();
  // Columns are found anew for each selection; an index kept from the last one could point at
  // another field.
  col_empleado_ = col_prestamo_ = col_fecha_ = col_marca_ = col_valor_ = col_aplicado_ = -1;

  const char* tail = nullptr;
  // The authorizer is consulted while the statement compiles, so it is set just around the
  // prepare; the caller's other statements on `db_` compile without it.
  sqlite3_set_authorizer(db_, LedgerOnly, nullptr);
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  sqlite3_set_authorizer(db_, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Fail(std::string("Error en la seleccion (") + sqlite3_errstr(rc) + ")", sqlite3_errmsg(db_));
    return;
  }
  // Empty text or a lone comment compiles with SQLITE_OK and no statement.
  if (stmt_ == nullptr) {
    Fail("Error en la seleccion (sentencia vacia)", "no statement");
    return;
  }
  const char* end = sql.data() + sql.size();
  // The tail is copied to gain the terminator OnlyBlanks stops at, since a string_view need not
  // have one.
  if (!(tail == end || OnlyBlanks(std::string(tail, static_cast<std::size_t>(end - tail)).c_str())) ||
      !sqlite3_stmt_readonly(stmt_)) {
    Fail("Error en la seleccion (sentencia no permitida)",
         "only one selection from LIB may be sent");
    return;
  }
  // Matched by name in any case, so the selection may order its columns freely: "SELECT fecha,
  // Valor" gives col_fecha_ 0, col_valor_ 1 and leaves the others at -1.
  for (int c = 0, n = sqlite3_column_count(stmt_); c < n; ++c) {
    const char* name = sqlite3_column_name(stmt_, c);
    if (name == nullptr) continue;
    if (strcasecmp(name, "EMPLEADO") == 0) col_empleado_ = c;
    else if (strcasecmp(name, "N_PRESTAMO") == 0) col_prestamo_ = c;
    else if (strcasecmp(name, "FECHA") == 0) col_fecha_ = c;
    else if (strcasecmp(name, "Marca") == 0) col_marca_ = c;
    else if (strcasecmp(name, "Valor") == 0) col_valor_ = c;
    else if (strcasecmp(name, "Aplicado") == 0) col_aplicado_ = c;
  }
}

bool SqliteLedger::Next() {
  if (stmt_ == nullptr) return false;
  if (sqlite3_step(stmt_) != SQLITE_ROW) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return false;
  }
  // Every field is assigned on each row, so a column not selected reads as empty or zero rather
  // than keeping the previous row's value.
  host::LIBRecord& row = *row_;
  row.EMPLEADO = col_empleado_ >= 0 ? ColumnText(stmt_, col_empleado_) : std::string();
  row.N_PRESTAMO = col_prestamo_ >= 0 ? ColumnText(stmt_, col_prestamo_) : std::string();
  row.Marca = col_marca_ >= 0 ? ColumnText(stmt_, col_marca_) : std::string();
  row.Valor = col_valor_ >= 0 ? sqlite3_column_double(stmt_, col_valor_) : 0.0;
  row.Aplicado = col_aplicado_ >= 0 ? sqlite3_column_double(stmt_, col_aplicado_) : 0.0;
  row.FECHA = 0;
  if (col_fecha_ >= 0) {
    // The type is asked before any text conversion, after which SQLite leaves it undefined. NULL,
    // a real, or text that FromIso does not accept leaves FECHA at 0.
    switch (sqlite3_column_type(stmt_, col_fecha_)) {
      case SQLITE_INTEGER: {
        sqlite3_int64 dn = sqlite3_column_int64(stmt_, col_fecha_);
        row.FECHA = static_cast<host::DayNumber>(dn);
        break;
      }
      case SQLITE_TEXT:
        row.FECHA = date::FromIso(ColumnText(stmt_, col_fecha_)).value_or(0);
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace zoral::app
