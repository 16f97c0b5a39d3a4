// The payroll database as a run sees it: one narrow interface, and the rules every row it
// reads must keep.
//
// A run reads the period (CPR) and its payroll type (TNM), the small configuration tables
// whole (CMP, VSV, VCG), and then streams the loans of the payroll type (MSP, each with its
// SLD balances) in loan order: ascending N_PRESTAMO, trailing blanks ignored. Each worker
// thread has a ledger connection of its own for the policy's ledger selection. One writer
// posts: it takes the database's write lock before anything is read, writes what changed of
// the period's earlier posting of the run's loans (entries removed, added or changed, and the
// loan fields the policy filled in), and commits once; anything else rolls back.
//
// The database hands over values as it holds them (Cell); the checks below turn them into the
// host's buffers and name every value that breaks a rule (table, the row's key, the field),
// so every engine behind the interface refuses the same rows with the same words.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case/rows.h"
#include "host/buffers.h"
#include "host/host.h"
#include "host/records.h"

namespace zoral::app {

// A value as the database holds it, before it is checked.
struct Cell {
  // Other: a value of a type that is neither a number nor a text nor bytes (a PostgreSQL
  // boolean): refused wherever it stands, as a text is where a number belongs.
  enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob, Other };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // Text, the bytes of a Blob, Other as shown, e.g. "true (boolean)"
};
using Row = std::vector<Cell>;

// Columns each read returns, in this order (the tables hold more; these are what a run needs):
// a table's key columns, then the fields of its record (host/record_fields.h) that are not
// among them, in the record's order.
namespace cols {

// The columns of a table whose key columns are `Keys` and whose record's fields are `Fields`.
template <const auto& Keys, const auto& Fields>
constexpr auto TableColumns() {
  constexpr auto is_key = [](std::string_view name) {
    for (std::string_view k : Keys) {
      if (k == name) return true;
    }
    return false;
  };
  constexpr std::size_t count = [&] {
    std::size_t n = std::size(Keys);
    for (const auto& f : Fields) n += is_key(f.name) ? 0U : 1U;
    return n;
  }();
  std::array<std::string_view, count> columns{};
  std::size_t i = 0;
  for (std::string_view k : Keys) columns[i++] = k;
  for (const auto& f : Fields) {
    if (!is_key(f.name)) columns[i++] = f.name;
  }
  return columns;
}
// The columns of a table that holds its record's fields and nothing else.
template <const auto& Fields>
constexpr auto RecordColumns() {
  std::array<std::string_view, std::size(Fields)> columns{};
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = Fields[i].name;
  return columns;
}

inline constexpr std::string_view kCPRKeys[] = {"PERIODO", "NOMINA"};
inline constexpr std::string_view kTNMKeys[] = {"NOMINA"};
inline constexpr std::string_view kCMPKeys[] = {"TIPO"};
inline constexpr std::string_view kMSPKeys[] = {"N_PRESTAMO", "EMPLEADO", "NOMINA", "TIPO"};
// ID first: the row's own key, by which messages name the row (whatever the table's rowid).
inline constexpr std::string_view kLIBKeys[] = {"ID"};

inline constexpr auto kCPR = TableColumns<kCPRKeys, host::kCPRFields>();
inline constexpr auto kTNM = TableColumns<kTNMKeys, host::kTNMFields>();
inline constexpr auto kCMP = TableColumns<kCMPKeys, host::kCMPFields>();
inline constexpr auto kVSV = RecordColumns<casefile::kVSVFields>();
inline constexpr auto kVCG = RecordColumns<casefile::kVCGFields>();
inline constexpr auto kMSP = TableColumns<kMSPKeys, host::kMSPFields>();
inline constexpr auto kSLD = RecordColumns<casefile::kSLDFields>();
inline constexpr auto kLIB = TableColumns<kLIBKeys, casefile::kLIBFields>();
// The posted entries: the period and the loan, the entry's place in the loan's run, the
// policy's fields of the entry, and the run that posted it.
inline constexpr std::string_view kTAB_N[] = {"PERIODO",  "EMPLEADO", "N_PRESTAMO", "SEQ",
                                              "Concepto", "Valor",    "RUN"};
}  // namespace cols

