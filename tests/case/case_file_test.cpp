// Case files: what a case file may hold, the messages for what it may not, and writing a case
// back to a file that reads the same.
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "case/case_fast_read.h"
#include "case/case_file.h"
#include "case/case_ledger.h"
#include "case/json_number.h"
#include "case/plain_text.h"
#include "case/services.h"
#include "host/binding.h"
#include "fixture.h"
#include "same_fields.h"

namespace zoral::testing {
namespace {

using casefile::CaseError;
using casefile::ParseCaseText;

std::string ErrorOf(const std::string& text) {
  try {
    casefile::ParseCaseText(text);
  } catch (const casefile::CaseError& e) {
    return e.what();
  }
  return "(accepted)";
}

struct Invalid {
  std::string doc;
  std::string message;  // the whole message
};

std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}
// "k0": "", "k1": "", ... with `n` keys, and a comma after the last.
std::string Keys(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\"k" + std::to_string(i) + "\": \"\", ";
  return out;
}
// `depth` lists, one inside the other.
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
const std::string kTooDeep =
    ": nested more than 64 levels deep (a case file may nest objects and lists 64 levels deep at "
    "most)";

// Each document breaks one rule; the message names the buffer, the row or key and the field.
const Invalid kInvalid[] = {
    // Dates.
    {R"({"MSP": {"F_Ult_Dscto": "2026-02-30"}})",
     R"(MSP.F_Ult_Dscto: "2026-02-30" is not a real date)"},
    {R"({"MSP": {"F_Inicio": "0000-01-01"}})", R"(MSP.F_Inicio: "0000-01-01" is not a real date)"},
    {R"({"CPR": {"F_Fin": "2026-2-3"}})",
     R"(CPR.F_Fin: "2026-2-3" is not a date (expected "YYYY-MM-DD", null or a day number))"},
    {R"({"CPR": {"F_Fin": "28.02.2026"}})",
     R"(CPR.F_Fin: "28.02.2026" is not a date (expected "YYYY-MM-DD", null or a day number))"},
    {R"({"CPR": {"F_Ini": 2147483648}})",
     "CPR.F_Ini: 2147483648 is out of range (a day number from -2147483648 to 2147483647)"},
    {R"({"CPR": {"F_Ini": 739000.5}})", "CPR.F_Ini: 739000.5 is not a whole number"},
    {R"({"LIB": [{"FECHA": true}]})",
     R"(LIB[0].FECHA: expected a date ("YYYY-MM-DD", null or a day number), got a boolean)"},
    // Whole numbers.
    {R"({"MSP": {"Amortizacion": 30.5}})", "MSP.Amortizacion: 30.5 is not a whole number"},
    {R"({"MSP": {"Per_I": -2147483649}})",
     "MSP.Per_I: -2147483649 is out of range (a whole number from -2147483648 to 2147483647)"},
    {R"({"MSP": {"Per_I": 18446744073709551615}})",
     "MSP.Per_I: 18446744073709551615 is out of range (a whole number from -2147483648 to "
     "2147483647)"},
    {R"({"MSP": {"Per_I": 3e9}})",
     "MSP.Per_I: 3000000000.0 is out of range (a whole number from -2147483648 to 2147483647)"},
    {R"({"MSP": {"Amortizacion": "30"}})",
     "MSP.Amortizacion: expected a whole number, got a text"},
    // Amounts and texts in each other's places.
    {R"({"MSP": {"Cuota": "800"}})", "MSP.Cuota: expected a number, got a text"},
    {R"({"TNM": {"Dias_P": false}})", "TNM.Dias_P: expected a number, got a boolean"},
    {R"({"LIB": [{}, {}, {"Valor": "x"}]})", "LIB[2].Valor: expected a number, got a text"},
    {R"({"MSP": {"EMPLEADO": 1}})", "MSP.EMPLEADO: expected a text, got a number"},
    {R"({"LIB": [{"Marca": ["X"]}]})", "LIB[0].Marca: expected a text, got a list"},
    {R"({"MSP": {"EMPLEADO": "E\u0000"}})",
     R"(MSP.EMPLEADO: the text holds a NUL character (\u0000))"},
    // Concept codes: at most 4 characters, trailing blanks included.
    {R"({"CMP": {"Cpto_K": "K0001"}})",
     R"(CMP.Cpto_K: "K0001" has more than 4 characters (a concept code has at most 4))"},
    {R"({"CMP": {"Cpto_A": "A001 "}})",
     R"(CMP.Cpto_A: "A001 " has more than 4 characters (a concept code has at most 4))"},
    {R"({"SLD": [{"CONCEPTO": "ÑÑÑÑÑ"}]})",
     R"(SLD[0].CONCEPTO: "ÑÑÑÑÑ" has more than 4 characters (a concept code has at most 4))"},
    {R"({"VCG": {"K0001": {}}})", R"(VCG["K0001"]: the concept code has more than 4 characters)"},
    // Shapes, names and comments.
    {R"({"FOO": {}})",
     "FOO: unknown buffer (a case holds MSP, CMP, CPR, TNM, LIB, SLD, VSV and VCG; keys "
     "beginning with _ are comments)"},
    {R"({"MSP": {"Cuotas": 1}})", "MSP.Cuotas: unknown field"},
    {R"({"MSP": {"_note": 1}})", "MSP._note: unknown field"},
    {R"({"SLD": [{"SALDO": 1, "Saldo": 2}]})", "SLD[0].Saldo: unknown field"},
    {R"({"MSP": []})", "MSP: expected an object, got a list"},
    {R"({"LIB": {"Valor": 1}})", "LIB: expected a list, got an object"},
    {R"({"LIB": [5]})", "LIB[0]: expected an object, got a number"},
    {R"({"VSV": ["a"]})", "VSV: expected an object, got a list"},
    {R"({"VSV": {"MSP:TpCalcInt": 1}})", R"(VSV["MSP:TpCalcInt"]: expected a text, got a number)"},
    {R"({"VCG": {"K001": "S"}})", R"(VCG["K001"]: expected an object, got a text)"},
    {R"({"VCG": {"K001": {"Msp:VerificaPag": true}}})",
     R"(VCG["K001"]["Msp:VerificaPag"]: expected a text, got a boolean)"},
    {"[1]", "the case file must hold one JSON object, not a list"},
    // Keys that match under trailing-blank-insensitive, case-sensitive matching.
    {R"({"VSV": {"Msp:X": "1", "Msp:X  ": "2"}})",
     R"(VSV["Msp:X  "]: ambiguous: the same key as "Msp:X" (keys match with trailing blanks ignored))"},
    {R"({"VCG": {"K1": {}, "K1 ": {}}})",
     R"(VCG["K1 "]: ambiguous: the same key as "K1" (keys match with trailing blanks ignored))"},
    {R"({"VCG": {"K1": {"Msp:PerInt": "P", "Msp:PerInt ": ""}}})",
     R"(VCG["K1"]["Msp:PerInt "]: ambiguous: the same key as "Msp:PerInt" (keys match with trailing blanks ignored))"},
    {R"({"SLD": [{"N_PRESTAMO": "P1", "CONCEPTO": "K1"}, {}, {"N_PRESTAMO": "P1 ", "CONCEPTO": "K1  "}]})",
     R"(SLD[2]: ambiguous: its N_PRESTAMO "P1 " and CONCEPTO "K1  " are those of SLD[0] (codes match with trailing blanks ignored))"},
    // A key given twice in one object.
    {R"({"MSP": {"Cuota": 1}, "MSP": {}})", "MSP: the key is given twice"},
    {R"({"MSP": {"Cuota": 1, "Cuota": 2}})", "MSP.Cuota: the key is given twice"},
    {R"({"LIB": [{}, {"Valor": 1, "Valor": 2}]})", "LIB[1].Valor: the key is given twice"},
    {R"({"VSV": {"a": "1", "a": "2"}})", R"(VSV["a"]: the key is given twice)"},
    {R"({"VCG": {"K1": {}, "K2": {"x": "1", "x": "2"}}})",
     R"(VCG["K2"]["x"]: the key is given twice)"},
    // Faults after many rows and keys, named by their place: reading costs the same for
    // every element, however many came before.
    {R"({"LIB": [)" + Repeat("{}, ", 100000) + R"({"Valor": "x"}]})",
     "LIB[100000].Valor: expected a number, got a text"},
    {R"({"VSV": {)" + Keys(100000) + R"("k5": ""}})", R"(VSV["k5"]: the key is given twice)"},
    // Nesting deeper than the limit, wherever it is: a document that deep would be copied,
    // printed and compared by recursion as deep as its nesting.
    {R"({"_note": )" + Nested(200000) + R"(, "MSP": {}})", "_note" + kTooDeep},
    {R"({"_note": )" + Nested(64) + "}", "_note" + kTooDeep},
    {R"({"MSP": )" + Nested(200000) + "}", "MSP" + kTooDeep},
    {R"({"LIB": [{"Valor": )" + Nested(200000) + "}]}", "LIB" + kTooDeep},
    {R"({"VCG": {"K1": {"x": )" + Nested(62) + "}}}", "VCG" + kTooDeep},
    {Nested(200000), "the case file" + kTooDeep},
};

TEST(CaseFile, InvalidDocumentsNameWhereTheFaultIs) {
  for (const Invalid& t : kInvalid) EXPECT_EQ(ErrorOf(t.doc), t.message) << t.doc.substr(0, 200);
}

TEST(CaseFile, TextThatIsNotOneJsonDocumentIsRefused) {
  const std::string kNotJson[] = {
      "",
      R"({"MSP": )",
      "{} {}",
      "{\"MSP\": {\"EMPLEADO\": \"\xff\"}}",           // a byte that is not UTF-8
      "{\"MSP\": {\"EMPLEADO\": \"\xc3\x28\"}}",       // a cut sequence
      "{\"MSP\": {\"EMPLEADO\": \"\xed\xa0\x80\"}}",   // an encoded surrogate
      R"({"MSP": {"EMPLEADO": "\ud800"}})",          // a lone escaped surrogate
      R"({"MSP": {"Cuota": 1e400}})",                // an amount no double can hold
      R"({"MSP": {"Cuota": NaN}})",
  };
  for (const std::string& text : kNotJson) {
    std::string message = ErrorOf(text);
    EXPECT_EQ(message.rfind("the case file is not valid JSON: ", 0), 0U) << text << "\n" << message;
  }
}

TEST(CaseFile, MessagesCarryNoBrokenText) {
  std::string message = ErrorOf("{\"MSP\": {\"EMPLEADO\": \"\xff\xfe\"}}");
  EXPECT_EQ(message.find('\xff'), std::string::npos) << message;
  // A stray key is quoted, control characters escaped.
  EXPECT_EQ(ErrorOf(R"({"F\nOO": 1})").rfind(R"("F\nOO": unknown buffer)", 0), 0U);
}

TEST(CaseFile, NestingUpToTheLimitIsRead) {
  // The document and 63 levels in a comment; the buffers at the deepest a case needs.
  EXPECT_EQ(ErrorOf(R"({"_note": )" + Nested(63) + R"(, "VCG": {"K1": {"x": "1"}}})"),
            "(accepted)");
  EXPECT_EQ(ErrorOf(R"({"_a": {"b": [{"c": )" + Nested(60) + "}]}}"), "(accepted)");
}

TEST(CaseFile, LeftOutAndNullTakeEmptyValues) {
  casefile::Case c = casefile::ParseCaseText(R"({
    "_expected": {"MSP": "comments may hold anything", "LIB": 5},
    "MSP": {"EMPLEADO": null, "Cuota": null, "Per_I": null, "F_Inicio": null, "F_Ult_Dscto": ""},
    "CMP": null, "CPR": {}, "LIB": [null, {"EMPLEADO": "E1"}], "SLD": null,
    "VSV": {"MSP:TpCalcInt": null}, "VCG": {"K001": null, "I001": {"MSP:DebugInt": null}}
  })");
  EXPECT_EQ(c.MSP.EMPLEADO, "");
  EXPECT_EQ(c.MSP.Cuota, 0.0);
  EXPECT_EQ(c.MSP.Per_I, 0);
  EXPECT_EQ(c.MSP.F_Inicio, 0);
  EXPECT_EQ(c.MSP.F_Ult_Dscto, 0);
  EXPECT_EQ(c.CMP.Cpto_K, "");
  ASSERT_EQ(c.LIB.size(), 2U);  // a null row is an empty row
  EXPECT_EQ(c.LIB[0].EMPLEADO, "");
  EXPECT_EQ(c.LIB[1].EMPLEADO, "E1");
  EXPECT_TRUE(c.SLD.empty());
  // A null setting or variable is listed, with the value "".
  ASSERT_EQ(c.VSV.size(), 1U);
  EXPECT_EQ(c.VSV[0].NOMBRE, "MSP:TpCalcInt");
  EXPECT_EQ(c.VSV[0].VALOR, "");
  ASSERT_EQ(c.VCG.size(), 1U);
  EXPECT_EQ(c.VCG[0].CONCEPTO, "I001");
  EXPECT_EQ(c.VCG[0].NOMBRE, "MSP:DebugInt");
  EXPECT_EQ(c.VCG[0].VALOR, "");

