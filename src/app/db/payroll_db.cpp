// The checks every row of the payroll database goes through before a run uses it.
#include "app/db/payroll_db.h"

#include <strings.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "case/services.h"
#include "app/user/interrupt.h"
#include "core/date/forms.h"
#include "core/text.h"

namespace zoral::app {

// Replaces the expected statement and clears `selected_`, so nothing of the loan before carries
// over. The prefetched ledger is ignored in this implementation.
void LoanLedgerConnection::StartLoan(std::string_view employee, std::string_view loan,
                                     const PrefetchedLedger*) {
  employee_.assign(employee);
  loan_.assign(loan);
  expected_ = casefile::LedgerStatement(employee, loan);
  selected_ = false;
}

// Two answers must be kept apart: nullopt when `have` is empty, and an empty list when no column
// is missing.
std::optional<std::vector<std::string>> ColumnsMissing(const std::vector<std::string>& have,
                                                       std::span<const std::string_view> columns) {
  if (have.empty()) return std::nullopt;
  std::vector<std::string> missing;
  for (std::string_view c : columns) {
    bool found = false;
    // Names match whatever their case. The view is copied because strcasecmp needs terminated
    // text, which a string_view does not promise.
    for (const std::string& h : have) found = found || strcasecmp(h.c_str(), std::string(c).c_str()) == 0;
    if (!found) missing.emplace_back(c);
  }
  return missing;
}

std::string Quote(std::string_view text) {
  // With the default handler, bytes that are not UTF-8 would make dump throw; here they are
  // replaced, so a message about bad text can still be built.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

// The alias is put before each name as it stands, so it must bring its own dot: "M." with A and B
// gives "M.A, M.B".
std::string ColumnList(std::span<const std::string_view> columns, std::string_view alias) {
  std::string out;
  for (std::string_view c : columns) {
    if (!out.empty()) out += ", ";
    out += alias;
    out += c;
  }
  return out;
}

// Parameters are numbered as they are written, so values must be bound in the same order: payroll
// type, loans, employees. With `first` 1, marker "?", two loans and one employee, the type is ?1,
// the loans ?2 and ?3, the employee ?4, the last two conditions joined by OR inside parentheses.
std::string SelectionWhere(const LoanSelection& sel, int first, std::string_view marker,
                           std::string (*key)(std::string_view column)) {
  int next = first;
  auto param = [&] { return std::string(marker) + std::to_string(next++); };
  std::string where = key("M.NOMINA") + " = " + param();
  auto list = [&](std::size_t n) {
    std::string out = "(";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ", ";
      out += param();
    }
    return out + ")";
  };
  if (sel.filtered()) {
    std::string any;
    if (!sel.loans.empty()) any = key("M.N_PRESTAMO") + " IN " + list(sel.loans.size());
    if (!sel.employees.empty()) {
      if (!any.empty()) any += " OR ";
      any += key("M.EMPLEADO") + " IN " + list(sel.employees.size());
    }
    where += " AND (" + any + ")";
  }
  return where;
}

// The first number free after those of SelectionWhere when it started at 1: two loans and one
// employee give 5, and the range then takes 5 and 6. Another start, or another parameter added
// there, would put this out of step.
int RangeParameter(const LoanSelection& sel) {
  return 2 + static_cast<int>(sel.loans.size() + sel.employees.size());
}

std::string RangeBetween(const LoanSelection& sel, std::string_view marker) {
  const int n = RangeParameter(sel);
  return " BETWEEN " + std::string(marker) + std::to_string(n) + " AND " + std::string(marker) +
         std::to_string(n + 1);
}

std::string QuoteShown(std::string_view text) {
  // A text longer than this is shown cut, with its length.
  constexpr std::size_t kShown = 60;
  // Measured in characters, not bytes: 60 are shown whole, 61 are cut. The cut comes before the
  // quoting, so it cannot split an escape sequence.
  if (core::text::Length(text) > kShown) {
    return Quote(core::text::Cut(text, kShown)) + "... (" +
           std::to_string(core::text::Length(text)) + " characters)";
  }
  return Quote(text);
}

std::string Show(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Null:
      return "NULL";
    case Cell::Kind::Integer:
      return std::to_string(cell.integer);
    case Cell::Kind::Real: {
      char buf[64];
      // Without a format or precision, to_chars writes the shortest text that reads back as the
      // same double, whatever the locale, so two different values never look alike in a message.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cell.real);
      return ec == std::errc() ? std::string(buf, end) : std::string("?");
    }
    case Cell::Kind::Text:
      return QuoteShown(cell.text);
    case Cell::Kind::Blob:
      return "a blob of " + std::to_string(cell.text.size()) + " bytes";
    case Cell::Kind::Other:
      return cell.text;
  }
  return {};
}

