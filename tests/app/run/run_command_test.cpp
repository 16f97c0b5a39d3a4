// `zoral run`, `zoral case` and `zoral init` driven through the built command on both engines
// (real SQLite files, and databases on a PostgreSQL cluster) from the same cases: what a run
// posts and prints, that a second run replaces the first, that invalid rows
// are named and nothing is posted, the stop message of a failed ledger selection, and that any
// number of jobs gives the same bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/schema_version.h"
#include "engines.h"

namespace {

using namespace zoral_test;

// A small payroll: period 2026-02 of payroll type MEN. Loan type T1 verifies that the
// installment is due; T2 traces its runs and charges interest before capital. P001's ledger
// has pending rows that limit its capital to 200; P002 has no last deduction, so the run fills
// it in; P003's installment is not due this period; Q001 belongs to another payroll type.
constexpr const char* kPayroll = R"SQL(
INSERT INTO TNM VALUES ('MEN', 30, 30, 100), ('QNA', 15, 15, 100);
INSERT INTO CPR VALUES ('2026-02', 'MEN', '2026-02-01', '2026-02-28'),
                       ('2026-01', 'MEN', '2026-01-01', '2026-01-31');
INSERT INTO CMP VALUES ('T1', 'K001', 'I001', 'A001', 0, 0), ('T2', 'K002', 'I002', '', 0, 0);
DELETE FROM VSV;  -- the settings zoral init writes, given here as this payroll holds them
INSERT INTO VSV (NOMBRE, VALOR) VALUES ('Msp:DEBUGzoRAL', '0'), ('MSP:TpCalcInt', 'N');
INSERT INTO VCG VALUES ('K001', 'Msp:VerificaPag', 'S'), ('K002', 'Msp:DEBUGzoRAL', '1'),
                       ('K002', 'Msp:CTTConstante', 'S');
INSERT INTO MSP (N_PRESTAMO, EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base, Tasa_A, Amortizacion,
                 Per_I, F_Inicio, F_Ult_Dscto, F_Ult_Int, Pag_Interes, Calendar) VALUES
  ('P001', 'E001', 'MEN', 'T1', 300, 24, 800, 3, 30, 30, '2025-12-01', '2026-01-15', NULL, 'A', 'J'),
  ('P002', 'E002', 'MEN', 'T1', 250, 12, 900, 2, 30, 30, '2026-01-10', NULL, NULL, 'V', 'J'),
  ('P003', 'E003', 'MEN', 'T1', 100, 12, 0, 0, 30, 30, '2026-01-01', '2026-02-20', NULL, 'A', 'J'),
  ('P004', 'E004', 'MEN', 'T2', 400, 18, 0, 0, 30, 30, '2025-10-01', '2026-01-31', NULL, 'A', 'J'),
  ('P005', 'E001', 'MEN', 'T2', 120, 18, 0, 0, 30, 30, '2025-10-01', '2026-01-31', NULL, 'V', 'C'),
  ('Q001', 'E009', 'QNA', 'T1', 500, 12, 0, 0, 15, 15, '2025-10-01', '2026-01-31', NULL, 'A', 'J');
INSERT INTO SLD VALUES ('P001', 'K001', 900), ('P002', 'K001', 5000), ('P003', 'K001', 1000),
                       ('P004', 'K002', 2000), ('P005', 'K002', 150), ('Q001', 'K001', 800);
INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado) VALUES
  ('E001', 'P001', '2026-01-31', 'X', 600, 100), ('E001', 'P001', NULL, 'X', 200, 0),
  ('E001', 'P001', '2026-01-10', '', 300, 0), ('E003', 'P003', '2026-01-31', 'X', 50, 0),
  ('E004', 'P004', '2026-01-31', 'X', 1000, 0);
)SQL";

class RunFixture : public ::testing::Test {
 protected:
  // The test's payroll on `engine`: an empty database made by `zoral init`, then kPayroll.
  void Open(Engine engine) {
    ZORAL_SKIP_WITHOUT_PG(engine);
    db_ = std::make_unique<TestDb>(engine, dir_);
    Result init = Zoral({"init", db_->string()}, dir_ / "init");
    ASSERT_EQ(init.code, 0) << init.err;
    db_->Exec(kPayroll);
  }
  Engine engine() const { return db_->engine(); }

