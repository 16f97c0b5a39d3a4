// The posting floor of a SQLite run: the run's entries (read from a database the run posted)
// inserted into TAB_N of a payroll that holds none, in key order, a block of rows per
// statement, in one transaction, committed and the database closed: the least a posting run
// writes (its entries; not the loan fields and the run's log), with the run's durability
// (write-ahead logging, the library's default synchronous setting).
//   sqlite_floor FRESH_DB POSTED_DB PERIOD   prints "entries seconds"
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string period, employee, loan, concepto;
  int seq;
  double valor;
};

[[noreturn]] void Die(sqlite3* db) {
  std::fprintf(stderr, "sqlite_floor: %s\n", sqlite3_errmsg(db));
  std::exit(1);
}

std::string Text(sqlite3_stmt* s, int col) {
  const unsigned char* t = sqlite3_column_text(s, col);
  return t ? reinterpret_cast<const char*>(t) : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sqlite_floor FRESH_DB POSTED_DB PERIOD\n");
    return 2;
  }
  std::vector<Entry> entries;
  {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Die(db);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor FROM TAB_N"
                           " WHERE PERIODO = ?1 ORDER BY PERIODO, N_PRESTAMO, SEQ",
                           -1, &s, nullptr) != SQLITE_OK) {
      Die(db);
    }
    sqlite3_bind_text(s, 1, argv[3], -1, SQLITE_STATIC);
    while (sqlite3_step(s) == SQLITE_ROW) {
      entries.push_back({Text(s, 0), Text(s, 1), Text(s, 2), Text(s, 4), sqlite3_column_int(s, 3),
                         sqlite3_column_double(s, 5)});
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
  }

  constexpr std::size_t kRows = 128;  // as a run posts them
  auto insert_sql = [](std::size_t rows) {
    std::string sql = "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor) VALUES ";
    for (std::size_t i = 0; i < rows; ++i) sql += i ? ", (?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?)";
    return sql;
  };
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Die(db);
  if (sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA cache_size = -8192; BEGIN IMMEDIATE",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    Die(db);
  }
  sqlite3_stmt* block = nullptr;  // a whole block's statement, prepared once
  if (sqlite3_prepare_v2(db, insert_sql(kRows).c_str(), -1, &block, nullptr) != SQLITE_OK) Die(db);
  for (std::size_t at = 0; at < entries.size(); at += kRows) {
    const std::size_t n = std::min(kRows, entries.size() - at);
    sqlite3_stmt* s = block;
    if (n < kRows && sqlite3_prepare_v2(db, insert_sql(n).c_str(), -1, &s, nullptr) != SQLITE_OK) {
      Die(db);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Entry& e = entries[at + i];
      const int p = static_cast<int>(i * 6);
      sqlite3_bind_text(s, p + 1, e.period.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(s, p + 2, e.employee.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(s, p + 3, e.loan.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(s, p + 4, e.seq);
      sqlite3_bind_text(s, p + 5, e.concepto.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(s, p + 6, e.valor);
    }
    if (sqlite3_step(s) != SQLITE_DONE) Die(db);
    if (s == block) sqlite3_reset(s);
    else sqlite3_finalize(s);
  }
  sqlite3_finalize(block);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) Die(db);
  sqlite3_close(db);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu %.3f\n", entries.size(), seconds);
  return 0;
}
