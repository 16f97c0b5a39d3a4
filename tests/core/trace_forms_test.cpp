// The trace's table of line forms: how each kind of value stands in a line, that the policy
// cannot hand a form a value of another kind, and that a line reads back, by the same table,
// as the one form it was written in with the values it was written with: the lines of the
// golden cases included.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/trace_forms.h"
#include "core/daynum.h"

namespace zoral::core {
namespace {

namespace fs = std::filesystem;
using Id = TraceFormId;

// What the policy may hand a form, held when the call is compiled: a REAL where the line shows
// an integer, a whole number where it shows a text or a REAL, and a value too many or too few
// are all refused.
static_assert(FitsForm<std::int32_t>(Id::Verified));
static_assert(!FitsForm<double>(Id::Verified));
static_assert(!FitsForm<>(Id::Verified));
static_assert(!FitsForm<std::int32_t, std::int32_t>(Id::Verified));
static_assert(!FitsForm<std::int32_t>(Id::PeriodSource));
static_assert(!FitsForm<std::string, std::int32_t, std::int32_t>(Id::Installment));
static_assert(FitsForm<std::string, double, double>(Id::Installment));
static_assert(FitsForm<std::int32_t, double>(Id::PayrollDays));
static_assert(!FitsForm<double, double>(Id::PayrollDays));
// A date may be a day number or a REAL day number.
static_assert(FitsForm<std::string, std::string, std::int32_t, std::int32_t, double, std::string>(
    Id::VerificationDates));
static_assert(FitsForm<>(Id::Blank));

std::int64_t Day(std::int64_t y, unsigned m, unsigned d) { return *date::ToDayNumber(y, m, d); }

struct RenderCase {
  const char* what;
  Id id;
  std::vector<TraceValue> values;
  std::string line;
};

TEST(TraceForms, ValuesStandInTheLineAsTheirKindsRender) {
  const std::string loan = "L 1  ", employee = "E1 ", code = "P  ";
  const RenderCase cases[] = {
      {"the blank line", Id::Blank, {}, " "},
      {"a negative integer", Id::Verified, {std::int32_t{-3}}, " PAGAR# -3"},
      {"a text as stored, trailing blanks kept", Id::PeriodSource, {code}, " Loc:PerInt P  "},
      {"trimmed texts, a day number and a REAL day number taken as its whole day",
       Id::VerificationDates,
       {loan, employee, Day(2026, 1, 15), std::int32_t{30},
        static_cast<double>(Day(2026, 3, 2)) + 0.75, "J"},
       "Veri_pag Prestamo L 1 empleado E1 MSP:F_Ult_Dscto 15.01.2026 MSP:Amortizacion 30 "
       "Flimite$ 02.03.2026 MSP:Calendar J"},
      {"an empty date shows nothing between its blanks", Id::NormalDone,
       {"P1", "E1", std::int32_t{0}, 0.25, Day(2026, 2, 28), 17.0,
        "N", std::int32_t{28}},
       "Calcula Intereses Normal Prestamo P1 empleado E1 MSP:F_Ult_Int  PrcInt$ 0.25 CPR:F_Fin "
       "28.02.2026 VlrInt$ 17 LOC:TpCalcInt N DiaPrd# 28"},
      {"numbers: a fraction, a NaN and an infinity", Id::Installment,
       {"E1", std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::infinity()},
       " MSP:EMPLEADO E1 Cuota nan SldTtl$ -inf"},
      {"a literal with no blank before its value", Id::DayCountDue,
       {"E1", Day(2026, 1, 31), std::int32_t{30}, Day(2026, 3, 2), Day(2026, 2, 28),
        std::int32_t{2}, Day(2026, 3, 2)},
       " MSP:EMPLEADO E1 MSP:F_Ult_Int 31.01.2026 MSP:Per_I 30 MSP:F_Ult_Int + MSP:Per_I02.03.2026"
       " CPR:F_Fin 28.02.2026 DiasExc# 2 CPR:F_Fin + DiasExc# 02.03.2026"},
      {"two literals of the system joined", Id::DayCountNotDue,
       {"P1 ", "E1", Day(2026, 2, 1), std::int32_t{-30},
        Day(2026, 2, 28), std::int32_t{2}},
       "Prestamo P1 empleado E1 Intereses No Generados  MSP:F_Ult_Int 01.02.2026 + MSP:Per_I -30 "
       "Mayor que CPR:F_Fin 28.02.2026 +  DiasExc# 2"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(RenderTraceLine(c.id, c.values), c.line) << c.what;
  }
}

TEST(TraceForms, RenderRefusesValuesThatDoNotFitTheForm) {
  const std::vector<TraceValue> real{1.0};
  const std::vector<TraceValue> two{std::int32_t{1}, std::int32_t{2}};
  const std::vector<TraceValue> none;
  EXPECT_THROW(RenderTraceLine(Id::Verified, real), std::invalid_argument);
  EXPECT_THROW(RenderTraceLine(Id::Verified, two), std::invalid_argument);
  EXPECT_THROW(RenderTraceLine(Id::Verified, none), std::invalid_argument);
}

// A value of each kind, and the text the line shows for it.
struct Sample {
  TraceValue value;
  std::string shown;
};

Sample SampleOf(TraceKind kind, bool empty) {
  static const std::string text = "E 01", trimmed = "P 7 ", blank;
  switch (kind) {
    case TraceKind::Text:
      return empty ? Sample{blank, ""} : Sample{text, "E 01"};
    case TraceKind::Trimmed:
      return empty ? Sample{blank, ""} : Sample{trimmed, "P 7"};
    case TraceKind::Integer:
      return {std::int32_t{-12}, "-12"};
    case TraceKind::Number:
      return {0.25, "0.25"};
    case TraceKind::Date:
      return empty ? Sample{std::int32_t{0}, ""} : Sample{Day(2026, 2, 28), "28.02.2026"};
  }
  return {blank, ""};
}

TEST(TraceForms, EveryFormReadsBackAsItselfWithItsValues) {
  for (const bool empty : {false, true}) {
    for (const TraceForm& form : kTraceForms) {
      std::vector<TraceValue> values;
      std::vector<std::string> shown;
      for (const TraceField& f : form.fields) {
        Sample s = SampleOf(f.kind, empty);
        values.push_back(s.value);
        shown.push_back(s.shown);
      }
      const std::string line = RenderTraceLine(form.id, values);
      const std::vector<ReadLine> read = ReadTraceLine(line);
      const auto id = static_cast<int>(form.id);
      if (!empty) {
        // With values that are not empty, no two forms read alike.
        ASSERT_EQ(read.size(), 1U) << "form " << id << ": " << line;
      }
      bool found = false;
      for (const ReadLine& r : read) found = found || (r.id == form.id && r.values == shown);
      EXPECT_TRUE(found) << "form " << id << (empty ? " with empty values" : "") << ": " << line;
    }
  }
}

struct ReadCase {
  const char* what;
  std::string line;
  std::vector<ReadLine> readings;
};

TEST(TraceForms, LinesReadAsTheFormsTheirLiteralsAndValuesAllow) {
  const std::string padded = " PAGAR# 1" + std::string(1491, ' ');
  const ReadCase cases[] = {
      {"a line as stored, blank-padded to its width", padded, {{Id::Verified, {"1"}}}},
      {"the blank line, stored or trimmed", std::string(1500, ' '), {{Id::Blank, {}}}},
      {"an empty trace line", "", {{Id::Blank, {}}}},
      {"a text holding another form's literals", " MSP:EMPLEADO E SldTtl$ 1 Cuota 2 SldTtl$ 3",
       {{Id::Installment, {"E SldTtl$ 1", "2", "3"}}}},
      {"an empty last text, its literal's blank trimmed", " Loc:PerInt",
       {{Id::PeriodSource, {""}}}},
      {"a line cut in a value's middle", " MSP:EMPLEADO E Cuota 8", {}},
      {"a number where the form shows an integer", " PAGAR# 1.5", {}},
      {"a date that is not a date", " DiaInt$ 3 FchFnlInt$ 2026-02-28 MSP:F_Ult_Int01.02.2026 "
       "CPR:F_Fin 28.02.2026 CPR:F_Ini 01.02.2026 DiaPrd# 28", {}},
      {"no form's literals", "Select * from LIB", {}},
  };
  for (const ReadCase& c : cases) {
    const std::vector<ReadLine> read = ReadTraceLine(c.line);
    ASSERT_EQ(read.size(), c.readings.size()) << c.what;
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].id, c.readings[i].id) << c.what;
      EXPECT_EQ(read[i].values, c.readings[i].values) << c.what;
    }
  }
}