  Result Run(std::vector<std::string> extra) {
    std::vector<std::string> args = {"run", "--db", db_->string(), "--period", "2026-02"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Zoral(args, dir_ / "run");
  }

  // What `zoral eval` gives for the case file `zoral case` writes of a loan; with
  // `empty_ledger` the case's ledger rows are removed first.
  nlohmann::json EvalCase(const std::string& loan, bool empty_ledger = false) {
    const fs::path file = dir_ / (loan + ".json");
    Result c = Zoral({"case", "--db", db_->string(), "--period", "2026-02", "--loan", loan, "-o",
                      file.string()},
                     dir_ / "case");
    EXPECT_EQ(c.code, 0) << c.err;
    if (empty_ledger) {
      nlohmann::json doc = nlohmann::json::parse(ReadFile(file));
      doc["LIB"] = nlohmann::json::array();
      std::ofstream(file) << doc.dump();
    }
    Result e = Zoral({"eval", file.string()}, dir_ / "eval");
    EXPECT_EQ(e.code, 0) << e.err;
    return nlohmann::json::parse(e.out, nullptr, false);
  }

  // The TAB_N rows a run of the period should post, from each loan's case file.
  std::vector<std::string> ExpectedRows(const std::vector<std::string>& loans,
                                        bool empty_ledger = false) {
    std::vector<std::string> rows;
    for (const std::string& loan : loans) {
      nlohmann::json result = EvalCase(loan, empty_ledger);
      const std::string employee = result["MSP"]["EMPLEADO"];
      int seq = 0;
      for (const auto& e : result["entries"]) {
        rows.push_back("2026-02|" + employee + "|" + loan + "|" + std::to_string(++seq) + "|" +
                       e["Concepto"].get<std::string>() + "|" + Num(e["Valor"].get<double>()));
      }
    }
    return rows;
  }

  TempDir dir_;
  std::unique_ptr<TestDb> db_;
};

class RunCommand : public RunFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override { Open(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Engines, RunCommand, ::testing::ValuesIn(kEngines),
                         [](const auto& param) { return EngineName(param.param); });

const std::vector<std::string> kPeriodLoans = {"P001", "P002", "P003", "P004", "P005"};

TEST_P(RunCommand, PostsWhatEachLoansCaseGivesAndASecondRunReplacesIt) {
  const std::vector<std::string> expected = ExpectedRows(kPeriodLoans);
  ASSERT_FALSE(expected.empty());
  // An earlier posting of this period (a stale row of P001) and one of another period.
  db_->Exec("INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor)"
            " VALUES ('2026-02', 'E001', 'P001', 7, 'OLD', 1),"
            " ('2026-01', 'E001', 'P001', 1, 'JAN', 5)");

  Result dry = Run({"--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_NE(dry.out.find("Dry run: nothing posted."), std::string::npos) << dry.out;
  EXPECT_EQ(db_->Posted().size(), 2u);
  EXPECT_EQ(db_->Rows("SELECT F_Ult_Dscto FROM MSP WHERE N_PRESTAMO = 'P002'"),
            std::vector<std::string>{"NULL"});

  Result first = Run({});
  ASSERT_EQ(first.code, 0) << first.err;
  std::vector<std::string> want = {"2026-01|E001|P001|1|JAN|5"};
  want.insert(want.end(), expected.begin(), expected.end());
  EXPECT_EQ(db_->Posted(), want);
  // The last deduction the policy filled in (from F_Inicio) is saved; P003 is not due.
  EXPECT_EQ(db_->Rows("SELECT F_Ult_Dscto FROM MSP WHERE N_PRESTAMO = 'P002'"),
            std::vector<std::string>{"2026-01-10"});
  EXPECT_EQ(db_->Rows("SELECT count(*) FROM TAB_N WHERE N_PRESTAMO IN ('P003', 'Q001')"),
            std::vector<std::string>{"0"});
  EXPECT_NE(first.out.find("Loans liquidated: 5 (4 with entries, 1 with nothing due)"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("\nPosted " + std::to_string(expected.size()) +
                           " entries to TAB_N; the filled-in fields of 1 loan saved to MSP.\n"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(dry.out.substr(0, dry.out.find("\n\n")), first.out.substr(0, first.out.find("\n\n")));

  const auto loans = db_->Loans();
  Result second = Run({});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(db_->Posted(), want);
  EXPECT_EQ(db_->Loans(), loans);
  EXPECT_EQ(second.out.substr(0, second.out.find("\n\n")),
            first.out.substr(0, first.out.find("\n\n")));
}

TEST_P(RunCommand, LoanAndEmployeeSelectOnlyTheirLoans) {
  ASSERT_EQ(Run({}).code, 0);
  const auto all = db_->Posted();
  db_->Exec("UPDATE TAB_N SET Valor = -1");  // marks the earlier posting
  Result r = Run({"--loan", "P002", "--employee", "E004", "--format", "csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> want;
  for (std::string row : all) {
    const bool selected = row.find("|P002|") != std::string::npos || row.find("|E004|") != std::string::npos;
    if (!selected) row = row.substr(0, row.rfind('|')) + "|-1";
    want.push_back(row);
  }
  EXPECT_EQ(db_->Posted(), want);
  std::istringstream lines(r.out);
  std::string header, line;
  std::getline(lines, header);
  EXPECT_EQ(header, "PERIODO,EMPLEADO,N_PRESTAMO,SEQ,Concepto,Valor");
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line.find(",P002,") != std::string::npos || line.find(",E004,") != std::string::npos)
        << line;
  }
}

TEST_P(RunCommand, TraceFileHoldsEachLoansTraceLinesInLoanOrder) {
  const fs::path trace = dir_ / "trace.txt";
  Result r = Run({"--trace", trace.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string want;
  for (const std::string& loan : kPeriodLoans) {
    const nlohmann::json result = EvalCase(loan);
    for (const auto& line : result["trace"]) want += line.get<std::string>() + "\n";
  }
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(ReadFile(trace), want);
  // Only T2 loans are traced: P004 first, in loan order. Whole lines, padding removed.
  EXPECT_EQ(want.substr(0, want.find(" MSP:EMPLEADO E004 Cuota") + 42),
            "\n"
            " ----- INICIA ZORAL -----MSP:EMPLEADO E004 Msp:VerificaPag  CMP:Cpto_K concepto "
            "capital K002 CMP:Cpto_I I002 Msp:CuotasAtrasadas  Msp:CTTConstante S MSP:Cuota 400 "
            "MSP:N_PRESTAMO P004\n"
            " MSP:EMPLEADO E004 Cuota 400 SldTtl$ 2000\n");
}

TEST_P(RunCommand, CodesWithQuotesAndTrailingBlanksSelectTheirOwnLedgerRows) {
  // The loan's codes hold quotes, a backslash, a comment, a semicolon and letters beyond
  // ASCII; the employee code has trailing blanks in MSP and none in LIB. Decoy loans' rows
  // (the code cut at the quote or at the backslash, another letter) must not count.
  db_->Exec(R"SQL(
    INSERT INTO MSP (N_PRESTAMO, EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base, Tasa_A, Amortizacion,
                     Per_I, F_Inicio, F_Ult_Dscto, Pag_Interes, Calendar) VALUES
      ('P''9\ --;Ñ', 'O''Hara;--é  ', 'MEN', 'T1', 300, 24, 800, 3, 30, 30, '2025-12-01',
       '2026-01-15', 'A', 'J');
    INSERT INTO SLD VALUES ('P''9\ --;Ñ', 'K001', 900);
    INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado) VALUES
      ('O''Hara;--é', 'P''9\ --;Ñ', '2026-01-31', 'X', 650, 0),
      ('O''Hara;--é', 'P''9', '2026-01-31', 'X', 9000, 0),
      ('O''Hara;--é', 'P''9\', '2026-01-31', 'X', 9000, 0),
      ('O''Hara;--e', 'P''9\ --;Ñ', '2026-01-31', 'X', 9000, 0),
      ('O''Hara;--é', 'P''9\ --;N', '2026-01-31', 'X', 9000, 0);
  )SQL");
  const std::string loan = "P'9\\ --;Ñ";
  const auto expected = ExpectedRows({loan});
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected.front(), "2026-02|O'Hara;--é  |" + loan + "|1|K001|250");  // 900 - 650
  ASSERT_EQ(Run({"--loan", loan}).code, 0);
  EXPECT_EQ(db_->Rows("SELECT PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor FROM TAB_N"
                      " ORDER BY SEQ"),
            expected);
}

// Rows at the edge of what a run takes, each taken as it stands: the run of the loan posts
// what its case file gives.
TEST_P(RunCommand, RowsAtTheEdgeOfTheChecksAreTaken) {
  struct Edge {
    const char* name;
    const char* sqlite;
    const char* postgres;
    const char* loan;
  };
  const Edge edges[] = {
      // The loan's ledger selection is exactly as long as it may be: 10039 characters.
      {"LedgerStatementAtItsLimit",
       "UPDATE MSP SET EMPLEADO = 'E' || printf('%.9947c', 'x') WHERE N_PRESTAMO = 'P002'",
       "UPDATE MSP SET EMPLEADO = 'E' || repeat('x', 9947) WHERE N_PRESTAMO = 'P002'", "P002"},
      // Balances under several concepts: a second balance row under another concept is
      // no balance given twice.
      {"BalancesUnderSeveralConcepts", "INSERT INTO SLD VALUES ('P001', 'I001', 75), ('P001', 'A001', 5)",
       "INSERT INTO SLD VALUES ('P001', 'I001', 75), ('P001', 'A001', 5)", "P001"},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    db_->Exec(engine() == Engine::Sqlite ? e.sqlite : e.postgres);
    const auto expected = ExpectedRows({e.loan});
    ASSERT_FALSE(expected.empty());
    Result r = Run({"--loan", e.loan, "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(db_->Rows("SELECT PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor FROM TAB_N"
                        " WHERE N_PRESTAMO = '" + std::string(e.loan) + "' ORDER BY SEQ"),
              expected);
  }
}

// Many loans, some traced, some with the ledger limit, some with fields filled in; the same
// rows on both engines (G loans follow the six of kPayroll: rowid is the loan's number + 6).
constexpr const char* kManyLoans = R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700)
INSERT INTO MSP (N_PRESTAMO, EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base, Tasa_A, Amortizacion,
                 Per_I, F_Inicio, F_Ult_Dscto, F_Ult_Int, Pag_Interes, Calendar)
SELECT printf('G%04d', i), printf('F%03d', i % 97), 'MEN', CASE WHEN i % 3 = 0 THEN 'T2' ELSE 'T1' END,
       100 + i % 50, 12 + i % 7, 500 + i, 2, 30, 30, '2025-11-01',
       CASE WHEN i % 5 = 0 THEN NULL ELSE printf('2026-01-%02d', 1 + i % 28) END, NULL,
       CASE WHEN i % 2 THEN 'A' ELSE 'V' END, 'J' FROM n;
INSERT INTO SLD SELECT N_PRESTAMO, CASE TIPO WHEN 'T1' THEN 'K001' ELSE 'K002' END,
       Cuota * (1 + rowid % 4) FROM MSP WHERE N_PRESTAMO LIKE 'G%';
INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado)
SELECT EMPLEADO, N_PRESTAMO, printf('2026-01-%02d', 1 + rowid % 28), 'X', Cuota, rowid % 40
  FROM MSP WHERE N_PRESTAMO LIKE 'G%';
)SQL";
constexpr const char* kManyLoansPg = R"SQL(
INSERT INTO MSP (N_PRESTAMO, EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base, Tasa_A, Amortizacion,
                 Per_I, F_Inicio, F_Ult_Dscto, F_Ult_Int, Pag_Interes, Calendar)
SELECT 'G' || lpad(i::text, 4, '0'), 'F' || lpad((i % 97)::text, 3, '0'), 'MEN',
       CASE WHEN i % 3 = 0 THEN 'T2' ELSE 'T1' END,
       100 + i % 50, 12 + i % 7, 500 + i, 2, 30, 30, '2025-11-01',
       CASE WHEN i % 5 = 0 THEN NULL ELSE '2026-01-' || lpad((1 + i % 28)::text, 2, '0') END, NULL,
       CASE WHEN i % 2 = 1 THEN 'A' ELSE 'V' END, 'J' FROM generate_series(1, 700) AS n(i);
INSERT INTO SLD SELECT N_PRESTAMO, CASE TIPO WHEN 'T1' THEN 'K001' ELSE 'K002' END,
       Cuota * (1 + (substr(N_PRESTAMO, 2)::int + 6) % 4) FROM MSP WHERE N_PRESTAMO LIKE 'G%';
INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado)
SELECT EMPLEADO, N_PRESTAMO, '2026-01-' || lpad((1 + (substr(N_PRESTAMO, 2)::int + 6) % 28)::text, 2, '0'),
       'X', Cuota, (substr(N_PRESTAMO, 2)::int + 6) % 40
  FROM MSP WHERE N_PRESTAMO LIKE 'G%' ORDER BY N_PRESTAMO;
)SQL";

TEST_P(RunCommand, FourJobsGiveTheBytesOfOne) {
  db_->Exec(engine() == Engine::Sqlite ? kManyLoans : kManyLoansPg);
  const auto copy = db_->Copy(dir_, "copy.db");
  struct Outcome {
    Result result;
    std::string trace;
    std::vector<std::string> posted, loans;
  };
  auto run = [&](const TestDb& db, const std::string& jobs, const std::string& format) {
    const fs::path trace = dir_ / ("trace-" + jobs + format);
    Result r = Zoral({"run", "--db", db.string(), "--period", "2026-02", "--jobs", jobs, "--trace",
                      trace.string(), "--format", format},
                     dir_ / "jobs");
    return Outcome{r, ReadFile(trace), db.Posted(), db.Loans()};
  };
  for (const std::string format : {"json", "table"}) {
    Outcome one = run(*db_, "1", format);
    Outcome four = run(*copy, "4", format);
    ASSERT_EQ(one.result.code, 0) << one.result.err;
    ASSERT_EQ(four.result.code, 0) << four.result.err;
    EXPECT_EQ(one.result.out, four.result.out);
    EXPECT_EQ(one.result.err, four.result.err);
    EXPECT_EQ(one.trace, four.trace);
    EXPECT_GT(one.trace.size(), 10000u);
    EXPECT_EQ(one.posted, four.posted);
    EXPECT_GT(one.posted.size(), 1000u);
    EXPECT_EQ(one.loans, four.loans);
  }
  nlohmann::json doc = nlohmann::json::parse(run(*db_, "3", "json").result.out);
  EXPECT_EQ(doc["summary"]["loans"], 705);
  EXPECT_EQ(doc["entries"].size(), doc["summary"]["entries"]);
}

// Each bad input: how it is made, and what the message must say, in order. The run posts
// nothing and, unless it ends with `code` 0, prints nothing on standard output.
struct BadInput {
  const char* name;
  const char* sql;
  std::vector<std::string> messages;
  std::string period = "2026-02";
  std::vector<std::string> extra = {};
  int code = 3;
  std::string command = "run";
  std::string db = "";  // instead of the test's database: this path under the test's directory
};

const BadInput kBadInputs[] = {
    {"DateThatDoesNotExist", "UPDATE MSP SET F_Ult_Dscto = '2026-02-30' WHERE N_PRESTAMO = 'P002'",
     {"zoral: MSP N_PRESTAMO \"P002\": F_Ult_Dscto \"2026-02-30\" is not a real date"}},
    {"NonNumericAmount", "UPDATE MSP SET Cuota = 'abc' WHERE N_PRESTAMO = 'P004'",
     {"zoral: MSP N_PRESTAMO \"P004\": Cuota \"abc\" is not a number"}},
    {"FractionInWholeNumber", "UPDATE MSP SET Amortizacion = 30.5 WHERE N_PRESTAMO = 'P001'",
     {"zoral: MSP N_PRESTAMO \"P001\": Amortizacion 30.5 is not a whole number"}},
    {"WholeNumberOutOfRange", "UPDATE MSP SET Per_I = 3000000000 WHERE N_PRESTAMO = 'P001'",
     {"zoral: MSP N_PRESTAMO \"P001\": Per_I 3000000000 is out of range"}},
    {"LedgerAmountNotANumber", "UPDATE LIB SET Valor = 'x' WHERE N_PRESTAMO = 'P004'",
     {"zoral: LIB ID 5 (EMPLEADO \"E004\", N_PRESTAMO \"P004\"): Valor \"x\" is not a number"}},
    // P003 is not due, so the policy never reads its ledger: the run checks it all the same.
    {"LedgerDateOfALoanNotDue", "UPDATE LIB SET FECHA = '2026-13-01' WHERE N_PRESTAMO = 'P003'",
     {"zoral: LIB ID 4 (EMPLEADO \"E003\", N_PRESTAMO \"P003\"): FECHA \"2026-13-01\" is not a "
      "real date"}},
    {"PeriodDate", "UPDATE CPR SET F_Fin = 'end of month' WHERE PERIODO = '2026-02'",
     {"zoral: CPR PERIODO \"2026-02\": F_Fin \"end of month\" is not a real date"}},
    {"PayrollTypeField", "UPDATE TNM SET Dias_P = 'x' WHERE NOMINA = 'MEN'",
     {"zoral: TNM NOMINA \"MEN\": Dias_P \"x\" is not a number"}},
    // Mistakes in the arguments: what the database holds is named.
    {"UnknownPeriod", "",
     {"zoral: --period \"2026-13\": no such period in ",
      "; its periods (payroll type): \"2026-01\" (MEN), \"2026-02\" (MEN); nothing posted\n"},
     "2026-13", {}, 2},
    {"MisspeltPeriod", "", {"zoral: --period \"2026-2\": no such period in ", " (did you mean \"2026-02\"?)"},
     "2026-2", {}, 2},
    {"PeriodOfATableWithoutPeriods", "DELETE FROM CPR",
     {"zoral: --period \"2026-02\": no such period in ", "; it has no periods (table CPR is empty); nothing posted"},
     "2026-02", {}, 2},
    {"PayrollTypeWithoutRow", "UPDATE CPR SET NOMINA = 'XXX' WHERE PERIODO = '2026-02'",
     {"zoral: CPR PERIODO \"2026-02\": NOMINA \"XXX\" has no TNM row"}},
    {"LoanTypeWithoutRow", "UPDATE MSP SET TIPO = 'ZZ' WHERE N_PRESTAMO = 'P005'",
     {"zoral: MSP N_PRESTAMO \"P005\": TIPO \"ZZ\" has no CMP row"}},
    {"ConceptCodeTooLong", "UPDATE CMP SET Cpto_I = 'I0001' WHERE TIPO = 'T1'",
     {"zoral: CMP TIPO \"T1\": Cpto_I \"I0001\" is longer than 4 characters"}},
    {"BalanceConceptTooLong", "UPDATE SLD SET CONCEPTO = 'K0001' WHERE N_PRESTAMO = 'P003'",
     {"zoral: SLD N_PRESTAMO \"P003\", CONCEPTO \"K0001\": CONCEPTO \"K0001\" is longer than 4"}},
    {"LedgerStatementTooLong",
     "UPDATE MSP SET EMPLEADO = 'E' || printf('%.10000c', 'x') WHERE N_PRESTAMO = 'P002'",
     {"zoral: MSP N_PRESTAMO \"P002\": EMPLEADO and N_PRESTAMO make a ledger selection of 10092 "
      "characters (at most 10039)"}},
    {"LedgerStatementOnePastItsLimit",
     "UPDATE MSP SET EMPLEADO = 'E' || printf('%.9948c', 'x') WHERE N_PRESTAMO = 'P002'",
     {"zoral: MSP N_PRESTAMO \"P002\": EMPLEADO and N_PRESTAMO make a ledger selection of 10040 "
      "characters (at most 10039)"}},
    {"MissingTable", "DROP TABLE SLD", {"zoral: table SLD is missing"}},
    {"MissingColumn", "ALTER TABLE MSP DROP COLUMN Calendar",
     {"zoral: table MSP has no column Calendar"}},
    {"MissingLedgerColumn", "ALTER TABLE LIB DROP COLUMN Aplicado",
     {"zoral: table LIB has no column Aplicado"}},
    {"EveryInvalidRowIsListed",
     "UPDATE MSP SET F_Inicio = '2026-02-29' WHERE N_PRESTAMO = 'P001';"
     "UPDATE MSP SET Per_I = -3000000000 WHERE N_PRESTAMO = 'P005';"
     "UPDATE LIB SET FECHA = '2026-01-32' WHERE N_PRESTAMO = 'P004'",
     {"zoral: MSP N_PRESTAMO \"P001\": F_Inicio \"2026-02-29\" is not a real date",
      "zoral: LIB ID 5 (EMPLEADO \"E004\", N_PRESTAMO \"P004\"): FECHA \"2026-01-32\" is not a real date",
      "zoral: MSP N_PRESTAMO \"P005\": Per_I -3000000000 is out of range",
      "zoral: 3 invalid values in "}},
    {"NonFiniteAmount", "UPDATE MSP SET Cuota = 9e999 WHERE N_PRESTAMO = 'P004'",
     {"zoral: MSP N_PRESTAMO \"P004\": Cuota inf is not a finite number"}},
    // Checks that hold whatever the tables declare: loan numbers that differ only in trailing
    // blanks are one loan given twice also where the key compares bytes (BINARY, text: "P002\1"
    // then comes between them), and a truth value is no amount.
    {"LoanNumbersThatDifferInTrailingBlanks",
     "CREATE TABLE MSP_OLD AS SELECT * FROM MSP; DROP TABLE MSP;"
     "CREATE TABLE MSP (N_PRESTAMO TEXT, EMPLEADO TEXT, NOMINA TEXT, TIPO TEXT, Cuota REAL,"
     " I REAL, Vlr_Base REAL, Tasa_A REAL, Amortizacion INTEGER, Per_I INTEGER, F_Inicio TEXT,"
     " F_Ult_Dscto TEXT, F_Ult_Int TEXT, Pag_Interes TEXT, Calendar TEXT);"
     "INSERT INTO MSP SELECT * FROM MSP_OLD; DROP TABLE MSP_OLD;"
     "INSERT INTO MSP SELECT N_PRESTAMO || X, EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base, Tasa_A,"
     " Amortizacion, Per_I, F_Inicio, F_Ult_Dscto, F_Ult_Int, Pag_Interes, Calendar FROM MSP,"
     " (SELECT ' ' AS X UNION ALL SELECT char(1)) WHERE N_PRESTAMO = 'P002'",
     {"zoral: MSP N_PRESTAMO \"P002 \": is given twice"}},
    // The loan given twice is the run's first.
    {"FirstLoanGivenTwice",
     "CREATE TABLE MSP_OLD AS SELECT * FROM MSP; DROP TABLE MSP;"
     "CREATE TABLE MSP (N_PRESTAMO TEXT, EMPLEADO TEXT, NOMINA TEXT, TIPO TEXT, Cuota REAL,"
     " I REAL, Vlr_Base REAL, Tasa_A REAL, Amortizacion INTEGER, Per_I INTEGER, F_Inicio TEXT,"
     " F_Ult_Dscto TEXT, F_Ult_Int TEXT, Pag_Interes TEXT, Calendar TEXT);"
     "INSERT INTO MSP SELECT * FROM MSP_OLD; DROP TABLE MSP_OLD;"
     "INSERT INTO MSP SELECT N_PRESTAMO || ' ', EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base,"
     " Tasa_A, Amortizacion, Per_I, F_Inicio, F_Ult_Dscto, F_Ult_Int, Pag_Interes, Calendar"
     " FROM MSP WHERE N_PRESTAMO = 'P001'",
     {"zoral: MSP N_PRESTAMO \"P001 \": is given twice"}},
    {"TruthValueAmount", "UPDATE MSP SET Cuota = 'true'",
     {"zoral: MSP N_PRESTAMO \"P001\": Cuota ", "true", " is not a number"}},
    // A ledger the host reads otherwise than through the rowid: its rows are checked all the
    // same, and named by their ID.
    {"LedgerWithoutRowid",
     "CREATE TABLE LIB_OLD AS SELECT * FROM LIB; DROP TABLE LIB;"
     "CREATE TABLE LIB (ID INTEGER PRIMARY KEY, EMPLEADO TEXT COLLATE RTRIM, N_PRESTAMO TEXT"
     " COLLATE RTRIM, FECHA, Marca TEXT COLLATE RTRIM, Valor REAL, Aplicado REAL) WITHOUT ROWID;"
     "INSERT INTO LIB SELECT * FROM LIB_OLD; DROP TABLE LIB_OLD;"
     "UPDATE LIB SET Valor = 'x', FECHA = '2026-02-30', Aplicado = 'junk' WHERE N_PRESTAMO = 'P004'",
     {"zoral: LIB ID 5 (EMPLEADO \"E004\", N_PRESTAMO \"P004\"): FECHA \"2026-02-30\" is not a real",
      "zoral: LIB ID 5 (EMPLEADO \"E004\", N_PRESTAMO \"P004\"): Valor \"x\" is not a number",
      "zoral: LIB ID 5 (EMPLEADO \"E004\", N_PRESTAMO \"P004\"): Aplicado \"junk\" is not a number"}},
    {"LedgerWithoutItsId",
     "CREATE TABLE LIB_OLD AS SELECT * FROM LIB; DROP TABLE LIB;"
     "CREATE TABLE LIB (EMPLEADO TEXT COLLATE RTRIM, N_PRESTAMO TEXT COLLATE RTRIM, FECHA,"
     " Marca TEXT COLLATE RTRIM, Valor REAL, Aplicado REAL);"
     "INSERT INTO LIB SELECT EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado FROM LIB_OLD;"
     "DROP TABLE LIB_OLD",
     {"zoral: table LIB has no column ID"}},
    {"LedgerIdThatIsNotTheRowid",
     "CREATE TABLE LIB_OLD AS SELECT * FROM LIB; DROP TABLE LIB;"
     "CREATE TABLE LIB (EMPLEADO TEXT COLLATE RTRIM, N_PRESTAMO TEXT COLLATE RTRIM, FECHA,"
     " Marca TEXT COLLATE RTRIM, Valor REAL, Aplicado REAL, ID INTEGER);"
     "INSERT INTO LIB SELECT EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado, ID + 12"
     " FROM LIB_OLD; DROP TABLE LIB_OLD;"
     "UPDATE LIB SET FECHA = '2026-13-01' WHERE N_PRESTAMO = 'P004'",
     {"zoral: LIB ID 17 (EMPLEADO \"E004\", N_PRESTAMO \"P004\"): FECHA \"2026-13-01\" is not a "
      "real date"}},
    {"LoanOfAnotherPayrollType", "INSERT INTO CPR VALUES ('2026-02-Q2', 'QNA', '2026-02-16', '2026-02-28')",
     {"zoral: --loan \"Q001\": the loan is of payroll type \"QNA\" (its periods: \"2026-02-Q2\"), "
      "not of the period's \"MEN\"; nothing posted\n"},
     "2026-02", {"--loan", "Q001", "--loan", "P001"}, 2},
    {"LoanThatDoesNotExist", "",
     {"zoral: --loan \"P009\": no such loan in ", "zoral: --employee \"E777\": no loan of payroll type "
      "\"MEN\" in ", "; nothing posted\n"},
     "2026-02", {"--loan", "P009", "--employee", "E777"}, 2},
    // A period of a payroll type without loans: the run says so, posts nothing and ends well.
    {"PeriodWithoutLoans",
     "INSERT INTO TNM VALUES ('SEM', 7, 7, 100);"
     "INSERT INTO CPR VALUES ('2026-W10', 'SEM', '2026-03-02', '2026-03-08')",
     {"zoral: period \"2026-W10\" (payroll type \"SEM\") has no loans in ", ": nothing to liquidate\n"},
     "2026-W10", {}, 0},
    // A text taken from the arguments passes the checks the same text from the database
    // passes: what-if values, filters and the period that are not UTF-8 are refused.
    {"WhatIfVariableNotUtf8", "",
     {"--set-variable: holds bytes that are not UTF-8 text (byte 23 is 0xFF); the payroll's "
      "texts are UTF-8"},
     "2026-02", {"--dry-run", "--set-variable", "K001:Msp:VerificaPag=S\xff"}, 2},
    {"WhatIfSettingNotUtf8", "", {"--set: holds bytes that are not UTF-8 text (byte 15 is 0xC3)"},
     "2026-02", {"--dry-run", "--set", "MSP:TpCalcInt=\xc3"}, 2},
    {"LoanFilterNotUtf8", "", {"--loan: holds bytes that are not UTF-8 text (byte 1 is 0xC0)"},
     "2026-02", {"--loan", "\xc0\x80"}, 2},
    {"EmployeeFilterNotUtf8", "", {"--employee: holds bytes that are not UTF-8 text (byte 5 is 0xED)"},
     "2026-02", {"--employee", "E001\xed\xa0\x80"}, 2},
    {"PeriodNotUtf8", "", {"--period: holds bytes that are not UTF-8 text (byte 8 is 0xFF)"},
     "2026-02\xff", {}, 2},
    {"MisspeltOption", "", {"zoral: run has no option --formt; did you mean --format? (", " run --help lists its options)\n"},
     "2026-02", {"--formt", "csv"}, 2},
    {"RequiredOptionLeftOut", "", {"zoral: --output is required (", " report --help lists its options)\n"},
     "2026-02", {}, 2, "report"},
    {"MisspeltCommand", "", {"zoral: \"rn\" is not a command; did you mean \"run\"? The commands: init, "
                             "demo, run, eval, case, explain, report, runs, undo, close, reopen, project, upgrade.\n"},
     "2026-02", {}, 2, "rn"},
    {"DatabaseThatDoesNotExist", "",
     {"zoral: the payroll database ", "none.db does not exist (", " init ",
      "none.db creates an empty one); nothing posted\n"},
     "2026-02", {}, 4, "run", "none.db"},
    {"DatabaseThatIsADirectory", "", {"zoral: the payroll database ", " is a directory; name its file; nothing posted\n"},
     "2026-02", {}, 4, "run", "."},
};

// How a bad input is made on PostgreSQL where its statement differs; "" where the schema's
// column types cannot hold it at all (a text in a float8 or bigint column).
struct OnPostgres {
  const char* name;
  const char* sql;
};
constexpr OnPostgres kOnPostgres[] = {
    {"NonNumericAmount", ""},
    {"FractionInWholeNumber", ""},
    {"LedgerAmountNotANumber", ""},
    {"PayrollTypeField", ""},
    {"NonFiniteAmount", "UPDATE MSP SET Cuota = 'Infinity' WHERE N_PRESTAMO = 'P004'"},
    {"LedgerStatementTooLong",
     "UPDATE MSP SET EMPLEADO = 'E' || repeat('x', 10000) WHERE N_PRESTAMO = 'P002'"},
    {"LedgerStatementOnePastItsLimit",
     "UPDATE MSP SET EMPLEADO = 'E' || repeat('x', 9948) WHERE N_PRESTAMO = 'P002'"},
    {"FirstLoanGivenTwice",
     "ALTER TABLE MSP DROP CONSTRAINT msp_pkey;"
     "ALTER TABLE MSP ALTER COLUMN N_PRESTAMO TYPE text COLLATE \"C\";"
     "INSERT INTO MSP SELECT N_PRESTAMO || ' ', EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base,"
     " Tasa_A, Amortizacion, Per_I, F_Inicio, F_Ult_Dscto, F_Ult_Int, Pag_Interes, Calendar"
     " FROM MSP WHERE N_PRESTAMO = 'P001'"},
    {"LoanNumbersThatDifferInTrailingBlanks",
     "ALTER TABLE MSP DROP CONSTRAINT msp_pkey;"
     "ALTER TABLE MSP ALTER COLUMN N_PRESTAMO TYPE text COLLATE \"C\";"
     "INSERT INTO MSP SELECT N_PRESTAMO || X, EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base,"
     " Tasa_A, Amortizacion, Per_I, F_Inicio, F_Ult_Dscto, F_Ult_Int, Pag_Interes, Calendar"
     " FROM MSP, (SELECT ' '::text AS X UNION ALL SELECT chr(1)) S WHERE N_PRESTAMO = 'P002'"},
    {"TruthValueAmount",
     "ALTER TABLE MSP ALTER COLUMN Cuota DROP DEFAULT,"
     " ALTER COLUMN Cuota TYPE boolean USING Cuota > 0"},
    // Columns of other types than the ledger's own: the host's reading checks every row.
    {"LedgerWithoutRowid",
     "ALTER TABLE LIB ALTER COLUMN Valor TYPE text, ALTER COLUMN Aplicado TYPE text;"
     "UPDATE LIB SET Valor = 'x', FECHA = '2026-02-30', Aplicado = 'junk' WHERE N_PRESTAMO = 'P004'"},
    {"LedgerWithoutItsId", "ALTER TABLE LIB DROP COLUMN ID"},
    {"LedgerIdThatIsNotTheRowid",
     "UPDATE LIB SET ID = 17, FECHA = '2026-13-01' WHERE N_PRESTAMO = 'P004'"},
};

void PrintTo(const BadInput& bad, std::ostream* os) { *os << bad.name; }

class BadInputs : public RunFixture,
                  public ::testing::WithParamInterface<std::tuple<Engine, BadInput>> {
 protected:
  void SetUp() override { Open(std::get<0>(GetParam())); }
};

TEST_P(BadInputs, AreNamedAndNothingIsPosted) {
  const BadInput& bad = std::get<1>(GetParam());
  std::string sql = bad.sql;
  if (engine() == Engine::Postgres) {
    for (const OnPostgres& pg : kOnPostgres) {
      if (bad.name == std::string_view(pg.name)) sql = pg.sql;
    }
    if (sql.empty() && *bad.sql) GTEST_SKIP() << "the PostgreSQL schema's types cannot hold it";
  }
  if (!bad.db.empty() && engine() == Engine::Postgres) GTEST_SKIP() << "a file path";
  ASSERT_EQ(Run({}).code, 0);  // an earlier posting the failed run must leave as it is
  db_->Exec("UPDATE TAB_N SET Valor = Valor + 0.5");
  if (!sql.empty()) db_->Exec(sql);
  const auto posted = db_->Posted();
  const auto loans = db_->Loans();
  for (int jobs : {1, 3}) {
    const std::string db = bad.db.empty() ? db_->string() : (dir_ / bad.db).string();
    std::vector<std::string> args = {bad.command, "--db", db, "--period", bad.period,
                                     "--jobs", std::to_string(jobs)};
    args.insert(args.end(), bad.extra.begin(), bad.extra.end());
    // A run that fails leaves an earlier trace file as it was, and nothing beside it.
    const fs::path traces = dir_ / "traces", trace = traces / "trace.txt";
    const bool traced = bad.command == std::string_view("run") &&
                        std::find(args.begin(), args.end(), "--trace") == args.end();
    if (traced) {
      fs::create_directories(traces);
      std::ofstream(trace) << "an earlier trace";
      args.insert(args.end(), {"--trace", trace.string()});
    }
    Result r = Zoral(args, dir_ / "bad");
    EXPECT_EQ(r.code, bad.code) << r.err;
    if (traced && bad.code != 0) {
      EXPECT_EQ(ReadFile(trace), "an earlier trace");
      EXPECT_EQ(std::distance(fs::directory_iterator(traces), fs::directory_iterator()), 1);
    }
    std::size_t at = 0;
    for (const std::string& m : bad.messages) {
      std::size_t found = r.err.find(m, at);
      EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << m << "\nin:\n" << r.err;
      if (found != std::string::npos) at = found;
    }
    if (bad.code == 0) {
      EXPECT_NE(r.out.find("Loans liquidated: 0 "), std::string::npos) << r.out;
    } else {
      // Mistakes in the arguments say so in their own rows' messages.
      if (bad.code != 2) {
        EXPECT_NE(r.err.find("nothing posted"), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(dir_ / "none.db"));
    EXPECT_EQ(db_->Posted(), posted);
    EXPECT_EQ(db_->Loans(), loans);
  }
}

INSTANTIATE_TEST_SUITE_P(RunCommand, BadInputs,
                         ::testing::Combine(::testing::ValuesIn(kEngines),
                                            ::testing::ValuesIn(kBadInputs)),
                         [](const auto& param) {
                           return EngineName(std::get<0>(param.param)) +
                                  std::get<1>(param.param).name;
                         });

TEST_P(RunCommand, DroppedLedgerStopsOrGoesOnAsForAnEmptyLedger) {
  // With its ledger, P001's capital is limited to 200; with an empty one it is the whole 300.
  const auto with_ledger = ExpectedRows(kPeriodLoans);
  const auto empty_ledger = ExpectedRows(kPeriodLoans, /*empty_ledger=*/true);
  ASSERT_NE(with_ledger, empty_ledger);
  EXPECT_EQ(empty_ledger.front(), "2026-02|E001|P001|1|K001|300");
  db_->Exec("DROP TABLE LIB");

  for (const std::string stop : {"--on-ledger-error=stop", ""}) {
    Result r = stop.empty() ? Run({"--jobs", "2"}) : Run({stop});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find("zoral: ledger selection of loan \"P001\" failed: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" LIB  no such table: LIB"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing posted"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(db_->Posted().empty());
  }

  Result r = Run({"--on-ledger-error", "continue"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(db_->Posted(), empty_ledger);
  EXPECT_NE(r.err.find("zoral: ledger selection of loan \"P001\", to copy: Select * from LIB  "
                       "WHERE  LIB.EMPLEADO = 'E001' AND  LIB.N_PRESTAMO = 'P001' ORDER BY "
                       "LIB.FECHA\n"),
            std::string::npos)
      << r.err;
  // The messages of several workers still come in loan order.
  Result jobs = Run({"--on-ledger-error", "continue", "--jobs", "3"});
  EXPECT_EQ(jobs.code, 0);
  // Less what the run again says it superseded.
  const std::size_t superseded =
      jobs.err.rfind("zoral: run ", jobs.err.find(" supersedes the posting of period "));
  EXPECT_EQ(jobs.err.substr(0, superseded), r.err);
  EXPECT_EQ(jobs.out.substr(0, jobs.out.find("Posted")), r.out.substr(0, r.out.find("Posted")));
  EXPECT_EQ(db_->Posted(), empty_ledger);
}

TEST_P(RunCommand, OutputFormats) {
  Result table = Run({"--dry-run"});
  Result csv = Run({"--dry-run", "--format", "csv"});
  Result json = Run({"--dry-run", "--format", "json"});
  Result quiet = Run({"--dry-run", "--quiet"});
  for (const Result* r : {&table, &csv, &json, &quiet}) ASSERT_EQ(r->code, 0) << r->err;
  const auto rows = ExpectedRows(kPeriodLoans);

  nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["entries"].size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& e = doc["entries"][i];
    EXPECT_EQ(e["PERIODO"].get<std::string>() + "|" + e["EMPLEADO"].get<std::string>() + "|" +
                  e["N_PRESTAMO"].get<std::string>() + "|" + std::to_string(e["SEQ"].get<int>()) +
                  "|" + e["Concepto"].get<std::string>() + "|" + Num(e["Valor"].get<double>()),
              rows[i]);
  }
  EXPECT_EQ(doc["summary"]["loans"], 5);
  EXPECT_EQ(doc["summary"]["loans_with_nothing_due"], 1);
  EXPECT_EQ(doc["summary"]["posted"], false);

  // CSV keeps standard output to the entries; its summary goes to standard error.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), static_cast<long>(rows.size() + 1));
  EXPECT_NE(csv.err.find("Loans liquidated: 5"), std::string::npos);
  EXPECT_EQ(quiet.out, table.out.substr(table.out.find("\n\n") + 2));
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')),
            "EMPLEADO     N_PRESTAMO   SEQ Concepto            Valor");
}

// An output that fails, before the commit or after it: the exit code and the message say
// whether the period is posted, so that a script can tell.
struct OutputFailure {
  const char* name;
  const char* options;
  const char* redirect;  // of standard output
  int code;
  bool posted;
  const char* says;
};
const OutputFailure kOutputFailures[] = {
    {"StandardOutputAfterTheCommit", "", ">/dev/full", 7, true,
     "zoral: period 2026-02 is posted ("},
    {"JsonAfterTheCommit", "--format json", ">/dev/full", 7, true,
     "only the output failed: cannot write to standard output"},
    {"ReaderGoneAfterTheCommit", "", "closed pipe", 7, true,
     "only the output failed: cannot write to standard output"},
    {"StandardOutputOfADryRun", "--dry-run", ">/dev/full", 4, false,
     "cannot write to standard output"},
    {"TraceBeforeTheCommit", "--trace /dev/full", ">/dev/null", 4, false,
     "cannot write the trace file /dev/full: No space left on device; nothing posted"},
    {"TraceThatCannotBeCreated", "--trace /nonexistent/trace.txt", ">/dev/null", 4, false,
     "; nothing posted"},
};

TEST_P(RunCommand, FailedOutputTellsWhetherThePeriodIsPosted) {
  ASSERT_EQ(Run({}).code, 0);
  const auto posted = db_->Posted();
  db_->Exec("UPDATE TAB_N SET Valor = -1");
  const auto marked = db_->Posted();
  for (const OutputFailure& f : kOutputFailures) {
    SCOPED_TRACE(f.name);
    const fs::path err = dir_ / "failed.err";
    int status = 0;
    if (std::string_view(f.redirect) == "closed pipe") {
      // Standard output is a pipe whose reader is gone before the command writes.
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      close(fds[0]);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
      std::vector<std::string> args = {ZORAL_COMMAND_PATH, "run", "--db", db_->string(),
                                       "--period", "2026-02"};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = -1;
      ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
      posix_spawn_file_actions_destroy(&actions);
      close(fds[1]);
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    } else {
      status = std::system((std::string(ZORAL_COMMAND_PATH) + " run --db '" + db_->string() +
                            "' --period 2026-02 " + f.options + " " + f.redirect + " 2> '" +
                            err.string() + "'")
                               .c_str());
    }
    EXPECT_EQ(WEXITSTATUS(status), f.code) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find(f.says), std::string::npos) << ReadFile(err);
    EXPECT_EQ(db_->Posted(), f.posted ? posted : marked);
    db_->Exec("UPDATE TAB_N SET Valor = -1");
  }
}

// Each command, with standard output on a full disk, does its work and then says what was done
// and that only its output was lost (exit 7) when it changed the payroll or wrote a file, or
// that its output could not be written (exit 4) when it only read; never exit 0. The steps run
// in order on one payroll, each on what the one before left.
struct LostOutput {
  const char* name;
  std::vector<std::string> args;  // after the command's name; "DB" is the payroll database
  int code;
  std::string says;
  const char* then;  // a query whose first row shows that the work was done, or ""
  const char* holds;
};

TEST_P(RunCommand, OutputThatCannotBeWrittenIsNotReportedAsDone) {
  ASSERT_EQ(Run({}).code, 0);
  // Standard output on /dev/full, which is not read back (it reads as endless zeros).
  const fs::path err = dir_ / "lost.err";
  auto to_full = [&](const std::vector<std::string>& args) {
    return WaitZoralFrom(SpawnZoralTo(args, "/dev/full", err), "/dev/null", err);
  };
  const std::string report = (dir_ / "report.html").string();
  const LostOutput steps[] = {
      {"Runs", {"runs", "--db", "DB"}, 4, "zoral: cannot write to standard output", "", ""},
      {"Explain", {"explain", "--db", "DB", "--period", "2026-02", "--loan", "P002"}, 4,
       "zoral: cannot write the account to standard output", "", ""},
      {"Undo", {"undo", "--db", "DB", "--run", "1"}, 7,
       "zoral: the undo of run 1 was done; only its confirmation could not be written to "
       "standard output",
       "SELECT count(*) FROM TAB_N WHERE PERIODO = '2026-02'", "0"},
      {"RunAgain", {"run", "--db", "DB", "--period", "2026-02"}, 7, "is posted", "", ""},
      {"Report", {"report", "--db", "DB", "--period", "2026-02", "-o", report}, 7,
       "zoral: the report of period 2026-02 (written to " + report + ") was done", "", ""},
      {"Close", {"close", "--db", "DB", "--period", "2026-02"}, 7,
       "zoral: the close of period 2026-02 was done; only its confirmation could not be "
       "written to standard output",
       "SELECT count(*) FROM ZORAL_CLOSE", "1"},
      {"Reopen", {"reopen", "--db", "DB", "--period", "2026-02"}, 7,
       "zoral: the reopening of period 2026-02 was done; only its confirmation could not be "
       "written to standard output",
       "", ""},
      {"Upgrade", {"upgrade", "--db", "DB"}, 7,
       "zoral: the upgrade was done; only its confirmation could not be written", "", ""},
  };
  for (const LostOutput& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::string> args = step.args;
    for (std::string& a : args) {
      if (a == "DB") a = db_->string();
    }
    const Result r = to_full(args);
    EXPECT_EQ(r.code, step.code) << r.err;
    EXPECT_NE(r.err.find(step.says), std::string::npos) << r.err;
    if (*step.then != '\0') {
      EXPECT_EQ(db_->Rows(step.then), std::vector<std::string>{step.holds});
    }
  }
  EXPECT_FALSE(ReadFile(report).empty());
  // Created on a full disk's standard output too, and kept.
  const fs::path created = dir_ / "created.db";
  const Result init = to_full({"init", created.string()});
  EXPECT_EQ(init.code, 7) << init.err;
  EXPECT_NE(init.err.find("the creation of the payroll database was done"), std::string::npos)
      << init.err;
  EXPECT_TRUE(fs::exists(created));
  const Result help = to_full({"--help"});
  EXPECT_EQ(help.code, 4) << help.err;
}

// Files the command writes that are the SQLite payroll database or one of the files SQLite
// keeps beside it, however they are named: each is refused before anything is opened (exit 2)
// and the database stays as it was.
struct OutputClash {
  const char* name;
  const char* output;  // the name given, in the test's directory
  const char* link;    // made first: "s:TARGET" a symbolic link, "h:TARGET" a hard link
};
const OutputClash kOutputClashes[] = {
    {"TheDatabase", "payroll.db", ""},
    {"AnotherPath", "sub/../payroll.db", ""},
    {"SymbolicLink", "link.db", "s:payroll.db"},
    {"HardLink", "hard.db", "h:payroll.db"},
    {"WriteAheadLog", "payroll.db-wal", ""},
    {"SharedMemory", "payroll.db-shm", ""},
    {"RollbackJournal", "payroll.db-journal", ""},
    {"LinkToALogNotMadeYet", "log-link", "s:payroll.db-journal"},
};

TEST_P(RunCommand, OutputFilesThatAreTheDatabaseAreRefused) {
  if (engine() == Engine::Postgres) GTEST_SKIP() << "a PostgreSQL database has no file";
  fs::create_directories(dir_ / "sub");
  ASSERT_EQ(Run({}).code, 0);
  const std::string db = db_->string();
  for (const OutputClash& clash : kOutputClashes) {
    SCOPED_TRACE(clash.name);
    const fs::path out = dir_ / clash.output;
    const std::string link = clash.link;
    if (!link.empty() && !fs::exists(fs::symlink_status(out))) {
      const fs::path target = dir_ / link.substr(2);
      if (link[0] == 's') fs::create_symlink(target, out);
      else fs::create_hard_link(target, out);
    }
    const std::string before = ReadFile(db);
    const Result trace = Run({"--trace", out.string()});
    const Result c = Zoral({"case", "--db", db, "--period", "2026-02", "--loan", "P001", "-o",
                            out.string()},
                           dir_ / "case");
    for (const Result* r : {&trace, &c}) {
      EXPECT_EQ(r->code, 2) << r->err;
      EXPECT_NE(r->err.find("is the payroll database " + db), std::string::npos) << r->err;
      EXPECT_EQ(r->out, "");
    }
    EXPECT_EQ(ReadFile(db), before);
  }
  // Standard output appended to it.
  const std::string before = ReadFile(db);
  const fs::path err = dir_ / "appended.err";
  const int status = std::system((std::string(ZORAL_COMMAND_PATH) + " run --db '" + db +
                                  "' --period 2026-02 >> '" + db + "' 2> '" + err.string() + "'")
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(ReadFile(err).find("standard output is the payroll database"), std::string::npos)
      << ReadFile(err);
  EXPECT_EQ(ReadFile(db), before);
}

TEST_P(RunCommand, CaseFileOfAnUnknownLoanOrPeriodIsRefused) {
  Result r = Zoral({"case", "--db", db_->string(), "--period", "2026-02", "--loan", "Q001"},
                   dir_ / "case");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("zoral: --loan \"Q001\": the loan is of payroll type \"QNA\" (its periods: "
                       "none), not of the period's \"MEN\"; no case file written\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  r = Zoral({"case", "--db", db_->string(), "--period", "2026-2", "--loan", "P001"}, dir_ / "case");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find(" (did you mean \"2026-02\"?); its periods (payroll type): \"2026-01\" (MEN), "
                       "\"2026-02\" (MEN); no case file written\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

// The command `zoral demo` prints for liquidating its payroll runs in a POSIX shell as it
// stands: the command as it was run, the database as one word whatever its name holds, and
// no password.
TEST_P(RunCommand, DemoPrintsACommandTheShellRunsAsItStands) {
  const std::string db = engine() == Engine::Sqlite
                             ? (dir_ / "it's a \"pay\" $roll `x`.db").string()
                             : db_->string() + " password='n0t needed'";
  Result demo = Zoral({"demo", db, "--force"}, dir_ / "demo");
  ASSERT_EQ(demo.code, 0) << demo.err;
  const std::string lead = "liquidate it with: ";
  const std::size_t at = demo.out.find(lead);
  ASSERT_NE(at, std::string::npos) << demo.out;
  const std::string line = demo.out.substr(at + lead.size(), demo.out.find('\n', at) - at - lead.size());
  EXPECT_EQ(line.rfind(std::string(ZORAL_COMMAND_PATH) + " run --db '", 0), 0u) << line;
  EXPECT_EQ(line.find("n0t needed"), std::string::npos) << line;
  const fs::path out = dir_ / "pasted.out";
  ASSERT_EQ(std::system((line + " > '" + out.string() + "' 2>&1").c_str()), 0) << line << "\n"
                                                                             << ReadFile(out);
  EXPECT_NE(ReadFile(out).find("\nPosted 18 entries to TAB_N;"), std::string::npos) << ReadFile(out);
}

// `zoral init`, `demo` and `case` interrupted (SIGINT as from Ctrl-C, or SIGTERM) just before
// they would commit: each says so, ends as the signal ends it, and leaves the database as it
// was and no file behind. (`zoral run` interrupted: EngineTest.AKilledRunLeavesTheEarlierPostingWhole.)
TEST_P(RunCommand, InterruptedCommandsLeaveNothingBehind) {
  ASSERT_EQ(Run({}).code, 0);
  const auto posted = db_->Posted();
  const auto loans = db_->Loans();
  const std::string shown = engine() == Engine::Sqlite ? db_->string() : "";
  struct Interrupted {
    std::vector<std::string> args;
    const char* said;  // after "zoral: interrupted by SIGxxx; "
  };
  const Interrupted rows[] = {
      {{"init", "--force", db_->string()}, "no payroll database created; "},
      {{"demo", db_->string(), "--force"}, "no demo payroll written; "},
      {{"demo", db_->string(), "--force", "--loans", "40"}, "no demo payroll written; "},
      {{"case", "--db", db_->string(), "--period", "2026-02", "--loan", "P001", "-o",
        (dir_ / "P001.json").string()},
       "no case file written\n"},
  };
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename();
      // Not the command's output, nor the logs SQLite keeps beside the database (a reading
      // connection leaves them).
      if (name.rfind("cmd.", 0) == 0 || name == "payroll.db-wal" || name == "payroll.db-shm") continue;
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Interrupted& row : rows) {
    for (const auto& [name, sig] : {std::pair{"INT", SIGINT}, std::pair{"TERM", SIGTERM}}) {
      const std::vector<std::string> before = files();
      Result r = Zoral(row.args, dir_ / "cmd", {"ZORAL_KILL_AT=writing:" + std::string(name)});
      const std::string label = row.args[0] + " " + name;
      EXPECT_EQ(r.code, 128 + sig) << label << "\n" << r.err;
      EXPECT_EQ(r.err.rfind("zoral: interrupted by SIG" + std::string(name) + "; " + row.said, 0), 0u)
          << label << "\n" << r.err;
      if (row.args[0] != "case") {
        EXPECT_NE(r.err.find(" is as it was\n"), std::string::npos) << label << "\n" << r.err;
      }
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(files(), before) << label;
      EXPECT_EQ(db_->Posted(), posted) << label;
      EXPECT_EQ(db_->Loans(), loans) << label;
    }
  }
}

TEST(InitCommand, CreatesAnEmptyDatabaseAndKeepsAnExistingOne) {
  TempDir dir;
  TestDb db(Engine::Sqlite, dir, "new.db");
  ASSERT_EQ(Zoral({"init", db.string()}, dir / "init").code, 0);
  EXPECT_EQ(db.Rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"CMP", "CPR", "LIB", "MSP", "SLD", "TAB_N", "TNM", "VCG",
                                      "VSV", "ZORAL_CLOSE", "ZORAL_CLOSE_LOANS", "ZORAL_RUN",
                                      "ZORAL_RUN_FIELDS", "ZORAL_RUN_REPLACED",
                                      "ZORAL_RUN_SUPERSEDES", "ZORAL_RUN_TOTAL"}));
  EXPECT_EQ(db.Rows("PRAGMA user_version"),
            std::vector<std::string>{std::to_string(zoral::app::kSchemaVersion)});
  db.Exec("INSERT INTO TNM VALUES ('MEN', 30, 30, 100)");
  Result again = Zoral({"init", db.string()}, dir / "init");
  EXPECT_EQ(again.code, 4);
  EXPECT_NE(again.err.find("already exists; give --force"), std::string::npos) << again.err;
  EXPECT_EQ(db.Rows("SELECT count(*) FROM TNM"), std::vector<std::string>{"1"});
  ASSERT_EQ(Zoral({"init", "--force", db.string()}, dir / "init").code, 0);
  EXPECT_EQ(db.Rows("SELECT count(*) FROM TNM"), std::vector<std::string>{"0"});

  // A directory is no database to create.
  Result directory = Zoral({"init", "--force", dir.path().string()}, dir / "init");
  EXPECT_EQ(directory.code, 4);
  EXPECT_NE(directory.err.find(" is a directory; name the database file to create\n"),
            std::string::npos)
      << directory.err;

  // A device, a pipe or a socket is no database file to create or replace, not even with
  // --force: it is left as it is (renamed over, /dev/null would become a file).
  const fs::path fifo = dir / "fifo.db", socket_file = dir / "socket.db";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_file.string().size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_file.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const struct {
    fs::path path;
    fs::file_type type;
  } specials[] = {{fifo, fs::file_type::fifo}, {socket_file, fs::file_type::socket}};
  for (const auto& special : specials) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init"}, {"init", "--force"}, {"demo"}, {"demo", "--force"}}) {
      std::vector<std::string> command = args;
      command.push_back(special.path.string());
      const Result r = Zoral(command, dir / "init");
      const std::string label = args[0] + (args.size() > 1 ? " --force " : " ") + special.path.string();
      EXPECT_EQ(r.code, 4) << label << "\n" << r.err;
      EXPECT_EQ(r.err, "zoral: " + special.path.string() +
                           " is not a regular file (a device, a pipe or a socket) and is left as it "
                           "is; name the database file to create\n")
          << label;
      EXPECT_EQ(fs::symlink_status(special.path).type(), special.type) << label;
    }
  }
  ::close(sock);

  // A run of an empty database knows no period; a file that is no database is refused.
  Result run = Zoral({"run", "--db", db.string(), "--period", "2026-02"}, dir / "run");
  EXPECT_EQ(run.code, 2);
  std::ofstream(dir / "text.db") << "not a database at all, just some text\n";
  Result bad = Zoral({"run", "--db", (dir / "text.db").string(), "--period", "P"}, dir / "run");
  EXPECT_EQ(bad.code, 4) << bad.err;
  Result none = Zoral({"run", "--db", (dir / "none.db").string(), "--period", "P"}, dir / "run");
  EXPECT_EQ(none.code, 4) << none.err;
  EXPECT_FALSE(fs::exists(dir / "none.db"));
  Result module = Zoral({"run", "--db", db.string(), "--period", "P", "--module",
                         (dir / "none.so").string()},
                        dir / "run");
  EXPECT_EQ(module.code, 6) << module.err;
}

TEST(InitCommand, CreatesThePayrollTablesOnPostgresAndKeepsExistingOnes) {
  ZORAL_SKIP_WITHOUT_PG(Engine::Postgres);
  TempDir dir;
  TestDb db(Engine::Postgres, dir);
  const std::string tables =
      "SELECT upper(relname) FROM pg_class WHERE relkind = 'r' AND relnamespace = "
      "'public'::regnamespace ORDER BY 1";
  ASSERT_EQ(Zoral({"init", db.string()}, dir / "init").code, 0);
  EXPECT_EQ(db.Rows(tables),
            (std::vector<std::string>{"CMP", "CPR", "LIB", "MSP", "SLD", "TAB_N", "TNM", "VCG",
                                      "VSV", "ZORAL_CLOSE", "ZORAL_CLOSE_LOANS", "ZORAL_RUN",
                                      "ZORAL_RUN_FIELDS", "ZORAL_RUN_REPLACED",
                                      "ZORAL_RUN_SUPERSEDES", "ZORAL_RUN_TOTAL", "ZORAL_SCHEMA"}));
  EXPECT_EQ(db.Rows("SELECT version FROM zoral_schema"),
            std::vector<std::string>{std::to_string(zoral::app::kSchemaVersion)});
  db.Exec("INSERT INTO TNM VALUES ('MEN', 30, 30, 100)");
  Result again = Zoral({"init", db.string()}, dir / "init");
  EXPECT_EQ(again.code, 4);
  EXPECT_NE(again.err.find("already holds payroll tables (CMP, CPR, LIB, MSP, SLD, TAB_N, TNM, "
                           "VCG, VSV); give --force"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(db.Rows("SELECT count(*) FROM TNM"), std::vector<std::string>{"1"});
  ASSERT_EQ(Zoral({"init", "--force", db.string()}, dir / "init").code, 0);
  EXPECT_EQ(db.Rows("SELECT count(*) FROM TNM"), std::vector<std::string>{"0"});
  Result run = Zoral({"run", "--db", db.string(), "--period", "2026-02"}, dir / "run");
  EXPECT_EQ(run.code, 2) << run.err;
  Result none = Zoral({"run", "--db", TestCluster() + " dbname=zoral_no_such_db", "--period", "P"},
                      dir / "run");
  EXPECT_EQ(none.code, 4) << none.err;
  EXPECT_NE(none.err.find("cannot open the payroll database"), std::string::npos) << none.err;
}

}  // namespace

// An amount on the screen is shown in cents, as the summary shows totals; CSV, JSON and the
// posted row keep the amount exactly as the policy gave it (the host does not round it).
TEST_P(RunCommand, TheTableShowsCentsAndEverythingElseTheExactAmount) {
  db_->Exec("UPDATE MSP SET Cuota = 250.0 / 3 WHERE N_PRESTAMO = 'P002'");
  const double exact = 250.0 / 3;
  const Result table = Run({"--dry-run", "--loan", "P002"});
  const Result csv = Run({"--dry-run", "--loan", "P002", "--format", "csv"});
  const Result json = Run({"--dry-run", "--loan", "P002", "--format", "json"});
  const Result posted = Run({"--loan", "P002", "--quiet"});
  for (const Result* r : {&table, &csv, &json, &posted}) ASSERT_EQ(r->code, 0) << r->err;
  double in_json = 0;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  for (const auto& e : doc["entries"]) {
    if (e["Concepto"] == "K001") in_json = e["Valor"].get<double>();
  }
  const std::vector<std::string> tab_n =
      db_->Rows("SELECT Valor FROM TAB_N WHERE N_PRESTAMO = 'P002' AND Concepto = 'K001'");
  struct Row {
    const char* where;
    bool holds;
  } const rows[] = {
      {"table", table.out.find(" K001                83.33\n") != std::string::npos},
      {"table, summary", table.out.find("  K001              1              83.33\n") !=
                             std::string::npos},
      {"csv", csv.out.find(",K001,83.33333333333333\n") != std::string::npos},
      {"json", in_json == exact},
      {"TAB_N", tab_n.size() == 1 && std::stod(tab_n[0]) == exact},
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(r.holds) << r.where << "\n" << table.out << csv.out << json.out;
  }
}

// A mistaken argument names what is wrong, with the valid choices and what the user most
// likely meant: within the payroll type and the letter case, a period not yet in CPR as such.
TEST_P(RunCommand, MistakesSuggestWhatWasMeant) {
  db_->Exec("INSERT INTO CPR VALUES ('2026-02-Q1', 'QNA', '2026-02-01', '2026-02-15')");
  struct Mistake {
    std::vector<std::string> args;
    const char* says;     // in the message, after "zoral: "
    const char* not_said;  // a suggestion that would be wrong
  } const mistakes[] = {
      {{"--period", "2026-02q1"}, "--period \"2026-02q1\": no such period in ", "\"2026-02\"?"},
      {{"--period", "2026-02q1"}, "(did you mean \"2026-02-Q1\"?)", nullptr},
      {{"--period", "2026-05"},
       "it has the form of the periods of payroll type \"MEN\", but its CPR row is missing",
       "did you mean"},
      {{"--period", "2026-03-q2"}, "payroll type \"QNA\", but its CPR row is missing",
       "did you mean"},
      {{"--period", "2026-2"}, "(did you mean \"2026-02\"?)", nullptr},
      {{"--period", "2026-02", "--loan", "p001"},
       "--loan \"p001\": no such loan in ", nullptr},
      {{"--period", "2026-02", "--loan", "p001"}, " (did you mean \"P001\"?)", nullptr},
      {{"--period", "2026-02", "-n"}, "run has no option -n; did you mean --dry-run? (", "-h?"},
      {{"--period", "2026-02", "--jobs", "0"},
       "--jobs: \"0\" is not a whole number from 1 to 256 (", nullptr},
      {{"--period", "2026-02", "--format", "cvs"},
       "--format: \"cvs\" is not one of table, csv, json; did you mean csv? (", nullptr},
      {{"--period", "2026-02", "--format", "JSON"}, "did you mean json?", nullptr},
  };
  for (const Mistake& m : mistakes) {
    std::vector<std::string> args = {"run", "--db", db_->string()};
    args.insert(args.end(), m.args.begin(), m.args.end());
    const Result r = Zoral(args, dir_ / "run");
    const std::string shown = args.back();
    EXPECT_EQ(r.code, 2) << shown << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with("zoral: ")) << shown << ": " << r.err;
    EXPECT_NE(r.err.find(m.says), std::string::npos) << shown << ": " << r.err;
    if (m.not_said != nullptr) {
      EXPECT_EQ(r.err.find(m.not_said), std::string::npos) << shown << ": " << r.err;
    }
  }
  EXPECT_TRUE(db_->Posted().empty());
}

// A whole-number option given out of its range, or not a number, names the option, what was
// given and the range, in the same words for every command.
TEST(Options, AWholeNumberOutOfRangeNamesTheOptionAndItsRange) {
  TempDir dir;
  const std::string db = (dir / "none.db").string();
  const struct {
    std::vector<std::string> args;
    std::string says;  // after "zoral: ", before the pointer to the command's help
  } rows[] = {
      {{"project", "--db", db, "--loan", "P1", "--periods", "0"},
       "--periods: \"0\" is not a whole number from 1 to 1200"},
      {{"project", "--db", db, "--loan", "P1", "--periods", "abc"},
       "--periods: \"abc\" is not a whole number from 1 to 1200"},
      {{"project", "--db", db, "--payroll-type", "MEN", "--periods", "1201"},
       "--periods: \"1201\" is not a whole number from 1 to 1200"},
      {{"run", "--db", db, "--period", "P", "--jobs", "257"},
       "--jobs: \"257\" is not a whole number from 1 to 256"},
      {{"report", "--db", db, "--period", "P", "-o", "r.html", "--accounts-up-to", "-5"},
       "--accounts-up-to: \"-5\" is not a whole number from 0 to 1000000"},
      {{"demo", db, "--loans", "0"},
       "--loans: \"0\" is not a whole number from 1 to 100000000"},
  };
  for (const auto& row : rows) {
    const Result r = Zoral(row.args, dir / "cmd");
    EXPECT_EQ(r.code, 2) << row.says;
    EXPECT_TRUE(r.err.starts_with("zoral: " + row.says + " (")) << r.err;
    EXPECT_TRUE(r.err.ends_with(" " + row.args[0] + " --help lists its options)\n")) << r.err;
    EXPECT_FALSE(fs::exists(db));
  }
}

// Every system setting the policy reads (each LEERVSV call of the golden cases, with its
// description, kind and default) is a row that `zoral init` writes, with that default, and
// nothing else is.
void CollectSettingReads(const nlohmann::json& j, std::set<std::string>& out) {
  if (j.is_array() && j.size() == 7 && j[0] == "LEERVSV") {
    out.insert(j[1].get<std::string>() + "|" + j[4].get<std::string>() + "|" +
               j[2].get<std::string>() + "|" + j[3].get<std::string>());
  }
  if (j.is_structured()) {
    for (const auto& item : j) CollectSettingReads(item, out);
  }
}

TEST_P(RunCommand, InitWritesEverySettingThePolicyReadsWithItsDefault) {
  std::set<std::string> read;
  for (const auto& f : fs::directory_iterator(fs::path(ZORAL_SOURCE_DIR) / "tests" / "cases")) {
    if (!f.path().string().ends_with(".expected.json")) continue;
    CollectSettingReads(nlohmann::json::parse(zoral_test::ReadFile(f.path())), read);
  }
  ASSERT_FALSE(read.empty());
  TestDb fresh(GetParam(), dir_, "fresh.db");
  Result init = Zoral({"init", fresh.string()}, dir_ / "init-fresh");
  ASSERT_EQ(init.code, 0) << init.err;
  const std::vector<std::string> rows =
      fresh.Rows("SELECT NOMBRE, VALOR, DESCRIPCION, TIPO FROM VSV ORDER BY NOMBRE");
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), read);
  EXPECT_EQ(rows.size(), read.size());
}
