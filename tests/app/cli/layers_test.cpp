// The parts below the command line fail with errors of their own kinds, never with the command
// line's exit codes, and the command line gives each kind the exit code it has always had. On
// both engines, from the demo payroll.
//
// Faults these catch: a part that ends the command with a code of its own choosing (or with
// the wrong kind, so that a refusal exits as a failed database), a kind the command line maps
// to another code, and a report that cannot be gathered without the command.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/case/database_case.h"
#include "app/cli/exit.h"
#include "app/db/close.h"
#include "app/db/errors.h"
#include "app/db/open.h"
#include "app/db/run_log.h"
#include "app/project/projection.h"
#include "app/report/gather.h"
#include "app/run/liquidation.h"
#include "app/run/trace_file.h"
#include "app/run/what_if.h"
#include "engines.h"

namespace {

using namespace zoral_test;
namespace app = zoral::app;
namespace casefile = zoral::casefile;

class Layers : public DemoPayrollTest {
 protected:
  std::unique_ptr<app::SqlSession> Session() const {
    return app::OpenSqlSession(db_->string(), app::OpenMode::ReadWrite);
  }
  std::unique_ptr<app::PayrollDatabase> Payroll() const {
    return app::OpenPayroll(db_->string(), app::OpenMode::ReadOnly);
  }
  void Liquidate(const std::string& period,
                 app::LedgerErrorChoice choice = app::LedgerErrorChoice::Stop) const {
    app::RunOptions options;
    options.period = period;
    options.dry_run = true;
    options.quiet = true;
    options.on_ledger_error = choice;
    app::LiquidatePeriod(*Payroll(), module_, options);
  }

  casefile::PolicyModule module_{ZORAL_MODULE_PATH};
};

INSTANTIATE_TEST_SUITE_P(Engines, Layers, ::testing::ValuesIn(kEngines),
                         [](const auto& param) { return EngineName(param.param); });

// What `call` throws: its type's name, its exit code, its message ("" when it throws nothing).
struct Thrown {
  std::string type;
  int code = -1;
  std::string message;
};
Thrown Catch(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return {typeid(e).name(), app::ExitCodeOf(e), e.what()};
  }
  return {};
}

TEST_P(Layers, EachPartFailsWithItsOwnKindAndTheCommandGivesItsCode) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const std::type_info& kind;
    int code;
    std::string says;  // the start of the message
  };
  const std::vector<Case> cases = {
      {"a --set without '='", [] { app::ParseSetting("MSP:TpCalcInt"); }, typeid(app::BadArgument),
       2, "--set takes NAME=VALUE"},
      {"a run of a period the payroll does not hold", [&] { Liquidate("2026-13"); },
       typeid(app::BadArgument), 2, "--period \"2026-13\": no such period in "},
      {"a close of a period the payroll does not hold",
       [&] { app::ClosePeriod(*Session(), "2026-13", {"host", "zoral"}, "DB"); },
       typeid(app::BadArgument), 2, "there is no period \"2026-13\""},
      {"a projection of a payroll type without periods",
       [&] { app::ProjectionPeriods(*Payroll(), *Session(), "ZZZ", 12); },
       typeid(app::BadArgument), 2, "payroll type \"ZZZ\" has no periods in CPR"},
      {"an undo of a run the log does not hold", [&] { app::UndoRun(*Session(), 99, "DB"); },
       typeid(app::InvalidData), 3, "there is no run 99 in "},
      {"a close of a period never posted",
       [&] { app::ClosePeriod(*Session(), "2026-02", {"host", "zoral"}, "DB"); },
       typeid(app::Refused), 3, "period \"2026-02\" cannot be closed: it has no posting"},
      {"a comparison with a period never posted",
       [&] { app::ReadPostedEntries(*Session(), "2026-02"); }, typeid(app::Refused), 3,
       "period \"2026-02\" was never posted in "},
      {"a trace file that cannot be made",
       [&] { app::run::TraceOutput((dir_ / "no such folder" / "trace.txt").string()); },
       typeid(app::OutputFailed), 4, "cannot create the trace file "},
  };
  for (const Case& c : cases) {
    const Thrown t = Catch(c.call);
    EXPECT_EQ(t.type, c.kind.name()) << c.name << ": " << t.message;
    EXPECT_EQ(t.code, c.code) << c.name << ": " << t.message;
    EXPECT_EQ(t.message.rfind(c.says, 0), 0u) << c.name << ": " << t.message;
  }
}

TEST_P(Layers, RunsRefuseInvalidRowsAndEndAtTheStopMessageWithTheirOwnKinds) {
  db_->Exec("UPDATE MSP SET F_Ult_Dscto = '2026-02-30' WHERE N_PRESTAMO = 'P1004'");
  Thrown t = Catch([&] { Liquidate("2026-02"); });
  EXPECT_EQ(t.type, typeid(app::InvalidData).name()) << t.message;
  EXPECT_EQ(t.code, 3);
  EXPECT_EQ(t.message, "1 invalid value in " + Payroll()->Name() + "; nothing posted");

  db_->Exec("UPDATE MSP SET F_Ult_Dscto = NULL WHERE N_PRESTAMO = 'P1004'");
  db_->Exec("DROP TABLE LIB");
  t = Catch([&] { Liquidate("2026-02"); });
  EXPECT_EQ(t.type, typeid(app::RunEnded).name()) << t.message;
  EXPECT_EQ(t.code, 5);
  EXPECT_NE(t.message.find("nothing posted"), std::string::npos) << t.message;
}

