// The floor of a PostgreSQL run: what the engine takes to hand over the period's loans with
// all their ledger rows in loan order with one statement, and to take the run's entries by
// COPY. A run cannot be faster than reading its input and writing its output.
//   pg_floor CONNINFO PERIOD ENTRIES   prints "loans ledger_rows read_seconds copy_seconds"
// ENTRIES holds the run's entries in COPY text format (TAB_N's columns PERIODO, EMPLEADO,
// N_PRESTAMO, SEQ, Concepto, Valor); the period must hold no posting: the COPY runs in a
// transaction that is rolled back.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

[[noreturn]] void Die(PGconn* c) {
  std::fprintf(stderr, "pg_floor: %s", PQerrorMessage(c));
  std::exit(1);
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pg_floor CONNINFO PERIOD ENTRIES\n");
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  const std::string entries((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PGconn* c = PQconnectdb(argv[1]);
  if (PQstatus(c) != CONNECTION_OK) Die(c);

  auto start = std::chrono::steady_clock::now();
  const char* period[] = {argv[2]};
  PGresult* r = PQexecParams(
      c,
      "SELECT M.N_PRESTAMO, M.EMPLEADO, M.NOMINA, M.TIPO, M.Cuota, M.I, M.Vlr_Base, M.Tasa_A,"
      " M.Amortizacion, M.Per_I, M.F_Inicio, M.F_Ult_Dscto, M.F_Ult_Int, M.Pag_Interes, M.Calendar,"
      " L.ID, L.EMPLEADO, L.N_PRESTAMO, L.FECHA, L.Marca, L.Valor, L.Aplicado"
      " FROM MSP M LEFT JOIN LIB L ON L.EMPLEADO = M.EMPLEADO AND L.N_PRESTAMO = M.N_PRESTAMO"
      " WHERE M.NOMINA = (SELECT NOMINA FROM CPR WHERE PERIODO = $1)"
      " ORDER BY M.N_PRESTAMO, L.FECHA NULLS FIRST, L.ID",
      1, nullptr, period, nullptr, nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(c);
  long loans = 0, rows = 0;
  std::size_t bytes = 0;
  std::string last;
  for (int i = 0, n = PQntuples(r); i < n; ++i) {
    for (int col = 0; col < 22; ++col) bytes += static_cast<std::size_t>(PQgetlength(r, i, col));
    if (last != PQgetvalue(r, i, 0)) {
      last = PQgetvalue(r, i, 0);
      ++loans;
    }
    if (!PQgetisnull(r, i, 15)) ++rows;
  }
  PQclear(r);
  const double read = Since(start);

  start = std::chrono::steady_clock::now();
  PQclear(PQexec(c, "BEGIN"));
  r = PQexec(c, "COPY TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor) FROM STDIN");
  if (PQresultStatus(r) != PGRES_COPY_IN) Die(c);
  PQclear(r);
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t at = 0; at < entries.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, entries.size() - at);
    if (PQputCopyData(c, entries.data() + at, static_cast<int>(n)) != 1) Die(c);
  }
  if (PQputCopyEnd(c, nullptr) != 1) Die(c);
  r = PQgetResult(c);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(c);
  PQclear(r);
  while ((r = PQgetResult(c)) != nullptr) PQclear(r);
  const double copy = Since(start);
  PQclear(PQexec(c, "ROLLBACK"));
  PQfinish(c);
  std::printf("%ld %ld %.3f %.3f\n", loans, rows, read, copy);
  return bytes > 0 ? 0 : 1;
}
