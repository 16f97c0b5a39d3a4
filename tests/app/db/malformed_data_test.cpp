// Malformed data in every column of every table of the payroll database, as a table: NULL, a
// value of the wrong type, an empty text, a negative or zero value, dates outside years 1 to
// 9999 or that do not exist, whole numbers outside 32 bits, infinities (SQLite turns a NaN
// into NULL), an over-long text and bytes that are not UTF-8. Each value is either refused,
// with a message that names the table, the row's key and the field, and nothing is posted,
// or it has the meaning docs/databases.md gives it: it is taken as another value (the run
// posts what the run with that value posts), or it is handed to the policy as it is (the run
// posts what `zoral eval` gives for the loan's case file).
//
// The database is written as another program might write it: the tables have the columns of
// `zoral init`, with their key collations, but no declared types and no NOT NULL, so that each
// column holds exactly the value the test puts there.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fault_run.h"

namespace {

namespace fs = std::filesystem;
using faultrun::DbState;
using faultrun::Exec;
using faultrun::ReadFile;
using faultrun::Rows;
using zoral_test::Result;
using zoral_test::Zoral;

// The tables of `zoral init` without declared types or NOT NULL: each column keeps its name,
// its collation and its place in the table's key; the schema version is the same.
std::string LooseSchema(const fs::path& init_db) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(init_db.c_str(), &db), SQLITE_OK);
  std::string schema;
  for (const std::string& table :
       Rows(init_db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    const std::vector<std::string> info =
        Rows(init_db, "SELECT name, type, pk FROM pragma_table_info('" + table + "') ORDER BY cid");
    int key_columns = 0;
    for (const std::string& row : info) key_columns += row.back() != '0';
    std::string columns, key;
    bool rowid_key = false;
    for (const std::string& row : info) {
      const std::string name = row.substr(0, row.find('|'));
      const std::string type = row.substr(name.size() + 1, row.rfind('|') - name.size() - 1);
      const bool in_key = row.back() != '0';
      const char* collation = nullptr;
      sqlite3_table_column_metadata(db, "main", table.c_str(), name.c_str(), nullptr, &collation,
                                    nullptr, nullptr, nullptr);
      if (!columns.empty()) columns += ", ";
      columns += name;
      if (in_key && key_columns == 1 && type == "INTEGER") {
        columns += " INTEGER PRIMARY KEY";  // the row's own number, as in LIB
        rowid_key = true;
      }
      if (collation != nullptr && std::string(collation) == "RTRIM") columns += " COLLATE RTRIM";
      if (in_key) key += (key.empty() ? "" : ", ") + name;
    }
    schema += "CREATE TABLE " + table + " (" + columns;
    if (!rowid_key && !key.empty()) schema += ", PRIMARY KEY (" + key + ")";
    schema += ");\n";
  }
  sqlite3_close(db);
  // The schema version goes with the tables.
  return schema + "PRAGMA user_version = " + Rows(init_db, "PRAGMA user_version").at(0) + ";\n";
}

// Two loans of period 2026-02 (payroll type MEN). P001 (loan type T1) has ledger rows, a
// balance and every concept; P002 (T2) has no last deduction, so its run fills it in. The
// rows the cases change are P001's and those it uses.
constexpr const char* kPayroll = R"SQL(
INSERT INTO TNM VALUES ('MEN', 30, 30, 100), ('QNA', 15, 15, 100);
INSERT INTO CPR VALUES ('2026-02', 'MEN', '2026-02-01', '2026-02-28');
INSERT INTO CMP VALUES ('T1', 'K001', 'I001', 'A001', 2, 1), ('T2', 'K002', 'I002', '', 0, 0);
INSERT INTO VSV VALUES ('MSP:TpCalcInt', 'N', 'interest method', 'Texto'),
                       ('Msp:DEBUGzoRAL', '0', 'tracing', 'Numerica');
INSERT INTO VCG VALUES ('K001', 'Msp:VerificaPag', 'S'), ('K001', 'Msp:CuotasAtrasadas', 'S');
INSERT INTO MSP VALUES
  ('P001', 'E001', 'MEN', 'T1', 300, 24, 800, 3, 30, 30, '2025-12-01', '2026-01-15',
   '2026-01-15', 'A', 'J'),
  ('P002', 'E002', 'MEN', 'T2', 250, 12, 900, 2, 30, 30, '2026-01-10', NULL, NULL, 'V', 'J');
