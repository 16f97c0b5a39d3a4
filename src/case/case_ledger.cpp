#include "case/case_ledger.h"

#include <algorithm>

#include "case/key_text.h"
#include "core/text.h"

namespace zoral::casefile {
namespace {

// The parts of the policy's ledger selection around its two literals.
constexpr std::string_view kHead = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
constexpr std::string_view kMiddle = " AND  LIB.N_PRESTAMO = ";
constexpr std::string_view kTail = " ORDER BY LIB.FECHA";

// Reads a quoted literal (each quote inside doubled) at the start of `s` into `out`, and moves
// `s` past it.
bool TakeLiteral(std::string_view& s, std::string& out) {
  out.clear();
  if (s.empty() || s[0] != '\'') return false;
  for (std::size_t i = 1;;) {
    const std::size_t quote = s.find('\'', i);
    if (quote == std::string_view::npos) return false;
    out.append(s.substr(i, quote - i));
    if (quote + 1 < s.size() && s[quote + 1] == '\'') {
      out.push_back('\'');
      i = quote + 2;
    } else {
      s.remove_prefix(quote + 1);
      return true;
    }
  }
}

bool TakeWord(std::string_view& s, std::string_view word) {
  if (!s.starts_with(word)) return false;
  s.remove_prefix(word.size());
  return true;
}

// Blanks, line ends and semicolons, which a statement may end with.
bool OnlyEnd(std::string_view s) {
  return s.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

// An amount as a REAL column gives it back.
double Stored(double v) {
  if (v != v) return 0.0;  // NaN is stored as NULL, read as 0
  return v == 0 ? 0.0 : v;
}

}  // namespace

void CaseLedger::Send(std::string_view sql) {
  if (log_ != nullptr) log_->TextCall("SQL", sql);
  selected_.clear();
  next_ = 0;
  error_.clear();
  file_error_.clear();
  if (missing_) {
    error_ = "Error en la seleccion (SQL logic error)";
    file_error_ = "no such table: LIB";
    return;
  }
  std::string_view s = sql;
  bool ok = TakeWord(s, kHead) && TakeLiteral(s, employee_) && TakeWord(s, kMiddle) &&
            TakeLiteral(s, loan_) && TakeWord(s, kTail) && OnlyEnd(s);
  if (!ok) {
    error_ = "Error en la seleccion (sentencia no permitida)";
    file_error_ = "only the loan's own ledger selection may be sent";
    return;
  }
  const KeyText e(employee_), l(loan_);
  const std::vector<LedgerRow>& rows = *rows_;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const LedgerRow& r = rows[i];
    if (e.Matches(r.EMPLEADO) && l.Matches(r.N_PRESTAMO)) selected_.push_back(i);
  }
  // Empty dates first; equal dates keep the case's order (the indexes break ties, so the
  // sort needs no buffer of its own). A case usually lists the rows in that order already.
  auto key = [&rows](std::size_t i) { return rows[i].FECHA > 0 ? rows[i].FECHA : 0; };
  auto before = [&](std::size_t a, std::size_t b) {
    const auto ka = key(a), kb = key(b);
    return ka < kb || (ka == kb && a < b);
  };
  if (!std::is_sorted(selected_.begin(), selected_.end(), before)) {
    std::sort(selected_.begin(), selected_.end(), before);
  }
}

bool CaseLedger::Next() {
  if (next_ >= selected_.size()) return false;
  const LedgerRow& r = (*rows_)[selected_[next_++]];
  AssignText(lib_.EMPLEADO, r.EMPLEADO);
  AssignText(lib_.N_PRESTAMO, r.N_PRESTAMO);
  lib_.FECHA = r.FECHA > 0 ? r.FECHA : 0;
  AssignText(lib_.Marca, r.Marca);
  lib_.Valor = Stored(r.Valor);
  lib_.Aplicado = Stored(r.Aplicado);
  return true;
}

}  // namespace zoral::casefile
