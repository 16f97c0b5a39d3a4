// The demo payrolls of `zoral demo`, driven through the built command on real SQLite files:
// the sample payroll takes the paths it claims, and every loan's posted entries are what
// `zoral eval` gives for the case file `zoral case` writes of it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"

namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, double>>;

using zoral_test::ReadFile;
using zoral_test::Result;
using zoral_test::TempDir;

// Runs the built `zoral` with `args`, standard input from /dev/null, and collects its output,
// which it leaves in the files "stdout" and "stderr" of `dir`.
Result Zoral(const TempDir& dir, const std::vector<std::string>& args) {
  return zoral_test::ZoralTo(args, dir.path() / "stdout", dir.path() / "stderr");
}

// A database opened for the test's own queries.
class Db {
 public:
  explicit Db(const fs::path& p) {
    if (sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << p << ": " << sqlite3_errmsg(db_);
    }
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Every row of `sql`, each column as text ("NULL" for NULL), bound to `params`.
  std::vector<std::vector<std::string>> Rows(const std::string& sql,
                                             const std::vector<std::string>& params = {}) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const unsigned char* t = sqlite3_column_text(stmt, c);
        row.emplace_back(t == nullptr ? "NULL" : reinterpret_cast<const char*>(t));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err != nullptr ? err : "?");
    }
    sqlite3_free(err);
  }

  // The posted entries of the period, per loan, in their order.
  std::map<std::string, Entries> Posted(const std::string& period) {
    std::map<std::string, Entries> out;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_,
                       "SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N WHERE PERIODO = ? "
                       "ORDER BY N_PRESTAMO, SEQ",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, period.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))].emplace_back(
          reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
          sqlite3_column_double(stmt, 2));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // The loans of the period's payroll type, in loan order.
  std::vector<std::string> LoansOf(const std::string& period) {
    std::vector<std::string> loans;
    for (auto& row : Rows("SELECT N_PRESTAMO FROM MSP JOIN CPR ON CPR.NOMINA = MSP.NOMINA "
                          "WHERE CPR.PERIODO = ? ORDER BY N_PRESTAMO",
                          {period})) {
      loans.push_back(row[0]);
    }
    return loans;
  }

 private:
  sqlite3* db_ = nullptr;
};

Entries EntriesOf(const nlohmann::json& result) {
  Entries out;
  for (const auto& e : result.at("entries")) {
    out.emplace_back(e.at("Concepto").get<std::string>(), e.at("Valor").get<double>());
  }
  return out;
}

void ExpectEntries(const std::string& loan, const Entries& expected, const Entries& actual) {
  ASSERT_EQ(expected.size(), actual.size()) << loan;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, actual[i].first) << loan << " entry " << i;
    EXPECT_NEAR(expected[i].second, actual[i].second, 1e-9) << loan << " entry " << i;
  }
}

// A fresh sample payroll in a scratch directory.
class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = dir_.path() / "demo.db";
    Result r = Zoral(dir_, {"demo", db_path_.string()});
    ASSERT_EQ(r.code, 0) << r.err;
  }

  // The case file of each loan of the period, written before anything is posted, and what
  // `zoral eval` makes of it.
  std::map<std::string, nlohmann::json> EvalEachLoan(const std::string& period) {
    std::map<std::string, nlohmann::json> results;
    Db db(db_path_);
    for (const std::string& loan : db.LoansOf(period)) {
      const fs::path case_file = dir_.path() / (loan + ".json");
      Result c = Zoral(dir_, {"case", "--db", db_path_.string(), "--period", period, "--loan", loan,
                              "-o", case_file.string()});
      EXPECT_EQ(c.code, 0) << loan << ": " << c.err;
      Result e = Zoral(dir_, {"eval", case_file.string()});
      EXPECT_EQ(e.code, 0) << loan << ": " << e.err;
      results[loan] = nlohmann::json::parse(e.out, nullptr, false);
      EXPECT_FALSE(results[loan].is_discarded()) << loan << ": " << e.out;
    }
    return results;
  }

  TempDir dir_;
  fs::path db_path_;
};

