// The floor of a PostgreSQL run: a minimal libpq loop that sends each loan's ledger selection
// (the prepared statement a run sends, one round trip per loan, in loan order) and reads every
// field of its rows, and nothing else. bench/pg_run.sh reports a run's rate next to it.
//   pg_floor CONNINFO    prints "loans rows seconds"
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pg_floor CONNINFO\n");
    return 2;
  }
  PGconn* c = PQconnectdb(argv[1]);
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "pg_floor: %s", PQerrorMessage(c));
    return 1;
  }
  PGresult* keys = PQexec(c, "SELECT EMPLEADO, N_PRESTAMO FROM MSP WHERE NOMINA = 'MEN' ORDER BY N_PRESTAMO");
  if (PQresultStatus(keys) != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "pg_floor: %s", PQerrorMessage(c));
    return 1;
  }
  PGresult* p = PQprepare(c, "lib",
                          "SELECT ID, EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado FROM LIB"
                          " WHERE LIB.EMPLEADO = $1 AND LIB.N_PRESTAMO = $2"
                          " ORDER BY LIB.FECHA NULLS FIRST, LIB.ID",
                          2, nullptr);
  if (PQresultStatus(p) != PGRES_COMMAND_OK) {
    std::fprintf(stderr, "pg_floor: %s", PQerrorMessage(c));
    return 1;
  }
  PQclear(p);
  const auto start = std::chrono::steady_clock::now();
  long rows = 0;
  std::size_t bytes = 0;
  const int n = PQntuples(keys);
  for (int i = 0; i < n; ++i) {
    const char* values[2] = {PQgetvalue(keys, i, 0), PQgetvalue(keys, i, 1)};
    PGresult* r = PQexecPrepared(c, "lib", 2, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      std::fprintf(stderr, "pg_floor: %s", PQerrorMessage(c));
      return 1;
    }
    for (int row = 0, m = PQntuples(r); row < m; ++row, ++rows) {
      for (int col = 0; col < 7; ++col) bytes += std::string(PQgetvalue(r, row, col)).size();
    }
    PQclear(r);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d %ld %.3f\n", n, rows, seconds);
  PQclear(keys);
  PQfinish(c);
  return bytes > 0 ? 0 : 1;
}
