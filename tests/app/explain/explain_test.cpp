// `zoral explain`: a loan's account, built from a traced evaluation of its case.
//
// What a wrong account would look like, and where each is caught:
// - tracing changed an amount: every demo loan (both periods, both interest methods) and every
//   case file of tests/cases, run traced and untraced, give the same entries and loan buffer;
// - the account misreads the run: each case file's account names exactly the entries the run
//   appended, and the figures of --format json are the run's (account_test.cpp compares them
//   with an evaluation apart from the module, on random loans); every figure the run's trace
//   lines also show, read by the trace's table, is the one they show;
// - the words are wrong or missing: the text of three demo loans (due with overdue
//   installments, not due, capital capped by pending ledger rows) is checked whole;
// - bad input: unknown loan or period, half the options, a missing or invalid case file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/case/database_case.h"
#include "case/case_file.h"
#include "app/demo/demo.h"
#include "app/explain/account.h"
#include "app/db/payroll_db.h"
#include "app/db/sqlite/payroll_sqlite.h"
#include "command.h"
#include "core/trace_forms.h"
#include "core/numbers.h"

namespace {

namespace fs = std::filesystem;
using namespace zoral::app;
using namespace zoral::casefile;
using zoral_test::Result;
using zoral_test::TempDir;

// Both the scan of all case files and one row of the bad-input table take their files from here.
// The root comes from a build-time macro, so the tests don't depend on the directory they are
// started in.
const fs::path kCases = fs::path(ZORAL_SOURCE_DIR) / "tests" / "cases";

// Compared character for character with the command's output, so line wraps, indents and the final
// newline are part of the expectation. From 1 December to 2 March are 91 days, 92 with both ends
// counted; 92 / 30 gives 3 whole installments, and 3 × 300.00 is the 900.00 charged. The total is
// 900.00 + 38.00 + 9.33 = 947.33.
const char* const kExpectedP1002 =
    R"(Loan P1002, employee E002, period 2026-02 (payroll type MEN, 1 February 2026 to 28
February 2026).
Charged: VIVK 900.00 (capital), VIVI 38.00 (interest), VIVS 9.33 (additional charge);
total 947.33.

1. Is an installment due?
   The capital concept VIVK asks for the due date to be checked (Msp:VerificaPag "S"). The
   last deduction was on 1 December 2025 and installments are 30 days apart, counted in
   actual days (the loan's calendar is "J").
   The next installment fell due on 31 December 2025, on or before the period's limit date
   of 2 March 2026 (its last day, 28 February 2026, and 2 days more at the end of
   February): an installment is due.
   Overdue installments are charged (Msp:CuotasAtrasadas "S"): from the last deduction to
   the limit date are 92 days, both ends counted, 3 whole installments of 30 days, so 3
   installments are charged.

2. The capital installment
   The installment is 300.00; 3 installments make 900.00. The loan's balance under VIVK is
   5,000.00.
   The ledger rows of this loan, by date:
   - 1 November 2025: 300.00, 300.00 applied, 0.00 pending (mark "X").
   - 1 December 2025: 300.00, 300.00 applied, 0.00 pending (mark "X").
   Pending in all: 0.00.
   The capital is 900.00.
   Entry: VIVK 900.00.

3. Interest
   The interest is worked out by the normal method (MSP:TpCalcInt "N") for one period: the
   period's 28 days, both ends counted (the payroll type's 30 days do not lengthen it).
   The balance for interest is 5,000.00. At 12% a year over a year of 365.25 days (the
   loan's calendar is "J"), 28 days take 0.00919917864476386 of it: 5,000.00 ×
   0.00919917864476386, rounded to units, is 46.00.
   Payment mode "V": the interest on the installment's capital is taken off: 900.00 less
   46.00 is 854.00, × 0.00919917864476386, rounded to units, is 8.00; 46.00 less 8.00
   leaves an interest of 38.00.
   Entry: VIVI 38.00.

4. Additional charge
   The additional charge VIVS is worked out on the loan's base amount 20,000.00, above the
   threshold of 1,000.00 (CMP:Vlr_Min_A), while the loan has a balance (5,000.00): the
   rate of 0.5% (MSP:Tasa_A) of the base over the period's 28 days (both ends counted),
   times the payroll type's factor 100 (TNM:Fac_A), divided by its divisor 30 (TNM:Div_A)
   times 1000: 0.5% × 20,000.00 × 28 × 100 ÷ (30 × 1000) = 9.33333333333333 (not rounded).
   Entry: VIVS 9.33.
)";