// What each sample loan is claimed to show, as the entries it gets.
struct Scenario {
  const char* name;
  const char* period;
  const char* method;  // MSP:TpCalcInt
  std::map<std::string, Entries> expected;
};

// Test names show the scenario by its name, not as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const Scenario kScenarios[] = {
    {"MonthlyNormalInterest",
     "2026-02",
     "N",
     {
         // due, one installment; interest on 365.25 days; insurance 0.5% of 60000 for 28 days
         {"P1001", {{"VIVK", 450}, {"VIVI", 442}, {"VIVS", 28}}},
         // three installments overdue; payment mode "V" takes 8 off the interest of 46
         {"P1002", {{"VIVK", 900}, {"VIVI", 38}, {"VIVS", 28.0 / 3}}},
         // P1003: next installment due 12 March, after 2 March: nothing
         // pending ledger rows of 1600 on a balance of 2000 limit the capital to 400; no
         // insurance below the base threshold
         {"P1004", {{"VIVK", 400}, {"VIVI", 19}}},
         // constant total: interest first, capital the installment less interest
         {"P2001", {{"CONI", 138}, {"CONK", 562}}},
         // constant total, mode "V", calendar "C" (30 days): 60 less 7
         {"P2002", {{"CONI", 53}, {"CONK", 347}}},
         {"P3001", {{"ESCK", 250}, {"ESCI", 69}, {"ESCS", 14}}},
         // installment of 1000 capped by the balance of 600
         {"P4001", {{"ANTK", 600}}},
         // P4002: pending ledger rows cover the balance: nothing
         // interest over the installment's 30 days on 25000 less 1000, mode "V"
         {"P6001", {{"VEHK", 800}, {"VEHI", 278}}},
     }},
    {"MonthlyDayCountInterest",
     "2026-02",
     "D",
     {
         {"P1001", {{"VIVK", 450}, {"VIVI", 694}, {"VIVS", 28}}},  // 44 days
         {"P1002", {{"VIVK", 900}, {"VIVI", 79}, {"VIVS", 28.0 / 3}}},  // 59 days on 4100
         {"P1004", {{"VIVK", 400}, {"VIVI", 25}}},  // 38 days (30/360) from the start date
         {"P2001", {{"CONK", 700}}},                // interest not due until 17 March
         {"P2002", {{"CONI", 49}, {"CONK", 351}}},
         {"P3001", {{"ESCK", 250}, {"ESCI", 69}, {"ESCS", 14}}},
         {"P4001", {{"ANTK", 600}}},
         {"P6001", {{"VEHK", 800}, {"VEHI", 256}}},
     }},
    {"Fortnight",
     "2026-02-Q2",
     "N",
     {
         {"P5001", {{"CONI", 26}, {"CONK", 174}}},
         // two fortnights due; insurance for the period's 13 days
         {"P5002", {{"VIVK", 300}, {"VIVI", 13}, {"VIVS", 2.6}}},
     }},
};

class DemoScenarioTest : public DemoTest, public ::testing::WithParamInterface<Scenario> {};