// One part of a period split across runs (`--shard K/N`): the loans whose shard number,
// ShardOf(N_PRESTAMO, count), is `index` (0-based; K - 1 on the command line).
struct Shard {
  int index = 0;
  int count = 1;
  bool whole() const { return count <= 1; }
};

// The stable shard number of a loan: FNV-1a 64 of the loan number without its trailing
// blanks (its bytes as stored), modulo `count`. The same on every engine and machine.
int ShardOf(std::string_view loan, int count);

// The loans of one run: the period's payroll type, and when any --loan or --employee is
// given, only the loans that match one of them (trailing blanks ignored); of those, only the
// loans of `shard`.
struct LoanSelection {
  std::string nomina;
  std::vector<std::string> loans;
  std::vector<std::string> employees;
  Shard shard;
  bool filtered() const { return !loans.empty() || !employees.empty(); }
  bool Has(std::string_view loan) const {
    return shard.whole() || ShardOf(loan, shard.count) == shard.index;
  }
};

// A block of rows an engine read in one go; only the engine that read it looks inside.
class LedgerBlock {
 public:
  virtual ~LedgerBlock() = default;
};

// The ledger rows of a loan that the engine read together with the loan, in the order of the
// policy's ledger selection: the rows the policy's own selection for `employee` and `loan` (the
// loan's EMPLEADO and N_PRESTAMO as stored) selects, so that it is answered without a
// statement of its own.
struct PrefetchedLedger {
  struct Part {
    std::shared_ptr<const LedgerBlock> block;
    int begin = 0, end = 0;  // the loan's rows in the block
  };
  bool read = false;  // false: the engine did not read the loan's rows ahead
  std::string employee, loan;
  std::vector<Part> parts;
};

// One loan as the cursor delivers it: its MSP row (cols::kMSP), its SLD rows (CONCEPTO,
// SALDO) ordered by CONCEPTO, and its ledger rows when the engine read them with it.
struct RawLoan {
  Row msp;
  std::vector<std::pair<Cell, Cell>> balances;
  PrefetchedLedger ledger;
};

class LoanCursor {
 public:
  virtual ~LoanCursor() = default;
  // The next loan in loan order into `out` (its vectors reused); false after the last.
  virtual bool Next(RawLoan& out) = 0;
};

// Reads every loan `loans` (a LoanCursor or any type with its Next) delivers into `out`, in
// order, reusing the storage of the loans `out` already holds.
template <class Loans>
void ReadAllLoans(Loans& loans, std::vector<RawLoan>& out) {
  std::size_t count = 0;
  while (true) {
    if (count == out.size()) out.emplace_back();
    if (!loans.Next(out[count])) break;
    ++count;
  }
  out.resize(count);
}

// The loan numbers of a selection in loan order, so that workers can read the loans
// themselves, a range at a time.
class LoanKeyCursor {
 public:
  virtual ~LoanKeyCursor() = default;
  virtual bool Next(std::string& loan) = 0;
};

// One worker's connection: ACCESS:LIB for the policy, the host's own reading of a loan's
// ledger rows, and the worker's share of the loans. Every row it hands over is checked; what breaks a rule is kept as a
// problem until taken. No method throws: a failure of the database itself is kept in Fault().
class LedgerConnection : public host::LedgerAccess {
 public:
  // The loan being liquidated: the selection of its own rows is answered from `prefetched`
  // (the rows read with the loan, when they are this employee's and loan's) or else by a
  // prepared statement, and Selected() starts false. ReadLoanRows uses `prefetched` too.
  virtual void StartLoan(std::string_view employee, std::string_view loan,
                         const PrefetchedLedger* prefetched) = 0;
  // Whether the loan's own rows were read, each checked, since StartLoan: the policy's
  // selection of them was answered from the rows read with the loan or by the prepared
  // statement. A selection sent as it stands (another text) does not count: the host then
  // reads and checks the rows itself.
  virtual bool Selected() const = 0;
  // Reads the loan's rows, in the order of the policy's selection, checking each; `out` (when
  // given) receives them. A ledger that cannot be read gives no rows.
  virtual void ReadLoanRows(std::string_view employee, std::string_view loan,
                            std::vector<casefile::LedgerRow>* out) = 0;
  virtual std::vector<std::string> TakeProblems() = 0;
  // The selected loans from `first` to `last` (loan numbers as the key cursor gave them), in
  // loan order, read on this connection. Throws StorageError.
  virtual void ReadLoans(const LoanSelection& selection, std::string_view first,
                         std::string_view last, std::vector<RawLoan>& out) = 0;
  // The loans from `first` to `last` are the ones ReadLoans is asked for next: an engine whose
  // reads wait on a server may start reading them now, while the worker computes.
  virtual void ReadLoansAhead(const LoanSelection& /*selection*/, std::string_view /*first*/,
                              std::string_view /*last*/) {}
  // A failure of the database while reading rows (not a failed selection); empty if none.
  virtual std::string Fault() const = 0;
};