// The account of a loan with nothing to charge stops after step 1 and has no "Charged:" line. 10
// February plus 30 actual days is 12 March, past the limit of 2 March, so the later steps are left
// out of the text altogether.
const char* const kExpectedP1003 =
    R"(Loan P1003, employee E003, period 2026-02 (payroll type MEN, 1 February 2026 to 28
February 2026).
Nothing is charged: the next installment is not due in this period.

1. Is an installment due?
   The capital concept VIVK asks for the due date to be checked (Msp:VerificaPag "S"). The
   last deduction was on 10 February 2026 and installments are 30 days apart, counted in
   actual days (the loan's calendar is "J").
   The next installment falls due on 12 March 2026, after the period's limit date of 2
   March 2026 (its last day, 28 February 2026, and 2 days more at the end of February): no
   installment is due, and nothing is charged in this period. The balance, the ledger, the
   interest and the additional charge are not looked at.
)";

// Covers the branches P1002 doesn't take: a missing last deduction, the commercial calendar, the
// ledger cap and a base amount under the threshold. On 30-day months 20 January to 28 February is
// 38 days, 39 with both ends counted (actual days would give 40), hence one installment. The cap
// then cuts it: 2,000.00 less 1,600.00 pending leaves 400.00 of the 500.00.
const char* const kExpectedP1004 =
    R"(Loan P1004, employee E003, period 2026-02 (payroll type MEN, 1 February 2026 to 28
February 2026).
Charged: VIVK 400.00 (capital), VIVI 19.00 (interest); total 419.00.

1. Is an installment due?
   The capital concept VIVK asks for the due date to be checked (Msp:VerificaPag "S"). The
   loan has no last deduction yet: its start date, 20 January 2026, is taken as the last
   deduction (a run saves it with the loan). Installments are 30 days apart, counted on
   the commercial calendar of 30-day months (the loan's calendar is "", not "J").
   The next installment fell due on 20 February 2026, on or before the period's limit date
   of 28 February 2026 (its last day, 28 February 2026, moved 2 days on the commercial
   calendar, which goes no further than the end of February): an installment is due.
   Overdue installments are charged (Msp:CuotasAtrasadas "S"): from the last deduction to
   the limit date are 39 days, both ends counted, 1 whole installment of 30 days, so one
   installment is charged.

2. The capital installment
   The installment is 500.00. The loan's balance under VIVK is 2,000.00.
   The ledger rows of this loan, by date:
   - 20 January 2026: 1,000.00, 200.00 applied, 800.00 pending (mark "X").
   - 31 January 2026: 800.00, 0.00 applied, 800.00 pending (mark "X").
   Pending in all: 1,600.00.
   The installment of 500.00 and the pending amounts together may not pass the balance of
   2,000.00: 2,000.00 less 1,600.00 pending leaves 400.00 for the capital.
   Entry: VIVK 400.00.

3. Interest
   The interest is worked out by the normal method (MSP:TpCalcInt "N") for one period: the
   period's 28 days, both ends counted (the payroll type's 30 days do not lengthen it).
   The balance for interest is 2,000.00. At 12% a year over a year of 360 days (the loan's
   calendar is not "J"), 28 days take 0.00933333333333333 of it: 2,000.00 ×
   0.00933333333333333, rounded to units, is 19.00.
   Entry: VIVI 19.00.

4. Additional charge
   The loan's base amount 800.00 is not above the threshold of 1,000.00 (CMP:Vlr_Min_A):
   no additional charge VIVS.
)";

// The module is loaded on the first call and then kept for the whole process, so each run in this
// file, traced or not, evaluates with the same instance.
const PolicyModule& Module() {
  static PolicyModule module(ZORAL_MODULE_PATH);
  return module;
}

