// zoral report --db DB --period P -o FILE.html: the report of a payroll period as one
// self-contained HTML page. The entries are the period's posted ones; a period with none
// posted is computed as a dry run, and the page says so. Up to a number of loans the page
// holds each loan's account; above it, it leaves them to `zoral explain` and says so.
//
// The page is written to a temporary file beside FILE and moved into place when it is
// complete, so a failure leaves no partial file; the temporary file is made first, so an
// output that cannot be written fails before any work.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <algorithm>
#include <string>

#include "app/case/database_case.h"
#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/db/open.h"
#include "app/project/projection.h"
#include "app/explain/account.h"
#include "app/run/liquidation.h"
#include "app/db/payroll_db.h"
#include "app/db/schema_version.h"
#include "app/report/report.h"
#include "case/runtime.h"
#include "app/user/interrupt.h"
#include "app/user/output_file.h"
#include "app/user/shell.h"
#include "core/text.h"

namespace zoral::app {
namespace {

struct ReportArgs {
  std::string db;
  std::string period;
  std::string output;
  std::string module_path;
  int jobs = 1;
  std::int64_t accounts_limit = 2000;
  int wait = kDefaultWaitSeconds;
};

// The page, written beside its place and moved into it on Commit (see ReplacingFile);
// removed if it is never committed.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(path) {
    namespace fs = std::filesystem;
    fs::path target(path);
    if (path.empty() || target.filename().empty()) {
      throw ExitError(kExitUsage, "-o needs a file name, not " + Quote(path));
    }
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
      throw ExitError(kExitStorage, "cannot write the report " + path + ": it is a directory; no report written");
    }
    try {
      file_.emplace(path);
    } catch (const OutputFileError& e) {
      Fail(e.what());
    }
  }

  void Write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_->file()) != bytes.size()) {
      Fail(std::strerror(errno));
    }
  }

  void Commit() {
    try {
      file_->Commit();
    } catch (const OutputFileError& e) {
      Fail(e.what());
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& reason) {
    throw ExitError(kExitStorage, "cannot write the report " + path_ + ": " + reason +
                                      "; no report written");
  }

  std::string path_;
  std::optional<ReplacingFile> file_;
};

[[noreturn]] void Refuse(const std::vector<std::string>& problems) {
  for (const std::string& p : problems) std::cerr << "zoral: " << p << "\n";
  throw ExitError(kExitInvalidData, std::to_string(problems.size()) +
                                        (problems.size() == 1 ? " invalid value" : " invalid values") +
                                        "; no report written");
}

std::string Key(std::string_view s) { return std::string(text::TrimRight(s)); }

// The loan's balance under its capital concept (none: 0), as the policy reads it.
double CapitalBalance(const LoanInput& input) {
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
    return a.run.size() != b.run.size() ? a.run.size() < b.run.size() : a.run < b.run;
  });
  return out;
}

bool SameEntries(const std::vector<AccountEntry>& a, const std::vector<ReportEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Concepto != b[i].Concepto || a[i].Valor != b[i].Valor) return false;
  }
  return true;
}