std::string KeyOf(std::string_view table, std::string_view key_field, const Cell& key) {
  std::string out(table);
  out += ' ';
  out += key_field;
  out += ' ';
  out += Show(key);
  return out;
}

// The key cells are read through pointers only when a message is needed, so they must still be
// alive when a check fails.
std::string RowCheck::Where() const {
  if (key_ == nullptr) return where_;
  std::string out = KeyOf(table_, key_field_, *key_);
  if (key2_ != nullptr) {
    out += ", ";
    out += key2_field_;
    out += ' ';
    out += Show(*key2_);
  }
  return out;
}

// Problems are collected, not thrown, so one pass can name several. The checks then return an
// empty text or 0, which must not be used as data once `failed_` is set.
void RowCheck::Fail(std::string_view field, std::string_view what) {
  failed_ = true;
  std::string message = Where();
  message += ": ";
  if (!field.empty()) {
    message += field;
    message += ' ';
  }
  message += what;
  problems_.push_back(std::move(message));
}

std::string RowCheck::Text(const Cell& cell, std::string_view field) {
  switch (cell.kind) {
    case Cell::Kind::Null:
      // NULL passes as an empty text with no problem noted; a field that must be filled needs a
      // check of its own, as Key makes.
      return {};
    case Cell::Kind::Text:
      // The policy counts and cuts texts by characters: bytes that are none cannot be taken.
      if (!core::text::IsUtf8(cell.text)) {
        Fail(field, Show(cell) + " holds bytes that are not UTF-8 text");
        return {};
      }
      // A host text field is terminated text, as in a case file: it cannot hold a NUL.
      if (cell.text.find('\0') != std::string::npos) {
        Fail(field, Show(cell) + " holds a NUL character");
        return {};
      }
      return cell.text;
    case Cell::Kind::Integer:
    case Cell::Kind::Real:
      Fail(field, Show(cell) + " is a number, not a text");
      return {};
    case Cell::Kind::Blob:
    case Cell::Kind::Other:
      Fail(field, "holds " + Show(cell) + ", not a text");
      return {};
  }
  return {};
}

std::string RowCheck::Key(const Cell& cell, std::string_view field) {
  if (cell.kind == Cell::Kind::Null) {
    Fail(field, "is NULL (it must name the row)");
    return {};
  }
  // Text reports by adding to this list, so an unchanged size afterwards means that it accepted
  // the cell.
  const std::size_t problems = problems_.size();
  std::string key = Text(cell, field);
  // A text refused as such (not UTF-8, a NUL) is named once, not also as empty.
  if (cell.kind == Cell::Kind::Text && problems_.size() == problems && core::text::IsBlank(key)) {
    Fail(field, Show(cell) + " is empty (it must name the row)");
  }
  return key;
}

std::string RowCheck::Code(const Cell& cell, std::string_view field) {
  std::string code = Text(cell, field);
  // The length counts trailing blanks, so a code padded beyond the width is refused too. NULL
  // arrives here as an empty code and passes.
  if (core::text::Length(code) > static_cast<std::size_t>(host::TAB_NEntry::kConceptWidth)) {
    Fail(field, Show(cell) + " is longer than 4 characters (a concept code)");
    return {};
  }
  return code;
}

void RowCheck::NotA(const Cell& cell, std::string_view field, std::string_view what) {
  const std::string is = cell.kind == Cell::Kind::Null ? "is NULL, not " : Show(cell) + " is not ";
  Fail(field, is + std::string(what));
}

double RowCheck::Amount(const Cell& cell, std::string_view field) {
  // A whole amount may be stored as an integer; the conversion is exact up to 2^53 in magnitude.
  if (cell.kind == Cell::Kind::Integer) return static_cast<double>(cell.integer);
  if (cell.kind != Cell::Kind::Real) {
    NotA(cell, field, "a number");
  } else if (std::isfinite(cell.real)) {
    return cell.real;
  } else {
    Fail(field, Show(cell) + " is not a finite number");
  }
  return 0;
}

