// `zoral eval`: the built command on the case files of tests/cases, each checked against the
// whole result document it must print (entries, the loan buffer after the run, trace lines,
// calls), byte for byte.
//
// The expected documents were worked out by hand from the policy's rules. For example.json
// (the example of the case-file format), in short: tracing on from the general setting; the
// verification runs on actual days: next due date 14.02.2026, limit 28.02.2026 + 2 February
// days = 02.03.2026, due, DiasP$ = 46 + 1 = 47, one installment (47 / 30 truncated is 1);
// CuotaK$ 800 under the balance 900.4; capital first: the one ledger row counts 500 - 100 =
// 400 > 900.4 - 800, so CuotaK$ = 900.4 - 400 = 500.4; normal interest over the 28 days of
// February on round(900.4) = 900 at 24 % over 365.25 days: PrcInt$ = 0.24 / 365.25 * 28 =
// 0.0183983572895277..., 900 * PrcInt$ = 16.56 -> 17; additional 3 / 100 * 800 * 28 * 100 /
// (30 * 1000) = 2.24. MSP:F_Ult_Int stays empty: only the day-count method fills it in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCases = fs::path(ZORAL_SOURCE_DIR) / "tests" / "cases";

using zoral_test::ReadFile;
using zoral_test::Result;

// Runs `zoral <args>` with standard input from `input` (a file, or empty for /dev/null).
Result Zoral(const std::vector<std::string>& args, const fs::path& input = {}) {
  zoral_test::TempDir dir;
  return zoral_test::ZoralTo(args, dir / "out", dir / "err", {},
                             input.empty() ? fs::path("/dev/null") : input);
}

fs::path WriteTemp(const std::string& name, const std::string& content) {
  fs::path path = fs::path(::testing::TempDir()) / (std::to_string(::getpid()) + "_" + name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// The case files with an expected result beside them.
std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kCases)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".expected.json";
    if (file.size() > suffix.size() && file.ends_with(suffix)) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class EvalGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(EvalGolden, PrintsTheExpectedDocument) {
  const std::string name = GetParam();
  Result o = Zoral({"eval", (kCases / (name + ".json")).string()});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, ReadFile(kCases / (name + ".expected.json")));
}

INSTANTIATE_TEST_SUITE_P(Cases, EvalGolden, ::testing::ValuesIn(CaseNames()),
                         [](const auto& param_info) { return param_info.param; });

TEST(EvalCommand, GoldenCasesArePresent) {
  // A case lost from the directory must not pass unnoticed.
  std::vector<std::string> names = CaseNames();
  for (const char* name : {"example", "daycount_commercial", "not_due_far_dates", "quiet_additional",
                           "far_start_overdue", "far_start_daycount"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

TEST(EvalCommand, ReadsStandardInput) {
  Result o = Zoral({"eval", "-"}, kCases / "example.json");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, ReadFile(kCases / "example.expected.json"));
}

TEST(EvalCommand, InvalidCasePrintsOnlyTheMessage) {
  struct Bad {
    std::string content;
    std::string message;
  };
  const Bad kBad[] = {
      {R"({"MSP": {"F_Ult_Dscto": "2026-02-30"}})",
       "zoral: MSP.F_Ult_Dscto: \"2026-02-30\" is not a real date\n"},
      {R"({"LIB": [{}, {}, {"Valor": "500"}]})",
       "zoral: LIB[2].Valor: expected a number, got a text\n"},
      // 400 KB nesting 200,000 lists in a comment, and a key after it.
      {R"({"_note": )" + std::string(200000, '[') + std::string(200000, ']') + R"(, "MSP": {}})",
       "zoral: _note: nested more than 64 levels deep (a case file may nest objects and lists 64 "
       "levels deep at most)\n"},
      // Only the start of the parser's own words is pinned.
      {"{\"MSP\": {\"EMPLEADO\": \"E\xff\"}}", "zoral: the case file is not valid JSON: "},
  };
  for (const Bad& bad : kBad) {
    fs::path file = WriteTemp("bad.json", bad.content);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"eval", file.string()}, std::vector<std::string>{"eval", "-"}}) {
      Result o = Zoral(args, file);
      EXPECT_EQ(o.code, 3) << args.back() << " " << bad.content.substr(0, 200);
      EXPECT_EQ(o.out, "") << bad.content.substr(0, 200);
      EXPECT_EQ(o.err.substr(0, bad.message.size()), bad.message);
      EXPECT_EQ(o.err.find('\xff'), std::string::npos) << "the message passes on a broken byte";
      EXPECT_TRUE(o.err.ends_with("\n")) << o.err;
      if (bad.message.ends_with("\n")) {
        EXPECT_EQ(o.err, bad.message);
      }
    }
    fs::remove(file);
  }
}

TEST(EvalCommand, UnreadableCaseAndMissingModule) {
  Result missing = Zoral({"eval", (kCases / "no_such_case.json").string()});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("no_such_case.json"), std::string::npos) << missing.err;

  Result directory = Zoral({"eval", kCases.string()});
  EXPECT_EQ(directory.code, 4) << directory.err;
  EXPECT_EQ(directory.out, "");

  Result module = Zoral(
      {"eval", "--module", "/nonexistent/libzoral.so", (kCases / "example.json").string()});
  EXPECT_EQ(module.code, 6);
  EXPECT_EQ(module.out, "");
  EXPECT_NE(module.err.find("/nonexistent/libzoral.so"), std::string::npos) << module.err;

  Result usage = Zoral({"eval"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "zoral: CASE is required (" + std::string(ZORAL_COMMAND_PATH) +
                           " eval --help lists its options)\n");

  // The default module is named as the other commands name it, not as a path of this machine.
  Result help = Zoral({"eval", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("(default: libzoral.so next to the command)"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find((fs::path(ZORAL_COMMAND_PATH).parent_path() / "libzoral").string()),
            std::string::npos)
      << help.out;
}

}  // namespace