// The key end-to-end check: each loan's posted entries are exactly what `zoral eval` gives
// for its case file, and they are the entries the sample payroll claims.
TEST_P(DemoScenarioTest, PostedEntriesMatchEvalOfEachCaseFile) {
  const Scenario& s = GetParam();
  {
    Db db(db_path_);
    db.Exec(std::string("UPDATE VSV SET VALOR = '") + s.method +
            "' WHERE NOMBRE = 'MSP:TpCalcInt'");
  }
  std::map<std::string, nlohmann::json> evaluated = EvalEachLoan(s.period);
  ASSERT_FALSE(evaluated.empty());

  Result run = Zoral(dir_, {"run", "--db", db_path_.string(), "--period", s.period});
  ASSERT_EQ(run.code, 0) << run.err;

  Db db(db_path_);
  std::map<std::string, Entries> posted = db.Posted(s.period);
  for (const auto& [loan, result] : evaluated) {
    const Entries expected_by_eval = EntriesOf(result);
    const Entries& actual = posted[loan];
    ASSERT_EQ(expected_by_eval.size(), actual.size()) << loan;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(expected_by_eval[i].first, actual[i].first) << loan;
      EXPECT_EQ(expected_by_eval[i].second, actual[i].second) << loan;  // exactly
    }
    // The loan fields the run filled in are saved as the case's run left them.
    auto saved = db.Rows("SELECT F_Ult_Dscto, F_Ult_Int, Per_I FROM MSP WHERE N_PRESTAMO = ?",
                         {loan});
    ASSERT_EQ(saved.size(), 1u);
    const nlohmann::json& msp = result.at("MSP");
    EXPECT_EQ(saved[0][0], msp.at("F_Ult_Dscto").is_null() ? "NULL" : msp.at("F_Ult_Dscto").get<std::string>()) << loan;
    EXPECT_EQ(saved[0][1], msp.at("F_Ult_Int").is_null() ? "NULL" : msp.at("F_Ult_Int").get<std::string>()) << loan;
    EXPECT_EQ(saved[0][2], std::to_string(msp.at("Per_I").get<int>())) << loan;
  }

  // And they are the entries each demo loan is there to show; loans not listed get nothing.
  for (const auto& [loan, result] : evaluated) {
    auto it = s.expected.find(loan);
    ExpectEntries(loan, it == s.expected.end() ? Entries{} : it->second, posted[loan]);
  }
  for (const auto& [loan, entries] : s.expected) EXPECT_TRUE(evaluated.count(loan)) << loan;
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The paths that entries alone do not show: the verification gate, the filled-in last
// deduction, and the traced loan type, whose trace is the only one of the run.
TEST_F(DemoTest, SamplePeriodShowsGateFilledDateAndTrace) {
  std::map<std::string, nlohmann::json> evaluated = EvalEachLoan("2026-02");
  auto calls_named = [&](const std::string& loan, const std::string& name) {
    int n = 0;
    for (const auto& call : evaluated.at(loan).at("calls")) n += call.at(0) == name;
    return n;
  };
  // Not due: the run ends at the gate before the balance is read.
  EXPECT_EQ(calls_named("P1003", "O_SLDMSP"), 0);
  // Nothing due for another reason: the balance is read and the ledger walked.
  EXPECT_GT(calls_named("P4002", "O_SLDMSP"), 0);
  EXPECT_EQ(calls_named("P4002", "SQL"), 1);
  // The commercial calendar is asked for both dates of the verification.
  EXPECT_EQ(calls_named("P1004", "O_FCHCOMERCIAL"), 2);

  const fs::path trace = dir_.path() / "trace.txt";
  Result run = Zoral(dir_, {"run", "--db", db_path_.string(), "--period", "2026-02", "--trace",
                            trace.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  {
    Db db(db_path_);
    auto saved = db.Rows("SELECT F_Ult_Dscto FROM MSP WHERE N_PRESTAMO = 'P1004'");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0][0], "2026-01-20");  // taken from the start date, and saved
  }

  std::vector<std::string> lines;
  std::istringstream in(ReadFile(trace));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> expected;
  for (const auto& l : evaluated.at("P3001").at("trace")) expected.push_back(l.get<std::string>());
  EXPECT_EQ(lines, expected);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            " ----- INICIA ZORAL -----MSP:EMPLEADO E006 Msp:VerificaPag S CMP:Cpto_K concepto "
            "capital ESCK CMP:Cpto_I ESCI Msp:CuotasAtrasadas N Msp:CTTConstante N MSP:Cuota 250 "
            "MSP:N_PRESTAMO P3001");
  // Two installments have elapsed, but overdue installments are not charged for this type.
  EXPECT_EQ(lines[3],
            "Veri_pag Prestamo P3001 empleado E006 MSP:F_Ult_Dscto 20.12.2025 MSP:Amortizacion 30 "
            "Flimite$ 02.03.2026 DiasP$ 73 Nrocuotas$ 0 loc:nrocuotas 1 MSP:CuotasAtrasadas N");
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[lines.size() - 2], " ----- FIN ZORAL -----MSP:EMPLEADO E006 MSP:N_PRESTAMO P3001");
}