// Amounts are compared as exact doubles, with no tolerance: tracing may not change even the last
// bit. The size check comes first because the loop indexes both lists by the same i. A failed
// ASSERT here returns from this helper only; the caller carries on.
void ExpectSameRun(const CaseResult& untraced, const CaseResult& traced, const std::string& what) {
  ASSERT_EQ(untraced.entries.size(), traced.entries.size()) << what;
  for (std::size_t i = 0; i < untraced.entries.size(); ++i) {
    EXPECT_EQ(untraced.entries[i].Concepto, traced.entries[i].Concepto) << what;
    EXPECT_EQ(untraced.entries[i].Valor, traced.entries[i].Valor) << what << " entry " << i;
  }
  // The entries alone would not show a traced run that left the loan in another state, so these
  // loan fields are compared after the run as well. The comparison is field by field: another
  // field is covered only when it gets a line of its own here.
  const zoral::host::MSPRecord& a = untraced.MSP;
  const zoral::host::MSPRecord& b = traced.MSP;
  EXPECT_EQ(a.F_Ult_Dscto, b.F_Ult_Dscto) << what;
  EXPECT_EQ(a.F_Ult_Int, b.F_Ult_Int) << what;
  EXPECT_EQ(a.Per_I, b.Per_I) << what;
}

// A figure of the account and the value of a trace line that shows it: the line's form, the
// value's place in the line, the account's step and the figure's name there.
struct TracedFigure {
  zoral::core::TraceFormId form;
  // Used directly as the index into the values of the line read, so a change in the order of a
  // form's values needs the matching change in the table below.
  std::size_t value;
  const char* step;
  const char* fact;
};

// Every line of the traced run reads, by the trace's table, as one form, and each figure of
// the account that a line also shows is the figure that line shows.
void ExpectFiguresAsTraced(const Account& account, const std::string& what) {
  using Id = zoral::core::TraceFormId;
  // Links a value of a trace line to a fact of the account. The Normal and DayCount rows lead to
  // the same "interest" facts, since the two interest methods write different lines but the
  // account names their figures alike. For example, {Pending, 3} says that value 3 of a Pending
  // line must equal "capital_before_ledger" of the "capital" step, which is 500 for P1004.
  const TracedFigure figures[] = {
      {Id::VerificationDue, 5, "due", "days_to_limit"},
      {Id::VerificationDue, 7, "due", "installments"},
      {Id::Installment, 1, "capital", "installment_after_balance"},
      {Id::Installment, 2, "capital", "balance"},
      {Id::Pending, 1, "capital", "pending"},
      {Id::Pending, 3, "capital", "capital_before_ledger"},
      {Id::NormalBalance, 1, "interest", "balance_for_interest"},
      {Id::NormalBalance, 2, "interest", "excluded"},
      {Id::NormalFraction, 1, "interest", "fraction"},
      {Id::NormalFraction, 2, "interest", "rate"},
      {Id::NormalFraction, 3, "interest", "days_per_year"},
      {Id::NormalFraction, 4, "interest", "days"},
      {Id::DayCountBalance, 1, "interest", "balance_for_interest"},
      {Id::DayCountBalance, 2, "interest", "balance"},
      {Id::DayCountFraction, 1, "interest", "fraction"},
      {Id::DayCountFraction, 2, "interest", "rate"},
      {Id::DayCountFraction, 3, "interest", "days_per_year"},
      {Id::DayCountFraction, 4, "interest", "days"},
      {Id::Interest, 1, "interest", "interest_before_floor"},
  };
  // All lines are read before any figure is compared, so a line that no row of the table refers to
  // must still be readable.
  std::vector<zoral::core::ReadLine> lines;
  for (const std::string& line : account.trace) {
    std::vector<zoral::core::ReadLine> read = zoral::core::ReadTraceLine(line);
    // Exactly one reading is required: none would mean a line the trace's table doesn't know,
    // several a line whose form is ambiguous. It also guards the read[0] below.
    ASSERT_EQ(read.size(), 1U) << what << ": " << line;
    lines.push_back(std::move(read[0]));
  }
  // The check runs from the trace to the account. A row whose form has no line in this run is
  // passed over, as with the DayCount rows under the normal method; a form that occurs several
  // times is checked on each of its lines.
  for (const TracedFigure& f : figures) {
    const AccountStep* step = nullptr;
    for (const AccountStep& st : account.steps) {
      if (st.key == f.step) step = &st;
    }
    for (const zoral::core::ReadLine& line : lines) {
      if (line.id != f.form) continue;
      // The step is demanded only once a line of the form has turned up. A loan that isn't due has
      // no interest step, and that is correct as long as its trace has no interest line either.
      ASSERT_NE(step, nullptr) << what << ": no step " << f.step;
      // Must come before the lookup below: the step is const, and operator[] of a const JSON
      // object requires the key to exist.
      ASSERT_TRUE(step->facts.contains(f.fact)) << what << ": " << f.step << " " << f.fact;
      // The fact goes through the number rendering and is compared as text with the value in the
      // line, so the two must agree in every digit that is written.
      EXPECT_EQ(zoral::core::num::RenderNumber(step->facts[f.fact].get<double>()), line.values[f.value])
          << what << ": " << f.step << " " << f.fact;
    }
  }
}