INSERT INTO SLD VALUES ('P001', 'K001', 900), ('P002', 'K002', 5000);
INSERT INTO LIB VALUES (1, 'E001', 'P001', '2026-01-31', 'X', 600, 100),
                       (2, 'E001', 'P001', '2026-01-10', 'X', 50, 0),
                       (3, 'E002', 'P002', '2026-01-20', 'X', 100, 0);
)SQL";

// How a run must take a value.
struct Expect {
  enum Kind { Refused, SameAs, AsGiven } kind;
  std::string text;  // Refused: what the message says after the field; SameAs: the other value
};
Expect Refused(std::string says) { return {Expect::Refused, std::move(says)}; }
Expect SameAs(std::string sql) { return {Expect::SameAs, std::move(sql)}; }
Expect AsGiven() { return {Expect::AsGiven, ""}; }

struct Case {
  std::string table, column;
  std::string value;  // SQL
  Expect expect;
  // Refused: the start of the message line after "zoral: "; empty for the usual one, the
  // row's key and the field.
  std::string message = {};
  int code = 3;  // Refused: the exit code (2: the run's arguments then name nothing there)
  int case_code = 0;  // the exit code of `zoral case`, when it is not `code`
};

// The row each table's cases change, and how messages name it.
struct Target {
  const char* table;
  const char* where;
  const char* named;
};
constexpr Target kTargets[] = {
    {"TNM", "NOMINA = 'MEN'", "TNM NOMINA \"MEN\""},
    {"CPR", "PERIODO = '2026-02'", "CPR PERIODO \"2026-02\""},
    {"CMP", "TIPO = 'T1'", "CMP TIPO \"T1\""},
    {"MSP", "N_PRESTAMO = 'P001'", "MSP N_PRESTAMO \"P001\""},
    {"LIB", "ID = 1", "LIB ID 1 (EMPLEADO \"E001\", N_PRESTAMO \"P001\")"},
    {"SLD", "N_PRESTAMO = 'P001' AND CONCEPTO = 'K001'", "SLD N_PRESTAMO \"P001\", CONCEPTO \"K001\""},
    {"VSV", "NOMBRE = 'MSP:TpCalcInt'", "VSV NOMBRE \"MSP:TpCalcInt\""},
    {"VCG", "CONCEPTO = 'K001' AND NOMBRE = 'Msp:VerificaPag'",
     "VCG CONCEPTO \"K001\", NOMBRE \"Msp:VerificaPag\""},
    {"TAB_N", "1", ""},
};
const Target& TargetOf(const std::string& table) {
  for (const Target& t : kTargets) {
    if (table == t.table) return t;
  }
  throw std::runtime_error("no target row in " + table);
}

// Values of each kind.
const std::string kLong = "printf('%.100000c', 'x')";  // 100000 characters
const std::string kNotUtf8 = "CAST(x'45ff30' AS TEXT)";
const std::string kBlob = "x'4530'";
const std::string kWithNul = "CAST(x'450030' AS TEXT)";  // "E", NUL, "0"

// A text field: NULL is the empty text; any text is taken as it is (the field is as wide as
// its data); a number, a blob or bytes that are not UTF-8 are refused.
std::vector<Case> TextCases(const std::string& table, const std::string& column) {
  return {
      {table, column, "NULL", SameAs("''")},
      {table, column, "5", Refused("5 is a number, not a text")},
      {table, column, "1.5", Refused("1.5 is a number, not a text")},
      {table, column, kBlob, Refused("holds a blob of 2 bytes, not a text")},
      {table, column, kNotUtf8, Refused("holds bytes that are not UTF-8")},
      {table, column, kWithNul, Refused("\"E\\u00000\" holds a NUL character")},
      {table, column, "''", AsGiven()},
      {table, column, kLong, AsGiven()},
  };
}