  EXPECT_NO_THROW(casefile::ParseCaseText("{}"));
}

TEST(CaseFile, NullSettingReturnsEmptyTextNotTheDefault) {
  // "MSP:TpCalcInt" listed as "" selects the day-count method, which does not read
  // "Msp:PerInt"; the default "N" would select the normal method, which does.
  casefile::Case c = BaseCase();
  casefile::Case parsed = casefile::ParseCaseText(R"({"VSV": {"MSP:TpCalcInt": null}})");
  c.VSV = parsed.VSV;
  auto r = RunLoan(c);
  ASSERT_EQ(CallsOf(r, "LEERVSV").size(), 2U);  // the interest step read the method
  for (const auto& call : CallsOf(r, "VARCPTGEN")) EXPECT_NE(call.at(4), "Msp:PerInt");
}

TEST(CaseFile, ValidEdgeValues) {
  casefile::Case c = casefile::ParseCaseText(R"({
    "MSP": {"EMPLEADO": "  E 1  ", "Cuota": -0.5, "I": 1e300, "Vlr_Base": 7,
            "Amortizacion": 30.0, "Per_I": -2147483648,
            "F_Inicio": "0001-01-01", "F_Ult_Dscto": "9999-12-31", "F_Ult_Int": -5},
    "CMP": {"Cpto_K": "ÑÑÑÑ", "Cpto_I": "I01 ", "Cpto_A": ""},
    "CPR": {"F_Ini": "2024-02-29", "F_Fin": 2147483647},
    "TNM": {"Dias_P": 15.9},
    "LIB": [{"FECHA": "2026-01-31", "Valor": 3}, {"FECHA": null, "Valor": 1}, {"FECHA": 0, "Valor": 2}],
    "SLD": [{"N_PRESTAMO": "P1", "CONCEPTO": "K1"}, {"N_PRESTAMO": "P1", "CONCEPTO": " K1"},
            {"N_PRESTAMO": "p1", "CONCEPTO": "K1"}],
    "VSV": {"a": "1", "A": "2", " a": "3"}
  })");
  EXPECT_EQ(c.MSP.EMPLEADO, "  E 1  ");  // texts are held as given
  EXPECT_EQ(c.MSP.Cuota, -0.5);
  EXPECT_EQ(c.MSP.I, 1e300);
  EXPECT_EQ(c.MSP.Vlr_Base, 7.0);
  EXPECT_EQ(c.MSP.Amortizacion, 30);
  EXPECT_EQ(c.MSP.Per_I, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(c.MSP.F_Inicio, 1);
  EXPECT_EQ(c.MSP.F_Ult_Dscto, 3652059);
  EXPECT_EQ(c.MSP.F_Ult_Int, -5);  // a day number of 0 or less given as itself
  EXPECT_EQ(c.CMP.Cpto_K, "ÑÑÑÑ");  // four characters, eight bytes
  EXPECT_EQ(c.CMP.Cpto_I, "I01 ");
  EXPECT_EQ(c.CPR.F_Ini, D("2024-02-29"));
  EXPECT_EQ(c.CPR.F_Fin, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(c.TNM.Dias_P, 15.9);
  ASSERT_EQ(c.LIB.size(), 3U);  // in the case's order
  EXPECT_EQ(c.LIB[0].FECHA, D("2026-01-31"));
  EXPECT_EQ(c.LIB[0].Valor, 3.0);
  EXPECT_EQ(c.LIB[1].Valor, 1.0);
  EXPECT_EQ(c.LIB[2].Valor, 2.0);
  // Leading blanks and letter case keep keys apart.
  EXPECT_EQ(c.SLD.size(), 3U);
  EXPECT_EQ(c.VSV.size(), 3U);
}

TEST(CaseFile, LedgerStatementLimit) {
  // The selection for an employee and loan may have at most 10039 characters: characters,
  // not bytes, with each single quote doubled in its literal.
  const std::size_t room = host::kLedgerStatementMax - casefile::LedgerStatementLength("", "");
  auto doc = [](const std::string& employee, const std::string& loan) {
    nlohmann::json j;
    j["MSP"]["EMPLEADO"] = employee;
    j["MSP"]["N_PRESTAMO"] = loan;
    return j;
  };
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  EXPECT_NO_THROW(casefile::ParseCase(doc(repeat("x", room - 2), "P1")));
  EXPECT_NO_THROW(casefile::ParseCase(doc(repeat("é", room - 2), "P1")));
  EXPECT_NO_THROW(casefile::ParseCase(doc("E1", repeat("'", (room - 2) / 2))));
  const std::string kTooLong =
      "MSP.EMPLEADO and MSP.N_PRESTAMO: the ledger selection for this employee and loan would "
      "have 10040 characters, more than the 10039 it may have";
  auto error = [](const nlohmann::json& j) {
    try {
      casefile::ParseCase(j);
    } catch (const casefile::CaseError& e) {
      return std::string(e.what());
    }
    return std::string("(accepted)");
  };
  EXPECT_EQ(error(doc(repeat("x", room - 1), "P1")), kTooLong);
  EXPECT_EQ(error(doc(repeat("é", room - 1), "P1")), kTooLong);
  // One more quote: two more characters in the statement, one more byte in the field.
  ASSERT_EQ(room % 2, 0U);
  std::string too_long = kTooLong;
  too_long.replace(too_long.find("10040"), 5, "10041");
  EXPECT_EQ(error(doc("E1", repeat("'", (room - 2) / 2 + 1))), too_long);
}

void ExpectSameCase(const casefile::Case& a, const casefile::Case& b) {
  ExpectSameFields(host::kMSPFields, a.MSP, b.MSP, "MSP");
  ExpectSameFields(host::kCMPFields, a.CMP, b.CMP, "CMP");
  ExpectSameFields(host::kCPRFields, a.CPR, b.CPR, "CPR");
  ExpectSameFields(host::kTNMFields, a.TNM, b.TNM, "TNM");
  ExpectSameRows(casefile::kLIBFields, a.LIB, b.LIB, "LIB");
  ExpectSameRows(casefile::kSLDFields, a.SLD, b.SLD, "SLD");
  ExpectSameRows(casefile::kVSVFields, a.VSV, b.VSV, "VSV");
  ExpectSameRows(casefile::kVCGFields, a.VCG, b.VCG, "VCG");
}

TEST(CaseFile, CaseToJsonReadsBackTheSameCase) {
  casefile::Case c = BaseCase();
  c.MSP.EMPLEADO = "Émile 'O' \"Q\"  ";
  c.MSP.Cuota = 0.1 + 0.2;  // every bit of an amount survives
  c.MSP.I = -1e-300;
  c.MSP.Per_I = -2147483647 - 1;
  c.MSP.F_Ult_Dscto = -3;       // an empty date of its own day number
  c.MSP.F_Ult_Int = 3652060;    // 10000-01-01
  c.MSP.F_Inicio = 0;
  c.CMP.Cpto_A = "ÑÑ ";
  c.CMP.Vlr_I_Exc = 12.345;
  c.LIB.push_back({"E001", "P001", D("2026-01-31"), "X", 500, 100});
  c.LIB.push_back({"E001 ", "P001", 0, " ", 200, 0});
  c.LIB.push_back({"E002", "P9", -40, "", 1.5, 2.25});
  c.SLD.push_back({"P001", "I001", -4.5});
  SetSetting(c, "Msp:DEBUGzoRAL", "1");
  SetSetting(c, "MSP:TpCalcInt", "");
  SetVar(c, "K001", "Msp:VerificaPag", "S");
  SetVar(c, "K001", "Msp:CuotasAtrasadas", "s ");
  SetVar(c, "I001", "MSP:DebugInt", "1");

  ExpectSameCase(casefile::ParseCase(casefile::CaseToJson(c)), c);
  ExpectSameCase(casefile::ParseCaseText(casefile::DumpDocument(casefile::CaseToJson(c))), c);
  ExpectSameCase(casefile::ParseCase(casefile::CaseToJson(casefile::Case{})), casefile::Case{});
}

TEST(CaseFile, CaseToJsonLayout) {
  casefile::Case c;
  c.MSP.EMPLEADO = "E1";
  c.MSP.F_Inicio = 1;
  c.MSP.F_Ult_Dscto = -2;
  c.MSP.F_Ult_Int = 3652060;
  c.CPR.F_Ini = D("2026-02-01");
  c.LIB.push_back({"E1", "P1", 0, "X", 5, 0});
  c.SLD.push_back({"P1", "K1", 7.5});
  SetSetting(c, "S", "1");
  SetVar(c, "K1", "A", "x");
  SetVar(c, "I1", "B", "y");
  SetVar(c, "K1", "C", "z");
  EXPECT_EQ(casefile::CaseToJson(c).dump(),
            R"({"MSP":{"EMPLEADO":"E1","N_PRESTAMO":"","Cuota":0.0,"I":0.0,"Vlr_Base":0.0,)"
            R"("Tasa_A":0.0,"Amortizacion":0,"Per_I":0,"F_Inicio":"0001-01-01","F_Ult_Dscto":-2,)"
            R"("F_Ult_Int":3652060,"Pag_Interes":"","Calendar":""},)"
            R"("CMP":{"Cpto_K":"","Cpto_I":"","Cpto_A":"","Vlr_I_Exc":0.0,"Vlr_Min_A":0.0},)"
            R"("CPR":{"F_Ini":"2026-02-01","F_Fin":null},"TNM":{"Dias_P":0.0,"Div_A":0.0,"Fac_A":0.0},)"
            R"("LIB":[{"EMPLEADO":"E1","N_PRESTAMO":"P1","FECHA":null,"Marca":"X","Valor":5.0,"Aplicado":0.0}],)"
            R"("SLD":[{"N_PRESTAMO":"P1","CONCEPTO":"K1","SALDO":7.5}],)"
            R"("VSV":{"S":"1"},"VCG":{"K1":{"A":"x","C":"z"},"I1":{"B":"y"}}})");
}

TEST(CaseFile, CaseToJsonRefusesWhatNoCaseFileCanHold) {
  auto error = [](const casefile::Case& c) {
    try {
      casefile::CaseToJson(c);
    } catch (const casefile::CaseError& e) {
      return std::string(e.what());
    }
    return std::string("(accepted)");
  };
  casefile::Case c;
  c.MSP.Cuota = std::nan("");
  EXPECT_EQ(error(c), "MSP.Cuota: the amount is not a finite number");
  c = {};
  c.LIB.resize(2);
  c.LIB[1].Aplicado = std::numeric_limits<double>::infinity();
  EXPECT_EQ(error(c), "LIB[1].Aplicado: the amount is not a finite number");
  c = {};
  c.CMP.Cpto_K = "K0001";
  EXPECT_EQ(error(c), R"(CMP.Cpto_K: "K0001" has more than 4 characters (a concept code has at most 4))");
  c = {};
  c.MSP.Calendar = "\xff";
  EXPECT_EQ(error(c), "MSP.Calendar: the text is not UTF-8");
  c = {};
  SetSetting(c, "A", "1");
  SetSetting(c, "A", "2");
  EXPECT_EQ(error(c), R"(VSV["A"]: ambiguous: the key is listed twice)");
  // The same after many settings and variables, their codes taking turns.
  c = {};
  for (int i = 0; i < 100000; ++i) SetSetting(c, "S" + std::to_string(i), "1");
  SetSetting(c, "S5", "2");
  EXPECT_EQ(error(c), R"(VSV["S5"]: ambiguous: the key is listed twice)");
  c = {};
  for (int i = 0; i < 100000; ++i) SetVar(c, i % 2 ? "K1" : "K2", "V" + std::to_string(i), "1");
  SetVar(c, "K2", "V4", "2");
  EXPECT_EQ(error(c), R"(VCG["K2"]["V4"]: ambiguous: the key is listed twice)");
  c = {};
  SetVar(c, "K1", "A", "1");
  SetVar(c, "K1 ", "A", "2");
  EXPECT_EQ(error(c), R"(VCG["K1 "]: ambiguous: the same key as "K1" (keys match with trailing blanks ignored))");
}

}  // namespace
}  // namespace zoral::testing

