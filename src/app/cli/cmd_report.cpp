// zoral report --db DB --period P -o FILE.html: the report of a payroll period as one
// self-contained HTML page. The entries are the period's posted ones; a period with none
// posted is computed as a dry run, and the page says so. Up to a number of loans the page
// holds each loan's account; above it, it leaves them to `zoral explain` and says so.
//
// The page is written to a temporary file beside FILE and moved into place when it is
// complete, so a failure leaves no partial file; the temporary file is made first, so an
// output that cannot be written fails before any work.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/db/open.h"
#include "app/db/text_forms.h"
#include "app/report/gather.h"
#include "app/report/page_file.h"
#include "app/report/report.h"
#include "app/user/shell.h"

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

void Report(const ReportArgs& args) {
  // The page may not be the payroll database it is read from.
  const Prologue prologue(args.db, args.wait, "no report written", {{"-o", args.output}}, true);
  if (args.output.empty() || std::filesystem::path(args.output).filename().empty()) {
    throw ExitError(kExitUsage, "-o needs a file name, not " + Quote(args.output));
  }
  ReportFile out(args.output);
  std::unique_ptr<casefile::PolicyModule> module = LoadModule(args.module_path);

  ReportData data;
  const std::string written = "; no report written";
  Guarded({.storage = written, .rows = written, .missing = written}, [&] {
    try {
      std::unique_ptr<SqlSession> session = prologue.Session(OpenMode::ReadOnly);
      data = GatherReport(*prologue.Payroll(OpenMode::ReadOnly), *session, *module, args.period,
                          args.jobs, args.accounts_limit);
    } catch (const std::invalid_argument& e) {
      throw ExitError(kExitInvalidData, e.what() + written);
    }
  });
  data.explain_command =
      PastedCommand({"explain", "--db", DatabaseArgument(args.db), "--period", args.period});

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
  std::printf("Report of period %s written to %s: %zu loans%s%s%s.\n", Shown(data.period.PERIODO).c_str(),
              args.output.c_str(), data.loans.size(),
              data.dry_run ? ", computed as a dry run (no entries are posted)" : "",
              data.accounts ? ", with their accounts"
                            : (", accounts left to " + CommandName() + " explain").c_str(),
              refused_words.c_str());
  ConfirmDone("the report of period " + data.period.PERIODO + " (written to " + args.output + ")");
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
  if (!BuiltWhole(*sub)) return;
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
  OnRun(*sub, [args] { Report(*args); });
}

}  // namespace zoral::app
