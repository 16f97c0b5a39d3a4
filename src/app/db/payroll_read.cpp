/*
 * Turns the raw rows of a PayrollDatabase into the period, configuration and loan values a run
 * computes with, and words the messages for periods and loans that were not found. Broken rules go
 * through RowCheck into the caller's `problems` list and reading carries on, so one pass can
 * report many of them. ReadConfiguration has to come before ReadLoan, which looks up each loan's
 * CMP record in the Configuration. PeriodSource is built from the same Configuration and then
 * answers lookups of settings, variables and balances from memory. Text keys lose their trailing
 * blanks both when stored and when looked up.
 */
#include "app/db/payroll_read.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>

#include "case/services.h"
#include "app/user/shell.h"
#include "core/text.h"
#include "host/limits.h"

namespace zoral::app {
namespace {

// Used on both sides of the lookup maps: a key stored trimmed is only found by a trimmed name.
std::string Trimmed(std::string_view s) { return std::string(core::text::TrimRight(s)); }

// The cells of a row read whole, by column.
auto CellsOf(const Row& row) {
  // The returned function refers to `row` and does not copy it, so it must not outlive the row.
  return [&row](std::size_t i) -> const Cell& { return row[i]; };
}

}  // namespace

// An empty `only` means all the tables are checked. The loop does not stop at the first problem,
// so the caller gets every missing table and column at once.
bool CheckTables(PayrollDatabase& db, std::vector<std::string>& problems,
                 std::span<const std::string_view> only) {
  struct Need {
    std::string_view table;
    std::span<const std::string_view> columns;
    bool may_be_missing;
  };
  // LIB alone may be absent without a problem; a LIB that exists but lacks a column still fails
  // the check.
  const Need needs[] = {
      {"CPR", cols::kCPR, false}, {"TNM", cols::kTNM, false},   {"CMP", cols::kCMP, false},
      {"VSV", cols::kVSV, false}, {"VCG", cols::kVCG, false},   {"MSP", cols::kMSP, false},
      {"SLD", cols::kSLD, false}, {"TAB_N", cols::kTAB_N, false}, {"LIB", cols::kLIB, true},
  };
  bool ok = true;
  for (const Need& n : needs) {
    if (!only.empty() && std::find(only.begin(), only.end(), n.table) == only.end()) continue;
    auto missing = db.MissingColumns(n.table, n.columns);
    if (!missing) {
      if (!n.may_be_missing) {
        problems.push_back("table " + std::string(n.table) + " is missing");
        ok = false;
      }
      continue;
    }
    for (const std::string& c : *missing) {
      problems.push_back("table " + std::string(n.table) + " has no column " + c);
      ok = false;
    }
  }
  return ok;
}

// False means only that CPR has no such period. Every other broken rule, even a missing TNM row,
// still returns true, so the caller must also look at `problems` before using `out`.
bool ReadPeriodInput(PayrollDatabase& db, const std::string& period, PeriodInput& out,
                     std::vector<std::string>& problems) {
  Cell key{Cell::Kind::Text, 0, 0, period};
  std::vector<Row> rows = db.ReadPeriod(period);
  if (rows.empty()) {
    RowCheck(KeyOf("CPR", "PERIODO", key), problems).Fail("", "no such period");
    return false;
  }
  if (rows.size() > 1) RowCheck("CPR", "PERIODO", key, problems).Fail("", "is given twice");
  // With duplicate rows the first is still read, so its own bad values are reported along with the
  // duplication.
  const Row& r = rows.front();
  RowCheck check("CPR", "PERIODO", r[0], problems);
  out.PERIODO = check.Text(r[0], "PERIODO");
  out.NOMINA = check.Text(r[1], "NOMINA");
  // Starts at column 2 because PERIODO and NOMINA, the two key columns, were read just above.
  check.Fields(host::kCPRFields, cols::kCPR, 2, CellsOf(r), out.CPR);
  // A period has its first and last day; the empty date is no day of it.
  if (r[2].kind == Cell::Kind::Null) check.Fail("F_Ini", "is NULL, not a date");
  // Date accepts NULL, hence the separate tests. Positions 2 and 3 follow from the order of
  // host::kCPRFields after the two keys; reordering those fields would make these tests look at
  // other columns.
  if (r[3].kind == Cell::Kind::Null) check.Fail("F_Fin", "is NULL, not a date");

  std::vector<Row> types = db.ReadPayrollType(out.NOMINA);
  if (types.empty()) {
    check.Fail("NOMINA", Quote(out.NOMINA) + " has no TNM row");
    return true;
  }
  if (types.size() > 1) RowCheck("TNM", "NOMINA", types[0][0], problems).Fail("", "is given twice");
  const Row& t = types.front();
  RowCheck tcheck("TNM", "NOMINA", t[0], problems);
  tcheck.Fields(host::kTNMFields, cols::kTNM, 1, CellsOf(t), out.TNM);
  return true;
}

namespace {

// At most so many periods are listed in a message; the latest ones, in order.
constexpr std::size_t kPeriodsListed = 24;

// With a null `nomina` each period is shown with its payroll type; otherwise only the periods of
// that type are listed, without it. `*nomina` must come without trailing blanks, since it is
// compared with KeyText.
std::string PeriodList(const std::vector<Row>& periods, const std::string* nomina) {
  std::vector<std::string> shown;
  for (const Row& r : periods) {
    if (nomina != nullptr && !(r[1].kind == Cell::Kind::Text && KeyText(r[1]) == *nomina)) continue;
    const std::string type = r[1].kind == Cell::Kind::Text ? KeyText(r[1]) : Show(r[1]);
    shown.push_back(Show(r[0]) + (nomina != nullptr ? "" : " (" + type + ")"));
  }
  if (shown.empty()) return "none";
  std::string out;
  // Keeps the tail of the list: with 30 periods `first` is 6, giving "6 earlier, " and then
  // entries 6 to 29.
  const std::size_t first = shown.size() > kPeriodsListed ? shown.size() - kPeriodsListed : 0;
  if (first > 0) out = std::to_string(first) + " earlier, ";
  for (std::size_t i = first; i < shown.size(); ++i) out += (i > first ? ", " : "") + shown[i];
  return out;
}

}  // namespace

namespace {

// A name as a person reads it: letters in lower case, without the separators "-", "_", "/",
// "." and blanks ("2026-04-Q1" and "2026-04q1" are one name).
std::string Folded(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '/' || c == '.' || c == ' ') continue;
    // The cast matters: std::tolower is undefined for a negative char, which a byte of a non-ASCII
    // letter can be.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The form of a name: Folded, each digit as 9 and each letter as a ("2026-05": 999999).
std::string Form(std::string_view name) {
  // "2026-04-Q1" folds to "202604q1" and becomes "999999a9", the same form as "2025-11-Q2".
  std::string out = Folded(name);
  for (char& c : out) {
    if (std::isdigit(static_cast<unsigned char>(c))) c = '9';
    else if (std::isalpha(static_cast<unsigned char>(c))) c = 'a';
  }
  return out;
}

}  // namespace

// Gives at most one hint, the strongest first: the same name but for case and separators, then the
// same form as existing periods, then the nearest name. Asking for "2026-07" when CPR ends at
// "2026-06" therefore reports a missing CPR row and does not suggest the month before.
std::string UnknownPeriod(PayrollDatabase& db, const std::string& period) {
  const std::vector<Row> periods = db.ReadPeriods();
  std::vector<std::string> names;
  std::string meant;     // the period named so, but for case and separators
  std::string of_types;  // the payroll types whose periods have the given one's form
  for (const Row& r : periods) {
    if (r[0].kind != Cell::Kind::Text) continue;
    names.push_back(KeyText(r[0]));
    if (meant.empty() && Folded(names.back()) == Folded(period)) meant = names.back();
    if (Form(names.back()) == Form(period) && r[1].kind == Cell::Kind::Text) {
      const std::string type = Quote(KeyText(r[1]));
      // The search includes the quotes, so type "A" is not taken as already listed because "AB"
      // is.
      if (of_types.find(type) == std::string::npos) {
        of_types += (of_types.empty() ? "" : " or ") + type;
      }
    }
  }
  std::string said;
  if (!meant.empty()) {
    said = " (did you mean " + Quote(meant) + "?)";
  } else if (!of_types.empty()) {
    // A period of a payroll type that CPR does not hold yet, such as next month.
    said = ": it has the form of the periods of payroll type " + of_types +
           ", but its CPR row is missing (add the period to CPR with its payroll type and its "
           "first and last day)";
  } else {
    const std::string nearest = Nearest(period, names);
    if (!nearest.empty()) said = " (did you mean " + Quote(nearest) + "?)";
  }
  return "--period " + Quote(period) + ": no such period in " + db.Name() + said +
         (periods.empty() ? "; it has no periods (table CPR is empty)"
                          : "; its periods (payroll type): " + PeriodList(periods, nullptr));
}

namespace {

// The loan of payroll type `nomina` that the user most likely meant by `given`: the one named
// so but for case and separators, else the nearest; "" when none is near.
std::string LoanMeant(PayrollDatabase& db, const std::string& given, const std::string& nomina) {
  std::vector<std::string> loans;
  // No filter and the default shard: all loans of the payroll type are candidates, whatever part
  // of them the run selected.
  std::unique_ptr<LoanKeyCursor> cursor = db.OpenLoanKeys(LoanSelection{nomina, {}, {}, {}});
  for (std::string loan; cursor->Next(loan);) {
    loan = std::string(core::text::TrimRight(loan));
    if (Folded(loan) == Folded(given)) return loan;
    loans.push_back(std::move(loan));
  }
  return Nearest(given, loans);
}

}  // namespace

// Writes one message for each loan given, without testing whether it does belong to `nomina`; pass
// only loans already found not to be of the period.
std::vector<std::string> LoansNotOfPeriod(PayrollDatabase& db, const std::vector<std::string>& loans,
                                          const std::string& nomina) {
  const std::vector<Row> found = db.ReadLoanPayrollTypes(loans);
  std::vector<Row> periods;
  std::vector<std::string> out;
  for (const std::string& loan : loans) {
    const Row* row = nullptr;
    for (const Row& r : found) {
      if (r[0].kind == Cell::Kind::Text && core::text::Equal(r[0].text, loan)) row = &r;
    }
    if (row == nullptr) {
      const std::string meant = LoanMeant(db, loan, nomina);
      out.push_back("--loan " + QuoteShown(loan) + ": no such loan in " + db.Name() +
                    (meant.empty() ? "" : " (did you mean " + Quote(meant) + "?)"));
      continue;
    }
    // Read when the first loan of another payroll type turns up, then reused for the following
    // ones.
    if (periods.empty()) periods = db.ReadPeriods();
    const std::string type = (*row)[1].kind == Cell::Kind::Text ? KeyText((*row)[1]) : std::string();
    out.push_back("--loan " + QuoteShown(loan) + ": the loan is of payroll type " + Show((*row)[1]) +
                  " (its periods: " + PeriodList(periods, &type) + "), not of the period's " +
                  Quote(nomina));
  }
  return out;
}

Configuration ReadConfiguration(PayrollDatabase& db, std::vector<std::string>& problems) {
  Configuration config;
  for (const Row& r : db.ReadConceptParameters()) {
    RowCheck check("CMP", "TIPO", r[0], problems);
    std::string tipo = check.Text(r[0], "TIPO");
    host::CMPRecord cmp;
    check.Fields(host::kCMPFields, cols::kCMP, 1, CellsOf(r), cmp);
    // emplace keeps the first row of a TIPO. Keys are trimmed, so "A" and "A " count as the same
    // type given twice.
    if (!config.loan_types.emplace(Trimmed(tipo), std::move(cmp)).second) {
      check.Fail("", "is given twice");
    }
  }
  std::unordered_map<std::string, bool> seen;
  for (const Row& r : db.ReadSettings()) {
    RowCheck check("VSV", "NOMBRE", r[0], problems);
    casefile::Setting s;
    check.Fields(casefile::kVSVFields, cols::kVSV, 0, CellsOf(r), s);
    if (!seen.emplace(Trimmed(s.NOMBRE), true).second) check.Fail("", "is given twice");
    config.settings.push_back(std::move(s));
  }
  // `seen` now serves the pairs of VCG; setting names left in it could pass for duplicates.
  seen.clear();
  for (const Row& r : db.ReadConceptVariables()) {
    // CONCEPTO alone does not identify a VCG row, so messages name NOMBRE too.
    RowCheck check("VCG", "CONCEPTO", r[0], problems, "NOMBRE", &r[1]);
    casefile::ConceptVariable v;
    check.Fields(casefile::kVCGFields, cols::kVCG, 0, CellsOf(r), v);
    if (!seen.emplace(casefile::PairKey(v.CONCEPTO, v.NOMBRE), true).second) {
      check.Fail("", "is given twice");
    }
    config.variables.push_back(std::move(v));
  }
  return config;
}

// True when neither the loan's row nor a balance broke a rule. `out.CMP` points into `config`,
// which must outlive `out`. The balances of an earlier loan in `out` are dropped.
bool ReadLoan(const RawLoan& raw, const Configuration& config, LoanInput& out,
              std::vector<std::string>& problems) {
  const Row& m = raw.msp;
  RowCheck check("MSP", "N_PRESTAMO", m[0], problems);
  host::MSPRecord& msp = out.MSP;
  // The posting names the loan and the employee it pays.
  msp.N_PRESTAMO = check.Key(m[0], "N_PRESTAMO");
  msp.EMPLEADO = check.Key(m[1], "EMPLEADO");
  out.TIPO = check.Text(m[3], "TIPO");
  // Skips the four key columns. NOMINA, column 2, is not read here: the loans were already
  // selected by it.
  check.Fields(host::kMSPFields, cols::kMSP, std::size(cols::kMSPKeys), CellsOf(m), msp);

  auto type = config.loan_types.find(Trimmed(out.TIPO));
  out.CMP = type == config.loan_types.end() ? nullptr : &type->second;
  if (out.CMP == nullptr) check.Fail("TIPO", Quote(out.TIPO) + " has no CMP row");

  // The policy's ledger selection holds at most so many characters; a longer one would be
  // cut and select other rows.
  std::size_t length = casefile::LedgerStatementLength(msp.EMPLEADO, msp.N_PRESTAMO);
  // A selection of exactly kLedgerStatementMax characters still passes.
  if (length > host::kLedgerStatementMax) {
    check.Fail("EMPLEADO", "and N_PRESTAMO make a ledger selection of " + std::to_string(length) +
                               " characters (at most " + std::to_string(host::kLedgerStatementMax) +
                               ")");
  }

  out.balances.clear();
  // Each balance has a RowCheck of its own, so its failures do not show in `check` and are joined
  // into `ok` one by one.
  bool ok = !check.failed();
  for (const auto& [code, amount] : raw.balances) {
    RowCheck bcheck("SLD", "N_PRESTAMO", m[0], problems, "CONCEPTO", &code);
    casefile::BalanceRow b{msp.N_PRESTAMO, bcheck.Code(code, "CONCEPTO"),
                           bcheck.Amount(amount, "SALDO")};
    // Balance returns the first row that matches a code, so the amount of a second one would be
    // silently ignored; it is refused here.
    for (const casefile::BalanceRow& earlier : out.balances) {
      if (core::text::Equal(earlier.CONCEPTO, b.CONCEPTO)) bcheck.Fail("", "is given twice");
    }
    ok = ok && !bcheck.failed();
    out.balances.push_back(std::move(b));
  }
  return ok;
}

// Copies the values under trimmed keys, variables by code and then by name. Where a key occurs
// twice the later row wins.
PeriodSource::PeriodSource(const Configuration& config) {
  for (const casefile::Setting& s : config.settings) settings_[Trimmed(s.NOMBRE)] = s.VALOR;
  for (const casefile::ConceptVariable& v : config.variables) {
    variables_[Trimmed(v.CONCEPTO)][Trimmed(v.NOMBRE)] = v.VALOR;
  }
}

// The pointer leads into this object's own map. Null means there is no such setting, which differs
// from a setting whose VALOR is empty.
const std::string* PeriodSource::FindSetting(std::string_view name) const {
  auto it = settings_.find(Trimmed(name));
  return it == settings_.end() ? nullptr : &it->second;
}

const std::string* PeriodSource::FindVariable(std::string_view code, std::string_view name) const {
  auto found = variables_.find(Trimmed(code));
  // Uses find at both levels, since operator[] would add an entry for each unknown code and is not
  // allowed in a const method.
  if (found == variables_.end()) return nullptr;
  auto it = found->second.find(Trimmed(name));
  return it == found->second.end() ? nullptr : &it->second;
}

// A code without a balance gives 0.0, so the caller cannot tell it from a balance of zero.
double PeriodSource::Balance(std::string_view loan, std::string_view code) const {
  // Only the balances of the loan being liquidated are at hand; the policy asks for no other.
  if (loan_ == nullptr || balances_ == nullptr || !core::text::Equal(loan, *loan_)) return 0.0;
  for (const casefile::BalanceRow& b : *balances_) {
    if (core::text::Equal(b.CONCEPTO, code)) return b.SALDO;
  }
  return 0.0;
}

}  // namespace zoral::app