namespace zoral::testing {
namespace {

// The one-pass reader of the common document and the full reader give the same case, or the
// same message, for every document: numbers in all their forms, nulls, blanks, keys that match
// with trailing blanks, escapes and other characters, comments, byte order marks and faults.
TEST(CaseFile, OnePassReaderReadsAsTheFullReader) {
  const std::string docs[] = {
      R"({"MSP": {"EMPLEADO": "E1", "N_PRESTAMO": "P 1 ", "Cuota": -0, "I": -0.0, "Vlr_Base": 1e2,
          "Tasa_A": 1.5E-3, "Amortizacion": 30, "Per_I": null, "F_Inicio": 739617,
          "F_Ult_Dscto": "", "F_Ult_Int": null, "Pag_Interes": null, "Calendar": "J"}})",
      " \t\r\n{ \"CMP\" : { \"Cpto_K\" : \"K001\", \"Vlr_Min_A\": 0.1 } , \"CPR\": null } \n",
      R"({"LIB": [{"EMPLEADO": "E1", "FECHA": "2026-01-31", "Valor": 123456789012345678,
          "Aplicado": 0.30000000000000004}, {}], "SLD": [{"N_PRESTAMO": "P1", "CONCEPTO": "K1",
          "SALDO": 9007199254740993}]})",
      R"({"VSV": {"a": "1", "b ": null}, "VCG": {"K1": {"x": "1", "y": "2"}, "K2": null}})",
      R"({"MSP": {"Amortizacion": 30.0, "Cuota": 123456789012345678901, "F_Inicio": -5}})",
      R"({"MSP": {"EMPLEADO": "\u00d1", "N_PRESTAMO": "Ñ", "Calendar": "\t"}})",
      R"({"_note": {"deep": [1, 2, {"x": null}]}, "TNM": {"Dias_P": 30}})",
      "\xEF\xBB\xBF{}",
      R"({"LIB": [null]})",
      // faults
      R"({"MSP": {"Cuota": 01}})", R"({"MSP": {"Cuota": 1.}})", R"({"MSP": {"Cuota": -}})",
      R"({"MSP": {"Cuota": 1e999}})", R"({"MSP": {"Amortizacion": 2147483648}})",
      R"({"MSP": {"Amortizacion": 1.5}})", R"({"MSP": {"F_Inicio": "2026-13-01"}})",
      R"({"MSP": {"Cuota": 1, "Cuota": 2}})", R"({"MSP": {"cuota": 1}})",
      R"({"CMP": {"Cpto_K": "K0001"}})", R"({"VSV": {"a": "1", "a  ": "2"}})",
      R"({"VCG": {"K1": {}, "K1 ": {}}})", R"({"VCG": {"K0001": {}}})",
      R"({"SLD": [{"N_PRESTAMO": "P1", "CONCEPTO": "K1"}, {"N_PRESTAMO": "P1 ", "CONCEPTO": "K1"}]})",
      R"({"VSV": {"a": 1}})", R"({"MSP": {"EMPLEADO": true}})", R"({"MSP": []})",
      R"({"MSP": {}} x)", "{", "", "null", "[]", R"({"MSP": {"EMPLEADO": "a\u0000"}})",
      "{\"MSP\": {\"EMPLEADO\": \"a\x01\"}}", "{\"MSP\": {\"EMPLEADO\": \"\xC3\"}}",
      R"({"MSP": {"EMPLEADO": ")" + std::string(10100, 'E') + R"("}})",
      // fields out of their order, and given twice where the next field is looked for first
      R"({"MSP": {"Calendar": "J", "EMPLEADO": "E1", "Cuota": 5, "I": 2}, "LIB": [{"Aplicado": 1, "EMPLEADO": "E"}]})",
      R"({"MSP": {"EMPLEADO": "a", "EMPLEADO": "b"}})",
      // decimals of every length around the quick conversion's 15 digits, signs and zeros
      R"({"MSP": {"Cuota": 0.1, "I": 2.675, "Vlr_Base": 4.35, "Tasa_A": -0.0}})",
      R"({"MSP": {"Cuota": 123456789012345.6, "I": 12345678901234.5, "Vlr_Base": 99999999999999.9}})",
      R"({"MSP": {"Cuota": 0.000000000000001, "I": 0.0000000000000001, "Vlr_Base": -9.87654321012345}})",
      R"({"MSP": {"Cuota": 9007199254740993.0, "I": 1.7976931348623157, "Vlr_Base": 5.0e-324}})",
      R"({"TNM": {"Dias_P": 30.000, "Div_A": 0.30000000000000004, "Fac_A": 100.25}})",
      R"({"CPR": {"F_Fin": "2026-01-31", "F_Ini": "2026-01-01", "F_Fin": "2026-01-31"}})",
      // fractions ending in zeros, which the quick conversion drops
      R"({"MSP": {"Cuota": 10.0, "I": 900.40, "Vlr_Base": -0.000, "Tasa_A": 0.10}})",
      R"({"TNM": {"Dias_P": 123456789012345.0, "Div_A": 1.000000000000000, "Fac_A": 0.30000000000000000}})",
      R"({"CMP": {"Vlr_I_Exc": 4.3500000000000, "Vlr_Min_A": 99999999999999.90}})",
      R"({"MSP": {"Cuota": 0.05, "I": 12.3400, "Vlr_Base": -100, "Tasa_A": 1.05, "Amortizacion": -0,
          "Per_I": 1234567890123456789}, "LIB": [{"Valor": 123456789012345678,
          "Aplicado": -123456789012345678}, {"Valor": 0.0, "Aplicado": 5.0e0}]})",
      // a document written with its keys in the records' order, indented as the command
      // writes it, then the same with keys cut short, run on, and at the document's end
      "{\n  \"MSP\": {\n    \"EMPLEADO\": \"E1\",\n    \"N_PRESTAMO\": \"P1\",\n    \"Cuota\": 800.5\n  },\n"
      "  \"LIB\": [\n    {\n      \"EMPLEADO\": \"E1\",\n      \"N_PRESTAMO\": \"P1\",\n"
      "      \"FECHA\": \"2026-01-31\",\n      \"Marca\": \"X\",\n      \"Valor\": 10.0\n    }\n  ]\n}\n",
      R"({"MSP": {"EMPLEAD": "E1", "N_PRESTAMOS": "P1", "Cuota\"": 1}})",
      R"({"LIB": [{"EMPLEADO":"E1","N_PRESTAMO":"P1","FECHA":null,"Marca":"","Valor":1,"Aplicado":2}]})",
      R"({"CPR": {"F_Ini": 1, "F_Fin")",
      // numbers where a quick conversion could round otherwise than the full one: 15 and 16
      // digits, 18 and 19 digit integers, halfway cases, the ends of the double range
      R"({"MSP": {"Cuota": 0.1000000000000000055511151231257827, "I": 999999999999999.5, "Vlr_Base": 100000000000000.1, "Tasa_A": 0.999999999999999}})",
      R"({"MSP": {"Cuota": 9007199254740993, "I": 999999999999999999, "Vlr_Base": 1000000000000000000, "Tasa_A": -999999999999999999}})",
      R"({"MSP": {"Cuota": 2.2250738585072014e-308, "I": 4.9e-324, "Vlr_Base": 1.7976931348623157e308, "Tasa_A": 1e-400}})",
      R"({"MSP": {"Cuota": 1.00000000000000011102230246251565404236316680908203125, "I": 0.3, "Vlr_Base": 3.0000000000000004, "Tasa_A": 1e23}})",
      R"({"MSP": {"Amortizacion": -2147483648, "Per_I": 2147483647, "F_Inicio": -2147483648, "F_Ult_Dscto": 2147483647}})",
      R"({"MSP": {"Amortizacion": -2147483649}})", R"({"MSP": {"Per_I": 00}})", R"({"MSP": {"Cuota": 1e}})",
      R"({"MSP": {"Cuota": .5}})", R"({"MSP": {"Cuota": +5}})", R"({"MSP": {"Cuota": 1.5e+2, "I": 25E-1}})",
      // dates where they stand, and texts that only look like them
      R"({"CPR": {"F_Ini": "2024-02-29", "F_Fin": "9999-12-31"}, "LIB": [{"FECHA": "0001-01-01"}]})",
      R"({"CPR": {"F_Ini": "2023-02-29"}})", R"({"CPR": {"F_Ini": "2026-01-3\""}})",
      R"({"CPR": {"F_Ini": "2026-01-31 "}})", R"({"CPR": {"F_Ini": "26-01-31"}})",
      R"({"CPR": {"F_Ini": "0000-01-01"}})", R"({"CPR": {"F_Ini": "2026-00-10"}})",
      // UTF-8 texts, keys and codes (a code of 4 characters in more bytes), and bytes that are
      // not UTF-8: a stray continuation byte, overlong forms, a surrogate, past U+10FFFF, cut
      R"({"MSP": {"EMPLEADO": "Nuñez", "N_PRESTAMO": "€1", "Calendar": "𝄞"}, "CMP": {"Cpto_K": "ÑÑÑÑ"}})",
      R"({"VSV": {"Tasa año": "sí"}, "VCG": {"ÑK01": {"Año": "€"}}, "SLD": [{"CONCEPTO": "€€€€"}]})",
      R"({"CMP": {"Cpto_K": "ÑÑÑÑÑ"}})", R"({"VCG": {"ÑÑÑÑÑ": {}}})", R"({"SLD": [{"CONCEPTO": "€€€€€"}]})",
      R"({"VSV": {"año": "1", "año ": "2"}})",
      "{\"MSP\": {\"EMPLEADO\": \"a\x80\"}}", "{\"MSP\": {\"EMPLEADO\": \"\xC0\x80\"}}",
      "{\"MSP\": {\"EMPLEADO\": \"\xE0\x80\x80\"}}", "{\"MSP\": {\"EMPLEADO\": \"\xED\xA0\x80\"}}",
      "{\"MSP\": {\"EMPLEADO\": \"\xF4\x90\x80\x80\"}}", "{\"MSP\": {\"EMPLEADO\": \"\xF0\x9F\x98\"}}",
      "{\"VSV\": {\"\xFF\": \"1\"}}", "{\"MSP\": {\"EMPLEADO\": \"\xE2\x82"};
  auto outcome = [](std::string_view doc, casefile::Case (*read)(std::string_view)) {
    try {
      return casefile::DumpDocument(casefile::CaseToJson(read(doc)));
    } catch (const casefile::CaseError& e) {
      return std::string("error: ") + e.what();
    }
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 200));
    EXPECT_EQ(outcome(doc, casefile::ParseCaseText), outcome(doc, casefile::ParseCaseDocument));
  }
  // Read one after the other into the same case (as a thread of the one-call interface reads
  // them), forward and back, each document gives its own case: nothing of the one before
  // stays, whether this one leaves a buffer, a field or rows out, or is refused.
  const std::string rows = R"({"LIB": [{"EMPLEADO": "E1", "Marca": "A", "Valor": 1, "FECHA": 9},
      {"EMPLEADO": "E2"}, {"N_PRESTAMO": "P3", "Aplicado": 3}], "SLD": [{"N_PRESTAMO": "P1",
      "CONCEPTO": "K1", "SALDO": 5}, {"N_PRESTAMO": "P2"}], "VSV": {"a": "1", "b": "2"},
      "VCG": {"K1": {"x": "1"}, "K2": {"y": "2", "z": "3"}}, "MSP": {"EMPLEADO": "E1",
      "Pag_Interes": ")" + std::string(300, 'p') + R"(", "F_Inicio": 5, "Cuota": 1},
      "CMP": {"Cpto_K": "K1"}, "CPR": {"F_Ini": 1}, "TNM": {"Dias_P": 30}})";
  std::vector<std::string> sequence;
  for (const std::string& doc : docs) sequence.insert(sequence.end(), {rows, doc});
  for (auto it = std::rbegin(docs); it != std::rend(docs); ++it) sequence.push_back(*it);
  casefile::Case kept;
  for (const std::string& doc : sequence) {
    SCOPED_TRACE(doc.substr(0, 200));
    std::string into;
    try {
      casefile::ParseCaseText(doc, kept);
      into = casefile::DumpDocument(casefile::CaseToJson(kept));
    } catch (const casefile::CaseError& e) {
      into = std::string("error: ") + e.what();
    }
    EXPECT_EQ(into, outcome(doc, casefile::ParseCaseDocument));
  }
}