void Report(const ReportArgs& args) {
  // The page may not be the payroll database it is read from.
  if (auto clash = OutputIsTheDatabase(args.db, args.output)) {
    throw ExitError(kExitUsage, "-o " + *clash);
  }
  RefuseRedirectedOutput(args.db);
  interrupt::Watch watch("no report written");
  ApplyWait(args.wait);
  OutputFile out(args.output);
  std::unique_ptr<PolicyModule> module = LoadModule(
      args.module_path.empty() ? PolicyModule::DefaultPath() : args.module_path);

  ReportData data;
  data.accounts_limit = args.accounts_limit;
  data.explain_command =
      PastedCommand({"explain", "--db", DatabaseArgument(args.db), "--period", args.period});
  try {
    std::unique_ptr<SqlSession> session = OpenSqlSession(args.db, OpenMode::ReadOnly);
    RequireCurrentSchema(*session, DatabaseWord(args.db));
    auto db = OpenPayroll(args.db, OpenMode::ReadOnly);
    data.database = db->Name();
    DatabaseCases cases(*db, args.period);
    if (!cases.config_problems().empty()) Refuse(cases.config_problems());
    data.period = cases.period();
    const PeriodInput& period = data.period;

    // The period's loans, checked as a run checks them.
    LoanSelection selection{period.NOMINA, {}, {}, {}};
    data.accounts = db->CountLoans(selection) <= args.accounts_limit;
    std::vector<std::string> problems;
    std::vector<LoanInput> inputs;
    {
      std::unique_ptr<LoanCursor> cursor = db->OpenLoans(selection);
      RawLoan raw;
      LoanInput input;
      while (cursor->Next(raw)) {
        interrupt::ThrowIfRequested();
        ReadLoan(raw, cases.config(), input, problems);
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
        if (data.accounts) inputs.push_back(input);
      }
    }
    if (!problems.empty()) Refuse(problems);

    // The entries: those posted, or a dry run's when none are.
    std::map<std::string, std::vector<ReportEntry>> entries;
    std::map<std::string, std::string> posted_employee;
    std::map<std::string, std::int64_t> by_run;  // entries per posting run ("": none logged)
    for (const Row& r : db->ReadPostedEntries(period.PERIODO)) {
      RowCheck check("TAB_N", "N_PRESTAMO", r[1], problems, "SEQ", &r[2]);
      std::string employee = check.Text(r[0], "EMPLEADO");
      std::string loan = Key(check.Key(r[1], "N_PRESTAMO"));
      std::string code = check.Code(r[3], "Concepto");
      double value = check.Amount(r[4], "Valor");
      entries[loan].push_back({code, value});
      by_run[r[5].kind == Cell::Kind::Integer ? std::to_string(r[5].integer) : std::string()]++;
      posted_employee.emplace(loan, Key(employee));
    }
    if (!problems.empty()) Refuse(problems);
    data.dry_run = entries.empty();
    if (!data.dry_run) data.runs = PostingRuns(*session, by_run);
    if (data.dry_run) {
      RunOptions options;
      options.period = args.period;
      options.dry_run = true;
      options.quiet = true;
      options.jobs = args.jobs;
      options.on_loan = [&](const std::string&, const std::string& loan,
                            const std::vector<host::TAB_NEntry>& list) {
        std::vector<ReportEntry>& to = entries[Key(loan)];
        for (const host::TAB_NEntry& e : list) to.push_back({e.Concepto, e.Valor});
      };
      LiquidatePeriod(*db, *module, options);
    }
    for (ReportLoan& l : data.loans) {
      auto it = entries.find(l.loan);
      if (it == entries.end()) continue;
      l.entries = std::move(it->second);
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

    if (std::optional<CloseMark> closed = PeriodClosed(*session, period.PERIODO)) {
      data.closed = "close " + std::to_string(closed->close) + ", " + closed->closed + " by " +
                    closed->closed_by;
    }
    if (data.accounts) {
      AccountContext context{period.PERIODO, period.NOMINA};
      // Beside each account, the loan's next 12 periods as `zoral project` gives them.
      const std::vector<ProjectionPeriod> next =
          ProjectionPeriods(*db, *session, period.NOMINA, 12);
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        interrupt::ThrowIfRequested();
        ReportLoan& l = data.loans[i];
        Case c = cases.FromLoan(inputs[i]);
        try {
          for (ProjectedLoanPeriod& p : ProjectLoan(c, next, *module)) {
            ReportPeriod& r = l.next.emplace_back();
            r.name = next[p.period].name;
            r.F_Ini = next[p.period].cpr.F_Ini;
            r.F_Fin = next[p.period].cpr.F_Fin;
            r.projected = next[p.period].projected;
            for (const host::TAB_NEntry& e : p.entries) r.entries.push_back({e.Concepto, e.Valor});
            r.balance = p.balance;
          }
          AsTheRunSawIt(*session, period.PERIODO, c);
          l.account = ExplainCase(c, *module, context);
        } catch (const AccountError& e) {
          l.no_account = std::string("The account of this loan cannot be given: ") + e.what() + ".";
          continue;
        } catch (const std::invalid_argument& e) {
          l.no_account = std::string("The account of this loan cannot be given: ") + e.what() + ".";
          continue;
        }
        if (!SameEntries(l.account->entries, l.entries)) {
          l.account_note = std::string("The account is worked out on the database as it is now "
                                       "and gives other entries than the ") +
                           (data.dry_run ? "dry run" : "posted ones") + ": " +
                           l.account->outcome;
        }
      }
    }
  } catch (const InvalidRows& e) {
    Refuse(e.problems());
  } catch (const NotInDatabase& e) {
    throw ExitError(kExitUsage, std::string(e.what()) + "; no report written");
  } catch (const StorageError& e) {
    throw ExitError(kExitStorage, std::string(e.what()) + "; no report written");
  } catch (const std::invalid_argument& e) {
    throw ExitError(kExitInvalidData, std::string(e.what()) + "; no report written");
  }

  out.Write(ReportHtml(data));
  interrupt::ThrowIfRequested();
  out.Commit();
  std::size_t refused = 0;
  for (const ReportLoan& l : data.loans) refused += l.no_account.empty() ? 0u : 1u;
  const std::string refused_words =
      refused == 0 ? std::string()
                   : " (" + std::to_string(refused) + (refused == 1 ? " account" : " accounts") +
                         " cannot be given: see " + (refused == 1 ? "its loan" : "their loans") +
                         " on the page)";
  std::printf("Report of period %s written to %s: %zu loans%s%s%s.\n", data.period.PERIODO.c_str(),
              args.output.c_str(), data.loans.size(),
              data.dry_run ? ", computed as a dry run (no entries are posted)" : "",
              data.accounts ? ", with their accounts"
                            : (", accounts left to " + CommandName() + " explain").c_str(),
              refused_words.c_str());
  std::fflush(stdout);
}

}  // namespace

void AddReportCommand(CLI::App& app) {
  auto args = std::make_shared<ReportArgs>();
  CLI::App* sub = app.add_subcommand(
      "report",
      "Write the report of a payroll period as one self-contained HTML file (nothing is "
      "fetched from the network): the period, the summary, the total per concept with a bar "
      "chart, every loan with its entries (filter by loan or employee, sort by any column) and "
      "each loan's account on demand. It prints cleanly and reads on a phone. The entries are "
      "those posted; a period with none posted is computed as a dry run, and the page says so. "
      "Nothing is posted or saved.");
  AddDbOption(*sub, args->db);
  AddPeriodOption(*sub, args->period, "The period (CPR.PERIODO)");
  sub->add_option("-o,--output", args->output, "The HTML file to write")->required();
  sub->add_option("--accounts-up-to", args->accounts_limit,
                  "Put each loan's account on the page when the period has at most this many "
                  "loans; above it the page leaves them to zoral explain and says so")
      ->capture_default_str()
      ->check(WholeNumber(0, 1000000));
  AddJobsOption(*sub, args->jobs);
  AddWaitOption(*sub, args->wait);
  AddModuleOption(*sub, args->module_path,
                  "The policy module to load (default: libzoral.so next to the command)");
  sub->footer(kExitCodesHelp);
  sub->callback([args] { Report(*args); });
}

}  // namespace zoral::app