TEST(DemoFile, ReplacesAnExistingFileOnlyWithForce) {
  TempDir dir;
  const fs::path db = dir.path() / "payroll.db";
  {
    std::ofstream(db) << "keep me";
  }
  Result refused = Zoral(dir, {"demo", db.string()});
  EXPECT_EQ(refused.code, 4);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(db), "keep me");

  Result forced = Zoral(dir, {"demo", db.string(), "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  {
    Db opened(db);
    EXPECT_EQ(opened.Rows("SELECT COUNT(*) FROM MSP")[0][0], "12");
  }

  // Nothing is left beside the database, and a file that cannot be written leaves nothing.
  Result missing_dir = Zoral(dir, {"demo", (dir.path() / "no" / "such.db").string()});
  EXPECT_EQ(missing_dir.code, 4);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"payroll.db", "stderr", "stdout"}));
}

TEST(DemoFile, RejectsALoanCountBelowOne) {
  TempDir dir;
  for (const char* n : {"0", "-5", "many"}) {
    Result r = Zoral(dir, {"demo", (dir.path() / "s.db").string(), "--loans", n});
    EXPECT_EQ(r.code, 2) << n;
    EXPECT_FALSE(fs::exists(dir.path() / "s.db")) << n;
  }
}

// The synthetic payroll: the same for the same loan count, ten ledger rows a loan, and a
// period whose every loan posts what `zoral eval` gives for its case file.
TEST(DemoSynthetic, IsDeterministicAndLiquidatesLikeItsCaseFiles) {
  TempDir dir;
  const fs::path a = dir.path() / "a.db";
  const fs::path b = dir.path() / "b.db";
  ASSERT_EQ(Zoral(dir, {"demo", a.string(), "--loans", "60"}).code, 0);
  ASSERT_EQ(Zoral(dir, {"demo", b.string(), "--loans", "60"}).code, 0);
  const char* dumps[] = {
      "SELECT * FROM MSP ORDER BY N_PRESTAMO", "SELECT * FROM LIB ORDER BY ID",
      "SELECT * FROM SLD ORDER BY N_PRESTAMO", "SELECT * FROM CMP ORDER BY TIPO",
      "SELECT * FROM VCG ORDER BY CONCEPTO, NOMBRE", "SELECT * FROM VSV ORDER BY NOMBRE"};
  {
    Db da(a), db(b);
    for (const char* q : dumps) EXPECT_EQ(da.Rows(q), db.Rows(q)) << q;
    EXPECT_EQ(da.Rows("SELECT COUNT(*) FROM MSP")[0][0], "60");
    EXPECT_EQ(da.Rows("SELECT COUNT(*) FROM LIB")[0][0], "600");
    EXPECT_EQ(da.Rows("SELECT COUNT(*) FROM LIB GROUP BY N_PRESTAMO HAVING COUNT(*) <> 10").size(),
              0u);
  }

  std::map<std::string, Entries> evaluated;
  {
    Db da(a);
    for (const std::string& loan : da.LoansOf("2026-02")) {
      const fs::path case_file = dir.path() / "case.json";
      Result c = Zoral(dir, {"case", "--db", a.string(), "--period", "2026-02", "--loan", loan,
                             "-o", case_file.string()});
      ASSERT_EQ(c.code, 0) << loan << ": " << c.err;
      Result e = Zoral(dir, {"eval", case_file.string()});
      ASSERT_EQ(e.code, 0) << loan << ": " << e.err;
      Entries entries = EntriesOf(nlohmann::json::parse(e.out));
      if (!entries.empty()) evaluated[loan] = entries;
    }
  }
  ASSERT_EQ(Zoral(dir, {"run", "--db", a.string(), "--period", "2026-02"}).code, 0);
  Db da(a);
  EXPECT_EQ(da.Posted("2026-02"), evaluated);
  // A mix of paths: some loans get nothing, some get all three concepts.
  EXPECT_LT(evaluated.size(), 60u);
  std::size_t full = 0;
  for (const auto& [loan, entries] : evaluated) full += entries.size() == 3;
  EXPECT_GT(full, 0u);
}

}  // namespace