// What every engine's ledger connection keeps of the loan being liquidated: the selection of
// its own rows (which the engine serves with a prepared statement), whether the policy sent
// a selection, and the problems and the fault found so far.
class LoanLedgerConnection : public LedgerConnection {
 public:
  // Records the loan; an engine that reads rows ahead takes `prefetched` too.
  void StartLoan(std::string_view employee, std::string_view loan,
                 const PrefetchedLedger* prefetched) override;
  bool Selected() const override { return selected_; }
  std::vector<std::string> TakeProblems() override { return std::exchange(problems_, {}); }
  std::string Fault() const override { return fault_; }

 protected:
  bool selected_ = false;
  std::string employee_, loan_, expected_;  // expected_: the policy's selection of the loan
  std::vector<std::string> problems_;
  std::string fault_;
};

struct RunStart;
struct RunEnd;
struct LoggedRun;

// One row of the period's posting as the database holds it (TAB_N), before the run.
struct PostedRow {
  std::string loan;  // its N_PRESTAMO without trailing blanks: the loan it belongs to
  Cell periodo, employee, seq, concepto, valor, run;
};

// The rows of a period's posting in loan order (trailing blanks ignored), then by SEQ.
class PostedCursor {
 public:
  virtual ~PostedCursor() = default;
  virtual bool Next(PostedRow& out) = 0;
};

// The one writer's transaction. Destroying it without Commit rolls everything back.
//
// A run posts only what changed: the writer compares each loan's entries with the rows the
// period holds for it and hands the posting the rows that go (RemoveEntries) and the entries
// that come (PostEntries); a loan whose entries and fields did not change is not written.
class Posting {
 public:
  virtual ~Posting() = default;
  // Writes the run's row to the run log (ZORAL_RUN) and returns its id; every entry posted
  // afterwards carries it in TAB_N.RUN. Call it once, first.
  virtual std::int64_t OpenRun(const RunStart& start) = 0;
  // Completes the run's row with its counts and totals; call it after the last loan is posted,
  // before Commit.
  virtual void CloseRun(const RunEnd& end) = 0;
  // Whether `period` holds any posting before the run (a period posted for the first time has
  // nothing to compare with). Call it once, after OpenRun.
  virtual bool HoldsEarlier(std::string_view period) = 0;
  // The runs of the log, not undone, of `period`, the latest first (ReadRunsOfPeriod).
  virtual std::vector<LoggedRun> RunsOfPeriod(std::string_view period) = 0;
  // Removes these rows of `loan`'s earlier posting of `period` (each found by its key, SEQ as
  // the row holds it), keeping them aside in ZORAL_RUN_REPLACED under the run's id, as they
  // were. Call it before the loan's PostEntries.
  virtual void RemoveEntries(std::string_view period, std::string_view loan,
                             std::span<const PostedRow> rows) = 0;
  // Posts entries of one loan: entry i with SEQ seqs[i] (1, 2, ... in the order given when
  // `seqs` is empty).
  virtual void PostEntries(std::string_view period, std::string_view employee,
                           std::string_view loan, std::span<const host::TAB_NEntry> entries,
                           std::span<const int> seqs = {}) = 0;
  // Saves the loan fields the policy fills in: F_Ult_Dscto, F_Ult_Int, Per_I; what they held
  // before and what they hold now go to ZORAL_RUN_FIELDS under the run's id.
  virtual void SaveLoanFields(std::string_view loan, const host::MSPRecord& msp) = 0;
  virtual void Commit() = 0;
};

