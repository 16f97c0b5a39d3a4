// The capital step: the ledger selection for the employee's loan, the pending amounts it sums,
// the limit against the balance, the entry, and what a failed selection does.
#include <sqlite3.h>

#include <stdexcept>

#include "case/services.h"
#include "app/db/sqlite/sqlite_ledger.h"
#include "direct_host.h"
#include "fixture.h"
#include "core/numbers.h"
#include "core/text.h"

namespace zoral::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, double>>;

std::string Statement(const std::string& emp_literal, const std::string& loan_literal) {
  return "Select * from LIB  WHERE  LIB.EMPLEADO = " + emp_literal +
         " AND  LIB.N_PRESTAMO = " + loan_literal + " ORDER BY LIB.FECHA";
}
const std::string kStatement = Statement("'E001'", "'P001'");

std::string CapitalLine(const std::string& vlr_c, const std::string& saldo = "900",
                        const std::string& cuota = "300") {
  return " cuotacapital MSP:EMPLEADO E001 Vlr_C$ " + vlr_c + " SldTtl$ " + saldo + " CuotaK$ " +
         cuota;
}

// The base loan (installment 300, balance 900) traced, with the interest step stopped at its
// payment-mode gate.
app::Case Loan(std::vector<app::LedgerRow> rows = {}) {
  app::Case c = BaseCase();
  c.MSP.Pag_Interes = "";
  SetSetting(c, "Msp:DEBUGzoRAL", "1");
  c.LIB = std::move(rows);
  return c;
}

// The capital step's trace line, or "" when the run wrote none.
std::string CapitalLineOf(const app::CaseResult& r) {
  for (const std::string& l : r.trace) {
    if (l.rfind(" cuotacapital ", 0) == 0) return l;
  }
  return "";
}
std::string CapitalLineOf(const RawTrace& t) {
  for (const std::string& l : t.lines) {
    if (l.rfind(" cuotacapital ", 0) == 0) return std::string(text::TrimRight(l));
  }
  return "";
}

