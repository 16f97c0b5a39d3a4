// Reading on PostgreSQL: values as the database holds them, the loan queries, and the rows of
// a query read a result at a time.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "app/db/postgres/read.h"

namespace zoral::app::pg {

bool ParseDouble(const char* s, double& out) {
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, out);
  return ec == std::errc() && p == end;
}

Cell CellAt(const PGresult* r, int row, int col) {
  Cell c;
  if (pq::PQgetisnull(r, row, col)) return c;
  const char* v = pq::PQgetvalue(r, row, col);
  switch (pq::PQftype(r, col)) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      c.kind = Cell::Kind::Integer;
      std::from_chars(v, v + std::strlen(v), c.integer);
      return c;
    }
    case kBool:
      // A truth value is no number (nor text): never read as 1 or 0.
      c.kind = Cell::Kind::Other;
      c.text = *v == 't' ? "true (boolean)" : "false (boolean)";
      return c;
    case kFloat4:
    case kFloat8:
    case kNumeric:
      c.kind = Cell::Kind::Real;
      if (!ParseDouble(v, c.real)) {
        c.kind = Cell::Kind::Text;
        c.text = v;
      }
      return c;
    case kBytea: {
      c.kind = Cell::Kind::Blob;
      std::size_t n = 0;
      unsigned char* bytes = pq::PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
      if (bytes) {
        c.text.assign(reinterpret_cast<const char*>(bytes), n);
        pq::PQfreemem(bytes);
      }
      return c;
    }
    default:
      c.kind = Cell::Kind::Text;
      c.text.assign(v, static_cast<std::size_t>(pq::PQgetlength(r, row, col)));
      return c;
  }
}

std::string Key(std::string_view column) {
  return "(" + std::string(column) + ")::pg_catalog.bpchar COLLATE pg_catalog.\"C\"";
}

std::string LoanWhere(const LoanSelection& sel, int first) {
  return SelectionWhere(sel, first, "$", Key);
}

std::vector<std::string> SelectionParams(const LoanSelection& sel) {
  std::vector<std::string> p = {sel.nomina};
  p.insert(p.end(), sel.loans.begin(), sel.loans.end());
  p.insert(p.end(), sel.employees.begin(), sel.employees.end());
  return p;
}

std::string LoanQuery(const LoanSelection& sel, bool range) {
  std::string where = LoanWhere(sel, 1);
  std::string join = Key("S.N_PRESTAMO") + " = " + Key("M.N_PRESTAMO");
  if (range) {
    const std::string between = RangeBetween(sel, "$");
    where += " AND " + Key("M.N_PRESTAMO") + between;
    // Implied by the join; said so that the server reads only the range's balances rather
    // than all of them for every range.
    join += " AND " + Key("S.N_PRESTAMO") + between;
  }
  return "SELECT M.ctid::text, " + ColumnList(cols::kMSP, "M.") +
         ", S.CONCEPTO, S.SALDO, S.N_PRESTAMO IS NOT NULL"
         " FROM MSP M LEFT JOIN SLD S ON " + join +
         " WHERE " + where + " ORDER BY " + Key("M.N_PRESTAMO") + ", M.ctid, S.CONCEPTO";
}

std::string LedgerQuery(const LoanSelection& sel, bool range) {
  std::string where = LoanWhere(sel, 1);
  if (range) {
    where += " AND " + Key("M.N_PRESTAMO") + RangeBetween(sel, "$");
  }
  // The same loans in the same order as LoanQuery's; within a loan, the prepared selection's
  // rows (its own comparison of the keys, LedgerJoinable) in its order.
  return "SELECT M.ctid::text, LIB.ctid IS NOT NULL, LIB.ID, LIB.EMPLEADO, LIB.N_PRESTAMO,"
         " LIB.FECHA, LIB.Marca, LIB.Valor, LIB.Aplicado"
         " FROM MSP M LEFT JOIN LIB ON LIB.EMPLEADO = M.EMPLEADO AND LIB.N_PRESTAMO = M.N_PRESTAMO"
         " WHERE " + where + " ORDER BY " + Key("M.N_PRESTAMO") +
         ", M.ctid, LIB.FECHA NULLS FIRST, LIB.ID";
}

bool LedgerJoinable(PgConn& conn) {
  // The tables as the selection names them (the session's search path), their key columns of
  // one text type and collation, the selection's columns, and a unique index on LIB.ID alone.
  Result r = conn.Exec(
      "WITH lib AS (SELECT pg_catalog.to_regclass('lib') AS oid),"
      " msp AS (SELECT pg_catalog.to_regclass('msp') AS oid)"
      " SELECT (SELECT pg_catalog.count(*) FROM pg_catalog.pg_attribute l"
      "           JOIN pg_catalog.pg_attribute m"
      "             ON m.attrelid = (SELECT oid FROM msp) AND m.attname = l.attname"
      "          WHERE l.attrelid = (SELECT oid FROM lib) AND l.attname IN ('empleado', 'n_prestamo')"
      "            AND NOT l.attisdropped AND NOT m.attisdropped"
      "            AND l.atttypid = m.atttypid AND l.attcollation = m.attcollation"
      "            AND l.atttypid IN ('pg_catalog.bpchar'::pg_catalog.regtype,"
      "                               'pg_catalog.text'::pg_catalog.regtype,"
      "                               'pg_catalog.varchar'::pg_catalog.regtype)) = 2"
      "    AND (SELECT pg_catalog.count(*) FROM pg_catalog.pg_attribute l"
      "          WHERE l.attrelid = (SELECT oid FROM lib) AND NOT l.attisdropped"
      "            AND l.attname IN ('id', 'fecha', 'marca', 'valor', 'aplicado')) = 5"
      "    AND EXISTS (SELECT 1 FROM pg_catalog.pg_index i JOIN pg_catalog.pg_attribute a"
      "                  ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]"
      "                 WHERE i.indrelid = (SELECT oid FROM lib) AND i.indisunique"
      "                   AND i.indnkeyatts = 1 AND i.indpred IS NULL AND i.indexprs IS NULL"
      "                   AND a.attname = 'id')",
      "cannot read the payroll database", PGRES_TUPLES_OK);
  return pq::PQntuples(r.get()) == 1 && std::strcmp(pq::PQgetvalue(r.get(), 0, 0), "t") == 0;
}

}  // namespace zoral::app::pg