// A concept code: a text of at most 4 characters.
std::vector<Case> CodeCases(const std::string& table, const std::string& column) {
  return {
      {table, column, "NULL", SameAs("''")},
      {table, column, "5", Refused("5 is a number, not a text")},
      {table, column, kBlob, Refused("holds a blob of 2 bytes, not a text")},
      {table, column, kNotUtf8, Refused("holds bytes that are not UTF-8")},
      {table, column, kWithNul, Refused("holds a NUL character")},
      {table, column, "'K0001'", Refused("\"K0001\" is longer than 4 characters")},
      {table, column, kLong, Refused("is longer than 4 characters")},
      {table, column, "'ÄÖÜ9'", AsGiven()},  // four characters, more bytes
  };
}

// An amount: any finite number, negative and zero included.
std::vector<Case> AmountCases(const std::string& table, const std::string& column) {
  return {
      {table, column, "NULL", Refused("is NULL, not a number")},
      {table, column, "'abc'", Refused("\"abc\" is not a number")},
      {table, column, "'12'", Refused("\"12\" is not a number")},
      {table, column, "''", Refused("\"\" is not a number")},
      {table, column, kBlob, Refused("a blob of 2 bytes is not a number")},
      {table, column, kNotUtf8, Refused("is not a number")},
      {table, column, kLong, Refused("is not a number")},
      {table, column, "9e999", Refused("inf is not a finite number")},
      {table, column, "-9e999", Refused("-inf is not a finite number")},
      {table, column, "-5", AsGiven()},
      {table, column, "0", AsGiven()},
      {table, column, "5000000000", AsGiven()},  // amounts are not whole numbers of 32 bits
      {table, column, "1e300", AsGiven()},
  };
}

// A whole number of 32 bits.
std::vector<Case> WholeCases(const std::string& table, const std::string& column) {
  return {
      {table, column, "NULL", Refused("is NULL, not a whole number")},
      {table, column, "'abc'", Refused("\"abc\" is not a whole number")},
      {table, column, "''", Refused("\"\" is not a whole number")},
      {table, column, kBlob, Refused("a blob of 2 bytes is not a whole number")},
      {table, column, "30.5", Refused("30.5 is not a whole number")},
      {table, column, "2147483648", Refused("2147483648 is out of range")},
      {table, column, "-2147483649", Refused("-2147483649 is out of range")},
      {table, column, "9e999", Refused("inf is out of range")},
      {table, column, "30.0", SameAs("30")},
      {table, column, "-5", AsGiven()},
      {table, column, "0", AsGiven()},
      {table, column, "2147483647", AsGiven()},
  };
}

// A date: ISO text of a day that exists, years 1 to 9999; NULL is the empty date where
// `null_is_empty`, else refused.
std::vector<Case> DateCases(const std::string& table, const std::string& column,
                            bool null_is_empty) {
  std::vector<Case> cases = {
      {table, column, "''", Refused("\"\" is not a real date")},
      {table, column, "'2026-02-30'", Refused("\"2026-02-30\" is not a real date")},
      {table, column, "'2026-13-01'", Refused("\"2026-13-01\" is not a real date")},
      {table, column, "'0000-12-31'", Refused("\"0000-12-31\" is not a real date")},
      {table, column, "'10000-01-01'", Refused("\"10000-01-01\" is not a real date")},
      {table, column, "'2026-1-5'", Refused("\"2026-1-5\" is not a real date")},
      {table, column, "'2026-01-05 00:00:00'", Refused("is not a real date")},
      {table, column, "'05.01.2026'", Refused("\"05.01.2026\" is not a real date")},
      {table, column, kNotUtf8, Refused("is not a real date")},
      {table, column, kLong, Refused("is not a real date")},
      {table, column, "739000", Refused("739000 is not a date")},
      {table, column, "1.5", Refused("1.5 is not a date")},
      {table, column, "9e999", Refused("inf is not a date")},
      {table, column, kBlob, Refused("a blob of 2 bytes is not a date")},
      {table, column, "'0001-01-01'", AsGiven()},
      {table, column, "'9999-12-31'", AsGiven()},
  };
  cases.push_back(null_is_empty ? Case{table, column, "NULL", AsGiven()}
                                : Case{table, column, "NULL", Refused("is NULL, not a date")});
  return cases;
}