TEST(Capital, PendingLedgerAmountsLimitTheInstallment) {
  const int jan = D("2026-01-31");
  struct Row {
    const char* name;
    std::vector<app::LedgerRow> rows;
    const char* vlr_c;
    Pairs entries;
  };
  const Row rows[] = {
      {"rows without mark or value are passed over",
       {{"E001", "P001", jan, "X", 500, 100},
        {"E001", "P001", jan + 1, "", 200, 0},
        {"E001", "P001", jan + 2, "X", 0, 0},
        {"E001", "P001", jan + 3, "X", 400, 0}},
       "800",
       {{"K001", 100}}},
      {"a fourth row of 200: the sum equals balance less installment",
       {{"E001", "P001", jan, "X", 500, 100},
        {"E001", "P001", jan + 1, "", 200, 0},
        {"E001", "P001", jan + 2, "X", 0, 0},
        {"E001", "P001", jan + 3, "X", 200, 0}},
       "600",
       {{"K001", 300}}},
      {"more applied than owed lowers the sum",
       {{"E001", "P001", jan, "X", 100, 150}, {"E001", "P001", jan, "X", 700, 0}},
       "650",
       {{"K001", 250}}},
      {"blank marks, zero and negative values",
       {{"E001", "P001", jan, "   ", 500, 0},
        {"E001", "P001", jan, "", 500, 0},
        {"E001", "P001", jan, "X", -100, -500},
        {"E001", "P001", jan, "X", 0, -50}},
       "0",
       {{"K001", 300}}},
      {"any other mark counts",
       {{"E001", "P001", jan, " x", 350, 0}, {"E001", "P001", jan, "0", 350, 0}},
       "700",
       {{"K001", 200}}},
      {"other loans and employees do not count",
       {{"E001", "P002", jan, "X", 500, 0},
        {"E002", "P001", jan, "X", 500, 0},
        {"e001", "P001", jan, "X", 500, 0},
        {" E001", "P001", jan, "X", 500, 0},
        {"E001", " P001", jan, "X", 500, 0},
        {"E001", "p001", jan, "X", 500, 0},
        {"E0011", "P001", jan, "X", 500, 0},
        {"E001", "P00", jan, "X", 500, 0},
        {"E001", "P001", jan, "X", 50, 0}},
       "50",
       {{"K001", 300}}},
      {"trailing blanks in the ledger's codes do not matter",
       {{"E001  ", "P001   ", jan, "X", 700, 0}},
       "700",
       {{"K001", 200}}},
      {"pending equal to the balance leaves nothing",
       {{"E001", "P001", jan, "X", 900, 0}},
       "900",
       {}},
      {"pending above the balance leaves nothing",
       {{"E001", "P001", jan, "X", 1000, 0}},
       "1000",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = RunLoan(Loan(row.rows));
    EXPECT_EQ(CapitalLineOf(r), CapitalLine(row.vlr_c));  // CuotaK$ before the limit
    EXPECT_EQ(Entries(r), row.entries);
  }
}

// The rows are summed in the selection's order: by date, empty dates first, rows of equal
// dates as the ledger holds them. A sum of 2^56 and two 8s shows the order: 8 added to 2^56
// is lost, 16 is not.
TEST(Capital, RowsAreSummedByDate) {
  const double big = 72057594037927936.0;  // 2^56
  const int jan = D("2026-01-31"), feb = D("2026-02-15"), mar = D("2026-03-01");
  struct Row {
    std::vector<std::pair<int, double>> rows;  // (date, value)
    const char* vlr_c;
  };
  const char* small_first = "72057594037928000";
  const char* big_first = "72057594037927900";
  const Row rows[] = {
      {{{jan, 8}, {jan, 8}, {jan, big}}, small_first},
      {{{jan, big}, {jan, 8}, {jan, 8}}, big_first},
      {{{mar, big}, {jan, 8}, {feb, 8}}, small_first},
      {{{jan, big}, {feb, 8}, {mar, 8}}, big_first},
      {{{jan, big}, {0, 8}, {0, 8}}, small_first},
      {{{0, big}, {0, 8}, {0, 8}}, big_first},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    std::vector<app::LedgerRow> lib;
    for (auto [day, value] : rows[i].rows) lib.push_back({"E001", "P001", day, "X", value, 0});
    auto r = RunLoan(Loan(lib));
    EXPECT_EQ(CapitalLineOf(r), CapitalLine(rows[i].vlr_c));
    EXPECT_TRUE(r.entries.empty());
  }
}

TEST(Capital, BlankCapitalConceptSkipsTheStep) {
  for (const char* code : {"", " ", "    "}) {
    SCOPED_TRACE(std::string("\"") + code + "\"");
    app::Case c = Loan({{"E001", "P001", D("2026-01-31"), "X", 800, 0}});
    c.CMP.Cpto_K = code;
    c.SLD = {{"P001", code, 900}};
    auto r = RunLoan(c);
    EXPECT_TRUE(CallsOf(r, "FNSQLFMT").empty());
    EXPECT_TRUE(CallsOf(r, "SQL").empty());
    EXPECT_EQ(CapitalLineOf(r), "");
    EXPECT_TRUE(r.entries.empty());
    // The procedure itself asks with the blank code all the same.
    EXPECT_EQ(CallsOf(r, "VARCPTGEN").size(), 3U);
    EXPECT_EQ(CallsOf(r, "O_SLDMSP"),
              std::vector<nlohmann::json>{nlohmann::json({"O_SLDMSP", "P001", code})});
  }
}

// The codes go to FNSQLFMT as stored, trailing blanks and all; the statement is sent as built.
TEST(Capital, StatementAsSent) {
  struct Row {
    const char* emp;
    const char* loan;
    std::string sent;
  };
  const Row rows[] = {
      {"E001", "P001", kStatement},
      {"E001  ", "P001 ", Statement("'E001  '", "'P001 '")},
      {"E001", "P'1", Statement("'E001'", "'P''1'")},
      {"JOSÉ'Ñ ", "P1", Statement("'JOSÉ''Ñ '", "'P1'")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    app::Case c = Loan({{row.emp, row.loan, D("2026-01-31"), "X", 700, 0}});
    c.MSP.EMPLEADO = row.emp;
    c.MSP.N_PRESTAMO = row.loan;
    c.SLD = {{row.loan, "K001", 900}};
    auto r = RunLoan(c);
    std::vector<nlohmann::json> ledger_calls;
    for (const auto& call : r.calls) {
      if (call[0] == "FNSQLFMT" || call[0] == "SQL") ledger_calls.push_back(call);
    }
    EXPECT_EQ(ledger_calls, (std::vector<nlohmann::json>{
                                {"FNSQLFMT", row.emp}, {"FNSQLFMT", row.loan}, {"SQL", row.sent}}));
    // The database engines serve this statement with a prepared one only when the host's own
    // builder gives exactly what the module sent.
    EXPECT_EQ(app::LedgerStatement(row.emp, row.loan), row.sent);
    EXPECT_EQ(app::LedgerStatementLength(row.emp, row.loan), text::Length(row.sent));
    EXPECT_EQ(Entries(r), (Pairs{{"K001", 200}}));
  }
}

// The error texts of the selection of kStatement on a database without the ledger table.
std::string MissingTableMessage() {
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  Db db(raw);
  host::LIBRecord row;
  app::SqliteLedger ledger(raw, &row);
  ledger.Send(kStatement);
  return ledger.Error() + " LIB  " + ledger.FileError();
}

TEST(Capital, FailedSelectionGoingOn) {
  app::CaseOptions broken;
  broken.break_ledger = true;
  // Rows that would limit the installment: lost with the table, so as for an empty ledger.
  auto r = RunLoan(Loan({{"E001", "P001", D("2026-01-31"), "X", 800, 0}}), broken);
  ASSERT_EQ(r.stop_messages.size(), 1U);
  EXPECT_EQ(r.stop_messages[0], MissingTableMessage());
  EXPECT_NE(r.stop_messages[0].find("no such table"), std::string::npos);
  EXPECT_EQ(r.clipboard, kStatement);
  EXPECT_EQ(CapitalLineOf(r), CapitalLine("0"));
  EXPECT_EQ(Entries(r), (Pairs{{"K001", 300}}));
  EXPECT_EQ(r.trace.back(), "");  // the run went on to its end
}

// When the user ends the program at the stop message, the run does nothing more: no capital
// line or entry, no interest or additional charge after it, no closing lines, no clipboard.
TEST(Capital, FailedSelectionEndingTheProgram) {
  for (bool interest_first : {false, true}) {
    SCOPED_TRACE(interest_first);
    app::Case c = Loan();
    c.MSP.Pag_Interes = "A";
    c.MSP.I = 24;
    c.MSP.Tasa_A = 3;
    c.MSP.Vlr_Base = 800;
    SetVar(c, "I001", "MSP:DebugInt", "1");
    if (interest_first) SetVar(c, "K001", "Msp:CTTConstante", "S");
    app::CaseOptions o;
    o.break_ledger = true;
    o.go_on = false;
    auto r = RunLoan(c, o);

    EXPECT_EQ(r.stop_messages, std::vector<std::string>{MissingTableMessage()});
    EXPECT_EQ(r.clipboard, std::nullopt);
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls.back(), nlohmann::json({"SQL", kStatement}));
    EXPECT_EQ(CapitalLineOf(r), "");
    ASSERT_FALSE(r.trace.empty());
    EXPECT_NE(r.trace.back().rfind(" ----- FIN ZORAL", 0), 0U);
    if (interest_first) {
      ASSERT_EQ(r.entries.size(), 1U);
      EXPECT_EQ(r.entries[0].Concepto, "I001");
    } else {
      EXPECT_TRUE(r.entries.empty());
      EXPECT_EQ(r.trace.back(), " MSP:EMPLEADO E001 Cuota 300 SldTtl$ 900");
    }
  }
}

// A ledger that reports an error yet hands out rows: the rows are walked all the same. Only a
// non-blank error text is a failure.
TEST(Capital, RowsAreWalkedAfterAFailedSelection) {
  struct Row {
    const char* error;
    const char* file_error;
    const char* message;  // nullptr: no stop message
  };
  const Row rows[] = {
      {"Error 42", "driver says no", "Error 42 LIB  driver says no"},
      {"E", "", "E LIB  "},
      {"   ", "ignored", nullptr},
      {"", "ignored", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    DirectHost h;
    h.Load(Loan());
    h.scripted.error = row.error;
    h.scripted.file_error = row.file_error;
    host::LIBRecord counted;
    counted.Marca = "X";
    counted.Valor = 700;
    host::LIBRecord passed = counted;
    passed.Marca = " ";
    h.scripted.rows = {counted, passed};
    h.Call();

    EXPECT_EQ(h.scripted.sent, std::vector<std::string>{kStatement});
    EXPECT_EQ(h.scripted.fetches, 3);  // two rows, then the fetch that ends the walk
    if (row.message) {
      EXPECT_EQ(h.platform.messages(), std::vector<std::string>{row.message});
      EXPECT_EQ(h.platform.clipboard(), kStatement);
    } else {
      EXPECT_TRUE(h.platform.messages().empty());
      EXPECT_EQ(h.platform.clipboard(), std::nullopt);
    }
    EXPECT_EQ(CapitalLineOf(h.trace), CapitalLine("700"));
    EXPECT_EQ(h.Taken(), (Pairs{{"K001", 200}}));
  }
}

// Employee codes and loan numbers are data, never statement text: whatever they hold, the
// selection takes exactly their loan's rows, and nothing but that selection runs.
TEST(Capital, HostileCodesSelectOnlyTheirLoan) {
  struct Code {
    std::string emp, loan;
  };
  const std::vector<Code> codes = {
      {"x' OR '1'='1", "P001"},
      {"E001", "x' OR '1'='1"},
      {"'; DROP TABLE LIB; --", "P001"},
      {"E001", "P'; DELETE FROM LIB; --"},
      {"E001' --", "P001"},
      {"E001'--", "P001'--"},
      {"O'Brien", "P--1"},
      {"a\\b", "P\\'"},
      {"\\", "\\\\'"},
      {"Ñandú", "Préstamo-ü"},
      {"emp;1", "loan;1"},
      {"'", "''"},
      {"E001\" OR \"1\"=\"1", "P001"},
      {"x'||'", "P001"},
      {"E001' AND 0 UNION SELECT * FROM LIB --", "P001"},
  };
  // Every loan's rows, the plain E001/P001 loan's among them, in one ledger.
  std::vector<app::LedgerRow> rows = {{"E001", "P001", D("2026-01-31"), "X", 5000, 0},
                                      {"x", "P001", D("2026-01-31"), "X", 5000, 0},
                                      {"E001", "x", D("2026-01-31"), "X", 5000, 0}};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    rows.push_back({codes[i].emp, codes[i].loan, D("2026-01-31"), "X", 10.0 * static_cast<double>(i + 1), 0});
    rows.push_back({codes[i].emp, codes[i].loan, D("2026-02-01"), "X", 1, 0});
  }
  Db db = LedgerDb(rows);
  const int total = static_cast<int>(rows.size());

  for (std::size_t i = 0; i < codes.size(); ++i) {
    const Code& code = codes[i];
    SCOPED_TRACE(code.emp + " / " + code.loan);
    DirectHost h;
    app::SqliteLedger ledger(db.get(), &h.buffers.LIB);
    h.Use(ledger);
    app::Case c = Loan();
    c.MSP.EMPLEADO = code.emp;
    c.MSP.N_PRESTAMO = code.loan;
    c.SLD = {{code.loan, "K001", 900}};
    h.Load(c);
    h.Call();

    EXPECT_TRUE(h.platform.messages().empty());
    double pending = 10.0 * static_cast<double>(i + 1) + 1;
    EXPECT_EQ(CapitalLineOf(h.trace),
              " cuotacapital MSP:EMPLEADO " + code.emp + " Vlr_C$ " + num::RenderNumber(pending) +
                  " SldTtl$ 900 CuotaK$ 300");
    EXPECT_EQ(h.Taken(), (Pairs{{"K001", 300}}));
    EXPECT_EQ(CountRows(db.get(), "SELECT count(*) FROM LIB"), total);
  }
}

// The reference ledger runs one read-only selection of the LIB table and nothing else; any
// other statement is a selection error that leaves the ledger as it was.
TEST(Capital, LedgerRunsOnlyASelectionOfLib) {
  Db db = LedgerDb({{"E001", "P001", D("2026-01-31"), "X", 5, 0}});
  Exec(db.get(), "CREATE TABLE OTHER (x); INSERT INTO OTHER VALUES (1);");
  host::LIBRecord row;
  app::SqliteLedger ledger(db.get(), &row);
  const char* refused[] = {
      "DROP TABLE LIB",
      "DELETE FROM LIB",
      "INSERT INTO LIB VALUES ('a','b',NULL,'X',1,0)",
      "Select * from LIB; DROP TABLE LIB",
      "Select * from LIB; Select * from LIB",
      "SELECT * FROM OTHER",
      "SELECT * FROM sqlite_master",
      "Select * from LIB WHERE EMPLEADO IN (SELECT x FROM OTHER)",
      "ATTACH ':memory:' AS x",
      "PRAGMA writable_schema = 1",
      "CREATE TABLE T (x)",
      "",
      "   ",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    ledger.Send(sql);
    EXPECT_FALSE(text::IsBlank(ledger.Error()));
    EXPECT_FALSE(ledger.Next());
  }
  EXPECT_EQ(CountRows(db.get(), "SELECT count(*) FROM LIB"), 1);
  EXPECT_EQ(CountRows(db.get(), "SELECT count(*) FROM OTHER"), 1);
  EXPECT_EQ(CountRows(db.get(), "SELECT count(*) FROM sqlite_master WHERE name = 'T'"), 0);

  for (std::string sql : {kStatement, kStatement + ";", kStatement + " ;\n"}) {
    SCOPED_TRACE(sql);
    ledger.Send(sql);
    EXPECT_EQ(ledger.Error(), "");
    ASSERT_TRUE(ledger.Next());
    EXPECT_EQ(row.EMPLEADO, "E001");
    EXPECT_EQ(row.FECHA, D("2026-01-31"));
    EXPECT_EQ(row.Valor, 5);
    EXPECT_FALSE(ledger.Next());
  }
}

// The query buffer holds 10039 characters: a longer statement is cut there. The host's
// length check counts as the module builds, so a host can refuse codes that would be cut.
TEST(Capital, StatementLengthLimit) {
  const std::size_t head = app::LedgerStatementLength("", "P001");
  for (std::size_t length : {app::kLedgerStatementLimit, app::kLedgerStatementLimit + 1}) {
    SCOPED_TRACE(length);
    std::string emp;
    for (std::size_t i = head; i < length; ++i) emp += "ñ";
    ASSERT_EQ(app::LedgerStatementLength(emp, "P001"), length);
    const std::string full = Statement("'" + emp + "'", "'P001'");
    ASSERT_EQ(text::Length(full), length);

    DirectHost h;
    app::Case c = Loan();
    c.MSP.EMPLEADO = emp;
    h.Load(c);
    h.Call();
    ASSERT_EQ(h.scripted.sent.size(), 1U);
    EXPECT_EQ(h.scripted.sent[0], text::Cut(full, app::kLedgerStatementLimit));

    // The one-loan runner refuses such a loan rather than send a cut statement.
    c.LIB = {{emp, "P001", D("2026-01-31"), "X", 5, 0}};
    if (length > app::kLedgerStatementLimit) {
      EXPECT_THROW(RunLoan(c), std::invalid_argument);
    } else {
      EXPECT_EQ(CallsOf(RunLoan(c), "SQL"),
                std::vector<nlohmann::json>{nlohmann::json({"SQL", full})});
    }
  }
  // Quotes count twice, as FNSQLFMT doubles them.
  EXPECT_EQ(app::LedgerStatementLength("a'b", "P001"), head + 4);
  EXPECT_EQ(app::SqlLiteral("O'Br''ien\\"), "'O''Br''''ien\\'");
}

}  // namespace
}  // namespace zoral::testing