// An integer or a real without fraction is taken, so 3.0 gives 3 and 3.5 is refused as not whole.
// An integer too large, an infinity and a NaN all reach the range message at the end, the NaN
// because both of its comparisons are false.
host::Long RowCheck::Whole(const Cell& cell, std::string_view field) {
  constexpr std::int64_t lo = std::numeric_limits<host::Long>::min();
  constexpr std::int64_t hi = std::numeric_limits<host::Long>::max();
  if (cell.kind == Cell::Kind::Integer) {
    if (cell.integer >= lo && cell.integer <= hi) return static_cast<host::Long>(cell.integer);
  } else if (cell.kind != Cell::Kind::Real ||
             (std::isfinite(cell.real) && std::trunc(cell.real) != cell.real)) {
    NotA(cell, field, "a whole number");
    // The range is tested before the cast, because converting a double that does not fit the
    // integer type is undefined behaviour.
    return 0;
  } else if (cell.real >= static_cast<double>(lo) && cell.real <= static_cast<double>(hi)) {
    return static_cast<host::Long>(cell.real);
  }
  Fail(field, Show(cell) + " is out of range (-2147483648 to 2147483647)");
  return 0;
}

// The 0 returned for NULL means no date, but a refused cell gives 0 as well; only the recorded
// problem tells them apart.
host::DayNumber RowCheck::Date(const Cell& cell, std::string_view field) {
  switch (cell.kind) {
    case Cell::Kind::Null:
      return 0;
    case Cell::Kind::Text:
      if (auto dn = core::date::FromIso(cell.text)) return *dn;
      Fail(field, Show(cell) + " is not a real date (YYYY-MM-DD, NULL for none)");
      return 0;
    case Cell::Kind::Integer:
    case Cell::Kind::Real:
    case Cell::Kind::Blob:
    case Cell::Kind::Other:
      Fail(field, Show(cell) + " is not a date (YYYY-MM-DD, NULL for none)");
      return 0;
  }
  return 0;
}

}  // namespace zoral::app

namespace zoral::app {

void KillPoint(std::string_view point) {
  // Read once, at the first call: a later change of the variable has no effect in this process.
  static const char* const wanted = std::getenv("ZORAL_KILL_AT");
  if (wanted == nullptr) return;
  std::string_view at = wanted;
  int sig = SIGKILL;
  if (const std::size_t colon = at.find(':'); colon != std::string_view::npos) {
    const std::string_view name = at.substr(colon + 1);
    // The form is "point:SIGNAL", so "x:TERM" sends SIGTERM at point x; no signal name, or an
    // unknown one, means SIGKILL.
    sig = name == "INT" ? SIGINT : name == "TERM" ? SIGTERM : name == "STOP" ? SIGSTOP : SIGKILL;
    at = at.substr(0, colon);
  }
  if (point != at) return;
  // SIGKILL leaves no chance to flush at exit, so buffered output would be lost without this.
  std::fflush(nullptr);
  if (sig == SIGKILL) ::raise(SIGKILL);
  if (sig == SIGSTOP) {
    ::raise(SIGSTOP);  // the test does what it will meanwhile, then lets the run go on
    return;
  }
  // To the process, as a user's Ctrl-C or kill comes; the run goes on until its watcher has
  // taken the signal, so that what follows is the same every time.
  ::kill(::getpid(), sig);
  // Waits at most 5000 sleeps of 1 ms, about five seconds, so a signal that is never noticed does
  // not hang the run.
  for (int i = 0; i < 5000 && !interrupt::Requested(); ++i) ::usleep(1000);
}

namespace {
// One minute unless SetLockWait changes it; atomic, so threads may read it while another sets it.
std::atomic<std::int64_t> lock_wait_ms{60'000};
}  // namespace

void SetLockWait(std::chrono::milliseconds wait) { lock_wait_ms = wait.count(); }
std::chrono::milliseconds LockWait() { return std::chrono::milliseconds(lock_wait_ms.load()); }

// Trailing blanks are dropped first, so "L1" and "L1  " fall in the same shard. The hash is
// spelled out because std::hash may differ between library builds, while this one gives a loan the
// same shard in every process.
int ShardOf(std::string_view loan, int count) {
  while (!loan.empty() && loan.back() == ' ') loan.remove_suffix(1);
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a 64
  for (char c : loan) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed and would
    // change the high bits of the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  // A count of 0 or less gives shard 0 instead of a division by zero.
  return count <= 1 ? 0 : static_cast<int>(h % static_cast<std::uint64_t>(count));
}

}  // namespace zoral::app