// A line full of one form's literals that in the end does not read: each way of splitting it
// is not tried in turn (there are billions), and the reader comes back with no reading.
TEST(TraceForms, ALineFullOfAFormsOwnLiteralsIsReadWithoutTryingEverySplit) {
  std::string line = " ----- INICIA ZORAL -----MSP:EMPLEADO E";
  for (int i = 0; i < 100; ++i) {
    line += " Msp:VerificaPag S CMP:Cpto_K concepto capital K CMP:Cpto_I I Msp:CuotasAtrasadas S"
            " Msp:CTTConstante N";
  }
  EXPECT_TRUE(ReadTraceLine(line + " MSP:Cuota x MSP:N_PRESTAMO P").empty());
  const std::vector<ReadLine> read = ReadTraceLine(line + " MSP:Cuota 5 MSP:N_PRESTAMO P");
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].values.front(), "E");
  EXPECT_EQ(read[0].values.back(), "P");
}

// Every line of the golden cases' traces, as the policy wrote it, reads as one form alone, and
// writing that form again with the values read gives the line back.
TEST(TraceForms, GoldenTracesReadAsOneFormALine) {
  const fs::path cases = fs::path(ZORAL_SOURCE_DIR) / "tests" / "cases";
  bool any = false;
  for (const fs::directory_entry& e : fs::directory_iterator(cases)) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".expected.json")) continue;
    std::ifstream in(e.path());
    const nlohmann::json doc = nlohmann::json::parse(in);
    for (const auto& entry : doc.at("trace")) {
      const std::string line = entry.get<std::string>();
      const std::vector<ReadLine> read = ReadTraceLine(line);
      ASSERT_EQ(read.size(), 1U) << name << ": " << line;
      std::string again;
      const TraceForm& form = FormOf(read[0].id);
      for (std::size_t i = 0; i < form.fields.size(); ++i) {
        again += std::string(form.fields[i].label) + read[0].values[i];
      }
      again += form.tail;
      EXPECT_EQ(again.substr(0, again.find_last_not_of(' ') + 1), line) << name;
      any = true;
    }
  }
  EXPECT_TRUE(any) << "no traced golden case under " << cases;
}

}  // namespace
}  // namespace zoral::core