// The documents the command writes, UTF-8 texts among them, are read in the one pass; what
// falls outside it is left to the full reader.
TEST(CaseFile, OnePassReaderTakesTheCommonDocument) {
  struct Row {
    std::string doc;
    bool one_pass;
  };
  const Row rows[] = {
      {R"({"MSP": {"EMPLEADO": "E1", "Cuota": 800.0, "F_Inicio": "2026-01-01"}, "LIB": []})", true},
      {R"({"MSP": {"EMPLEADO": "Nuñez €", "Calendar": "𝄞"}, "CMP": {"Cpto_K": "ÑÑÑÑ"}})", true},
      {R"({"VSV": {"Tasa año": "sí"}, "VCG": {"ÑK01": {"Año": "€"}}})", true},
      {R"({"MSP": {"Calendar": "J", "EMPLEADO": "E1"}})", true},  // out of the record's order
      {R"({"MSP": {"EMPLEADO": "E\u00d1"}})", false},            // an escape
      {R"({"_note": "x", "MSP": {}})", false},                     // a comment
      {"{\"MSP\": {\"EMPLEADO\": \"\xC3\"}}", false},                // not UTF-8
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.doc);
    casefile::Case c;
    EXPECT_EQ(casefile::ReadCommonCase(r.doc, c), r.one_pass);
  }
  // The document of a case as the command writes it, compact and indented.
  std::ifstream file(std::string(ZORAL_SOURCE_DIR) + "/tests/cases/example.json");
  casefile::Case c = ParseCaseText(std::string(std::istreambuf_iterator<char>(file), {}));
  c.MSP.EMPLEADO = "Nuñez";
  const auto json = casefile::CaseToJson(c);
  for (const std::string& doc : {json.dump(), casefile::DumpDocument(json)}) {
    casefile::Case read;
    EXPECT_TRUE(casefile::ReadCommonCase(doc, read)) << doc;
    EXPECT_EQ(casefile::DumpDocument(casefile::CaseToJson(read)), casefile::DumpDocument(json));
  }
}