// The account of a traced run names the entries of the untraced run, each under a step, and
// shows the figures its trace shows.
void ExpectAccountOf(const Case& c, const std::string& what) {
  // Both runs start from the same case. The traced one differs in two ways, the case passed
  // through TracedCase and the recording of events, while the untraced one keeps the default
  // options and serves as the reference.
  CaseOptions traced_options;
  traced_options.record_events = true;
  CaseResult untraced = RunCase(c, Module());
  CaseResult traced = RunCase(TracedCase(c), Module(), traced_options);
  ExpectSameRun(untraced, traced, what);
  // The account is built from the original case, not from the one TracedCase returned, together
  // with the traced result.
  Account account = BuildAccount(c, traced, {});
  // Checked again although ExpectSameRun compares sizes: the account has its own list of entries,
  // which could drop or add one, and the loop below indexes both lists.
  ASSERT_EQ(account.entries.size(), untraced.entries.size()) << what;
  for (std::size_t i = 0; i < account.entries.size(); ++i) {
    EXPECT_EQ(account.entries[i].Concepto, untraced.entries[i].Concepto) << what;
    EXPECT_EQ(account.entries[i].Valor, untraced.entries[i].Valor) << what;
    // "other" as the step would mean that the account lists the entry without one of its explained
    // steps accounting for it.
    EXPECT_NE(account.entries[i].step, "other") << what;
  }
  // Holds for a loan with no entries too: its account still has the step that says why nothing is
  // due, as P1003 shows.
  EXPECT_FALSE(account.steps.empty()) << what;
  ExpectFiguresAsTraced(account, what);
}

// googletest builds a new fixture object for each test, so each one gets its own directory and a
// newly created database, and a setting changed in one test doesn't reach the next.
class DemoDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "demo.db").string();
    CreateDemoDatabase(path_, 0, false);
  }
  // Changes the interest method for the whole database, not for one loan. The connection is closed
  // before returning, so a database opened afterwards reads the new value.
  void SetMethod(const std::string& code) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    std::string sql = "UPDATE VSV SET VALOR = '" + code + "' WHERE NOMBRE = 'MSP:TpCalcInt'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // Supplies the database and the demo period, and the caller adds the rest. Tests that need
  // another period, or leave an option out, build the whole command line themselves.
  Result Explain(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"explain", "--db", path_, "--period", kDemoPeriod};
    all.insert(all.end(), args.begin(), args.end());
    return zoral_test::Zoral(all, dir_ / "cmd");
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(DemoDatabase, TracedRunsChargeWhatUntracedRunsChargeOnEveryLoanAndMethod) {
  for (const std::string method : {"N", "D"}) {
    // Has to come before the database is opened and the cases are built, so that their
    // configuration is read with this method in place.
    SetMethod(method);
    auto db = OpenSqlitePayroll(path_, OpenMode::ReadOnly);
    for (const char* period : {kDemoPeriod, kDemoFortnightPeriod}) {
      DatabaseCases cases(*db, period);
      // The payroll type is taken from the period itself, so the monthly and the fortnightly pass
      // each select loans of their own type.
      LoanSelection all{cases.period().NOMINA, {}, {}, {}};
      auto cursor = db->OpenLoans(all);
      RawLoan raw;
      int loans = 0;
      while (cursor->Next(raw)) {
        LoanInput input;
        std::vector<std::string> problems;
        // A loan that can't be read fails the test instead of being skipped, since a skipped loan
        // would go unchecked without notice.
        ASSERT_TRUE(ReadLoan(raw, cases.config(), input, problems));
        ExpectAccountOf(cases.FromLoan(input), method + " " + period + " " + input.MSP.N_PRESTAMO);
        ++loans;
      }
      // Without this count a selection that returned no loans would pass, as the loop body would
      // never run.
      EXPECT_GT(loans, 1) << period;
    }
  }
}

