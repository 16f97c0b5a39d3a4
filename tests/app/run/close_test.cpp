// Carrying a payroll from one period to the next on both engines: `zoral close` moves the
// loans of a posted period forward and `zoral reopen` gives back every value it changed; the
// refusals of both, and of runs and undos of closed periods; `zoral runs` listing the closes;
// close and reopen killed or interrupted just before they commit; `zoral project` of every
// loan giving what real runs and closes of the same periods give.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/case/database_case.h"
#include "app/db/open.h"
#include "app/project/projection.h"
#include "engines.h"

namespace {

using namespace zoral_test;
using nlohmann::json;

// What a close and a reopen change: the loans, their balances, the postings and the closes
// (without their times, user and host).
struct State {
  std::vector<std::string> msp, sld, tab_n, closes;
  bool operator==(const State&) const = default;
};
void PrintTo(const State& s, std::ostream* os) {
  for (const auto& r : s.msp) *os << "\n  MSP " << r;
  for (const auto& r : s.sld) *os << "\n  SLD " << r;
  for (const auto& r : s.closes) *os << "\n  close " << r;
}

// The months after February 2026 as MEN periods, and the fortnights after its second half as
// QNA periods (CPR rows), `count` of each.
std::string MorePeriods(int count) {
  std::string sql;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int i = 0; i < count; ++i) {
    const int y = 2026 + (2 + i) / 12, m = (2 + i) % 12 + 1;
    char name[16], first[16], mid[16], sixteen[16], last[16];
    std::snprintf(name, sizeof name, "%04d-%02d", y, m);
    std::snprintf(first, sizeof first, "%04d-%02d-01", y, m);
    std::snprintf(mid, sizeof mid, "%04d-%02d-15", y, m);
    std::snprintf(sixteen, sizeof sixteen, "%04d-%02d-16", y, m);
    std::snprintf(last, sizeof last, "%04d-%02d-%02d", y, m, kDays[m - 1]);
    sql += std::string("INSERT INTO CPR (PERIODO, NOMINA, F_Ini, F_Fin) VALUES ('") + name +
           "', 'MEN', '" + first + "', '" + last + "'), ('" + name + "-Q1', 'QNA', '" + first +
           "', '" + mid + "'), ('" + name + "-Q2', 'QNA', '" + sixteen + "', '" + last + "');";
  }
  return sql;
}

class Close : public DemoPayrollTest {
 protected:
  void SetUp() override {
    DemoPayrollTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db_->Exec(MorePeriods(11) +
              "INSERT INTO CPR (PERIODO, NOMINA, F_Ini, F_Fin) VALUES "
              "('2026-01', 'MEN', '2026-01-01', '2026-01-31')");
  }
  Result Do(const std::string& command, const std::string& period,
            const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {command, "--db", db_->string(), "--period", period};
    if (command == "run") args.push_back("--quiet");
    return Z(args, env);
  }
  void Ok(const std::string& command, const std::string& period) {
    Result r = Do(command, period);
    ASSERT_EQ(r.code, 0) << command << " " << period << "\n" << r.err;
  }
  State Now() const {
    return {db_->Loans(), db_->Rows("SELECT * FROM SLD ORDER BY N_PRESTAMO, CONCEPTO"),
            db_->Rows("SELECT PERIODO, N_PRESTAMO, SEQ, Concepto, Valor, RUN FROM TAB_N"
                      " ORDER BY PERIODO, N_PRESTAMO, SEQ"),
            [&] {
              std::vector<std::string> c = db_->Rows(
                  "SELECT CLOSE, PERIODO, NOMINA, F_Fin, RUNS, LOANS, CHANGED, REOPENED IS NULL"
                  " FROM ZORAL_CLOSE ORDER BY CLOSE");
              for (std::string& r : db_->Rows("SELECT * FROM ZORAL_CLOSE_LOANS ORDER BY CLOSE, N_PRESTAMO"))
                c.push_back(r);
              return c;
            }()};
  }
  std::string Value(const std::string& sql) const {
    const std::vector<std::string> r = db_->Rows(sql);
    return r.empty() ? "(none)" : r[0];
  }
};

