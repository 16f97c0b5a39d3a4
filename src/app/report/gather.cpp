/*
 * Collects everything a report on one payroll period shows. The period's loans are read and
 * checked first, then their entries are taken from the posted ones or, when there are none, from a
 * dry run, and joined to the loans by trimmed loan number. If the loans are few enough, each also
 * gets a projection and an account, which is compared with its entries. Faulty rows are gathered
 * through a whole pass and thrown together, so later steps work only on rows that passed.
 */
#include "app/report/gather.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/case/database_case.h"
#include "app/db/close.h"
#include "app/db/payroll_read.h"
#include "app/explain/account.h"
#include "app/project/projection.h"
#include "app/run/liquidation.h"
#include "app/user/interrupt.h"
#include "core/text.h"

namespace zoral::app {
namespace {

// Trailing blanks are dropped so that the same loan number matches whether or not a column pads
// it.
std::string Key(std::string_view s) { return std::string(text::TrimRight(s)); }

// The loan's balance under its capital concept (none: 0), as the policy reads it.
double CapitalBalance(const LoanInput& input) {
  // The first matching row is used. `input.CMP` is read without a test, so the caller must make
  // sure it is set.
  for (const BalanceRow& b : input.balances) {
    if (text::Equal(text::TrimRight(b.CONCEPTO), text::TrimRight(input.CMP->Cpto_K))) {
      return b.SALDO;
    }
  }
  return 0;
}

// The runs of the run log that posted the entries counted in `by_run`.
std::vector<PostingRun> PostingRuns(SqlSession& session,
                                    const std::map<std::string, std::int64_t>& by_run) {
  std::vector<PostingRun> out;
  for (const auto& [run, n] : by_run) {
    PostingRun r{run, n, {}, {}, {}};
    // Entries with no logged run have no row to look up; they keep their count with the other
    // fields empty, as does a run missing from the log.
    if (!run.empty()) {
      const std::vector<Row> found = session.Query(
          "SELECT STARTED, DB_USER, SHARD FROM ZORAL_RUN WHERE RUN = $1",
          {IntCell(std::stoll(run))});
      if (!found.empty()) {
        r.started = found[0][0].text;
        r.user = found[0][1].text;
        r.shard = found[0][2].text;
      }
    }
    out.push_back(std::move(r));
  }
  // In run order, numerically; entries from before the run log first.
  std::sort(out.begin(), out.end(), [](const PostingRun& a, const PostingRun& b) {
    // Run numbers are text, so the shorter one goes first and equal lengths compare by character:
    // "9" comes before "10", and the empty run before both.
    return a.run.size() != b.run.size() ? a.run.size() < b.run.size() : a.run < b.run;
  });
  return out;
}

bool SameEntries(const std::vector<AccountEntry>& a, const std::vector<ReportEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Order matters and amounts must be exactly equal; there is no rounding tolerance.
    if (a[i].Concepto != b[i].Concepto || a[i].Valor != b[i].Valor) return false;
  }
  return true;
}

}  // namespace