TEST(CaseFiles, EachAccountNamesTheEntriesOfItsRun) {
  int cases = 0;
  for (const auto& entry : fs::directory_iterator(kCases)) {
    const std::string name = entry.path().filename().string();
    // A name such as "x.expected.json" also ends in ".json", so the expected results have to be
    // excluded by their longer ending; they are not cases and would not parse as such.
    if (name.ends_with(".expected.json") || !name.ends_with(".json")) continue;
    ExpectAccountOf(ParseCaseText(zoral_test::ReadFile(entry.path())), name);
    ++cases;
  }
  // A lower bound, so that new case files can be added without touching the test, while a wrong or
  // emptied directory still fails it.
  EXPECT_GE(cases, 4);
}

// The accounts of three demo loans, whole: one due with overdue installments charged, one
// not due, one whose capital is capped by the ledger rows still pending.
TEST_F(DemoDatabase, AccountTextOfThreeLoans) {
  const std::pair<const char*, const char*> expected[] = {
      {"P1002", kExpectedP1002},
      {"P1003", kExpectedP1003},
      {"P1004", kExpectedP1004},
  };
  for (const auto& [loan, text] : expected) {
    Result r = Explain({"--loan", loan});
    ASSERT_EQ(r.code, 0) << loan << ": " << r.err;
    EXPECT_EQ(r.out, text) << loan;
    EXPECT_EQ(r.err, "") << loan;
  }
}

TEST_F(DemoDatabase, JsonAccountCarriesTheTracesFigures) {
  Result r = Explain({"--loan", "P1004", "--format", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["N_PRESTAMO"], "P1004");
  EXPECT_EQ(doc["period"]["PERIODO"], "2026-02");
  EXPECT_EQ(doc["period"]["NOMINA"], "MEN");
  // The size is asserted before the entries are indexed. P1004 has two, VIVK 400 and VIVI 19,
  // which make the total of 419 below.
  ASSERT_EQ(doc["entries"].size(), 2u);
  EXPECT_EQ(doc["entries"][0]["Concepto"], "VIVK");
  EXPECT_EQ(doc["entries"][0]["step"], "capital");
  EXPECT_EQ(doc["entries"][0]["Valor"], 400.0);
  EXPECT_EQ(doc["total"], 419.0);
  const nlohmann::json& steps = doc["steps"];
  // Four steps for two entries: the additional charge keeps its step, with a charge of 0, because
  // the account also explains why nothing was charged. The assert guards the indexes 0 to 3 used
  // below.
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0]["step"], "due");
  EXPECT_EQ(steps[0]["facts"]["last_deduction"], "2026-01-20");
  // The loan has no last deduction of its own. The date above is its start date, and this flag
  // lets a reader of the JSON tell the two situations apart.
  EXPECT_EQ(steps[0]["facts"]["last_deduction_filled_in"], true);
  EXPECT_EQ(steps[0]["facts"]["next_due_date"], "2026-02-20");
  EXPECT_EQ(steps[0]["facts"]["limit_date"], "2026-02-28");
  EXPECT_EQ(steps[0]["facts"]["calendar"], "commercial");
  EXPECT_EQ(steps[1]["step"], "capital");
  EXPECT_EQ(steps[1]["facts"]["pending"], 1600.0);
  EXPECT_EQ(steps[1]["facts"]["capital_before_ledger"], 500.0);
  EXPECT_EQ(steps[1]["facts"]["capital"], 400.0);
  EXPECT_EQ(steps[1]["facts"]["ledger_rows"].size(), 2u);
  EXPECT_EQ(steps[2]["facts"]["days_per_year"], 360.0);
  EXPECT_EQ(steps[2]["facts"]["interest"], 19.0);
  EXPECT_EQ(steps[3]["facts"]["charge"], 0.0);
  EXPECT_FALSE(doc["trace"].empty());
  EXPECT_FALSE(doc["calls"].empty());
}