// The close moves exactly what its rules say, and the reopen gives it all back.
TEST_P(Close, MovesTheLoansForwardAndReopenGivesEverythingBack) {
  Ok("run", "2026-02");
  const State posted = Now();
  const std::string advance_interest = Value("SELECT F_Ult_Int FROM MSP WHERE N_PRESTAMO = 'P4001'");
  Result closed = Do("close", "2026-02");
  ASSERT_EQ(closed.code, 0) << closed.err;
  EXPECT_NE(closed.out.find("Closed period 2026-02 (close 1) of payroll type MEN, posted by run 1"),
            std::string::npos)
      << closed.out;
  // P1001: VIVK 450 of 48,000; last deduction on the period's last day; interest charged up to
  // the end of February (28 days, under the 30 of TNM.Dias_P).
  EXPECT_EQ(Value("SELECT SALDO FROM SLD WHERE N_PRESTAMO = 'P1001' AND CONCEPTO = 'VIVK'"), "47550");
  EXPECT_EQ(Value("SELECT F_Ult_Dscto, F_Ult_Int FROM MSP WHERE N_PRESTAMO = 'P1001'"),
            "2026-02-28|2026-02-28");
  // P1003 was charged nothing: it stays as it was.
  EXPECT_EQ(Value("SELECT F_Ult_Dscto FROM MSP WHERE N_PRESTAMO = 'P1003'"), "2026-02-10");
  // P4001, salary advance: capital and no interest concept, so its last interest date stays.
  EXPECT_EQ(Value("SELECT F_Ult_Int FROM MSP WHERE N_PRESTAMO = 'P4001'"), advance_interest);
  EXPECT_EQ(Value("SELECT F_Ult_Dscto FROM MSP WHERE N_PRESTAMO = 'P4001'"), "2026-02-28");
  // March runs from the loans moved forward: P1001 one installment, P1002 one, not three again.
  Ok("run", "2026-03");
  EXPECT_EQ(db_->Rows("SELECT N_PRESTAMO, Valor FROM TAB_N WHERE PERIODO = '2026-03' AND Concepto = 'VIVK'"
                      " ORDER BY N_PRESTAMO"),
            (std::vector<std::string>{"P1001|450", "P1002|300", "P1003|350"}));
  Result undo = Z({"undo", "--db", db_->string(), "--run", "2"});
  ASSERT_EQ(undo.code, 0) << undo.err;
  Result reopened = Do("reopen", "2026-02");
  ASSERT_EQ(reopened.code, 0) << reopened.err;
  State back = Now();
  State expected = posted;
  // The log keeps the close, marked reopened, and the undone run's rows are gone.
  EXPECT_EQ(back.msp, expected.msp);
  EXPECT_EQ(back.sld, expected.sld);
  EXPECT_EQ(back.tab_n, expected.tab_n);
  EXPECT_EQ(Value("SELECT REOPENED IS NULL, REOPENED_BY IS NULL FROM ZORAL_CLOSE"),
            GetParam() == Engine::Sqlite ? "0|0" : "f|f");
  // Closed again, the period moves the same values once more.
  Ok("close", "2026-02");
  EXPECT_EQ(Value("SELECT SALDO FROM SLD WHERE N_PRESTAMO = 'P1001' AND CONCEPTO = 'VIVK'"), "47550");
}