ReportData GatherReport(PayrollDatabase& db, SqlSession& session, const PolicyModule& module,
                        const std::string& period_name, int jobs, std::int64_t accounts_limit) {
  ReportData data;
  data.accounts_limit = accounts_limit;
  data.database = db.Name();
  DatabaseCases cases(db, period_name);
  if (!cases.config_problems().empty()) throw InvalidRows(cases.config_problems());
  data.period = cases.period();
  const PeriodInput& period = data.period;

  // The period's loans, checked as a run checks them.
  LoanSelection selection{period.NOMINA, {}, {}, {}};
  // Decided before reading, because it also determines whether the loan inputs are kept in memory.
  // A count equal to the limit still gets accounts.
  data.accounts = db.CountLoans(selection) <= accounts_limit;
  std::vector<std::string> problems;
  std::vector<LoanInput> inputs;
  {
    // The cursor lives only in this block, so it is released before the entries and periods are
    // read.
    std::unique_ptr<LoanCursor> cursor = db.OpenLoans(selection);
    RawLoan raw;
    LoanInput input;
    while (cursor->Next(raw)) {
      interrupt::ThrowIfRequested();
      ReadLoan(raw, cases.config(), input, problems);
      // Only the previous loan is compared, so this relies on the cursor giving equal loan numbers
      // one after the other.
      if (!data.loans.empty() && text::Equal(data.loans.back().loan, Key(input.MSP.N_PRESTAMO))) {
        problems.push_back(KeyOf("MSP", "N_PRESTAMO", raw.msp[0]) + ": is given twice");
      }
      ReportLoan& l = data.loans.emplace_back();
      l.loan = Key(input.MSP.N_PRESTAMO);
      l.employee = Key(input.MSP.EMPLEADO);
      l.type = Key(input.TIPO);
      if (input.CMP != nullptr) {
        l.concepts = *input.CMP;
        l.paid_off = CapitalBalance(input) <= 0;
      }
      // One input is kept per loan, in the same order, so `inputs[i]` belongs to `data.loans[i]`.
      // The account loop depends on this.
      if (data.accounts) inputs.push_back(input);
    }
  }
  if (!problems.empty()) throw InvalidRows(problems);

  // The entries: those posted, or a dry run's when none are.
  std::map<std::string, std::vector<ReportEntry>> entries;
  std::map<std::string, std::string> posted_employee;
  std::map<std::string, std::int64_t> by_run;  // entries per posting run ("": none logged)
  for (const Row& r : db.ReadPostedEntries(period.PERIODO)) {
    RowCheck check("TAB_N", "N_PRESTAMO", r[1], problems, "SEQ", &r[2]);
    std::string employee = check.Text(r[0], "EMPLEADO");
    std::string loan = Key(check.Key(r[1], "N_PRESTAMO"));
    std::string code = check.Code(r[3], "Concepto");
    double value = check.Amount(r[4], "Valor");
    entries[loan].push_back({code, value});
    // A run cell that is not an integer is counted under the empty key.
    by_run[r[5].kind == Cell::Kind::Integer ? std::to_string(r[5].integer) : std::string()]++;
    // emplace keeps the employee of the loan's first entry; it is needed later for loans not in
    // the selection.
    posted_employee.emplace(loan, Key(employee));
  }
  if (!problems.empty()) throw InvalidRows(problems);
  // A single posted entry is enough to make this a report of posted entries; the two sources are
  // never mixed.
  data.dry_run = entries.empty();
  if (!data.dry_run) data.runs = PostingRuns(session, by_run);
  if (data.dry_run) {
    RunOptions options;
    options.period = period_name;
    options.dry_run = true;
    options.quiet = true;
    options.jobs = jobs;
    // The callback fills the same map the posted entries would have filled, under the same trimmed
    // key, so the joining below works for either source.
    options.on_loan = [&](const std::string&, const std::string& loan,
                          const std::vector<host::TAB_NEntry>& list) {
      std::vector<ReportEntry>& to = entries[Key(loan)];
      for (const host::TAB_NEntry& e : list) to.push_back({e.Concepto, e.Valor});
    };
    LiquidatePeriod(db, module, options);
  }
  for (ReportLoan& l : data.loans) {
    auto it = entries.find(l.loan);
    if (it == entries.end()) continue;
    l.entries = std::move(it->second);
    // Matched entries are removed, so whatever stays in the map belongs to no loan of the
    // selection.
    entries.erase(it);
  }
  // Posted entries of loans that are no longer the period's: shown as posted.
  for (auto& [loan, list] : entries) {
    if (list.empty()) continue;
    ReportLoan& l = data.loans.emplace_back();
    l.loan = loan;
    l.employee = posted_employee[loan];
    l.entries = std::move(list);
    l.account_note = "This loan is no longer one of the period's payroll type; its entries "
                     "are shown as posted.";
  }

  if (std::optional<CloseMark> closed = PeriodClosed(session, period.PERIODO)) {
    data.closed = "close " + std::to_string(closed->close) + ", " + closed->closed + " by " +
                  closed->closed_by;
  }
  if (data.accounts) {
    AccountContext context{period.PERIODO, period.NOMINA};
    // Beside each account, the loan's next 12 periods as `zoral project` gives them.
    const std::vector<ProjectionPeriod> next =
        ProjectionPeriods(db, session, period.NOMINA, 12);
    // Runs over the inputs, not the loans: loans appended for leftover entries come after them and
    // have no input to explain.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      interrupt::ThrowIfRequested();
      ReportLoan& l = data.loans[i];
      Case c = cases.FromLoan(inputs[i]);
      // An account error or invalid argument costs only this loan its account, and the report goes
      // on; other exceptions end it. Projected periods already added to the loan stay.
      try {
        // ProjectLoan works on its own copy, so `c` still holds the database's present values
        // afterwards.
        for (ProjectedLoanPeriod& p : ProjectLoan(c, next, module)) {
          ReportPeriod& r = l.next.emplace_back();
          r.name = next[p.period].name;
          r.F_Ini = next[p.period].cpr.F_Ini;
          r.F_Fin = next[p.period].cpr.F_Fin;
          r.projected = next[p.period].projected;
          for (const host::TAB_NEntry& e : p.entries) r.entries.push_back({e.Concepto, e.Valor});
          r.balance = p.balance;
        }
        // Must come after the projection, which starts from the present balance and dates, and
        // before the account, which needs those from before the period's close.
        AsTheRunSawIt(session, period.PERIODO, c);
        l.account = ExplainCase(c, module, context);
      } catch (const AccountError& e) {
        l.no_account = std::string("The account of this loan cannot be given: ") + e.what() + ".";
        continue;
      } catch (const std::invalid_argument& e) {
        l.no_account = std::string("The account of this loan cannot be given: ") + e.what() + ".";
        continue;
      }
      // A difference is reported rather than treated as an error, since the loan's data may have
      // changed after its entries were posted.
      if (!SameEntries(l.account->entries, l.entries)) {
        l.account_note = std::string("The account is worked out on the database as it is now "
                                     "and gives other entries than the ") +
                         (data.dry_run ? "dry run" : "posted ones") + ": " +
                         l.account->outcome;
      }
    }
  }
  return data;
}

}  // namespace zoral::app