TEST_F(DemoDatabase, ExplainsACaseFileAsItExplainsTheLoan) {
  fs::path case_file = dir_ / "P1004.json";
  Result written = zoral_test::Zoral({"case", "--db", path_, "--period", kDemoPeriod, "--loan",
                                      "P1004", "-o", case_file.string()},
                                     dir_ / "case");
  ASSERT_EQ(written.code, 0) << written.err;
  Result from_file = zoral_test::Zoral({"explain", case_file.string()}, dir_ / "file");
  ASSERT_EQ(from_file.code, 0) << from_file.err;
  Result from_db = Explain({"--loan", "P1004"});
  // The same account, but the heading of a case file names no period code.
  auto body = [](const std::string& s) { return s.substr(s.find("Charged:")); };
  EXPECT_EQ(body(from_file.out), body(from_db.out));
  EXPECT_TRUE(from_file.out.starts_with(
      "Loan P1004, employee E003, period 1 February 2026 to 28 February 2026.\n"));
}

TEST_F(DemoDatabase, BadInputIsNamedWithNonZeroExit) {
  // The exit codes keep the kinds of failure apart: 2 for wrong arguments, including a loan or
  // period that doesn't exist, 4 for a file that can't be opened, and 3, checked at the end, for a
  // case file with invalid content.
  struct Bad {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // The long loan code is "P" and 4899 "x", 4900 characters, of which the message may repeat only
  // the first 60: "P" and 59 "x". Byte positions count from 1: "P1001" fills bytes 1 to 5, so 0xFF
  // is byte 6. After the 7 bytes of "2026-02" comes a three-byte sequence lacking its last byte,
  // reported at its start, byte 8.
  const Bad bad[] = {
      {{"explain", "--db", path_, "--period", kDemoPeriod, "--loan", "P9999"}, 2,
       "--loan \"P9999\": no such loan in "},
      {{"explain", "--db", path_, "--period", kDemoPeriod, "--loan", "P5001"}, 2, "P5001"},
      {{"explain", "--db", path_, "--period", kDemoPeriod, "--loan", "P" + std::string(4899, 'x')},
       2, "--loan \"P" + std::string(59, 'x') + "\"... (4900 characters): no such loan in "},
      {{"explain", "--db", path_, "--period", "2031-01", "--loan", "P1001"}, 2,
       "--period \"2031-01\": no such period in "},
      {{"explain", "--db", path_, "--loan", "P1001"}, 2, "--db, --period and --loan go together"},
      // A text the database would refuse is refused in an argument too.
      {{"explain", "--db", path_, "--period", kDemoPeriod, "--loan", "P1001\xff"}, 2,
       "--loan: holds bytes that are not UTF-8 text (byte 6 is 0xFF)"},
      {{"explain", "--db", path_, "--period", "2026-02\xe2\x82", "--loan", "P1001"}, 2,
       "--period: holds bytes that are not UTF-8 text (byte 8 is 0xE2)"},
      {{"explain"}, 2, "give a case file"},
      {{"explain", (kCases / "example.json").string(), "--db", path_}, 2, "not both"},
      {{"explain", (dir_ / "missing.json").string()}, 4, "cannot open the case file"},
      {{"explain", "--db", (dir_ / "none.db").string(), "--period", kDemoPeriod, "--loan", "P1"},
       4, "none.db"},
  };
  for (const Bad& b : bad) {
    Result r = zoral_test::Zoral(b.args, dir_ / "bad");
    EXPECT_EQ(r.code, b.code) << b.args.back() << ": " << r.err;
    // Only a part of the message is looked for, since several messages go on with a path in the
    // temporary directory that changes from run to run.
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    // Nothing may reach standard output on failure, so a caller that redirects it never takes an
    // error for an account.
    EXPECT_EQ(r.out, "");
  }
  fs::path invalid = dir_ / "invalid.json";
  // The stream is a temporary, destroyed at the end of this statement; that flushes and closes the
  // file before the command below reads it.
  std::ofstream(invalid) << R"({"MSP": {"Amortizacion": 1.5}})";
  Result r = zoral_test::Zoral({"explain", invalid.string()}, dir_ / "invalid");
  EXPECT_EQ(r.code, 3);
  // The message has to name the field by its path in the JSON, so that the user can find the value
  // 1.5 that was refused.
  EXPECT_NE(r.err.find("MSP.Amortizacion"), std::string::npos) << r.err;
}

}  // namespace