TEST_P(Layers, TheReportIsGatheredWithoutTheCommand) {
  const auto gather = [&] {
    return app::GatherReport(*Payroll(), *Session(), module_, "2026-02", 1, 2000);
  };
  // Nothing posted: the entries are a dry run's, every loan has its account.
  app::ReportData data = gather();
  EXPECT_TRUE(data.dry_run);
  EXPECT_TRUE(data.accounts);
  ASSERT_FALSE(data.loans.empty());
  for (const app::ReportLoan& l : data.loans) {
    EXPECT_TRUE(l.account.has_value()) << l.loan << ": " << l.no_account;
  }
  // Invalid rows come back named, for the command to list; a period not held, as such.
  db_->Exec("UPDATE MSP SET F_Ult_Dscto = '2026-02-30' WHERE N_PRESTAMO = 'P1004'");
  try {
    gather();
    ADD_FAILURE() << "invalid rows gathered";
  } catch (const app::InvalidRows& e) {
    ASSERT_EQ(e.problems().size(), 1u);
    EXPECT_NE(e.problems()[0].find("\"P1004\""), std::string::npos) << e.problems()[0];
    EXPECT_NE(e.problems()[0].find("F_Ult_Dscto"), std::string::npos) << e.problems()[0];
  }
  EXPECT_THROW(app::GatherReport(*Payroll(), *Session(), module_, "2026-13", 1, 2000),
               app::NotInDatabase);
}

// A table the projection needs that is missing is invalid data, named, as it is for every other
// command that reads the payroll (it was once a failure of the database, and unnamed).
TEST_P(Layers, AProjectionNamesAMissingTableAsInvalidData) {
  db_->Exec("DROP TABLE VCG");
  for (const std::string which : {"--payroll-type", "--loan"}) {
    Result r = Zoral({"project", "--db", db_->string(), which, which == "--loan" ? "P1001" : "MEN"},
                     dir_ / "project");
    EXPECT_EQ(r.code, 3) << which << "\n" << r.err;
    EXPECT_EQ(r.err, "zoral: table VCG is missing\nzoral: 1 invalid value (listed above); nothing "
                     "projected\n") << which;
    EXPECT_EQ(r.out, "") << which;
  }
}

// The period, the payroll type and the loans are read by every command on a period or a loan
// (and by a close, a reopen and an undo): without their table the command is refused as invalid
// data, naming the table, before anything is read or changed (it once failed as a database
// that cannot be read, with the engine's "no such table").
TEST_P(Layers, EveryCommandNamesAMissingPeriodPayrollTypeOrLoanTable) {
  const std::string db = db_->string();
  ASSERT_EQ(Z({"run", "--db", db, "--period", "2026-02", "--quiet"}).code, 0);
  ASSERT_EQ(Z({"close", "--db", db, "--period", "2026-02"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    std::vector<const char*> tables;  // each dropped in turn
    std::string leaves;               // the end of the message
  };
  const std::vector<const char*> all = {"CPR", "TNM", "MSP"};
  const Case cases[] = {
      {{"run", "--period", "2026-02", "--quiet"}, all, "; nothing posted"},
      {{"run", "--period", "2026-02", "--quiet", "--dry-run"}, all, "; nothing posted"},
      {{"run", "--period", "2026-02", "--dry-run", "--compare"}, all, "; nothing posted"},
      {{"project", "--loan", "P1002"}, all, " (listed above); nothing projected"},
      {{"project", "--payroll-type", "MEN"}, all, " (listed above); nothing projected"},
      {{"explain", "--period", "2026-02", "--loan", "P1002"}, all, "; no account given"},
      {{"close", "--period", "2026-02"}, all, " (listed above); nothing changed"},
      {{"reopen", "--period", "2026-02"}, all, " (listed above); nothing changed"},
      // An undo reads no payroll type.
      {{"undo", "--run", "1"}, {"CPR", "MSP"}, " (listed above); nothing changed"},
  };
  for (const Case& c : cases) {
    for (const char* table : c.tables) {
      const std::string t = table;
      db_->Exec("ALTER TABLE " + t + " RENAME TO " + t + "_AWAY");
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, {"--db", db});
      const Result r = Z(args);
      db_->Exec("ALTER TABLE " + t + "_AWAY RENAME TO " + t);
      const std::string what = c.args[0] + " " + c.args[1] + " without " + t;
      EXPECT_EQ(r.code, 3) << what << "\n" << r.err;
      EXPECT_TRUE(r.err.starts_with("zoral: table " + t + " is missing\nzoral: 1 invalid value"))
          << what << "\n" << r.err;
      EXPECT_TRUE(r.err.ends_with(c.leaves + "\n")) << what << "\n" << r.err;
      EXPECT_EQ(r.out, "") << what;
    }
  }
  // Nothing was changed: the close stands, and gives back what it changed.
  const Result reopened = Z({"reopen", "--db", db, "--period", "2026-02"});
  EXPECT_EQ(reopened.code, 0) << reopened.err;
}

}  // namespace