// However the tables hold the rows of a payroll of many loans (not in the order of the loan
// numbers, numbers with trailing blanks, an entry of a loan of another payroll type), its
// close changes what the close of the payroll held plainly changes.
TEST_P(Close, ChangesTheSameValuesHoweverThePayrollHoldsItsRows) {
  TestDb many(GetParam(), dir_, "many.db");
  Result made = Z({"demo", many.string(), "--loans", "1500", "--force"});
  ASSERT_EQ(made.code, 0) << made.err;
  Result ran = Z({"run", "--db", many.string(), "--period", "2026-02", "--quiet"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  // The loans, balances and the close's rows, loan numbers and concepts without trailing blanks.
  const auto state = [](const TestDb& db) {
    std::vector<std::string> all;
    for (const char* sql :
         {"SELECT rtrim(N_PRESTAMO), F_Ult_Dscto, F_Ult_Int FROM MSP WHERE N_PRESTAMO <> 'Q1' ORDER BY 1",
          "SELECT rtrim(N_PRESTAMO), rtrim(CONCEPTO), SALDO FROM SLD WHERE N_PRESTAMO <> 'Q1' ORDER BY 1, 2",
          "SELECT LOANS, CHANGED FROM ZORAL_CLOSE",
          "SELECT rtrim(N_PRESTAMO), rtrim(CONCEPTO), CHANGES, SALDO_Was, SALDO, F_Ult_Dscto_Was,"
          " F_Ult_Dscto, F_Ult_Int_Was, F_Ult_Int FROM ZORAL_CLOSE_LOANS ORDER BY 1"}) {
      for (std::string& r : db.Rows(sql)) all.push_back(std::move(r));
      all.emplace_back("--");
    }
    return all;
  };
  const auto reversed = [](const std::string& table) {
    return "CREATE TABLE KEEP AS SELECT * FROM " + table + "; DELETE FROM " + table +
           "; INSERT INTO " + table + " SELECT * FROM KEEP ORDER BY N_PRESTAMO DESC; DROP TABLE KEEP;";
  };
  const std::unique_ptr<TestDb> plain = many.Copy(dir_, "plain.db");
  Result closed = Z({"close", "--db", plain->string(), "--period", "2026-02"});
  ASSERT_EQ(closed.code, 0) << closed.err;
  const std::vector<std::string> expected = state(*plain);
  ASSERT_GT(expected.size(), 3000u);
  // Every loan with entries is closed, and each charged its capital has its last deduction on
  // the period's last day.
  EXPECT_EQ(plain->Rows("SELECT LOANS FROM ZORAL_CLOSE"),
            plain->Rows("SELECT count(DISTINCT N_PRESTAMO) FROM TAB_N WHERE PERIODO = '2026-02'"));
  EXPECT_EQ(plain->Rows("SELECT count(*) FROM TAB_N T JOIN MSP M ON M.N_PRESTAMO = T.N_PRESTAMO"
                        " JOIN CMP C ON C.TIPO = M.TIPO WHERE T.PERIODO = '2026-02'"
                        " AND T.Concepto = C.Cpto_K AND M.F_Ult_Dscto <> '2026-02-28'"),
            std::vector<std::string>{"0"});
  struct Case {
    const char* name;
    std::string sql;
    std::vector<std::string> other;  // the loan of the other payroll type, after the close
    std::string user = {};           // the user the close connects as (PostgreSQL)
  };
  std::vector<Case> cases = {
      {"rows in the reverse order of the loan numbers",
       reversed("MSP") + reversed("SLD") + reversed("TAB_N"), {}},
      {"loan numbers with trailing blanks in SLD and TAB_N",
       "UPDATE SLD SET N_PRESTAMO = N_PRESTAMO || '  '; UPDATE TAB_N SET N_PRESTAMO = N_PRESTAMO || ' '", {}},
      {"an entry of a loan of another payroll type",
       "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, NOMINA, TIPO, F_Ult_Dscto) VALUES ('Q1', 'E1', 'QNA', 'VIV',"
       " '2026-01-31'); INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO) VALUES ('Q1', 'VIVK', 1000);"
       " INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, RUN) VALUES"
       " ('2026-02', 'E1', 'Q1', 1, 'VIVK', 100, 1)",
       {"2026-01-31|1000"}},
  };
  if (GetParam() == Engine::Sqlite) {
    // Tables whose rows the name "rowid" does not reach are set by their keys.
    const auto without_rowid = [](const std::string& table, const std::string& columns) {
      return "CREATE TABLE KEEP AS SELECT * FROM " + table + "; DROP TABLE " + table +
             "; CREATE TABLE " + table + " (" + columns + ") WITHOUT ROWID; INSERT INTO " + table +
             " SELECT * FROM KEEP; DROP TABLE KEEP;";
    };
    cases.push_back(
        {"MSP and SLD kept without rowids",
         without_rowid("MSP",
                       "N_PRESTAMO TEXT NOT NULL COLLATE RTRIM PRIMARY KEY, EMPLEADO TEXT NOT NULL"
                       " COLLATE RTRIM, NOMINA TEXT NOT NULL COLLATE RTRIM, TIPO TEXT NOT NULL COLLATE"
                       " RTRIM, Cuota REAL, I REAL, Vlr_Base REAL, Tasa_A REAL, Amortizacion INTEGER,"
                       " Per_I INTEGER, F_Inicio TEXT, F_Ult_Dscto TEXT, F_Ult_Int TEXT, Pag_Interes"
                       " TEXT, Calendar TEXT") +
             without_rowid("SLD",
                           "N_PRESTAMO TEXT NOT NULL COLLATE RTRIM, CONCEPTO TEXT NOT NULL COLLATE"
                           " RTRIM, SALDO REAL, PRIMARY KEY (N_PRESTAMO, CONCEPTO)"),
         {}});
    cases.push_back({"a column of SLD of its own named rowid",
                     "ALTER TABLE SLD ADD COLUMN rowid INTEGER", {}});
  }
  const std::string two_connections = "zoral_two_connections_" + std::to_string(getpid());
  if (GetParam() == Engine::Postgres) {
    // A user the server lets open only the connections the command opens in turn (two): the
    // close reads on its own one alone.
    cases.push_back({"a user with two connections",
                     "CREATE ROLE " + two_connections + " LOGIN CONNECTION LIMIT 2;"
                     " GRANT ALL ON ALL TABLES IN SCHEMA public TO " + two_connections + ";"
                     " GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + two_connections,
                     {}, two_connections});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<TestDb> held = many.Copy(dir_, "held.db");
    held->Exec(c.sql);
    Result r = Z({"close", "--db", held->string() + (c.user.empty() ? "" : " user=" + c.user),
                  "--period", "2026-02"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, closed.out);
    EXPECT_EQ(state(*held), expected);
    // The loan of the other payroll type stays as it was.
    EXPECT_EQ(held->Rows("SELECT M.F_Ult_Dscto, S.SALDO FROM MSP M JOIN SLD S ON S.N_PRESTAMO ="
                         " M.N_PRESTAMO WHERE M.N_PRESTAMO = 'Q1'"),
              c.other);
  }
  if (GetParam() == Engine::Postgres) {
    PgHandle admin = PgConnect(TestCluster());
    PgExec(admin.get(), "DROP ROLE IF EXISTS " + two_connections);
  }
}

// Every refusal names its reason and what to do, exits 3 (2 for a period that is not there)
// and changes nothing.
TEST_P(Close, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> before;  // commands that succeed first
    std::string sql;                               // and then this
    std::vector<std::string> refused;
    int code;
    const char* says;
  };
  const std::string db = db_->string();
  const std::vector<Case> cases = {
      {"no posting", {}, "", {"close", "--period", "2026-02"}, 3, "it has no posting"},
      {"a shard missing", {{"run", "--period", "2026-02", "--shard", "1/3"},
                           {"run", "--period", "2026-02", "--shard", "3/3"}},
       "", {"close", "--period", "2026-02"}, 3, "shard 2/3 has no posting; post it: "},
      {"loans named only", {{"run", "--period", "2026-02", "--loan", "P1001"}}, "",
       {"close", "--period", "2026-02"}, 3, "covers only the loans its runs named"},
      {"an undone posting", {{"run", "--period", "2026-02"}, {"undo", "--run", "1"}}, "",
       {"close", "--period", "2026-02"}, 3, "it has no posting"},
      {"closed already", {{"run", "--period", "2026-02"}, {"close", "--period", "2026-02"}}, "",
       {"close", "--period", "2026-02"}, 3, "is closed already (close 1, "},
      {"out of order", {{"run", "--period", "2026-02"}, {"run", "--period", "2026-03"}}, "",
       {"close", "--period", "2026-03"}, 3,
       "before the earlier period \"2026-02\" of payroll type \"MEN\", which is posted and not closed"},
      {"run of a closed period", {{"run", "--period", "2026-02"}, {"close", "--period", "2026-02"}}, "",
       {"run", "--period", "2026-02"}, 3, "is closed (close 1, "},
      {"dry run of a closed period", {{"run", "--period", "2026-02"}, {"close", "--period", "2026-02"}},
       "", {"run", "--period", "2026-02", "--dry-run"}, 3, "reopen it first: "},
      {"undo of a closed period", {{"run", "--period", "2026-02"}, {"close", "--period", "2026-02"}},
       "", {"undo", "--run", "1"}, 3, "cannot be undone; to change it, reopen it first"},
      {"run of an earlier period", {{"run", "--period", "2026-02"}, {"close", "--period", "2026-02"}},
       "", {"run", "--period", "2026-01"}, 3,
       "on or before the end of period \"2026-02\" of its payroll type, which is closed"},
      {"reopen before the later close",
       {{"run", "--period", "2026-02"}, {"close", "--period", "2026-02"},
        {"run", "--period", "2026-03"}, {"close", "--period", "2026-03"}},
       "", {"reopen", "--period", "2026-02"}, 3, "reopen the latest first: "},
      {"reopen under a later posting",
       {{"run", "--period", "2026-02"}, {"close", "--period", "2026-02"}, {"run", "--period", "2026-03"}},
       "", {"reopen", "--period", "2026-02"}, 3, "undo the later runs first, newest first: "},
      {"reopen of a changed value", {{"run", "--period", "2026-02"}, {"close", "--period", "2026-02"}},
       "UPDATE MSP SET F_Ult_Dscto = '2026-02-27' WHERE N_PRESTAMO = 'P1002'",
       {"reopen", "--period", "2026-02"}, 3,
       "MSP N_PRESTAMO \"P1002\": F_Ult_Dscto holds \"2026-02-27\", not \"2026-02-28\" as close 1 set it"},
      {"reopen of a changed balance", {{"run", "--period", "2026-02"}, {"close", "--period", "2026-02"}},
       "UPDATE SLD SET SALDO = 1 WHERE N_PRESTAMO = 'P1001' AND CONCEPTO = 'VIVK'",
       {"reopen", "--period", "2026-02"}, 3, "MSP N_PRESTAMO \"P1001\": SLD.SALDO holds 1, not 47550"},
      {"reopen of a loan gone", {{"run", "--period", "2026-02"}, {"close", "--period", "2026-02"}},
       "DELETE FROM MSP WHERE N_PRESTAMO = 'P1002'", {"reopen", "--period", "2026-02"}, 3,
       "zoral: MSP N_PRESTAMO \"P1002\": the loan is gone\n"},
      {"undo of a loan gone", {{"run", "--period", "2026-02"}},
       "DELETE FROM MSP WHERE N_PRESTAMO = 'P1004'", {"undo", "--run", "1"}, 3,
       "zoral: MSP N_PRESTAMO \"P1004\": the loan is gone\n"},
      {"reopen of an open period", {{"run", "--period", "2026-02"}}, "",
       {"reopen", "--period", "2026-02"}, 3, "is not closed"},
      {"a period not there", {}, "", {"close", "--period", "2026-2"}, 2, "did you mean \"2026-02\"?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (std::vector<std::string> step : c.before) {
      step.insert(step.begin() + 1, {"--db", db_->string()});
      Result r = Z(step);
      ASSERT_EQ(r.code, 0) << r.err;
    }
    if (!c.sql.empty()) db_->Exec(c.sql);
    const State before = Now();
    std::vector<std::string> args = c.refused;
    args.insert(args.begin() + 1, {"--db", db_->string()});
    Result r = Z(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.code == 2 ? "" : "nothing changed"), std::string::npos) << r.err;
    EXPECT_EQ(Now(), before);
  }
  (void)db;
}

// Report and explain say that the period is closed, and give the account of the loan as its run
// saw it (the posted entries), not as the close left it; the report page holds each loan's next
// 12 periods beside its account, as `zoral project` gives them.
TEST_P(Close, ReportAndExplainOfAClosedPeriod) {
  Ok("run", "2026-02");
  const std::vector<std::string> explain = {"explain", "--db", db_->string(), "--period", "2026-02",
                                            "--loan", "P1002"};
  Result open = Z(explain);
  ASSERT_EQ(open.code, 0) << open.err;
  EXPECT_EQ(open.out.find("closed"), std::string::npos) << open.out;
  Ok("close", "2026-02");
  Result closed = Z(explain);
  ASSERT_EQ(closed.code, 0) << closed.err;
  std::string text = closed.out;
  std::replace(text.begin(), text.end(), '\n', ' ');
  EXPECT_NE(text.find("(payroll type MEN, 1 February 2026 to 28 February 2026); the period is closed "
                      "(close 1, "),
            std::string::npos)
      << closed.out;
  EXPECT_NE(closed.out.find("Charged: VIVK 900.00 (capital)"), std::string::npos) << closed.out;
  std::vector<std::string> as_json = explain;
  as_json.insert(as_json.end(), {"--format", "json"});
  const json doc = json::parse(Z(as_json).out);
  EXPECT_EQ(doc["period"]["closed"]["CLOSE"], 1);
  EXPECT_EQ(doc["entries"][0]["Valor"], 900.0);

  const std::string page = (dir_ / "report.html").string();
  Result report = Z({"report", "--db", db_->string(), "--period", "2026-02", "-o", page});
  ASSERT_EQ(report.code, 0) << report.err;
  const std::string html = ReadFile(page);
  EXPECT_NE(html.find("<p class=\"note\" id=\"closed\">The period is closed (close 1, "),
            std::string::npos);
  // No account gives other entries than the posted ones.
  EXPECT_EQ(html.find("gives other entries than the posted ones"), std::string::npos);
  Result project = Z({"project", "--db", db_->string(), "--loan", "P1001", "--periods", "12",
                      "--format", "json"});
  const json next = json::parse(project.out)["periods"];
  ASSERT_EQ(next.size(), 12u);
  EXPECT_EQ(next[0]["PERIODO"], "2026-03");
  EXPECT_NE(html.find("<h4>The next 12 periods</h4><ul><li title=\"2026-03-01 to 2026-03-31\">"
                      "<span class=\"pn\">2026-03</span> <b>VIVK</b> 450.00 <b>VIVI</b> " +
                      std::to_string(next[0]["entries"][1]["Valor"].get<int>()) + ".00"),
            std::string::npos);
}

// A database of the schema before the closes: close names the upgrade, and the upgrade adds the
// closes' tables, every row kept.
TEST_P(Close, UpgradeFromTheSchemaBeforeTheCloses) {
  Ok("run", "2026-02");
  db_->Exec(GetParam() == Engine::Sqlite
                ? "DROP TABLE ZORAL_CLOSE; DROP TABLE ZORAL_CLOSE_LOANS; PRAGMA user_version = 3"
                : "DROP TABLE zoral_close; DROP TABLE zoral_close_loans; UPDATE zoral_schema SET version = 3");
  const std::vector<std::string> loans = db_->Loans();
  Result refused = Do("close", "2026-02");
  EXPECT_EQ(refused.code, 3) << refused.err;
  EXPECT_NE(refused.err.find("has schema version 3; this zoral needs version 4."), std::string::npos)
      << refused.err;
  Result up = Z({"upgrade", "--db", db_->string()});
  ASSERT_EQ(up.code, 0) << up.err;
  EXPECT_EQ(db_->Loans(), loans);
  Ok("close", "2026-02");
}

TEST_P(Close, RunsListsClosesAndReopens) {
  Ok("run", "2026-02");
  Ok("close", "2026-02");
  Ok("reopen", "2026-02");
  Ok("close", "2026-02");
  Result table = Z({"runs", "--db", db_->string()});
  ASSERT_EQ(table.code, 0) << table.err;
  const std::size_t second = table.out.find("Close 2, period 2026-02\n");
  const std::size_t first = table.out.find("Close 1, period 2026-02 (reopened ");
  const std::size_t run = table.out.find("Run 1, period 2026-02\n");
  EXPECT_LT(second, first) << table.out;
  EXPECT_LT(first, run) << table.out;
  EXPECT_NE(table.out.find("  runs 1; loans with entries 8, values changed 23\n"), std::string::npos)
      << table.out;
  Result js = Z({"runs", "--db", db_->string(), "--format", "json"});
  const json all = json::parse(js.out);
  ASSERT_EQ(all.size(), 3u) << js.out;
  EXPECT_EQ(all[0]["CLOSE"], 2);
  EXPECT_TRUE(all[0]["REOPENED"].is_null());
  EXPECT_EQ(all[1]["CLOSE"], 1);
  EXPECT_TRUE(all[1]["REOPENED"].is_string());
  EXPECT_EQ(all[2]["RUN"], 1);
  Result csv = Z({"runs", "--db", db_->string(), "--format", "csv"});
  EXPECT_NE(csv.out.find("\n\nCLOSE,PERIODO,NOMINA,F_Fin,CLOSED,CLOSED_BY,HOST,VERSION,RUNS,LOANS,"
                         "CHANGED,REOPENED,REOPENED_BY\n2,2026-02,MEN,2026-02-28,"),
            std::string::npos)
      << csv.out;
}

// Killed (SIGKILL) or interrupted (SIGINT, SIGTERM) just before it commits, a close or a reopen
// leaves the database as it was.
TEST_P(Close, KilledOrInterruptedBeforeTheCommitChangesNothing) {
  Ok("run", "2026-02");
  for (const std::string command : {"close", "reopen"}) {
    for (const auto& [how, code] : std::vector<std::pair<std::string, int>>{
             {"", 128 + SIGKILL}, {":INT", 128 + SIGINT}, {":TERM", 128 + SIGTERM}}) {
      SCOPED_TRACE(command + how);
      const State before = Now();
      Result r = Do(command, "2026-02", {"ZORAL_KILL_AT=" + command + how});
      EXPECT_EQ(r.code, code) << r.err;
      if (!how.empty()) {
        EXPECT_NE(r.err.find("the " + command + " stopped and was rolled back; nothing changed"),
                  std::string::npos)
            << r.err;
      }
      EXPECT_EQ(Now(), before);
    }
    Ok(command, "2026-02");
  }
}

// The schedule `zoral project` gives each loan, period by period, is what real runs and closes
// of the same periods post and leave.
// Each loan's projection: by the command (`in_process` false), or by the code behind it called
// here for every loan at once (a payroll of many loans).
std::map<std::string, json> Projections(TestDb& db, const TempDir& dir, int periods,
                                        const std::vector<std::string>& loans, bool in_process) {
  std::map<std::string, json> projected;
  if (!in_process) {
    for (const std::string& loan : loans) {
      Result p = Zoral({"project", "--db", db.string(), "--loan", loan, "--periods",
                        std::to_string(periods), "--format", "json"},
                       dir / "project");
      EXPECT_EQ(p.code, 0) << p.err;
      projected[loan] = json::parse(p.out);
    }
    return projected;
  }
  namespace app = zoral::app;
  namespace casefile = zoral::casefile;
  auto payroll = app::OpenPayroll(db.string(), app::OpenMode::ReadOnly);
  auto session = app::OpenSqlSession(db.string(), app::OpenMode::ReadOnly);
  casefile::PolicyModule module(ZORAL_MODULE_PATH);
  std::map<std::string, std::vector<app::ProjectionPeriod>> types;
  std::map<std::string, std::unique_ptr<app::DatabaseCases>> cases;
  for (const std::string& r : db.Rows("SELECT N_PRESTAMO, NOMINA FROM MSP")) {
    const std::string loan = r.substr(0, r.find('|')), nomina = r.substr(r.find('|') + 1);
    if (!types.count(nomina)) {
      std::string cpr;
      types[nomina] = app::ProjectionPeriods(*payroll, *session, nomina, periods, &cpr);
      cases[nomina] = std::make_unique<app::DatabaseCases>(*payroll, cpr);
    }
    const std::vector<app::ProjectionPeriod>& list = types[nomina];
    json out = {{"periods", json::array()}};
    for (const app::ProjectedLoanPeriod& p :
         app::ProjectLoan(cases[nomina]->Read(loan), list, module)) {
      json entries = json::array();
      for (const auto& e : p.entries) entries.push_back({{"Concepto", e.Concepto}, {"Valor", e.Valor}});
      out["periods"].push_back(
          {{"PERIODO", list[p.period].name}, {"entries", entries}, {"SALDO", p.balance}});
    }
    projected[loan] = out;
  }
  return projected;
}

void ExpectProjectionHolds(TestDb& db, const TempDir& dir, int periods, bool in_process = false) {
  const std::vector<std::string> loans = db.Rows("SELECT N_PRESTAMO FROM MSP ORDER BY N_PRESTAMO");
  std::map<std::string, json> projected = Projections(db, dir, periods, loans, in_process);
  std::map<std::string, std::vector<std::string>> type_periods;
  for (const std::string& r : db.Rows("SELECT NOMINA, PERIODO FROM CPR ORDER BY F_Fin, PERIODO")) {
    const std::size_t bar = r.find('|');
    type_periods[r.substr(0, bar)].push_back(r.substr(bar + 1));
  }
  std::map<std::string, std::string> loan_type;
  for (const std::string& r : db.Rows("SELECT N_PRESTAMO, NOMINA FROM MSP")) {
    loan_type[r.substr(0, r.find('|'))] = r.substr(r.find('|') + 1);
  }
  std::map<std::string, std::size_t> at;  // each loan's next projected period
  for (auto& [nomina, names] : type_periods) {
    if (names.size() > static_cast<std::size_t>(periods)) names.resize(static_cast<std::size_t>(periods));
    for (const std::string& name : names) {
      for (const std::string step : {"run", "close"}) {
        std::vector<std::string> args = {step, "--db", db.string(), "--period", name};
        if (std::string(step) == "run") args.push_back("--quiet");
        Result r = Zoral(args, dir / "step");
        ASSERT_EQ(r.code, 0) << step << " " << name << "\n" << r.err;
      }
      // What the run posted and the close left, for every loan at once.
      std::map<std::string, std::vector<std::string>> posted;
      for (const std::string& r : db.Rows("SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N WHERE PERIODO = '" +
                                          name + "' ORDER BY N_PRESTAMO, SEQ")) {
        posted[r.substr(0, r.find('|'))].push_back(r.substr(r.find('|') + 1));
      }
      std::map<std::string, std::string> balances;
      for (const std::string& r : db.Rows("SELECT S.N_PRESTAMO, S.SALDO FROM SLD S JOIN MSP M ON"
                                          " M.N_PRESTAMO = S.N_PRESTAMO JOIN CMP C ON C.TIPO = M.TIPO"
                                          " AND C.Cpto_K = S.CONCEPTO")) {
        balances[r.substr(0, r.find('|'))] = r.substr(r.find('|') + 1);
      }
      for (const std::string& loan : loans) {
        if (loan_type[loan] != nomina) continue;
        const json& list = projected[loan]["periods"];
        std::vector<std::string> expected;
        std::string balance = "(paid)";
        if (at[loan] < list.size() && list[at[loan]]["PERIODO"] == name) {
          const json& p = list[at[loan]++];
          for (const json& e : p["entries"]) {
            expected.push_back(e["Concepto"].get<std::string>() + "|" + Num(e["Valor"].get<double>()));
          }
          balance = Num(p["SALDO"].get<double>());
        }
        EXPECT_EQ(posted[loan], expected) << loan << " " << name;
        if (balance != "(paid)") {
          EXPECT_EQ(balances[loan], balance) << loan << " " << name;
        }
      }
    }
  }
  for (const std::string& loan : loans) {
    EXPECT_EQ(at[loan], projected[loan]["periods"].size()) << loan << ": projected periods not run";
  }
}

// --set and --set-variable give the schedule the database would give holding those values.
TEST_P(Close, ProjectionWithSettingsGivenIsTheProjectionOfThoseSettings) {
  const auto project = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"project", "--db", db_->string(), "--loan", "P1001",
                                     "--periods", "6", "--format", "json"};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = Z(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  };
  const std::string normal = project({});
  const std::string what_if = project({"--set", "MSP:TpCalcInt=D", "--set-variable",
                                       "VIVK:Msp:VerificaPag=N"});
  db_->Exec("UPDATE VSV SET VALOR = 'D' WHERE NOMBRE = 'MSP:TpCalcInt';"
            "UPDATE VCG SET VALOR = 'N' WHERE CONCEPTO = 'VIVK' AND NOMBRE = 'Msp:VerificaPag'");
  EXPECT_EQ(project({}), what_if);
  EXPECT_NE(what_if, normal);
}

TEST_P(Close, ProjectionOfEveryDemoLoanIsWhatTwelveRunsAndClosesGive) {
  db_->Exec("DELETE FROM CPR WHERE PERIODO = '2026-01'");
  ExpectProjectionHolds(*db_, dir_, 12);
}

TEST_P(Close, ProjectionOfASyntheticPayrollIsWhatTwelveRunsAndClosesGive) {
  TestDb synthetic(GetParam(), dir_, "synthetic.db");
  Result made = Zoral({"demo", synthetic.string(), "--loans", "1000", "--force"}, dir_ / "demo");
  ASSERT_EQ(made.code, 0) << made.err;
  synthetic.Exec(MorePeriods(11));
  ExpectProjectionHolds(synthetic, dir_, 12, true);
}

INSTANTIATE_TEST_SUITE_P(Engines, Close, ::testing::ValuesIn(kEngines),
                         [](const auto& p) { return EngineName(p.param); });

}  // namespace