// A value that only says which rows belong together (a loan's ledger rows and balances, the
// loans of a payroll type): any other value, of any type, makes the row another's.
std::vector<Case> BelongsCases(const std::string& table, const std::string& column,
                               const std::string& other) {
  std::vector<Case> cases;
  for (const std::string& v : {std::string("NULL"), std::string("5"), kBlob, std::string("''"),
                               kNotUtf8, kLong}) {
    cases.push_back({table, column, v, SameAs(other)});
  }
  return cases;
}

// A key that names the row another table refers to: any other value leaves the reference
// without its row, and the run refuses that.
std::vector<Case> ReferredCases(const std::string& table, const std::string& column,
                                const std::string& message, int code = 3) {
  std::vector<Case> cases;
  for (const std::string& v : {std::string("NULL"), std::string("5"), kBlob, std::string("''"),
                               kNotUtf8, kLong}) {
    cases.push_back({table, column, v, Refused(""), message, code});
  }
  return cases;
}

// A loan's own number or employee: a text that is not empty. `zoral case --loan P001` finds
// no such loan when its number is broken: a mistake in the arguments.
std::vector<Case> LoanKeyCases(const std::string& column) {
  const std::string t = "MSP";
  std::vector<Case> cases = {
      {t, column, "NULL", Refused("is NULL"), "MSP N_PRESTAMO "},
      {t, column, "''", Refused("is empty"), "MSP N_PRESTAMO "},
      {t, column, "'   '", Refused("is empty"), "MSP N_PRESTAMO "},
      {t, column, "5", Refused("5 is a number, not a text"), "MSP N_PRESTAMO "},
      {t, column, kBlob, Refused("holds a blob of 2 bytes, not a text"), "MSP N_PRESTAMO "},
      {t, column, kNotUtf8, Refused("holds bytes that are not UTF-8"), "MSP N_PRESTAMO "},
      {t, column, kWithNul, Refused("holds a NUL character"), "MSP N_PRESTAMO "},
      {t, column, kLong, Refused(""), "MSP N_PRESTAMO "},  // its ledger selection is too long
  };
  if (column == "N_PRESTAMO") {
    for (Case& c : cases) c.case_code = 2;
  }
  if (column == "EMPLEADO") {
    cases.push_back({t, column, "'É001'", AsGiven()});
    // P001's ledger selection at exactly its limit of 10039 characters, and one past it.
    cases.push_back({t, column, "'E' || printf('%.9947c', 'x')", AsGiven()});
    cases.push_back({t, column, "'E' || printf('%.9948c', 'x')",
                     Refused("and N_PRESTAMO make a ledger selection of 10040 characters (at most 10039)")});
  }
  return cases;
}

// A column a run does not read.
std::vector<Case> UnreadCases(const std::string& table, const std::string& column,
                              const std::string& original) {
  std::vector<Case> cases;
  for (const std::string& v : {std::string("NULL"), std::string("5"), kBlob, std::string("''"),
                               kNotUtf8, kLong, std::string("9e999")}) {
    cases.push_back({table, column, v, SameAs(original)});
  }
  return cases;
}