// Thrown for a failure of the database itself (cannot open, read or write).
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The connection was lost as the posting was committed, and whether the server committed it
// cannot be found out: the message says how to check. Not "nothing posted".
class CommitOutcomeUnknown : public StorageError {
 public:
  using StorageError::StorageError;
};

class PayrollDatabase {
 public:
  virtual ~PayrollDatabase() = default;
  // The database as named in messages.
  virtual std::string Name() const = 0;
  // nullopt when `table` is missing; else the given columns it lacks.
  virtual std::optional<std::vector<std::string>> MissingColumns(
      std::string_view table, std::span<const std::string_view> columns) = 0;
  // Takes the write lock and starts the posting transaction. Call it before reading, so that
  // the run reads what it then replaces. `period` (as given) and `shard` say what the run
  // posts: an engine that lets several runs post at once keeps two runs of the same period
  // (or of the same shard of it) from posting together.
  virtual std::unique_ptr<Posting> BeginPosting(std::string_view period, Shard shard) = 0;
  // The CPR rows of `period` (more than one only in a database without its key).
  virtual std::vector<Row> ReadPeriod(std::string_view period) = 0;
  virtual std::vector<Row> ReadPayrollType(std::string_view nomina) = 0;
  // Every period, (PERIODO, NOMINA) ordered by PERIODO: named when the period asked for is
  // not one.
  virtual std::vector<Row> ReadPeriods() = 0;
  // (N_PRESTAMO, NOMINA) of the loans numbered `loans`, whatever their payroll type, ordered
  // by N_PRESTAMO: named when a loan asked for is not one of the period's.
  virtual std::vector<Row> ReadLoanPayrollTypes(std::span<const std::string> loans) = 0;
  // Whole small tables, ordered by their keys.
  virtual std::vector<Row> ReadConceptParameters() = 0;
  virtual std::vector<Row> ReadSettings() = 0;
  virtual std::vector<Row> ReadConceptVariables() = 0;
  virtual std::int64_t CountLoans(const LoanSelection& selection) = 0;
  virtual std::unique_ptr<LoanCursor> OpenLoans(const LoanSelection& selection) = 0;
  // The same loans, each with its ledger rows where the engine reads them ahead
  // (RawLoan::ledger), for a run that liquidates them; an engine that does not keeps this.
  virtual std::unique_ptr<LoanCursor> OpenLoansWithLedger(const LoanSelection& selection) {
    return OpenLoans(selection);
  }
  virtual std::unique_ptr<LoanKeyCursor> OpenLoanKeys(const LoanSelection& selection) = 0;
  // Whether every selected loan number is held as a text, so that the loans can be handed
  // out to workers in ranges of loan numbers. An engine whose key column can only hold texts
  // keeps this default.
  virtual bool LoanKeysAreText(const LoanSelection& /*selection*/) { return true; }
  // The period's posting of the selected loans as it stands before the run (after
  // BeginPosting: in the posting's snapshot), on a connection of its own, so that another
  // thread may read it while the posting writes. Throws StorageError.
  virtual std::unique_ptr<PostedCursor> OpenPosted(std::string_view period,
                                                   const LoanSelection& selection) = 0;
  // The posted entries of `period` (TAB_N: EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, RUN), in
  // loan order and then by SEQ.
  virtual std::vector<Row> ReadPostedEntries(std::string_view period) = 0;
  // A new connection of its own, for one worker; `row` is that worker's LIB buffer.
  // Once one is open, more may be opened from several threads at once.
  virtual std::unique_ptr<LedgerConnection> OpenLedger(host::LIBRecord* row) = 0;
};

// ---- A period's close ----

