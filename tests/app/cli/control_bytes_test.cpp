// Control bytes in a payroll's texts (ESC, CR, LF and the rest of C0, DEL) as the commands
// print them, on both engines: the text and table forms show each as \x and two hex digits,
// so that the data cannot drive the operator's terminal; JSON escapes them as JSON does, and
// CSV carries the bytes as they are (CSV is data).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines.h"

namespace {

using namespace zoral_test;

// The employee, the loan and a concept code hold a colour sequence, a carriage return and a
// line feed.
const std::string kEmployee = "E\x1b[31m1\r\n";
const std::string kLoan = "P\x1b[31m1\r\n\x7f";
const std::string kCapital = "\x1b[1m";
const std::string kShownEmployee = "E\\x1b[31m1\\x0d\\x0a";
const std::string kShownLoan = "P\\x1b[31m1\\x0d\\x0a\\x7f";
const std::string kShownCapital = "\\x1b[1m";

std::string Payroll() {
  return "INSERT INTO TNM VALUES ('MEN', 30, 30, 100);"
         "INSERT INTO CPR VALUES ('2026-02', 'MEN', '2026-02-01', '2026-02-28');"
         "INSERT INTO CMP VALUES ('T1', '" + kCapital + "', 'I001', '', 0, 0);"
         "UPDATE VSV SET DESCRIPCION = 'd\x1b[2J' WHERE NOMBRE = (SELECT MIN(NOMBRE) FROM VSV);"
         "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base, Tasa_A,"
         " Amortizacion, Per_I, F_Inicio, F_Ult_Dscto, F_Ult_Int, Pag_Interes, Calendar) VALUES"
         " ('" + kLoan + "', '" + kEmployee + "', 'MEN', 'T1', 300, 24, 800, 3, 30, 30,"
         " '2025-12-01', '2026-01-15', NULL, 'A', 'J');"
         "INSERT INTO SLD VALUES ('" + kLoan + "', '" + kCapital + "', 900);";
}

// The first control byte of `s` other than a line feed, or -1.
int RawControl(const std::string& s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return c;
  }
  return -1;
}

class ControlBytes : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ZORAL_SKIP_WITHOUT_PG(GetParam());
    db_ = std::make_unique<TestDb>(GetParam(), dir_);
    Result init = Z({"init", db_->string()});
    ASSERT_EQ(init.code, 0) << init.err;
    db_->Exec(Payroll());
  }
  Result Z(std::vector<std::string> args) { return Zoral(args, dir_ / "cmd"); }
  TempDir dir_;
  std::unique_ptr<TestDb> db_;
};

INSTANTIATE_TEST_SUITE_P(Engines, ControlBytes, ::testing::ValuesIn(kEngines),
                         [](const auto& param) { return EngineName(param.param); });

TEST_P(ControlBytes, TextFormsShowThemEscapedWithColumnsCountingTheEscapedForm) {
  const std::string db = db_->string();
  struct Form {
    std::vector<std::string> args;
    std::vector<std::string> shown;  // texts the output holds, escaped
  };
  const Form forms[] = {
      {{"run", "--db", db, "--period", "2026-02", "--dry-run"},
       // The columns are filled up to their width by the escaped form's length: the concept
       // code (7 characters shown) gets one blank of fill in its column of 8.
       {kShownEmployee + " " + kShownLoan + "   1 " + kShownCapital + "  ",
        "  " + kShownCapital + "  " + std::string(9, ' ') + "1 "}},
      {{"run", "--db", db, "--period", "2026-02"}, {kShownLoan}},
      {{"runs", "--db", db}, {"    " + kShownCapital + "         1 entries"}},
      {{"explain", "--db", db, "--period", "2026-02", "--loan", kLoan}, {kShownLoan}},
      {{"project", "--db", db, "--loan", kLoan, "--periods", "2"},
       {"Loan " + kShownLoan + ", employee " + kShownEmployee + ":", kShownCapital}},
      {{"project", "--db", db, "--payroll-type", "MEN", "--periods", "2"}, {kShownCapital}},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.args[0] + " " + f.args.back());
    Result r = Z(f.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(RawControl(r.out), -1) << r.out;
    EXPECT_EQ(RawControl(r.err), -1) << r.err;
    for (const std::string& s : f.shown) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
}

// The confirmations name the period (and close its payroll type) as the tables do.
TEST_P(ControlBytes, ConfirmationsShowThePeriodEscaped) {
  const std::string db = db_->string();
  const std::string period = "2026-02\x1b[0m";
  db_->Exec("UPDATE CPR SET PERIODO = '" + period + "';");
  const std::vector<std::vector<std::string>> calls = {
      {"run", "--db", db, "--period", period},
      {"report", "--db", db, "--period", period, "-o", (dir_ / "page.html").string()},
      {"close", "--db", db, "--period", period},
      {"reopen", "--db", db, "--period", period},
      {"undo", "--db", db, "--run", "1"},
  };
  for (const auto& args : calls) {
    SCOPED_TRACE(args[0]);
    Result r = Z(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(RawControl(r.out), -1) << r.out;
    EXPECT_EQ(RawControl(r.err), -1) << r.err;
    EXPECT_NE(r.out.find("2026-02\\x1b[0m"), std::string::npos) << r.out;
  }
}

TEST_P(ControlBytes, MessagesQuotingTheValuesHoldNoRawControlByte) {
  const std::string db = db_->string();
  // A loan of the period whose field breaks a rule: the refusal names the loan.
  db_->Exec("UPDATE MSP SET F_Inicio = '2025-12-01\x1b[5m'");
  const std::vector<std::vector<std::string>> calls = {
      {"run", "--db", db, "--period", "2026-02"},
      {"explain", "--db", db, "--period", "2026-02", "--loan", kLoan + "x"},
      {"project", "--db", db, "--loan", kLoan + "x"},
  };
  for (const auto& args : calls) {
    SCOPED_TRACE(args[0]);
    Result r = Z(args);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("P\\u001b[31m1\\r\\n"), std::string::npos) << r.err;
    EXPECT_EQ(RawControl(r.err), -1) << r.err;
    EXPECT_EQ(RawControl(r.out), -1) << r.out;
  }
}

TEST_P(ControlBytes, JsonAndCsvKeepTheValues) {
  const std::string db = db_->string();
  Result json = Z({"run", "--db", db, "--period", "2026-02", "--dry-run", "--format", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // JSON escapes the C0 bytes as JSON must (DEL is a plain character there).
  EXPECT_EQ(json.out.find_first_of(std::string("\x1b\r", 2)), std::string::npos);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_FALSE(doc["entries"].empty());
  EXPECT_EQ(doc["entries"][0]["EMPLEADO"], kEmployee);
  EXPECT_EQ(doc["entries"][0]["N_PRESTAMO"], kLoan);
  EXPECT_EQ(doc["entries"][0]["Concepto"], kCapital);

  Result csv = Z({"run", "--db", db, "--period", "2026-02", "--dry-run", "--format", "csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  EXPECT_NE(csv.out.find("2026-02,\"" + kEmployee + "\",\"" + kLoan + "\",1," + kCapital + ","),
            std::string::npos)
      << csv.out;

  Result projected = Z({"project", "--db", db, "--loan", kLoan, "--periods", "1", "--format", "json"});
  ASSERT_EQ(projected.code, 0) << projected.err;
  EXPECT_EQ(nlohmann::json::parse(projected.out)["EMPLEADO"], kEmployee);
}

}  // namespace
