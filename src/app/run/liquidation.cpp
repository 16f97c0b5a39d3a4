// The run of a payroll period.
//
// Threads: one reader streams the loans in loan order and numbers them; N workers each hold
// their own buffers, binding, ledger connection, services and platform, and run ZORAL on one
// loan at a time; the calling thread is the one writer, which takes the results back in loan
// order, posts them in the open transaction and prints them. The reader stays at most a
// window of loans ahead of the writer, so memory does not grow with the period. With one job
// the same steps run one after another on the calling thread. Whatever the number of jobs,
// entries, posted rows, trace lines and messages come out in loan order, the same bytes.
//
// The output queue GLO:TAB_N is one ProcessQueue for the whole process; its appends are
// serialised and each worker takes its loan's entries by the loan's number right after the
// call.
#include "app/run/liquidation.h"

#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/db/errors.h"
#include "app/db/payroll_read.h"
#include "app/db/run_log.h"
#include "app/db/sql_session.h"
#include "app/run/earlier_posting.h"
#include "app/run/format.h"
#include "app/run/pipeline.h"
#include "app/run/progress.h"
#include "app/run/trace_file.h"
#include "app/run/worker.h"
#include "app/user/interrupt.h"
#include "core/text.h"

namespace zoral::app {

using namespace run;

namespace {

bool Matches(const std::vector<std::string>& wanted, const std::string& value,
             std::vector<bool>& matched) {
  bool any = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (core::text::Equal(wanted[i], value)) {
      matched[i] = true;
      any = true;
    }
  }
  return any;
}

// The run's options as the run log keeps them: JSON.
std::string OptionsJson(const RunOptions& options) {
  auto list = [](const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + Quote(v[i]);
    return out + "]";
  };
  const char* choice = options.on_ledger_error == LedgerErrorChoice::Stop       ? "stop"
                       : options.on_ledger_error == LedgerErrorChoice::Continue ? "continue"
                                                                                : "ask";
  return "{\"jobs\": " + std::to_string(options.jobs) + ", \"loans\": " + list(options.loans) +
         ", \"employees\": " + list(options.employees) + ", \"shard\": " +
         (options.shard.whole() ? std::string("null")
                                : Quote(std::to_string(options.shard.index + 1) + "/" +
                                        std::to_string(options.shard.count))) +
         ", \"on_ledger_error\": \"" + choice + "\"}";
}

std::string Amount(const AmountSum& s) { return RenderTotalCents(s.total, s.wide); }

std::string Count(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a run that replaced an earlier posting of the period says it superseded, and what
// changed of the posting of its loans: its entries and totals before and after, per concept.
std::string SupersededMessage(std::int64_t run, const std::string& period, const Changes& c,
                              const RunEnd& end) {
  std::string whose;
  std::size_t i = 0;
  for (const auto& [earlier, loans] : c.superseded) {
    whose += std::string(i == 0 ? "" : i + 1 == c.superseded.size() && c.without_run == 0 ? " and " : ", ") +
             "run " + std::to_string(earlier) + " (" + Count(loans, "loan", "loans") + ")";
    ++i;
  }
  if (c.without_run > 0) {
    whose += std::string(whose.empty() ? "" : " and ") + "entries posted without a run (" +
             Count(c.without_run, "loan", "loans") + ")";
  }
  AmountSum before_total, after_total;
  for (const auto& [code, t] : c.before) before_total.Add(t.second);
  for (const ConceptSum& s : end.concepts) after_total.Add({s.total, s.wide});
  std::string out = "zoral: run " + std::to_string(run) + " supersedes the posting of period " +
                    Quote(period) + " by " + whose + "\n";
  const std::int64_t entries = c.added + c.changed + c.removed;
  if (c.loans == 0) {
    out += "zoral:   nothing changed: " + Count(end.loans, "loan", "loans") + ", " +
           Count(end.entries, "entry", "entries") + ", total " + Amount(after_total) +
           ", as before; only the run log was written";
    return out;
  }
  out += "zoral:   changed: " + Count(c.loans, "loan", "loans") + " of " + std::to_string(end.loans) +
         ", " + Count(entries, "entry", "entries") + " (" + std::to_string(c.added) + " added, " +
         std::to_string(c.changed) + " changed, " + std::to_string(c.removed) + " removed)\n";
  out += "zoral:   before: " + Count(c.loans_before, "loan", "loans") + " with entries, " +
         Count(c.entries_before, "entry", "entries") + ", total " + Amount(before_total) + "\n";
  out += "zoral:   after:  " + Count(end.loans_with_entries, "loan", "loans") + " with entries, " +
         Count(end.entries, "entry", "entries") + ", total " + Amount(after_total);
  // The concepts whose entries or total changed.
  std::map<std::string, std::pair<std::pair<std::int64_t, AmountSum>, std::pair<std::int64_t, AmountSum>>> by;
  for (const auto& [code, t] : c.before) by[code].first = t;
  for (const ConceptSum& s : end.concepts) by[s.concepto].second = {s.entries, {s.total, s.wide}};
  for (const auto& [code, t] : by) {
    if (t.first.first == t.second.first && t.first.second.Same(t.second.second)) continue;
    out += "\nzoral:   " + code + ": " + Count(t.first.first, "entry", "entries") + " " +
           Amount(t.first.second) + " before, " + Count(t.second.first, "entry", "entries") + " " +
           Amount(t.second.second) + " after";
  }
  return out;
}

}  // namespace

void LiquidatePeriod(PayrollDatabase& db, const casefile::PolicyModule& module,
                     const RunOptions& options) {
  const std::string started = UtcNow();
  std::int64_t problem_count = 0;
  auto report = [&](std::vector<std::string>& problems) {
    for (const std::string& p : problems) PrintError("zoral: " + p);
    problem_count += static_cast<std::int64_t>(problems.size());
    problems.clear();
  };
  auto refuse = [&]() {
    throw InvalidData(InvalidValues(static_cast<std::size_t>(problem_count)) + " in " + db.Name() +
                      "; nothing posted");
  };

  std::vector<std::string> problems;
  if (!CheckTables(db, problems)) {
    report(problems);
    refuse();
  }
  // The write lock first, so that the run reads what it replaces.
  std::unique_ptr<Posting> posting;
  if (!options.dry_run) posting = db.BeginPosting(options.period, options.shard);

  if (db.ReadPeriod(options.period).empty()) {
    throw BadArgument(UnknownPeriod(db, options.period) + "; nothing posted");
  }
  PeriodInput period;
  if (!ReadPeriodInput(db, options.period, period, problems)) {
    report(problems);
    refuse();
  }
  Configuration config = ReadConfiguration(db, problems);
  report(problems);
  // What-if values come after the database's, so they take their place.
  config.settings.insert(config.settings.end(), options.settings.begin(), options.settings.end());
  config.variables.insert(config.variables.end(), options.variables.begin(), options.variables.end());

  LoanSelection selection{period.NOMINA, options.loans, options.employees, options.shard};
  // A period posted before: each loan's entries are compared with its earlier posting, read
  // ahead, and only what changed is written; the runs that posted it are superseded.
  std::unique_ptr<EarlierPosting> earlier;
  std::int64_t run_id = 0;
  std::vector<LoggedRun> earlier_runs;
  Changes changes;
  if (posting) {
    RunStart start;
    start.period = period.PERIODO;
    start.nomina = period.NOMINA;
    start.shard = options.shard;
    start.started = started;
    start.host = HostName();
    start.version = std::string("zoral ") + ZORAL_VERSION;
    start.module = options.module_path;
    start.module_sha256 = options.module_sha256;
    start.options = OptionsJson(options);
    earlier_runs = posting->RunsOfPeriod(period.PERIODO);
    run_id = posting->OpenRun(start);
    if (posting->HoldsEarlier(period.PERIODO)) {
      earlier = std::make_unique<EarlierPosting>(db.OpenPosted(period.PERIODO, selection));
    }
  }
  KillPoint("reading");
  std::optional<Comparison> comparison;
  if (options.compare != nullptr) comparison.emplace(*options.compare);

  Shared shared(module, config, period, options);
  shared.failing = problem_count > 0;
  Output output(options, period);
  TraceOutput trace(options.trace_path);
  Progress progress(options.progress, options.progress ? db.CountLoans(selection) : 0);
  std::vector<bool> loan_matched(options.loans.size()), employee_matched(options.employees.size());
  bool ended = false;

  // Posts one loan: on a period posted before, only what changed, noting what was there.
  LoanChange change;
  // The run whose posting of a loan this one replaces: the latest that liquidated it, or else
  // the latest that posted its rows (`posted_by`: 0 for rows without a run, -1 for none).
  auto supersede = [&](std::string_view key, const std::string& employee, std::int64_t posted_by) {
    std::int64_t superseded = posted_by;
    for (const LoggedRun& l : earlier_runs) {
      if (l.Liquidated(key, employee, period.NOMINA)) {
        superseded = l.run;
        break;
      }
    }
    if (superseded > 0) ++changes.superseded[superseded];
    else if (superseded == 0) ++changes.without_run;
  };
  auto Post = [&](const LoanResult& r) {
    std::string_view key = r.loan;
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (!earlier) {
      posting->PostEntries(period.PERIODO, r.employee, r.loan, r.entries);
      if (r.fields_filled) posting->SaveLoanFields(r.loan, r.msp);
      changes.loans += !r.entries.empty() || r.fields_filled;
      changes.added += static_cast<std::int64_t>(r.entries.size());
      if (!earlier_runs.empty()) supersede(key, r.employee, -1);
      return;
    }
    const std::span<const PostedRow> rows = earlier->Take(key);
    CompareLoan(period.PERIODO, r.employee, r.entries, rows, change);
    if (!change.removed.empty()) posting->RemoveEntries(period.PERIODO, r.loan, change.removed);
    if (!change.added.empty()) {
      posting->PostEntries(period.PERIODO, r.employee, r.loan, change.added, change.seqs);
    }
    if (r.fields_filled) posting->SaveLoanFields(r.loan, r.msp);
    changes.loans += change.any() || r.fields_filled;
    changes.added += change.entries_added;
    changes.changed += change.entries_changed;
    changes.removed += change.entries_removed;
    changes.loans_before += !rows.empty();
    changes.entries_before += static_cast<std::int64_t>(rows.size());
    std::int64_t posted_by = -1;
    for (const PostedRow& p : rows) {
      changes.Before(p);
      const std::int64_t by = p.run.kind == Cell::Kind::Integer ? p.run.integer : 0;
      if (by > posted_by) posted_by = by;
    }
    supersede(key, r.employee, posted_by);
  };

  // Takes one loan's result in loan order. Returns false when the run ends here.
  std::int64_t done = 0;
  std::string previous_loan;
  auto take = [&](LoanResult& r) {
    interrupt::ThrowIfRequested();
    if (r.skipped) return false;
    if (!r.fault.empty()) throw StorageError(r.fault);
    if (done > 0 && core::text::Equal(r.loan, previous_loan)) {
      r.problems.push_back(KeyOf("MSP", "N_PRESTAMO", Cell{Cell::Kind::Text, 0, 0, r.loan}) +
                           ": is given twice");
    }
    previous_loan = r.loan;
    Matches(options.loans, r.loan, loan_matched);
    Matches(options.employees, r.employee, employee_matched);
    if (!r.problems.empty()) {
      report(r.problems);
      shared.failing = true;
    }
    for (const std::string& note : r.notes) PrintError(note);
    if (r.ended) {
      ended = true;
      return false;
    }
    if (problem_count == 0) {
      if (posting) {
        Post(r);
        if (done == 1) KillPoint("posting");
      }
      if (r.fields_filled) output.FieldsSaved();
      if (options.on_loan) options.on_loan(r.employee, r.loan, r.entries);
      output.Loan(r);
      if (comparison) comparison->Loan(r.employee, r.loan, r.entries);
      trace.Lines(r.trace);
    }
    progress.Update(++done);
    return true;
  };

  // Workers take the loans in ranges of loan numbers. A loan number that is not a text (a
  // number, a blob or NULL written by another program) cannot bound a range; such loans are
  // invalid anyway, and one reader lists every one of them exactly as a run of one job does.
  if (options.jobs <= 1 || !db.LoanKeysAreText(selection)) {
    std::unique_ptr<LoanCursor> cursor = db.OpenLoansWithLedger(selection);
    Worker worker(db, shared);
    host::ScopedBinding bound(worker.binding());
    LoanTask task;
    for (std::int64_t index = 0; cursor->Next(task.raw); ++index) {
      task.index = index;
      LoanResult result;
      worker.Run(task, result);
      if (!take(result)) break;
    }
  } else {
    Pipeline pipeline(db, shared, selection, options.jobs);
    LoanResult result;
    while (pipeline.Next(result)) {
      if (!take(result)) break;
      result = LoanResult();
    }
    shared.stopping = true;
    pipeline.Finish();
    pipeline.RethrowFailure();
  }
  progress.Done();

  if (ended || shared.ended) {
    throw RunEnded("the run was ended at the stop message of a failed ledger "
                   "selection; nothing posted");
  }
  // Loans and employees asked for that the period does not have: mistakes in the arguments.
  std::vector<std::string> missing_loans;
  for (std::size_t i = 0; i < options.loans.size(); ++i) {
    // A loan of another shard is not this run's to find.
    if (loan_matched[i] || !selection.Has(options.loans[i])) continue;
    missing_loans.push_back(options.loans[i]);
  }
  std::vector<std::string> mistakes;
  if (problem_count == 0) mistakes = LoansNotOfPeriod(db, missing_loans, period.NOMINA);
  for (std::size_t i = 0; i < options.employees.size(); ++i) {
    if (employee_matched[i] || !options.shard.whole()) continue;
    mistakes.push_back("--employee " + Quote(options.employees[i]) + ": no loan of payroll type " +
                       Quote(period.NOMINA) + " in " + db.Name());
  }
  report(problems);
  // Invalid data first: it may be why an argument finds nothing (a period whose payroll type
  // is broken has no loans).
  if (problem_count > 0) refuse();
  if (!mistakes.empty()) {
    for (std::size_t i = 0; i + 1 < mistakes.size(); ++i) PrintError("zoral: " + mistakes[i]);
    throw BadArgument(mistakes.back() + "; nothing posted");
  }
  if (done == 0 && !selection.filtered()) {
    PrintError("zoral: " +
               (options.shard.whole() ? std::string()
                                      : "shard " + std::to_string(options.shard.index + 1) + "/" +
                                            std::to_string(options.shard.count) + " of ") +
               "period " + Quote(period.PERIODO) + " (payroll type " + Quote(period.NOMINA) +
               ") has no loans in " + db.Name() + ": nothing to liquidate");
  }

  // The trace is complete before the commit: a trace that cannot be written posts nothing.
  trace.Close();
  if (comparison) {
    comparison->Print(options.format, period.PERIODO);
    return;
  }
  if (!posting) {
    if (!options.on_loan) output.Finish(false);
    return;
  }
  RunEnd end = output.End();
  end.ended = UtcNow();
  end.loans_changed = changes.loans;
  end.entries_changed = changes.added + changes.changed + changes.removed;
  end.superseded.assign(changes.superseded.begin(), changes.superseded.end());
  earlier.reset();
  posting->CloseRun(end);
  posting->Commit();
  if (options.on_loan) return;
  interrupt::SetUndone("the run had posted the period already; the rest of its output is left out");
  // The entries are printed after the commit, so that what is printed is what was posted. An
  // output that fails now says so with a code of its own: the period is posted all the same.
  try {
    output.Finish(true);
    if (!changes.superseded.empty() || changes.without_run > 0) {
      PrintError(SupersededMessage(run_id, period.PERIODO, changes, end));
    }
  } catch (const OutputFailed& e) {
    throw PostedOutputFailed("period " + period.PERIODO + " is posted (" +
                                 db.Name() + "); only the output failed: " +
                                 e.what());
  } catch (const std::bad_alloc&) {
    throw PostedOutputFailed("period " + period.PERIODO + " is posted (" +
                                 db.Name() + "); only the output failed: out "
                                 "of memory");
  }
}

}  // namespace zoral::app