// The case's ledger answers the policy's selection with the loan's rows (keys matching with
// trailing blanks ignored) ordered by date, empty dates first, rows of one date in the case's
// order, whatever order the case lists them in.
TEST(CaseLedger, SelectsTheLoansRowsInDateOrder) {
  struct Order {
    std::vector<std::pair<std::string, host::DayNumber>> rows;  // loan, date; Marca is the index
    std::string selected;                                       // Marcas in the order fetched
  };
  const Order orders[] = {
      {{{"P1", 1}, {"P1", 2}, {"P1", 3}}, "012"},
      {{{"P1", 3}, {"P1", 2}, {"P1", 1}}, "210"},
      {{{"P1", 5}, {"P1", 0}, {"P1", -4}, {"P1", 1}}, "1230"},
      {{{"P1", 2}, {"P1", 2}, {"P1", 1}, {"P1", 2}}, "2013"},
      {{{"P2", 1}, {"P1 ", 4}, {"P1", 3}, {" P1", 2}, {"P1", 4}}, "214"},
      {{{"P2", 1}}, ""},
      {{}, ""},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.selected);
    std::vector<casefile::LedgerRow> rows;
    for (std::size_t i = 0; i < o.rows.size(); ++i) {
      rows.push_back({"E1", o.rows[i].first, o.rows[i].second, std::to_string(i), 1, 0});
    }
    host::LIBRecord lib;
    casefile::CaseLedger ledger(rows, lib);
    ledger.Send(casefile::LedgerStatement("E1 ", "P1"));
    std::string selected;
    while (ledger.Next()) {
      selected += lib.Marca;
      EXPECT_GE(lib.FECHA, 0);
    }
    EXPECT_EQ(selected, o.selected);
    EXPECT_EQ(ledger.Error(), "");
  }
  // Each fetch leaves the row's texts in LIB, whatever LIB held before: texts of the same size
  // that differ in one byte, longer, shorter and empty ones.
  {
    const std::vector<std::string> marcas = {"abcdefghijklmnopq", "abcdefghijklmnopr", "Abcdefghijklmnopr",
                                             "x", "", "abcd", "abce", "abcdefgh", "abcdefgX", "abcdefgX"};
    std::vector<casefile::LedgerRow> rows;
    for (std::size_t i = 0; i < marcas.size(); ++i) {
      rows.push_back({i % 2 == 0 ? "E1" : "E1 ", i % 3 == 0 ? "P1" : "P1  ", static_cast<host::DayNumber>(i + 1),
                      marcas[i], 1, 0});
    }
    host::LIBRecord lib;
    casefile::CaseLedger ledger(rows, lib);
    ledger.Send(casefile::LedgerStatement("E1", "P1"));
    for (const casefile::LedgerRow& r : rows) {
      ASSERT_TRUE(ledger.Next());
      EXPECT_EQ(lib.Marca, r.Marca);
      EXPECT_EQ(lib.EMPLEADO, r.EMPLEADO);
      EXPECT_EQ(lib.N_PRESTAMO, r.N_PRESTAMO);
    }
    EXPECT_FALSE(ledger.Next());
  }
  // Codes holding quotes are matched as the statement's literals spell them (each quote
  // doubled); a statement of another shape selects nothing and says why.
  const std::vector<casefile::LedgerRow> rows = {{"O'Neil", "P'1", 2, "a", 1, 0},
                                                 {"O''Neil", "P'1", 1, "b", 1, 0},
                                                 {"O'Neil ", "P'1''", 1, "c", 1, 0},
                                                 {"'", "''", 1, "d", 1, 0}};
  host::LIBRecord lib;
  casefile::CaseLedger ledger(rows, lib);
  struct Selection {
    std::string employee, loan, selected;
  };
  for (const Selection& sel : {Selection{"O'Neil", "P'1", "a"}, Selection{"O''Neil", "P'1", "b"},
                               Selection{"O'Neil", "P'1''", "c"}, Selection{"'", "''", "d"},
                               Selection{"O", "P'1", ""}}) {
    SCOPED_TRACE(sel.employee + " " + sel.loan);
    ledger.Send(casefile::LedgerStatement(sel.employee, sel.loan));
    std::string selected;
    while (ledger.Next()) selected += lib.Marca;
    EXPECT_EQ(selected, sel.selected);
    EXPECT_EQ(ledger.Error(), "");
  }
  for (const std::string& sql : {std::string("Select * from LIB  WHERE  LIB.EMPLEADO = 'O'Neil' AND  "
                                             "LIB.N_PRESTAMO = 'P''1' ORDER BY LIB.FECHA"),
                                 std::string("Select * from LIB  WHERE  LIB.EMPLEADO = 'O''Neil"),
                                 casefile::LedgerStatement("O'Neil", "P'1") + " OR 1=1"}) {
    SCOPED_TRACE(sql);
    ledger.Send(sql);
    EXPECT_FALSE(ledger.Next());
    EXPECT_EQ(ledger.Error(), "Error en la seleccion (sentencia no permitida)");
  }
}

