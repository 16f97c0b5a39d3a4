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
  if (PQgetisnull(r, row, col)) return c;
  const char* v = PQgetvalue(r, row, col);
  switch (PQftype(r, col)) {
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
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
      if (bytes) {
        c.text.assign(reinterpret_cast<const char*>(bytes), n);
        PQfreemem(bytes);
      }
      return c;
    }
    default:
      c.kind = Cell::Kind::Text;
      c.text.assign(v, static_cast<std::size_t>(PQgetlength(r, row, col)));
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
  if (range) {
    const int n = 2 + static_cast<int>(sel.loans.size() + sel.employees.size());
    where += " AND " + Key("M.N_PRESTAMO") + " BETWEEN $" + std::to_string(n) + " AND $" +
             std::to_string(n + 1);
  }
  return "SELECT M.ctid::text, " + ColumnList(cols::kMSP, "M.") +
         ", S.CONCEPTO, S.SALDO, S.N_PRESTAMO IS NOT NULL"
         " FROM MSP M LEFT JOIN SLD S ON " + Key("S.N_PRESTAMO") + " = " + Key("M.N_PRESTAMO") +
         " WHERE " + where + " ORDER BY " + Key("M.N_PRESTAMO") + ", M.ctid, S.CONCEPTO";
}

}  // namespace zoral::app::pg
