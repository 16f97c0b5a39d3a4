// zoral project --db DB --loan L | --payroll-type T: the periods to come, run and closed in
// memory; the database is only read.
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/case/database_case.h"
#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/db/close_model.h"
#include "app/db/open.h"
#include "app/db/payroll_read.h"
#include "app/db/schema_version.h"
#include "app/db/sql_session.h"
#include "app/db/text_forms.h"
#include "app/db/threads.h"
#include "app/project/projection.h"
#include "app/run/what_if.h"
#include "app/user/interrupt.h"
#include "core/date/forms.h"

namespace zoral::app {
namespace {

// Projects the periods to come for one loan or for a whole payroll type. Project parses the
// what-if texts, loads the module, finds the periods and then takes one of two paths: a single
// case goes through ProjectLoan to PrintLoan, while a type's loans are read in blocks that worker
// threads project and add up into one Totals for PrintTotals. Both printers build their complete
// output before handing it to Print. Results refer to the period list by index, so that list must
// not change once it is made.
struct ProjectArgs {
  std::string db;
  std::string loan;
  std::string nomina;
  int periods = 24;
  std::string format = "table";
  // Kept as typed; Project parses them before the database is opened.
  std::vector<std::string> settings, variables;
  int jobs = 1;
  std::string module_path;
  int wait = kDefaultWaitSeconds;
};

// A day that has no ISO form gives an empty string, which the printers show as an empty date.
std::string Iso(host::DayNumber d) { return core::date::ToIso(d).value_or(""); }

// Fills the text to width and adds one separating blank, so a column takes width + 1 characters:
// "K1" at width 5 becomes "K1" and four blanks, or three blanks, "K1" and one blank when
// right-aligned. Longer text is not cut; it pushes the rest of its line to the right. The width is
// measured on what Shown returns, in bytes.
std::string Pad(std::string_view text, std::size_t width, bool right = false) {
  const std::string s = Shown(text);
  if (s.size() >= width) return s + " ";
  const std::string fill(width - s.size(), ' ');
  return (right ? fill + s : s + fill) + " ";
}

// The what-if rows go after the case's own, which stay in place. Both paths of Project call this
// on a case before projecting it, so one loan and a whole type are computed under the same
// assumptions.
void ApplyWhatIf(casefile::Case& c, const std::vector<casefile::Setting>& settings,
                 const std::vector<casefile::ConceptVariable>& variables) {
  c.VSV.insert(c.VSV.end(), settings.begin(), settings.end());
  c.VCG.insert(c.VCG.end(), variables.begin(), variables.end());
}

// The flush comes before the error test because output may still sit in the buffer: a full disk,
// for example, may show up only when the buffer is written out.
void Print(const std::string& out) {
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  if (std::ferror(stdout)) throw ExitError(kExitStorage, "cannot write to standard output");
}

// Each result names its period by index into periods. There may be fewer results than periods, so
// the loops run over result and look the period up.
void PrintLoan(const casefile::Case& c, const std::vector<ProjectionPeriod>& periods,
               const std::vector<ProjectedLoanPeriod>& result, const std::string& format) {
  std::string out;
  const auto is_capital = [&](const host::TAB_NEntry& e) {
    return SameConcept(e.Concepto, c.CMP.Cpto_K);
  };
  // A period counts as due only when one of its entries has the loan's capital concept,
  // CMP.Cpto_K. A period with entries of other concepts alone is listed with them and still says
  // no.
  const auto due = [&](const ProjectedLoanPeriod& r) {
    for (const host::TAB_NEntry& e : r.entries) {
      if (is_capital(e)) return true;
    }
    return false;
  };
  if (format == "json") {
    out = "{\"N_PRESTAMO\": " + Quote(c.MSP.N_PRESTAMO) + ", \"EMPLEADO\": " + Quote(c.MSP.EMPLEADO) +
          ", \"periods\": [";
    for (std::size_t i = 0; i < result.size(); ++i) {
      const ProjectedLoanPeriod& r = result[i];
      const ProjectionPeriod& p = periods[r.period];
      // The comma goes before each record but the first, so no trailing comma has to be taken back
      // at the end.
      out += std::string(i ? "," : "") + "\n  {\"PERIODO\": " + Quote(p.name) + ", \"F_Ini\": " +
             Quote(Iso(p.cpr.F_Ini)) + ", \"F_Fin\": " + Quote(Iso(p.cpr.F_Fin)) +
             ", \"projected\": " + (p.projected ? "true" : "false") + ", \"due\": " +
             (due(r) ? "true" : "false") + ", \"entries\": [";
      for (std::size_t k = 0; k < r.entries.size(); ++k) {
        out += std::string(k ? ", " : "") + "{\"Concepto\": " + Quote(r.entries[k].Concepto) +
               ", \"Valor\": " + RenderAmount(r.entries[k].Valor) + "}";
      }
      out += "], \"SALDO\": " + RenderAmount(r.balance) + "}";
    }
    // With no results the array closes on the same line, as "periods": []; otherwise the bracket
    // gets a line of its own.
    out += result.empty() ? "]}\n" : "\n]}\n";
  } else if (format == "csv") {
    out = "PERIODO,F_Ini,F_Fin,PROJECTED,DUE,Concepto,Valor,SALDO\n";
    for (const ProjectedLoanPeriod& r : result) {
      const ProjectionPeriod& p = periods[r.period];
      const std::string head = CsvField(p.name) + "," + Iso(p.cpr.F_Ini) + "," + Iso(p.cpr.F_Fin) +
                               "," + (p.projected ? "yes" : "no") + "," + (due(r) ? "yes" : "no") + ",";
      // A period without entries still gets one row, so its balance is not lost. The head ends
      // with a comma, and two more leave Concepto and Valor empty, which keeps the row at the
      // header's eight columns.
      if (r.entries.empty()) out += head + ",," + RenderAmount(r.balance) + "\n";
      // The balance is that of the period and is repeated on each of its entry rows, so adding up
      // the SALDO column would count it several times.
      for (const host::TAB_NEntry& e : r.entries) {
        out += head + CsvField(e.Concepto) + "," + RenderAmount(e.Valor) + "," + RenderAmount(r.balance) + "\n";
      }
    }
  } else {
    out = "Loan " + Shown(c.MSP.N_PRESTAMO) + ", employee " + Shown(c.MSP.EMPLEADO) + ": " +
          std::to_string(result.size()) + (result.size() == 1 ? " period" : " periods") +
          " to come (* projected: not in CPR)\n";
    // These widths must match the rows below. The first four columns take 14 + 11 + 11 + 4 = 40
    // characters with their separating blanks, which is the indent given to an entry that has no
    // head.
    out += Pad("Period", 13) + Pad("From", 10) + Pad("To", 10) + Pad("Due", 3) + Pad("Concepto", 8) +
           Pad("Valor", 18, true) + Pad("Balance", 14, true) + "\n";
    for (const ProjectedLoanPeriod& r : result) {
      const ProjectionPeriod& p = periods[r.period];
      const std::string head = Pad(p.name + (p.projected ? " *" : ""), 13) + Pad(Iso(p.cpr.F_Ini), 10) +
                               Pad(Iso(p.cpr.F_Fin), 10) + Pad(due(r) ? "yes" : "no", 3);
      if (r.entries.empty()) out += head + Pad("", 8) + Pad("", 18) + Pad(RenderAmount(r.balance), 14, true) + "\n";
      // The first entry carries the period's head and the last one its balance; a single entry
      // carries both.
      for (std::size_t k = 0; k < r.entries.size(); ++k) {
        out += (k == 0 ? head : std::string(40, ' ')) + Pad(r.entries[k].Concepto, 8) +
               Pad(RenderAmount(r.entries[k].Valor), 18, true) +
               (k + 1 == r.entries.size() ? Pad(RenderAmount(r.balance), 14, true) : std::string()) + "\n";
      }
    }
    // Fewer results than periods means that the projection ended early, which happens once the
    // loan is paid.
    if (result.size() < periods.size()) out += "Paid: nothing more is charged.\n";
  }
  // Table lines lose their trailing blanks.
  std::string trimmed;
  std::size_t start = 0;
  while (start < out.size()) {
    // Every format ends its output with a newline, and this loop depends on it: without one, find
    // would return npos, end + 1 would wrap to 0 and the loop would start again from the top.
    std::size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    trimmed += line + "\n";
    start = end + 1;
  }
  Print(trimmed);
}

// Per period and concept: the entries and their total over the type's loans.
struct Totals {
  // Indexed like the period list. The map keeps the concepts in code order, so the printed order
  // does not depend on which worker finished first; each pair holds the number of entries, then
  // their sum.
  std::vector<std::map<std::string, std::pair<std::int64_t, AmountSum>>> periods;
  // Loans with at least one entry in the period; a loan with three entries there counts once.
  std::vector<std::int64_t> loans_charged;
};

// Unlike PrintLoan this goes through the full period list. A period in which nothing is charged
// shows 0 loans in the table and an empty concepts array in JSON, but has no row in the CSV, whose
// rows are per concept. The loans argument counts the loans that were read, charged or not.
void PrintTotals(const std::string& nomina, std::int64_t loans,
                 const std::vector<ProjectionPeriod>& periods, const Totals& t,
                 const std::string& format) {
  std::string out;
  if (format == "json") {
    out = "{\"NOMINA\": " + Quote(nomina) + ", \"loans\": " + std::to_string(loans) + ", \"periods\": [";
    for (std::size_t i = 0; i < periods.size(); ++i) {
      const ProjectionPeriod& p = periods[i];
      out += std::string(i ? "," : "") + "\n  {\"PERIODO\": " + Quote(p.name) + ", \"F_Ini\": " +
             Quote(Iso(p.cpr.F_Ini)) + ", \"F_Fin\": " + Quote(Iso(p.cpr.F_Fin)) +
             ", \"projected\": " + (p.projected ? "true" : "false") + ", \"loans_charged\": " +
             std::to_string(t.loans_charged[i]) + ", \"concepts\": [";
      // A map gives no index to test, so a flag marks the first concept, which takes no comma.
      bool first = true;
      for (const auto& [code, sum] : t.periods[i]) {
        out += std::string(first ? "" : ", ") + "{\"Concepto\": " + Quote(code) + ", \"entries\": " +
               std::to_string(sum.first) + ", \"total\": " + JsonAmount(sum.second.total) + "}";
        first = false;
      }
      out += "]}";
    }
    out += "\n]}\n";
  } else if (format == "csv") {
    out = "PERIODO,F_Ini,F_Fin,PROJECTED,Concepto,ENTRIES,TOTAL\n";
    for (std::size_t i = 0; i < periods.size(); ++i) {
      const ProjectionPeriod& p = periods[i];
      for (const auto& [code, sum] : t.periods[i]) {
        out += CsvField(p.name) + "," + Iso(p.cpr.F_Ini) + "," + Iso(p.cpr.F_Fin) + "," +
               (p.projected ? "yes" : "no") + "," + CsvField(code) + "," + std::to_string(sum.first) +
               "," + RenderAmount(sum.second.total) + "\n";
      }
    }
  } else {
    out = "Payroll type " + Shown(nomina) + ", " + std::to_string(loans) + " loans: the deductions to come (* "
          "projected: not in CPR)\n";
    for (std::size_t i = 0; i < periods.size(); ++i) {
      const ProjectionPeriod& p = periods[i];
      out += Shown(p.name) + (p.projected ? " *" : "") + " (" + Iso(p.cpr.F_Ini) + " to " + Iso(p.cpr.F_Fin) +
             "): " + std::to_string(t.loans_charged[i]) + " loans charged\n";
      for (const auto& [code, sum] : t.periods[i]) {
        const std::string total = RenderTotalCents(sum.second.total, sum.second.wide);
        std::string line = "  " + Pad(code, 8) + Pad(std::to_string(sum.first), 8, true) + "entries " +
                           Pad(total, 18, true);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
      }
    }
  }
  Print(out);
}

void Project(const ProjectArgs& args) {
  // The two are equal when both are missing or both are given, and either case is refused.
  if (args.loan.empty() == args.nomina.empty()) {
    throw ExitError(kExitUsage, "give either --loan N (one loan's schedule) or --payroll-type T "
                                "(the deductions to come of every loan of that payroll type)");
  }
  std::vector<casefile::Setting> settings;
  std::vector<casefile::ConceptVariable> variables;
  for (const std::string& s : args.settings) settings.push_back(ParseSetting(s));
  for (const std::string& v : args.variables) variables.push_back(ParseVariable(v));
  // Warnings go to standard error, which keeps CSV or JSON on standard output parseable, and they
  // do not stop the projection.
  for (const std::string& w : UnreadWhatIfNames(settings, variables)) {
    std::fprintf(stderr, "zoral: warning: %s\n", ShownLines(w).c_str());
  }
  std::unique_ptr<casefile::PolicyModule> module = LoadModule(args.module_path);
  const Prologue prologue(args.db, args.wait, "the projection stopped; nothing was written");
  Guarded({.rows = " (listed above); nothing projected"}, [&] {
    auto session = prologue.Session(OpenMode::ReadOnly);
    auto db = prologue.Payroll(OpenMode::ReadOnly);
    RequireTables(*db, " (listed above); nothing projected");
    std::string nomina = args.nomina;
    if (!args.loan.empty()) {
      // Periods belong to a payroll type, so for a single loan its type has to be looked up first.
      // In the row, cell 0 is the loan's key and cell 1 its NOMINA.
      const std::vector<Row> types = db->ReadLoanPayrollTypes(std::vector<std::string>{args.loan});
      if (types.empty()) {
        throw ExitError(kExitUsage, "there is no loan " + Quote(args.loan) + " (MSP.N_PRESTAMO) in " +
                                        db->Name());
      }
      // An unknown loan is a usage error, but a loan whose stored type is not text is bad data and
      // exits with a different code. The test must precede KeyText, which is given the cell as a
      // payroll type.
      if (types[0][1].kind != Cell::Kind::Text) {
        throw ExitError(kExitInvalidData, KeyOf("MSP", "N_PRESTAMO", types[0][0]) +
                                              ": NOMINA is not a payroll type");
      }
      nomina = KeyText(types[0][1]);
    }
    std::string cpr_period;
    // This call also fills cpr_period, the period on which the cases are then read, so it has to
    // come before DatabaseCases is constructed.
    const std::vector<ProjectionPeriod> periods =
        ProjectionPeriods(*db, *session, nomina, args.periods, &cpr_period);
    DatabaseCases cases(*db, cpr_period);
    {
      if (!args.loan.empty()) {
        casefile::Case c = cases.Read(args.loan);
        ApplyWhatIf(c, settings, variables);
        // One loan needs neither cursor nor threads; the return leaves the guarded lambda, not
        // just the block.
        PrintLoan(c, periods, ProjectLoan(c, periods, *module), args.format);
        return;
      }
      // Every loan of the type: read a block of cases, project them on the jobs, add up.
      Totals totals;
      totals.periods.resize(periods.size());
      totals.loans_charged.resize(periods.size());
      std::int64_t loans = 0;
      LoanSelection selection{cases.period().NOMINA, {}, {}, {}};
      std::unique_ptr<LoanCursor> cursor = db->OpenLoans(selection);
      // Bounds how many cases are in memory at once: 5000 valid loans are handled as 2048, 2048
      // and 904.
      constexpr std::size_t kBlock = 2048;
      std::vector<casefile::Case> block;
      std::mutex mutex;
      bool more = true;
      while (more) {
        block.clear();
        RawLoan raw;
        // Starts each block with the configuration's own problems, so a bad configuration is
        // reported with the first block even if its loans are valid.
        std::vector<std::string> problems = cases.config_problems();
        // The size is tested first: once the block is full, Next is not called, so no row is
        // fetched and then dropped, and more stays true for the next round. If the loans fill the
        // last block exactly, one more round runs with an empty block and adds nothing.
        while (block.size() < kBlock && (more = cursor->Next(raw))) {
          LoanInput loan;
          // An invalid loan is left out, but reading goes on, so that the error thrown after the
          // loop lists the problems of the other loans read for this block too.
          if (!ReadLoan(raw, cases.config(), loan, problems)) continue;
          block.push_back(cases.FromLoan(loan));
          ApplyWhatIf(block.back(), settings, variables);
        }
        if (!problems.empty()) throw InvalidRows(std::move(problems));
        interrupt::ThrowIfRequested();
        loans += static_cast<std::int64_t>(block.size());
        // Workers draw the next case from this counter instead of getting fixed shares, so one
        // that meets quick loans simply takes more of them. It is made anew for each block.
        std::atomic<std::size_t> next{0};
        std::exception_ptr failure;
        // Each worker adds into its own Totals and takes the mutex only to merge them at the end,
        // so the projection itself runs without locking.
        const auto work = [&] {
          Totals mine;
          mine.periods.resize(periods.size());
          mine.loans_charged.resize(periods.size());
          try {
            // The atomic increment gives each index to one worker only; a worker stops when it
            // draws an index past the end.
            for (std::size_t i; (i = next++) < block.size();) {
              // Leaving early makes the sums incomplete. They are still merged, but the interrupt
              // check after the joins throws before they can be printed.
              if (interrupt::Requested()) break;
              for (const ProjectedLoanPeriod& r : ProjectLoan(block[i], periods, *module)) {
                if (!r.entries.empty()) ++mine.loans_charged[r.period];
                for (const host::TAB_NEntry& e : r.entries) {
                  // The first entry of a concept creates its element with a count of zero.
                  auto& sum = mine.periods[r.period][e.Concepto];
                  ++sum.first;
                  sum.second.Add(e.Valor);
                }
              }
            }
          } catch (...) {
            // An exception that left a thread's function would end the program, so it is stored
            // and rethrown after the joins. If several workers fail, the last one stored is
            // reported. This lock ends with the handler, before the same mutex is taken again for
            // the merge.
            std::lock_guard<std::mutex> lock(mutex);
            failure = std::current_exception();
          }
          std::lock_guard<std::mutex> lock(mutex);
          for (std::size_t p = 0; p < periods.size(); ++p) {
            totals.loans_charged[p] += mine.loans_charged[p];
            for (const auto& [code, sum] : mine.periods[p]) {
              totals.periods[p][code].first += sum.first;
              totals.periods[p][code].second.Add(sum.second);
            }
          }
        };
        std::vector<std::thread> threads;
        // The calling thread is a worker too, so only jobs - 1 threads are started; with one job
        // there are none.
        for (int j = 1; j < args.jobs; ++j) threads.push_back(StartThread("a projection worker", work));
        work();
        // All workers must be done before failure and the totals are read without the lock, and
        // before the block they refer to is cleared for the next round.
        for (std::thread& t : threads) t.join();
        if (failure) std::rethrow_exception(failure);
        interrupt::ThrowIfRequested();
      }
      PrintTotals(nomina, loans, periods, totals, args.format);
    }
  });
}

}  // namespace

void AddProjectCommand(CLI::App& app) {
  auto args = std::make_shared<ProjectArgs>();
  CLI::App* sub = app.add_subcommand(
      "project",
      "The schedule to come of a loan (--loan), or the deductions to come of every loan of a "
      "payroll type (--payroll-type: totals per period and concept): each period from the one "
      "after the last closed period of the type is run and closed in memory, by the same policy "
      "call as zoral run and the same rules as zoral close; the database is only read. The "
      "periods are the type's CPR periods, then periods that continue its cadence (months by "
      "months, halves of months by halves, any other length by as many days), marked projected. "
      "Per period: its name and dates, whether an installment is due, each entry and the capital "
      "balance after. It ends after --periods periods or once the loan is paid.");
  if (!BuiltWhole(*sub)) return;
  AddDbOption(*sub, args->db);
  sub->add_option("--loan", args->loan, "The loan (MSP.N_PRESTAMO) whose schedule to project");
  sub->add_option("--payroll-type", args->nomina,
                  "The payroll type (TNM.NOMINA) whose loans' deductions to project");
  // The range check lets PrintLoan and PrintTotals count on at least one requested period.
  sub->add_option("--periods", args->periods, "How many periods (1 to 1200; default 24)")
      ->check(WholeNumber(1, 1200));
  sub->add_option("--format", args->format, "table (the default), csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  sub->add_option("--set", args->settings,
                  "NAME=VALUE: the system setting NAME (VSV.NOMBRE) holds VALUE for the "
                  "projection, e.g. MSP:TpCalcInt=D; repeatable");
  sub->add_option("--set-variable", args->variables,
                  "CONCEPT:NAME=VALUE: the variable NAME of concept CONCEPT (VCG) holds VALUE for "
                  "the projection; repeatable");
  AddJobsOption(*sub, args->jobs);
  AddModuleOption(*sub, args->module_path,
                  "The policy module to load (default: libzoral.so next to the command)");
  AddWaitOption(*sub, args->wait);
  OnRun(*sub, [args] { Project(*args); });
}

}  // namespace zoral::app