// A module's ZORAL that asks the payroll services what AskServices lists, through the binding of
// the calling thread, and keeps their answers.
struct ServiceQuestions {
  std::vector<std::string> settings;
  std::vector<std::pair<std::string, std::string>> variables;  // code, name
  std::vector<std::pair<std::string, std::string>> balances;   // loan, code
  std::vector<std::string> answers;
};
ServiceQuestions* asked = nullptr;

void AskServices() {
  host::PayrollServices& services = *host::Current()->services;
  for (const std::string& name : asked->settings) {
    asked->answers.push_back(services.LEERVSV(name, "d", "k", "<none>", "", ""));
  }
  for (const auto& [code, name] : asked->variables) {
    asked->answers.push_back(services.VARCPTGEN(code, "No", "No", name));
  }
  for (const auto& [loan, code] : asked->balances) {
    asked->answers.push_back(std::to_string(services.O_SLDMSP(loan, code)));
  }
}

// A case's settings, concept variables and balances answer the services as the same rows loaded
// into tables one after the other do: keys of every length around the words they are compared
// in, with trailing blanks on either side ignored, leading blanks and letter case significant,
// the later of two rows that match counting; small tables (searched in place) and large ones.
TEST(CaseServices, AnswerAsTablesLoadedRowByRow) {
  std::vector<std::string> keys, stored;
  for (std::size_t n : {0U, 1U, 3U, 4U, 5U, 7U, 8U, 9U, 15U, 16U, 17U, 24U}) {
    std::string key;
    for (std::size_t i = 0; i < n; ++i) key.push_back(static_cast<char>('a' + i % 26));
    keys.push_back(key);
    stored.push_back(key);
    if (n == 0) continue;
    std::string last = key, first = key;
    last.back() = 'Z';  // differs in the last byte only
    first.front() = 'A';
    for (const std::string& k : {key + " ", key + "  \t", " " + key, last, first}) keys.push_back(k);
    stored.push_back(key + "  ");  // matches `key`, and counts over it
    stored.push_back(" " + key);
  }
  const std::vector<std::string> codes = {"K1", "K1  ", "K12345678"};
  const std::vector<std::string> asked_codes = {"K1 ", "K12345678  ", "K2", "k1"};
  // Each table on its own, alone in its case (a case of few rows searched in place) and with
  // fillers (loaded into hashed tables).
  for (int table = 0; table < 3; ++table) {
    for (std::size_t filler : {0U, 80U}) {
      SCOPED_TRACE(std::to_string(table) + (filler == 0 ? ", searched" : ", loaded"));
      casefile::Case c;
      casefile::ServiceTables tables;
      ServiceQuestions q;
      std::vector<std::string> expected;
      std::size_t row = 0;
      for (std::size_t i = 0; i < filler; ++i) c.VSV.push_back({"filler" + std::to_string(i), "f"});
      if (table == 0) {
        for (const std::string& k : stored) {
          const std::string v = "v" + std::to_string(row++);
          c.VSV.push_back({k, v});
          tables.SetSetting(k, v);
        }
        for (const std::string& k : keys) {
          q.settings.push_back(k);
          const std::string* v = tables.FindSetting(k);
          expected.push_back(v == nullptr ? "<none>" : *v);
        }
      } else {
        for (const std::string& code : codes) {
          for (std::size_t i = 0; i < 20; ++i) {
            const std::string& k = stored[i];
            const std::string v = "v" + std::to_string(row++);
            if (table == 1) {
              c.VCG.push_back({code, k, v});
              tables.SetVariable(code, k, v);
            } else {
              c.SLD.push_back({k, code, static_cast<double>(row)});
              tables.SetBalance(k, code, static_cast<double>(row));
            }
          }
        }
        for (const std::string& code : asked_codes) {
          for (const std::string& k : keys) {
            if (table == 1) {
              q.variables.emplace_back(code, k);
              const std::string* v = tables.FindVariable(code, k);
              expected.push_back(v == nullptr ? "" : *v);
            } else {
              q.balances.emplace_back(k, code);
              expected.push_back(std::to_string(tables.Balance(k, code)));
            }
          }
        }
      }
      asked = &q;
      casefile::RunCase(c, AskServices);
      asked = nullptr;
      ASSERT_EQ(q.answers.size(), expected.size());
      std::size_t found = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(q.answers[i], expected[i]) << "question " << i;
        found += expected[i] != "<none>" && expected[i] != "" && expected[i] != "0.000000";
      }
      EXPECT_GT(found, expected.size() / 8);  // the questions find rows, not only their absence
    }
  }
}