std::vector<Case> AllCases() {
  std::vector<Case> all;
  auto add = [&](std::vector<Case> cases) {
    for (Case& c : cases) all.push_back(std::move(c));
  };
  // TNM
  add(ReferredCases("TNM", "NOMINA", "CPR PERIODO \"2026-02\": NOMINA \"MEN\" has no TNM row"));
  for (const char* c : {"Dias_P", "Div_A", "Fac_A"}) add(AmountCases("TNM", c));
  // CPR
  // The period asked for is then not there: a mistake in the arguments, as for any period
  // the database does not hold.
  add(ReferredCases("CPR", "PERIODO", "--period \"2026-02\": no such period in ", 2));
  // A payroll type that is NULL or any other text has no TNM row.
  add({{"CPR", "NOMINA", "NULL", Refused("\"\" has no TNM row")},
       {"CPR", "NOMINA", "5", Refused("5 is a number, not a text")},
       {"CPR", "NOMINA", kBlob, Refused("holds a blob of 2 bytes, not a text")},
       {"CPR", "NOMINA", kNotUtf8, Refused("holds bytes that are not UTF-8")},
       {"CPR", "NOMINA", "''", Refused("\"\" has no TNM row")},
       {"CPR", "NOMINA", kLong, Refused("has no TNM row")}});
  for (const char* c : {"F_Ini", "F_Fin"}) add(DateCases("CPR", c, false));
  // CMP
  add(ReferredCases("CMP", "TIPO", "MSP N_PRESTAMO \"P001\": TIPO \"T1\" has no CMP row"));
  for (const char* c : {"Cpto_K", "Cpto_I", "Cpto_A"}) add(CodeCases("CMP", c));
  for (const char* c : {"Vlr_I_Exc", "Vlr_Min_A"}) add(AmountCases("CMP", c));
  // MSP
  add(LoanKeyCases("N_PRESTAMO"));
  add(LoanKeyCases("EMPLEADO"));
  add(BelongsCases("MSP", "NOMINA", "'QNA'"));
  add({{"MSP", "TIPO", "NULL", Refused("\"\" has no CMP row")},
       {"MSP", "TIPO", "5", Refused("5 is a number, not a text")},
       {"MSP", "TIPO", kBlob, Refused("holds a blob of 2 bytes, not a text")},
       {"MSP", "TIPO", kNotUtf8, Refused("holds bytes that are not UTF-8")},
       {"MSP", "TIPO", "''", Refused("\"\" has no CMP row")},
       {"MSP", "TIPO", kLong, Refused("has no CMP row")},
       {"MSP", "TIPO", "'T2'", AsGiven()}});
  for (const char* c : {"Cuota", "I", "Vlr_Base", "Tasa_A"}) add(AmountCases("MSP", c));
  for (const char* c : {"Amortizacion", "Per_I"}) add(WholeCases("MSP", c));
  for (const char* c : {"F_Inicio", "F_Ult_Dscto", "F_Ult_Int"}) add(DateCases("MSP", c, true));
  for (const char* c : {"Pag_Interes", "Calendar"}) add(TextCases("MSP", c));
  // LIB
  add({{"LIB", "ID", "-5", SameAs("1")},
       {"LIB", "ID", "0", SameAs("1")},
       {"LIB", "ID", "9223372036854775807", SameAs("1")}});
  add(BelongsCases("LIB", "EMPLEADO", "'E999'"));
  add(BelongsCases("LIB", "N_PRESTAMO", "'P999'"));
  add(DateCases("LIB", "FECHA", true));
  add(TextCases("LIB", "Marca"));
  for (const char* c : {"Valor", "Aplicado"}) add(AmountCases("LIB", c));
  // SLD
  add(BelongsCases("SLD", "N_PRESTAMO", "'P999'"));
  add(CodeCases("SLD", "CONCEPTO"));
  add(AmountCases("SLD", "SALDO"));
  // VSV
  add(TextCases("VSV", "NOMBRE"));
  add(TextCases("VSV", "VALOR"));
  add(UnreadCases("VSV", "DESCRIPCION", "'interest method'"));
  add(UnreadCases("VSV", "TIPO", "'Texto'"));
  // VCG
  add(CodeCases("VCG", "CONCEPTO"));
  add(TextCases("VCG", "NOMBRE"));
  add(TextCases("VCG", "VALOR"));
  return all;
}

