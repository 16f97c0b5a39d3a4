// The policy's ledger selection: the statement it sends to ACCESS:LIB for the loan's rows,
// built here once for the policy, which sends it, and for the hosts, which recognise it, serve
// it and check that it fits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zoral::core {

// The statement's fixed parts, around the employee's and the loan's literals.
inline constexpr std::string_view kLedgerSelect = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
inline constexpr std::string_view kLedgerAnd = " AND  LIB.N_PRESTAMO = ";
inline constexpr std::string_view kLedgerOrder = " ORDER BY LIB.FECHA";

// The selection of the ledger rows of an employee's loan, each code given as the SQL literal
// FNSQLFMT makes of it.
inline std::string LedgerStatement(std::string_view employee_literal,
                                   std::string_view loan_literal) {
  std::string statement;
  statement.reserve(kLedgerSelect.size() + employee_literal.size() + kLedgerAnd.size() +
                    loan_literal.size() + kLedgerOrder.size());
  statement.append(kLedgerSelect).append(employee_literal).append(kLedgerAnd).append(loan_literal);
  statement.append(kLedgerOrder);
  return statement;
}

// The characters of that statement, given those of its two literals: its fixed parts are
// plain ASCII and it ends with its ORDER BY clause, so nothing of it is trimmed.
constexpr std::size_t LedgerStatementLength(std::size_t employee_literal_chars,
                                            std::size_t loan_literal_chars) {
  return kLedgerSelect.size() + employee_literal_chars + kLedgerAnd.size() +
         loan_literal_chars + kLedgerOrder.size();
}

}  // namespace zoral::core
