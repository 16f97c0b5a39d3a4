// The policy's ledger selection: the statement it sends to ACCESS:LIB for the loan's rows,
// built here once for the policy, which sends it, and for the hosts, which recognise it, serve
// it and check that it fits.
#pragma once

#include <string>
#include <string_view>

namespace zoral::core {

// The selection of the ledger rows of an employee's loan, each code given as the SQL literal
// FNSQLFMT makes of it.
inline std::string LedgerStatement(std::string_view employee_literal,
                                   std::string_view loan_literal) {
  constexpr std::string_view kSelect = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
  constexpr std::string_view kAnd = " AND  LIB.N_PRESTAMO = ";
  constexpr std::string_view kOrder = " ORDER BY LIB.FECHA";
  std::string statement;
  statement.reserve(kSelect.size() + employee_literal.size() + kAnd.size() +
                    loan_literal.size() + kOrder.size());
  statement.append(kSelect).append(employee_literal).append(kAnd).append(loan_literal);
  statement.append(kOrder);
  return statement;
}

}  // namespace zoral::core