class MalformedData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new faultrun::TempDir;
    const fs::path init = *dir_ / "init.db";
    Result r = Zoral({"init", init.string()}, *dir_ / "init");
    ASSERT_EQ(r.code, 0) << r.err;
    base_ = *dir_ / "base.db";
    ASSERT_EQ(Exec(base_, LooseSchema(init)), "");
    ASSERT_EQ(Exec(base_, kPayroll), "");
    ASSERT_EQ(Exec(base_, "PRAGMA journal_mode = WAL"), "");
    // The clean payroll posts P001's three concepts and fills in P002's last deduction.
    const fs::path db = *dir_ / "clean.db";
    faultrun::CopyDatabase(base_, db);
    r = Run(db);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Rows(db, "SELECT group_concat(Concepto) FROM TAB_N WHERE N_PRESTAMO = 'P001'"),
              std::vector<std::string>{"K001,I001,A001"});
  }
  static void TearDownTestSuite() { delete dir_; }

  // Files of one worker of the test are named from `tag`.
  static Result Run(const fs::path& db, const std::string& tag = "") {
    return Zoral({"run", "--db", db.string(), "--period", "2026-02", "--format", "csv"},
                 *dir_ / (tag + "run"));
  }

  // A copy of the payroll with `column` of the case's row set to `value`.
  static fs::path With(const Case& c, const std::string& value, const std::string& name) {
    const fs::path db = *dir_ / name;
    faultrun::CopyDatabase(base_, db);
    const std::string sql =
        "UPDATE " + c.table + " SET " + c.column + " = " + value + " WHERE " + TargetOf(c.table).where;
    const std::string error = Exec(db, sql);
    if (!error.empty()) throw std::runtime_error(sql + ": " + error);
    return db;
  }

  // P001's entries as posted rows ("SEQ|Concepto|Valor") and then its loan fields
  // ("F_Ult_Dscto|F_Ult_Int|Per_I", dates as JSON): from `zoral eval` of the loan's case file,
  // or from `db` after a run.
  static std::vector<std::string> Evaluated(const fs::path& db, const std::string& tag) {
    const fs::path file = *dir_ / (tag + "case.json");
    Result c = Zoral({"case", "--db", db.string(), "--period", "2026-02", "--loan", "P001", "-o",
                      file.string()},
                     *dir_ / (tag + "case"));
    Result e = Zoral({"eval", file.string()}, *dir_ / (tag + "eval"));
    nlohmann::json doc = nlohmann::json::parse(e.out, nullptr, false);
    if (c.code != 0 || e.code != 0 || doc.is_discarded()) return {"no result: " + c.err + e.err};
    std::vector<std::string> rows;
    int seq = 0;
    for (const auto& entry : doc["entries"]) {
      char value[64];
      std::snprintf(value, sizeof value, "%.17g", entry["Valor"].get<double>());
      rows.push_back(std::to_string(++seq) + "|" + entry["Concepto"].get<std::string>() + "|" + value);
    }
    const auto& msp = doc["MSP"];
    rows.push_back(msp["F_Ult_Dscto"].dump() + "|" + msp["F_Ult_Int"].dump() + "|" +
                   msp["Per_I"].dump());
    return rows;
  }
  static std::vector<std::string> Posted(const fs::path& db) {
    std::vector<std::string> rows =
        Rows(db, "SELECT SEQ, Concepto, Valor FROM TAB_N WHERE N_PRESTAMO = 'P001' ORDER BY SEQ");
    for (const std::string& r :
         Rows(db, "SELECT coalesce('\"' || F_Ult_Dscto || '\"', 'null'), coalesce('\"' || "
                  "F_Ult_Int || '\"', 'null'), Per_I FROM MSP WHERE N_PRESTAMO = 'P001'")) {
      rows.push_back(r);
    }
    return rows;
  }

  // Runs one case; returns what is wrong with its outcome, or "".
  static std::string Check(const Case& c, const std::string& tag);

  static faultrun::TempDir* dir_;
  static fs::path base_;
};

faultrun::TempDir* MalformedData::dir_ = nullptr;
fs::path MalformedData::base_;