// What a close reads, one pass over each table; `loan` is each row's N_PRESTAMO without its
// trailing blanks, the key the rows of one loan share.
struct CloseTables {
  struct Entry {  // TAB_N: an entry posted in the period, in loan order and then by SEQ
    std::string loan;
    Cell concepto, valor;
  };
  struct Loan {  // MSP: a loan of the payroll type (any order), with the dates a close moves
    std::string loan;
    Cell n_prestamo, tipo, f_ult_dscto, f_ult_int;
    std::int64_t row = 0;  // where the engine finds the row again, when `rows` says it can
  };
  struct Balance {  // SLD: a balance (any order)
    std::string loan;
    Cell concepto, saldo;
    std::int64_t row = 0;
  };
  std::vector<Entry> entries;
  std::vector<Loan> loans;
  std::vector<Balance> balances;
  // The loans' and the balances' `row` name their rows (SQLite: the rowid); otherwise a close
  // finds them by their keys.
  bool rows = false;
};

// A row of ZORAL_CLOSE_LOANS: one loan's values before and after its close. `changes` marks
// the values the close sets: 1 SLD.SALDO (of the balance under `concepto`, the code as SLD
// holds it), 2 MSP.F_Ult_Dscto, 4 MSP.F_Ult_Int; the others are NULL, and so is a null pointer.
// The cells are the ones the close read (CloseTables) or made; they outlive the row.
struct CloseLoanChange {
  std::string_view loan;  // MSP.N_PRESTAMO, as a text
  const Cell* concepto = nullptr;
  int changes = 0;
  double saldo_was = 0, saldo = 0;
  const Cell* dscto_was = nullptr;
  const Cell* dscto = nullptr;
  const Cell* int_was = nullptr;
  const Cell* int_now = nullptr;
  std::int64_t loan_row = 0, balance_row = 0;  // the rows' `row` (CloseTables)
};

// The bulk reads and writes of a close, on its session's connection and in its transaction.
// Throws StorageError.
class CloseRows {
 public:
  virtual ~CloseRows() = default;
  // The entries posted in `period`, the loans of payroll type `nomina` and the balances.
  virtual CloseTables ReadTables(std::string_view period, std::string_view nomina) = 0;
  // Writes `changes` as the rows of close `close` in ZORAL_CLOSE_LOANS and gives SLD and MSP
  // the values after.
  virtual void WriteChanges(std::int64_t close, std::span<const CloseLoanChange> changes) = 0;
};

enum class OpenMode { ReadOnly, ReadWrite };
// A point of a run where a test may have the process killed: when the environment variable
// ZORAL_KILL_AT names `point` ("reading", "computing", "posting", "commit" of a run;
// "writing" of `zoral init`, `zoral demo` and `zoral case`, before they commit; "undo",
// "upgrade", "close" and "reopen", just before those commit), the process sends itself SIGKILL there; "point:INT" or
// "point:TERM" sends SIGINT or SIGTERM instead, as a user would, and waits until the command
// has taken it; "point:STOP" stops the process there until it is continued (SIGCONT). Used to
// show that a run, an undo or an upgrade killed or interrupted anywhere changes all or nothing,
// and what a run makes of a database changed while it is stopped.
void KillPoint(std::string_view point);

// How long a connection waits for a lock that another run or program holds on the database
// (`--wait`; 60 s unless set) before it gives up; the wait is announced on standard error.
void SetLockWait(std::chrono::milliseconds wait);
std::chrono::milliseconds LockWait();

// ---- Checks shared by every engine ----

// A value named in a message: a text in double quotes (JSON escapes), a number as it is.
std::string Show(const Cell& cell);
std::string Quote(std::string_view text);
// `text` quoted as Quote does; a text of more than 60 characters is shown cut, with its length.
std::string QuoteShown(std::string_view text);