// The call log keeps every call's name and arguments as they were logged, through the growth of
// its room, in a copy and after a move, and after it was emptied and used again.
TEST(CallLog, KeepsTheCallsAsLogged) {
  nlohmann::json calls = nlohmann::json::array();
  casefile::CallLog log;
  for (std::size_t i = 0; i < 300; ++i) {
    const std::string text(i % 41, static_cast<char>('a' + i % 26));
    if (i % 3 == 0) {
      log.TextCall("LEERVSV", text, "", text + "x");
      calls.push_back({"LEERVSV", text, "", text + "x"});
    } else {
      log.Begin("O_FCHCOMERCIAL");
      log.Whole(static_cast<std::int64_t>(i) - 150);
      log.Text(text);
      calls.push_back({"O_FCHCOMERCIAL", static_cast<std::int64_t>(i) - 150, text});
    }
  }
  EXPECT_EQ(log.ToJson(), calls);
  const casefile::CallLog copy = log;
  EXPECT_EQ(copy.ToJson(), calls);
  casefile::CallLog moved = std::move(log);
  EXPECT_EQ(moved.ToJson(), calls);
  moved.Clear();
  moved.TextCall("SQL", "select");
  EXPECT_EQ(moved.ToJson(), nlohmann::json::array({{"SQL", "select"}}));
  EXPECT_EQ(copy.ToJson(), calls);
}

