// zoral demo: a payroll database with a sample payroll, or a synthetic one for benchmarks.
#include <iostream>
#include <memory>

#include "app/cli/commands.h"
#include "app/cli/prologue.h"
#include "app/cli/options.h"
#include "app/db/conninfo.h"
#include "app/db/open.h"
#include "app/demo/demo.h"
#include "app/user/interrupt.h"
#include "app/user/shell.h"

namespace zoral::app {

// Registers the command and, in its callback, creates the database, then prints a summary with a
// ready command for liquidating the new period. The options live in a shared struct because
// parsing and the callback happen after this function returns.
void AddDemoCommand(CLI::App& app) {
  struct Options {
    std::string db;
    // Zero means the sample payroll. The check on --loans accepts 1 to 100,000,000, so zero
    // remains only when the option is not given.
    std::int64_t loans = 0;
    bool force = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "demo", "Create a payroll database with a sample payroll, or a synthetic one (--loans N)");
  if (!BuiltWhole(*cmd)) return;
  cmd->add_option("DB", options->db,
                  "The database file to create, or a PostgreSQL connection string (its tables "
                  "are created and filled in one transaction)")
      ->required()
      ->check(NamedDatabase());
  cmd->add_option("--loans", options->loans,
                  "Write a synthetic payroll of this many loans instead of the sample")
      ->check(WholeNumber(1, 100'000'000));
  cmd->add_flag("--force", options->force, "Replace the file if it exists");
  cmd->footer(std::string(
      "The sample payroll holds period 2026-02 of payroll type MEN (February 2026) and the "
      "fortnight 2026-02-Q2 of QNA; between them its loans take every path of the policy: "
      "installments due and not due, overdue installments, both orders of capital and "
      "interest, payment modes A and V, the additional charge, pending ledger rows that limit "
      "the capital and a traced loan type. Its interest method is the setting MSP:TpCalcInt "
      "in table VSV, N; set it to D for the day-count method. The synthetic payroll of "
      "--loans N holds N loans of period 2026-02, ten ledger rows each, tracing off; the same "
      "N gives the same payroll. The database is written beside DB and moved into place when "
      "complete.\n\n") + kExitCodesHelp);
  // Called once parsing has succeeded, so DB is present and has passed its check.
  cmd->callback([options] {
    const bool pg = IsPostgresConnection(options->db);
    // A connection string is shown without its password.
    const std::string shown = pg ? MaskConnection(options->db) : options->db;
    // Set up before the database is created and kept until the callback ends. Its message uses the
    // masked name, so an interrupt does not print the password.
    interrupt::Watch watch("no demo payroll written; " + shown + " is as it was");
    DemoSummary s = CreateDemoDatabase(options->db, options->loans, options->force);
    // Masking changes the text only when there was something to hide, so a difference means a
    // password was removed. For a file the two strings are equal and the note below is not
    // printed.
    const bool password_left_out = pg && shown != options->db;
    if (options->loans == 0) {
      std::cout << "zoral demo: wrote " << shown << ": sample payroll, " << s.loans
                << " loans, " << s.ledger_rows << " ledger rows\n"
                << "  period " << kDemoPeriod << " (payroll type MEN, 2026-02-01 to 2026-02-28)\n"
                << "  period " << kDemoFortnightPeriod
                << " (payroll type QNA, 2026-02-16 to 2026-02-28)\n"
                << "liquidate it with: "
                << PastedCommand({"run", "--db", DatabaseArgument(options->db), "--period",
                                  kDemoPeriod})
                << "\n";
    } else {
      // The same summary for a synthetic payroll, which has a single period; the suggested command
      // adds --quiet here.
      std::cout << "zoral demo: wrote " << shown << ": synthetic payroll, " << s.loans
                << " loans, " << s.ledger_rows << " ledger rows, period " << kDemoPeriod
                << " (payroll type MEN)\n"
                << "liquidate it with: "
                << PastedCommand({"run", "--db", DatabaseArgument(options->db), "--period",
                                  kDemoPeriod, "--quiet"})
                << "\n";
    }
    // The suggested command will not connect by itself if the server asks for the password, so the
    // user is told where to supply it.
    if (password_left_out) {
      std::cout << "  (the password is left out: give it in PGPASSWORD or the password file)\n";
    }
    // Flushed first, so the summary has left the stream's buffer before ConfirmDone() is called.
    std::cout.flush();
    ConfirmDone("the writing of the demo payroll");
  });
}

}  // namespace zoral::app