// Turns one row's cells into host values, keeping a problem for each cell that breaks a rule.
// `where` names the row: "MSP N_PRESTAMO \"P001\"".
class RowCheck {
 public:
  RowCheck(std::string where, std::vector<std::string>& problems)
      : where_(std::move(where)), problems_(problems) {}
  // The row named by its table and key, e.g. MSP N_PRESTAMO "P001" (and a second key field);
  // the name is only built for a message.
  RowCheck(std::string_view table, std::string_view key_field, const Cell& key,
           std::vector<std::string>& problems, std::string_view key2_field = {},
           const Cell* key2 = nullptr)
      : problems_(problems), table_(table), key_field_(key_field), key_(&key),
        key2_field_(key2_field), key2_(key2) {}
  std::string Text(const Cell& cell, std::string_view field);   // NULL is ""; UTF-8
  std::string Key(const Cell& cell, std::string_view field);    // a text, not NULL nor blank
  std::string Code(const Cell& cell, std::string_view field);   // at most 4 characters
  double Amount(const Cell& cell, std::string_view field);      // finite number
  host::Long Whole(const Cell& cell, std::string_view field);   // 32-bit whole number
  host::DayNumber Date(const Cell& cell, std::string_view field);  // ISO text or NULL
  void Fail(std::string_view field, std::string_view what);
  bool failed() const { return failed_; }

  // The fields of a record in a row whose columns are `columns`: each column from `first` on
  // is the field of the record of its name, checked as the field's kind says (`cell(i)` is
  // the row's cell of column i).
  template <typename R, std::size_t N, typename CellOf>
  void Fields(const host::Field<R> (&fields)[N], std::span<const std::string_view> columns,
              std::size_t first, CellOf cell, R& out) {
    for (std::size_t i = first; i < columns.size(); ++i) {
      const host::Field<R>& f = *host::FindField(fields, columns[i]);
      switch (f.kind) {
        case host::FieldKind::Text: out.*(f.text) = Text(cell(i), f.name); break;
        case host::FieldKind::Code: out.*(f.text) = Code(cell(i), f.name); break;
        case host::FieldKind::Amount: out.*(f.amount) = Amount(cell(i), f.name); break;
        case host::FieldKind::Whole: out.*(f.whole) = Whole(cell(i), f.name); break;
        case host::FieldKind::Date: out.*(f.whole) = Date(cell(i), f.name); break;
        case host::FieldKind::Tag: break;  // no table holds one
      }
    }
  }

 private:
  std::string Where() const;
  // Says `cell` is not `what` ("a number"): NULL, or a value of another kind.
  void NotA(const Cell& cell, std::string_view field, std::string_view what);

  std::string where_;
  std::vector<std::string>& problems_;
  std::string_view table_, key_field_;
  const Cell* key_ = nullptr;
  std::string_view key2_field_;
  const Cell* key2_ = nullptr;
  bool failed_ = false;
};

// What MissingColumns returns for a table whose columns are `have` (names in any case):
// nullopt when there are none (no such table), else the `columns` not among them.
std::optional<std::vector<std::string>> ColumnsMissing(const std::vector<std::string>& have,
                                                       std::span<const std::string_view> columns);

// SQL both engines build alike.
// The columns, comma-separated, each prefixed by `alias`.
std::string ColumnList(std::span<const std::string_view> columns, std::string_view alias);
// The run's loans on MSP aliased `M`: the payroll type and any --loan/--employee filter, with
// parameters written `marker` + number ("?" or "$"), numbered from `first` in the order
// payroll type, loans, employees. `key` turns a column into the engine's text key that
// compares with trailing blanks ignored, whatever the column's declared type and collation.
std::string SelectionWhere(const LoanSelection& sel, int first, std::string_view marker,
                           std::string (*key)(std::string_view column));
// The number of the first of the two parameters after SelectionWhere's numbered from 1: the
// first and the last N_PRESTAMO of a range of loans.
int RangeParameter(const LoanSelection& sel);
// " BETWEEN " and those two parameters, written `marker` + number.
std::string RangeBetween(const LoanSelection& sel, std::string_view marker);

// The key of a row in messages, e.g. KeyOf("MSP", "N_PRESTAMO", cell).
std::string KeyOf(std::string_view table, std::string_view key_field, const Cell& key);

// A text key compared as the database compares it: trailing blanks removed.
inline std::string KeyText(const Cell& cell) {
  std::string_view t = cell.text;
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t);
}

}  // namespace zoral::app