// The result document written straight from the result is, byte for byte, the one the JSON
// library prints from the result's JSON, whatever the texts, numbers, dates and list sizes.
TEST(CaseFile, ResultDocumentIsTheDumpOfTheResult) {
  auto result = [](std::string text, double amount, host::DayNumber date, std::size_t lines) {
    casefile::CaseResult r;
    r.MSP.EMPLEADO = text;
    r.MSP.N_PRESTAMO = "P1";
    r.MSP.Cuota = amount;
    r.MSP.I = -amount;
    r.MSP.Per_I = -2147483647 - 1;
    r.MSP.Amortizacion = 2147483647;
    r.MSP.F_Inicio = date;
    r.MSP.F_Ult_Dscto = date + 1;
    r.MSP.Pag_Interes = text;
    r.entries.push_back({"K1", amount, "E", "P", 0});
    r.entries.push_back({text, 0.5, "E", "P", 0});
    for (std::size_t i = 0; i < lines; ++i) r.trace.push_back(text + std::string(1500, 'x'));
    r.call_log.Begin("LEERVSV");
    r.call_log.Text(text);
    r.call_log.Whole(-7);
    r.call_log.Begin("O_FCHCOMERCIAL");
    r.call_log.Whole(std::int64_t{1} << 40);
    r.calls = r.call_log.ToJson();
    return r;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const casefile::CaseResult rows[] = {
      result("E001", 800, 739617, 0),
      result("", 0.1 + 0.2, 0, 1),
      result("quote \" and \\ back", -0.0, -5, 2),
      result("tab\tnew\nline \x01", 1e300, 1, 0),
      result("Émile ñ 中文", 5e-324, 3652059, 3),   // 9999-12-31, then past it
      result("broken \xC3 byte", inf, 3652060, 0),
      result("x", std::nan(""), 2147483646, 40),   // more than the first reservation
  };
  for (const casefile::CaseResult& r : rows) {
    SCOPED_TRACE(r.MSP.EMPLEADO);
    EXPECT_EQ(casefile::ResultDocument(r), casefile::DumpDocument(casefile::ResultToJson(r)));
  }
  casefile::CaseResult empty;
  EXPECT_EQ(casefile::ResultDocument(empty), casefile::DumpDocument(casefile::ResultToJson(empty)));
  // A call logged with no name nor arguments is an empty list.
  casefile::CaseResult bare;
  bare.call_log.Append(nlohmann::json::array());
  bare.call_log.Append(nlohmann::json::array({"FNSQLFMT", "x"}));
  bare.calls = bare.call_log.ToJson();
  EXPECT_EQ(casefile::ResultDocument(bare), casefile::DumpDocument(casefile::ResultToJson(bare)));
}

// The one-call interface's result document: NUL-terminated, of the size given, the bytes
// ResultDocument gives; one block of about its size (written into a block of its upper bound),
// grown past it for texts of many escapes.
TEST(CaseFile, ResultDocumentBytesAreTheDocument) {
  for (const std::string& line :
       {std::string("plain"), std::string(3000, '\x01'), std::string(5000, '"') + "\xC3"}) {
    casefile::CaseResult r;
    r.trace = {line, "after"};
    r.call_log.TextCall("FNSQLFMT", line);  // in the calls too, their texts checked at once
    r.call_log.TextCall("FNSQLFMT", "after");
    r.calls = r.call_log.ToJson();
    const casefile::DocumentBytes doc = casefile::WriteResultDocument(r);
    ASSERT_NE(doc.data, nullptr);
    EXPECT_EQ(doc.data.get()[doc.size], '\0');
    EXPECT_EQ(std::string(doc.data.get(), doc.size), casefile::DumpDocument(casefile::ResultToJson(r)));
    // No more than the numbers' and dates' longest forms beyond the document.
    if (line == "plain") {
      EXPECT_LE(malloc_usable_size(doc.data.get()), doc.size + 200);
    }
  }
}

// Every double is written as the JSON library writes it: amounts of whole cents (the writer's
// own path) and every other (the library's) alike, with the cents' neighbours and the ends of
// the writer's range, where a slip would show.
TEST(CaseFile, NumbersAreWrittenAsTheLibraryWritesThem) {
  auto check = [](double d) {
    char buf[casefile::kJsonNumberRoom];
    const std::string written(buf, casefile::WriteJsonNumber(buf, d));
    ASSERT_EQ(written, nlohmann::json(d).dump()) << std::hexfloat << d;
  };
  std::vector<double> values = {0.0, -0.0, 0.01, 0.1, 0.1 + 0.2, 1.0 / 3, 2.675, 1e13, 1e15, 1e16,
                                1e17, 1e22, 1e23, 1e300, 1e-4, 1e-5, 9.999999999999e12,
                                9007199254740993.0, 4503599627370496.5,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::epsilon()};
  for (std::int64_t cents = 0; cents <= 1'000'000; ++cents) values.push_back(static_cast<double>(cents) / 100);
  for (int exp = -9; exp <= 15; ++exp) values.push_back(std::pow(10.0, exp));
  for (int exp = -20; exp <= 60; ++exp) values.push_back(std::ldexp(1.0, exp));
  std::mt19937_64 random(23);
  for (int i = 0; i < 200'000; ++i) {
    // Any bits; whole cents of any size up to 10^15; amounts of a few places.
    std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
    values.push_back(static_cast<double>(random() % 100'000'000'000'000'000ULL) / 100);
    values.push_back(static_cast<double>(random() % 10'000'000'000ULL) / 1000);
  }
  const std::size_t plain = values.size();
  for (std::size_t i = 0; i < plain; i += 7) {
    for (double toward : {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}) {
      double d = values[i];
      for (int step = 0; step < 2; ++step) values.push_back(d = std::nextafter(d, toward));
    }
  }
  for (double limit : {0.01, 1e13}) {
    double below = limit, above = limit;
    for (int step = 0; step < 64; ++step) {
      values.push_back(below = std::nextafter(below, 0.0));
      values.push_back(above = std::nextafter(above, 1e300));
    }
  }
  for (double d : values) {
    check(d);
    check(-d);
  }
}

// Texts are written as the JSON library writes them, byte for byte: plain runs, escapes,
// well-formed UTF-8 of every length, and what is not UTF-8 (stray, overlong, surrogate,
// beyond U+10FFFF, cut short), alone, between plain characters and at the ends.
TEST(CaseFile, TextsAreWrittenAsTheLibraryWritesThem) {
  const unsigned char edges[] = {0x00, 0x01, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1F, 0x20, 0x22,
                                 0x5C, 0x7E, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                                 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> texts = {"", "a", "Émile ñ 中文 😀", std::string(40, 'x') + "\n",
                                    "\xF0\x9F\x98\x80\xF0\x9F\x98", "tab\there \"quoted\" back\\"};
  for (unsigned char a : edges) {
    texts.push_back(std::string(1, static_cast<char>(a)));
    for (unsigned char b : edges) {
      texts.push_back("ab" + std::string{static_cast<char>(a), static_cast<char>(b)} + "cdefghij");
      for (unsigned char c : edges) {
        texts.push_back(std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
  const unsigned char lead4[] = {0xF0, 0xF1, 0xF4, 0xF5};
  const unsigned char tails[] = {0x7F, 0x80, 0x8F, 0x90, 0xBF, 0xC0};
  for (unsigned char a : lead4) {
    for (unsigned char b : tails) {
      for (unsigned char c : tails) {
        for (unsigned char d : tails) texts.push_back(std::string{'x', static_cast<char>(a),
                static_cast<char>(b), static_cast<char>(c), static_cast<char>(d), 'y'});
      }
    }
  }
  for (const std::string& text : texts) {
    casefile::CaseResult r;
    r.trace = {text, text + text};
    r.MSP.EMPLEADO = text;
    ASSERT_EQ(casefile::ResultDocument(r), casefile::DumpDocument(casefile::ResultToJson(r)))
        << "bytes " << ::testing::PrintToString(std::vector<unsigned>(
                            reinterpret_cast<const unsigned char*>(text.data()),
                            reinterpret_cast<const unsigned char*>(text.data()) + text.size()));
  }
}

// The run of characters a JSON string holds as they stand ends at the first control character,
// quote, backslash or non-ASCII byte, wherever it falls in the eight-byte steps; a text is
// plain when it has none.
TEST(CaseFile, PlainRunEndsAtTheFirstCharacterToEscape) {
  struct Byte {
    unsigned char c;
    bool plain;
  };
  const Byte bytes[] = {{0x00, false}, {0x01, false}, {0x1F, false}, {'"', false},
                        {'\\', false}, {0x80, false}, {0xC3, false}, {0xFF, false},
                        {' ', true},   {'!', true},   {'#', true},   {'[', true},
                        {']', true},   {0x7F, true},  {'~', true}};
  for (const Byte& b : bytes) {
    for (std::size_t length = 1; length <= 20; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string s(length, 'a');
        s[at] = static_cast<char>(b.c);
        if (at + 1 < length) s[at + 1] = '"';  // a later stop does not count
        SCOPED_TRACE(std::to_string(b.c) + " at " + std::to_string(at) + " of " +
                     std::to_string(length));
        const std::size_t expected = b.plain ? (at + 1 < length ? at + 1 : length) : at;
        EXPECT_EQ(casefile::PlainRun(s.data(), s.data() + s.size()), expected);
        // Whether the whole text is plain, wherever its one byte falls in the words read.
        EXPECT_EQ(casefile::IsPlain(s.data(), s.size()), expected == length);
        std::string alone(length, 'a');
        alone[at] = static_cast<char>(b.c);
        EXPECT_EQ(casefile::IsPlain(alone.data(), alone.size()), b.plain);
      }
    }
  }
  EXPECT_TRUE(casefile::IsPlain("", 0));
}

}  // namespace
}  // namespace zoral::testing