std::string MalformedData::Check(const Case& c, const std::string& tag) {
  const fs::path db = With(c, c.value, tag + "case.db");
  const DbState before = faultrun::StateOf(db);
  std::vector<std::string> evaluated;
  if (c.expect.kind == Expect::AsGiven) evaluated = Evaluated(db, tag);
  // The case file of the loan reads the same rows: refused alike, and never a crash.
  const Result case_file = Zoral({"case", "--db", db.string(), "--period", "2026-02", "--loan",
                                  "P001", "-o", (*dir_ / (tag + "any.json")).string()},
                                 *dir_ / (tag + "case"));
  const Result r = Run(db, tag);
  std::string fault;
  if (r.code >= 128) fault = "the command crashed; ";
  if (case_file.code >= 128) fault += "zoral case crashed; ";
  switch (c.expect.kind) {
    case Expect::Refused: {
      // The message names the row by its key and then the field; when the field is part of
      // the key, the row is named by the value the field holds.
      const std::string named = TargetOf(c.table).named;
      const bool in_key = named.find(" " + c.column + " ") != std::string::npos;
      std::string start = "zoral: " + c.message;
      if (c.message.empty()) start = "zoral: " + (in_key ? c.table + " " : named + ": " + c.column + " ");
      const std::string field = in_key && c.message.empty() ? ": " + c.column + " " : "";
      bool found = false;
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);) {
        found = found || (line.rfind(start, 0) == 0 && line.find(field) != std::string::npos &&
                          line.find(c.expect.text) != std::string::npos);
      }
      if (r.code != c.code) {
        fault += "exit " + std::to_string(r.code) + ", not " + std::to_string(c.code) + "; ";
      }
      if (!found) fault += "no line starting '" + start + "' and saying '" + c.expect.text + "'; ";
      if (r.err.find("nothing posted") == std::string::npos) fault += "not 'nothing posted'; ";
      if (!r.out.empty() || faultrun::StateOf(db) != before) fault += "something posted; ";
      if (case_file.code != (c.case_code != 0 ? c.case_code : c.code)) {
        fault += "zoral case did not refuse it (exit " + std::to_string(case_file.code) + "); ";
      }
      break;
    }
    case Expect::SameAs: {
      if (r.code != 0) {
        fault += "refused; ";
        break;
      }
      const fs::path other = With(c, c.expect.text, tag + "other.db");
      if (Run(other, tag).code != 0) fault += "the run with " + c.expect.text + " fails; ";
      DbState want = faultrun::StateOf(other), got = faultrun::StateOf(db);
      if (c.table == "MSP") {  // the loan itself holds the value
        want.loans.clear();
        got.loans.clear();
      }
      if (got != want) fault += "not taken as " + c.expect.text + "; ";
      break;
    }
    case Expect::AsGiven:
      if (r.code != 0) {
        fault += "refused; ";
        break;
      }
      if (Posted(db) != evaluated) fault += "the posting is not what the loan's case file gives; ";
      break;
  }
  if (fault.empty()) return fault;
  return fault + "\n" + (r.err.size() > 600 ? r.err.substr(0, 600) + "..." : r.err);
}

std::string Describe(const Case& c) {
  std::string v = c.value.size() > 40 ? c.value.substr(0, 40) + "..." : c.value;
  return c.table + "." + c.column + " = " + v;
}

TEST_F(MalformedData, EveryColumnOfEveryTable) {
  const std::vector<Case> cases = AllCases();
  // The cases run on several threads, each with files of its own.
  std::vector<std::string> faults(cases.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  const unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i; (i = next++) < cases.size();) {
        try {
          faults[i] = Check(cases[i], "w" + std::to_string(t) + "-");
        } catch (const std::exception& e) {
          faults[i] = e.what();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int refused = 0, same = 0, given = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    refused += cases[i].expect.kind == Expect::Refused;
    same += cases[i].expect.kind == Expect::SameAs;
    given += cases[i].expect.kind == Expect::AsGiven;
    if (!faults[i].empty()) ADD_FAILURE() << Describe(cases[i]) << ": " << faults[i];
  }
  std::printf("%zu malformed values: %d refused, %d taken as another value, %d taken as given\n",
              cases.size(), refused, same, given);
}

// TAB_N is only written: the run replaces the period's earlier posting of its loans whatever
// those rows hold (their keys compared with trailing blanks ignored) and leaves every other row
// as it is.
TEST_F(MalformedData, EarlierPostingHoldingAnything) {
  const fs::path clean = *dir_ / "posted.db";
  faultrun::CopyDatabase(base_, clean);
  ASSERT_EQ(Run(clean).code, 0);
  const std::string others =
      "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor)"
      " VALUES ('2026-01', NULL, 'P001', 'x', x'ff', 9e999),"
      " (NULL, 'E001', 'P001', 1, 'K001', 5), ('2026-01', 'E001', 5, NULL, NULL, NULL),"
      " ('2026-02', 'E003', 'P003', 1, CAST(x'ff' AS TEXT), -9e999);";
  ASSERT_EQ(Exec(clean, others), "");
  const fs::path db = *dir_ / "earlier.db";
  faultrun::CopyDatabase(base_, db);
  ASSERT_EQ(Exec(db, others +
                         "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor)"
                         " VALUES ('2026-02', 'E001', 'P001', 'x', NULL, 9e999),"
                         " ('2026-02  ', NULL, 'P001 ', 1.5, x'00', 'abc'),"
                         " ('2026-02', 5, 'P002', -1, 7, x'ff');"),
            "");
  const Result r = Run(db);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(faultrun::StateOf(db), faultrun::StateOf(clean));
}

}  // namespace
