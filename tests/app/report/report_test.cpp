// `zoral report`: the period's page, on both engines, checked against the database.
//
// Faults these catch: a figure on the page that is not the posted entry (or not the dry run's
// when nothing is posted), a summary or concept total that does not add up, a page that would
// fetch anything, a dry run that posts or saves, accounts kept above the limit (or dropped
// below it), an account that silently disagrees with the posted entries, and a failed report
// that leaves a partial file or replaces an existing one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "engines.h"
#include "report_page.h"

namespace {

namespace fs = std::filesystem;
using zoral_test::Engine;
using zoral_test::Num;
using zoral_test::ReadFile;
using zoral_test::Result;
using zoral_test::TempDir;
using zoral_test::TestDb;

// An amount as the page shows it: two decimals, thousands grouped. From 1e15 on, where a
// double holds no cents, any digits that read back as the amount (with ".00") will do.
std::string Money2(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  std::string whole = s.substr(0, s.find('.')), grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  return grouped + s.substr(s.find('.'));
}

// Each loan's entries on the page, as "LOAN|Concepto|Valor" in the page's order.
std::vector<std::string> PageEntries(const std::string& html) {
  std::vector<std::string> out;
  for (const auto& l : zoral_test::PageLoans(html)) {
    for (const auto& e : l.entries) {
      out.push_back(l.loan() + "|" + e.code + "|" + Num(std::stod(e.value)));
      const double v = std::stod(e.value);
      if (std::fabs(v) < 1e15) {
        EXPECT_EQ(e.shown, Money2(v)) << l.loan();
      } else {
        std::string digits;
        for (char c : e.shown) {
          if (c != ',') digits += c;
        }
        EXPECT_EQ(std::stod(digits), v) << e.shown;
        EXPECT_TRUE(e.shown.ends_with(".00")) << e.shown;
        EXPECT_EQ(e.shown.size(), Money2(v).size()) << e.shown;
      }
    }
  }
  return out;
}

// What the page must never hold: anything a browser would fetch.
void ExpectSelfContained(const std::string& html) {
  for (const char* bad : {"http:", "https:", "src=", "href=", "url(", "@import", "<link", "<img",
                          "<iframe"}) {
    EXPECT_EQ(html.find(bad), std::string::npos) << bad;
  }
  EXPECT_NE(html.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
  EXPECT_NE(html.find("<svg id=\"chart\""), std::string::npos);
}

class ReportTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ZORAL_SKIP_WITHOUT_PG(GetParam());
    db_ = std::make_unique<TestDb>(GetParam(), dir_);
    Result r = Zoral({"demo", db_->string(), "--force"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  Result Zoral(const std::vector<std::string>& args) {
    return zoral_test::Zoral(args, dir_ / "cmd");
  }
  Result Report(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"report", "--db", db_->string(), "--period", "2026-02",
                                     "-o", page_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Zoral(args);
  }
  TempDir dir_;
  std::unique_ptr<TestDb> db_;
  fs::path page_ = dir_ / "report.html";
};

TEST_P(ReportTest, PostedPeriodShowsThePostedEntries) {
  ASSERT_EQ(Zoral({"run", "--db", db_->string(), "--period", "2026-02", "--quiet"}).code, 0);
  Result r = Report();
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string html = ReadFile(page_);
  ExpectSelfContained(html);
  EXPECT_EQ(html.find("id=\"dry-run\""), std::string::npos);

  std::vector<std::string> posted = db_->Rows(
      "SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N WHERE PERIODO = '2026-02' "
      "ORDER BY N_PRESTAMO, SEQ");
  ASSERT_EQ(posted.size(), 18u);
  EXPECT_EQ(PageEntries(html), posted);

  // The summary and the totals per concept add up from the same rows.
  EXPECT_EQ(zoral_test::TextOf(html, "s-loans"), "10");
  EXPECT_EQ(zoral_test::TextOf(html, "s-with"), "8");
  EXPECT_EQ(zoral_test::TextOf(html, "s-nothing"), "2");
  EXPECT_EQ(zoral_test::TextOf(html, "s-entries"), "18");
  for (const std::string& row : db_->Rows(
           "SELECT Concepto, SUM(Valor) FROM TAB_N WHERE PERIODO = '2026-02' GROUP BY Concepto")) {
    const std::string code = row.substr(0, row.find('|'));
    const double total = std::stod(row.substr(row.find('|') + 1));
    const std::string bar = "<g data-concept=\"" + code + "\" data-total=\"";
    std::size_t at = html.find(bar);
    ASSERT_NE(at, std::string::npos) << code;
    EXPECT_NEAR(std::stod(html.substr(at + bar.size())), total, 1e-9) << code;
  }
  // Every loan has its account, closed until asked for, and the accounts agree with the posting.
  for (const auto& l : zoral_test::PageLoans(html)) {
    EXPECT_TRUE(l.account().count("hidden")) << l.loan();
  }
  EXPECT_EQ(html.find("gives other entries"), std::string::npos);
}

// Long texts that a run takes: each loan has its account on the page and from explain, and
// the account names the entries the run charges. (PostgreSQL indexes no key of 4,900
// characters, so those rows are SQLite's.)
TEST_P(ReportTest, LongTextsHaveTheirAccounts) {
  struct Long {
    const char* what;
    const char* field;  // of P1001: EMPLEADO, N_PRESTAMO or Calendar
    std::size_t length;
    bool sqlite_only;
  };
  const Long rows[] = {
      {"employee code of 1,320 characters", "EMPLEADO", 1320, false},
      {"loan number of 1,319 characters", "N_PRESTAMO", 1319, false},
      {"loan number of 4,900 characters", "N_PRESTAMO", 4900, true},
      {"calendar code of 4,900 characters", "Calendar", 4900, false},
  };
  for (const Long& row : rows) {
    if (row.sqlite_only && GetParam() != Engine::Sqlite) continue;
    SCOPED_TRACE(row.what);
    ASSERT_EQ(Zoral({"demo", db_->string(), "--force"}).code, 0);
    const std::string field = row.field;
    const std::string value = field + std::string(row.length - field.size(), 'x');
    std::string loan = "P1001";
    if (field == "N_PRESTAMO") {
      for (const char* table : {"MSP", "LIB", "SLD"}) {
        db_->Exec(std::string("UPDATE ") + table + " SET N_PRESTAMO = '" + value +
                  "' WHERE N_PRESTAMO = 'P1001'");
      }
      loan = value;
    } else if (field == "EMPLEADO") {
      for (const char* table : {"MSP", "LIB"}) {
        db_->Exec(std::string("UPDATE ") + table + " SET EMPLEADO = '" + value +
                  "' WHERE N_PRESTAMO = 'P1001'");
      }
    } else {
      db_->Exec("UPDATE MSP SET Calendar = '" + value + "' WHERE N_PRESTAMO = 'P1001'");
    }
    Result r = Report();
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string html = ReadFile(page_);
    EXPECT_EQ(html.find("gives other entries"), std::string::npos);
    EXPECT_EQ(html.find("cannot be given"), std::string::npos);
    std::size_t accounts = 0;
    std::vector<std::string> on_page;
    for (const auto& l : zoral_test::PageLoans(html)) {
      if (!l.account().empty()) ++accounts;
      if (l.loan() != loan) continue;
      for (const auto& en : l.entries) on_page.push_back(en.code + "|" + Num(std::stod(en.value)));
    }
    EXPECT_EQ(accounts, 10u);
    EXPECT_FALSE(on_page.empty());
    Result e = Zoral({"explain", "--db", db_->string(), "--period", "2026-02", "--loan", loan,
                      "--format", "json"});
    ASSERT_EQ(e.code, 0) << e.err;
    nlohmann::json doc = nlohmann::json::parse(e.out);
    EXPECT_EQ(doc["N_PRESTAMO"], loan);
    std::vector<std::string> explained;
    for (const auto& en : doc["entries"]) {
      explained.push_back(en["Concepto"].get<std::string>() + "|" + Num(en["Valor"].get<double>()));
      EXPECT_NE(en["step"], "other");
    }
    EXPECT_EQ(explained, on_page);
  }
}

// A loan whose run reports none of its values has no account: its row says so, and every other
// loan has its account.
TEST_P(ReportTest, ALoanWithoutItsAccountSaysSoAndThePageIsWritten) {
  Result r = Report({"--module", ZORAL_UNOBSERVED_MODULE_PATH});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("with their accounts (1 account cannot be given: see its loan on the page)."),
            std::string::npos) << r.out;
  const std::string html = ReadFile(page_);
  std::size_t accounts = 0;
  for (const auto& l : zoral_test::PageLoans(html)) {
    ASSERT_FALSE(l.account().empty()) << l.loan();
    const bool refused = l.body.find("The account of this loan cannot be given: the policy "
                                     "module reported none of the run&#39;s values") !=
                         std::string::npos;
    EXPECT_EQ(refused, l.loan() == "P1001") << l.loan();
    if (!refused) ++accounts;
    EXPECT_FALSE(l.entries.empty() && l.loan() == "P1001");
  }
  EXPECT_EQ(accounts, 9u);
  Result e = Zoral({"explain", "--db", db_->string(), "--period", "2026-02", "--loan", "P1001",
                    "--module", ZORAL_UNOBSERVED_MODULE_PATH});
  EXPECT_EQ(e.code, 3);
  EXPECT_NE(e.err.find("cannot give the account: the policy module reported none"),
            std::string::npos) << e.err;
}

TEST_P(ReportTest, NeverLiquidatedPeriodIsADryRunAndSaysSo) {
  const std::vector<std::string> loans_before = db_->Loans();
  Result dry = Zoral({"run", "--db", db_->string(), "--period", "2026-02", "--dry-run",
                      "--format", "json"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  std::vector<std::string> expected;
  const nlohmann::json doc = nlohmann::json::parse(dry.out);
  for (const auto& e : doc["entries"]) {
    expected.push_back(e["N_PRESTAMO"].get<std::string>() + "|" + e["Concepto"].get<std::string>() +
                       "|" + Num(e["Valor"].get<double>()));
  }

  Result r = Report();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("computed as a dry run"), std::string::npos) << r.out;
  const std::string html = ReadFile(page_);
  EXPECT_NE(zoral_test::TextOf(html, "dry-run").find("No entries of this period are posted"),
            std::string::npos);
  EXPECT_EQ(PageEntries(html), expected);
  // Nothing was posted or saved.
  EXPECT_TRUE(db_->Posted().empty());
  EXPECT_EQ(db_->Loans(), loans_before);
}

// Amounts as large as a double holds, in each field a figure comes from: the run posts them
// and prints each entry and each concept's total in full (no exponent, nothing cut, reading
// back as posted), and every account and the page are made, showing the posted amounts.
TEST_P(ReportTest, HugeAmountsArePrintedInFullEverywhere) {
  const char* const changes[] = {
      "UPDATE MSP SET Vlr_Base = 1e62 WHERE N_PRESTAMO = 'P1001'",
      "UPDATE MSP SET Cuota = 1e100; UPDATE SLD SET SALDO = 1e308",
      "UPDATE MSP SET Cuota = -1e100",
      "UPDATE SLD SET SALDO = -1e308",
      "UPDATE CMP SET Vlr_Min_A = -1e100",
      "UPDATE CMP SET Vlr_I_Exc = 1e100",
      "UPDATE CMP SET Vlr_I_Exc = -1e308",
      "UPDATE MSP SET I = 1e308",
      "UPDATE MSP SET I = -1e100",
      // Totals past the range of a double: three installments of 1.7e308 under one concept.
      "UPDATE MSP SET Cuota = 1.7e308; UPDATE SLD SET SALDO = 1.7e308",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    ASSERT_EQ(Zoral({"demo", db_->string(), "--force"}).code, 0);
    db_->Exec(change);
    Result run = Zoral({"run", "--db", db_->string(), "--period", "2026-02"});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> posted;
    std::map<std::string, long double> totals;
    for (const std::string& row : db_->Rows("SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N "
                                            "WHERE PERIODO = '2026-02' ORDER BY N_PRESTAMO, SEQ")) {
      const std::size_t bar = row.rfind('|');
      const double v = std::stod(row.substr(bar + 1));
      posted.push_back(row.substr(0, bar + 1) + Num(v));
      totals[row.substr(row.find('|') + 1, bar - row.find('|') - 1)] += v;
    }
    // The printed lines: "EMPLEADO N_PRESTAMO SEQ Concepto Valor" and "  Concepto N Total".
    std::vector<std::string> printed;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.size() == 5 && w[0][0] == 'E' && w[2] != "SEQ") {
        // The table shows each amount to the cent, in full digits whatever its size.
        EXPECT_EQ(w[4].find_first_of("eE"), std::string::npos) << line;
        EXPECT_EQ(w[4][w[4].size() - 3], '.') << line;
        const std::size_t at = printed.size();
        ASSERT_LT(at, posted.size()) << line;
        const double v = std::stod(posted[at].substr(posted[at].rfind('|') + 1));
        EXPECT_LE(std::fabs(std::stold(w[4]) - v), 0.005L + std::fabs(v) * 1e-15L) << line;
        printed.push_back(w[1] + "|" + w[3] + "|" + posted[at].substr(posted[at].rfind('|') + 1));
      } else if (w.size() == 3 && totals.count(w[0])) {
        const long double total = std::stold(w[2]);
        EXPECT_EQ(w[2].find_first_of("eEn"), std::string::npos) << line;  // no exponent, no inf
        EXPECT_EQ(w[2][w[2].size() - 3], '.') << line;
        EXPECT_LE(std::fabs(total - totals[w[0]]), 0.005L + std::fabs(totals[w[0]]) * 1e-15L) << line;
      }
    }
    EXPECT_EQ(printed, posted) << run.out;
    // The CSV of a run gives each amount exactly as posted.
    Result csv = Zoral({"run", "--db", db_->string(), "--period", "2026-02", "--format", "csv"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    std::vector<std::string> in_csv;
    std::istringstream csv_lines(csv.out);
    for (std::string line; std::getline(csv_lines, line);) {
      std::vector<std::string> f;
      for (std::size_t from = 0;;) {
        const std::size_t comma = line.find(',', from);
        f.push_back(line.substr(from, comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
      if (f.size() == 6 && f[0] != "PERIODO") {
        EXPECT_EQ(f[5].find_first_of("eE"), std::string::npos) << line;
        in_csv.push_back(f[2] + "|" + f[4] + "|" + Num(std::stod(f[5])));
      }
    }
    EXPECT_EQ(in_csv, posted) << csv.out;
    // The documents of a run, a what-if comparison and the run log stay JSON.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", "--db", db_->string(), "--period", "2026-02", "--dry-run",
                                   "--format", "json"},
          std::vector<std::string>{"run", "--db", db_->string(), "--period", "2026-02", "--dry-run",
                                   "--set", "MSP:TpCalcInt=D", "--compare", "--format", "json"},
          std::vector<std::string>{"runs", "--db", db_->string(), "--format", "json"},
          std::vector<std::string>{"project", "--db", db_->string(), "--payroll-type", "MEN",
                                   "--periods", "2", "--format", "json"}}) {
      Result doc = Zoral(args);
      EXPECT_EQ(doc.code, 0) << doc.err;
      EXPECT_FALSE(nlohmann::json::parse(doc.out, nullptr, false).is_discarded()) << doc.out.substr(0, 2000);
    }

    Result r = Report();
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> shown = PageEntries(ReadFile(page_));
    EXPECT_EQ(shown, posted);
    for (const char* loan : {"P1001", "P2001", "P4001", "P6001"}) {
      for (const char* format : {"text", "json"}) {
        Result e = Zoral({"explain", "--db", db_->string(), "--period", "2026-02", "--loan", loan,
                          "--format", format});
        EXPECT_EQ(e.code, 0) << loan << " " << format << ": " << e.err;
      }
    }
  }
}

// A figure as printed, without the commas that group its digits.
std::string Ungrouped(const std::string& shown) {
  std::string out;
  for (char c : shown) {
    if (c != ',') out += c;
  }
  return out;
}

// Whether the words of `text` (runs of letters) include "inf" or "nan".
bool SaysInfinite(const std::string& text) {
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
      word += text[i];
      continue;
    }
    if (word == "inf" || word == "nan" || word == "INF" || word == "NAN") return true;
    word.clear();
  }
  return false;
}

// The figure that follows `after` in `text` (a line break or blanks between them skipped),
// without its grouping commas and a full stop that ends the sentence.
std::string FigureAfter(const std::string& text, const std::string& after) {
  std::size_t at = text.find(after);
  if (at == std::string::npos) return "";
  at += after.size();
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  std::string out;
  while (at < text.size() && std::string_view("0123456789,.-").find(text[at]) != std::string::npos) {
    out += text[at++];
  }
  if (!out.empty() && out.back() == '.') out.pop_back();
  return Ungrouped(out);
}

// Whether `shown` is a figure to the cent, in full digits, within a cent (or the last digit a
// double holds) of `total`.
bool Near(const std::string& shown, long double total) {
  return shown.size() > 3 && shown.find_first_not_of("0123456789.-") == std::string::npos &&
         shown[shown.size() - 3] == '.' &&
         std::fabs(std::stold(shown) - total) <= 0.005L + std::fabs(total) * 1e-15L;
}

// Totals of finite amounts past the range of a double (installments of 1.7e308 under one
// concept, and interest at 1000% a year that takes a loan's own entries past it too): nothing
// that prints a total shows it as "inf" or "nan", or cuts it. The what-if table and the
// projection's totals print it in full, as the run's summary does; the run log holds it as
// infinite, and its table says that it is past the range (its JSON has null).
TEST_P(ReportTest, ATotalPastTheRangeOfADoubleIsNeverShownAsInfinite) {
  db_->Exec("UPDATE MSP SET Cuota = 1.7e308, I = 1000; UPDATE SLD SET SALDO = 1.7e308");
  ASSERT_EQ(Zoral({"run", "--db", db_->string(), "--period", "2026-02", "--quiet"}).code, 0);
  // By concept, and by loan.
  const auto posted = [&] {
    std::pair<std::map<std::string, long double>, std::map<std::string, long double>> out;
    for (const std::string& row : db_->Rows("SELECT Concepto, N_PRESTAMO, Valor FROM TAB_N")) {
      const std::size_t first = row.find('|'), last = row.rfind('|');
      const long double v = std::stold(row.substr(last + 1));
      out.first[row.substr(0, first)] += v;
      out.second[row.substr(first + 1, last - first - 1)] += v;
    }
    return out;
  };
  const auto [totals, loans] = posted();
  ASSERT_TRUE(std::isinf(static_cast<double>(totals.at("VIVK"))));
  ASSERT_TRUE(std::isinf(static_cast<double>(loans.at("P1001"))));
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Whether the words of the line of a concept whose total is `total` show it.
    std::function<bool(const std::vector<std::string>&, long double)> shows;
  } tables[] = {
      {"what-if", {"run", "--period", "2026-02", "--dry-run", "--compare"},
       [&](const std::vector<std::string>& w, long double total) {
         return w.size() == 5 && Near(w[1], total) && Near(w[2], total) && w[3] == "0.00";
       }},
      {"runs", {"runs"},
       [&](const std::vector<std::string>& w, long double total) {
         if (!std::isinf(static_cast<double>(total))) return w.size() == 4 && Near(w[3], total);
         return w.size() == 5 && w[3] == "past" && w[4] == "1.8e308";
       }},
      {"project", {"project", "--payroll-type", "MEN", "--periods", "1"},
       [&](const std::vector<std::string>& w, long double total) {
         return w.size() == 4 && w[2] == "entries" && Near(w[3], total);
       }},
  };
  for (const auto& t : tables) {
    std::vector<std::string> args = t.args;
    args.insert(args.begin() + 1, {"--db", db_->string()});
    const Result r = Zoral(args);
    ASSERT_EQ(r.code, 0) << t.name << "\n" << r.err;
    std::set<std::string> seen;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.empty() || !totals.count(w[0])) continue;
      EXPECT_TRUE(t.shows(w, totals.at(w[0]))) << t.name << ": " << line;
      seen.insert(w[0]);
    }
    EXPECT_EQ(seen.size(), totals.size()) << t.name << "\n" << r.out;
  }

  // The account of a loan whose entries add up past the range tells their total in full.
  for (const auto& [loan, total] : loans) {
    const Result e = Zoral({"explain", "--db", db_->string(), "--period", "2026-02", "--loan", loan});
    ASSERT_EQ(e.code, 0) << loan << ": " << e.err;
    EXPECT_FALSE(SaysInfinite(e.out)) << loan << ":\n" << e.out;
    if (std::isinf(static_cast<double>(total))) {
      EXPECT_TRUE(Near(FigureAfter(e.out, "; total"), total)) << loan << ":\n" << e.out;
    }
  }

  // The report page: the total per concept, the total of all, and each loan's total, shown and
  // in the data its script sorts by (in full past the range: the script reads it as Infinity).
  ASSERT_EQ(Report().code, 0);
  const std::string html = ReadFile(page_);
  EXPECT_FALSE(SaysInfinite(html.substr(0, html.find("<script"))));
  std::set<std::string> seen;
  for (std::size_t at = 0; (at = html.find("<tr data-concept=\"", at)) != std::string::npos; ++at) {
    auto a = zoral_test::Attributes(html, at);
    const std::string row = html.substr(at, html.find("</tr>", at) - at);
    const std::string cell = "<td class=\"num\">";
    const std::size_t shown = row.rfind(cell) + cell.size();
    const std::string code = a["data-concept"];
    ASSERT_TRUE(totals.count(code)) << row;
    EXPECT_TRUE(Near(Ungrouped(row.substr(shown, row.find('<', shown) - shown)), totals.at(code))) << row;
    const std::string data = a["data-total"];
    EXPECT_EQ(data.find_first_not_of("0123456789.-"), std::string::npos) << row;
    EXPECT_LE(std::fabs(std::stold(data) - totals.at(code)), std::fabs(totals.at(code)) * 1e-15L) << row;
    seen.insert(code);
  }
  EXPECT_EQ(seen.size(), totals.size());
  long double all = 0;
  for (const auto& [code, total] : totals) all += total;
  const std::string foot = html.substr(html.find("<tfoot>"), html.find("</tfoot>") - html.find("<tfoot>"));
  EXPECT_TRUE(Near(FigureAfter(foot.substr(foot.rfind("<th class=\"num\">")), "<th class=\"num\">"), all))
      << foot;
  for (const zoral_test::PageLoan& l : zoral_test::PageLoans(html)) {
    const long double total = loans.count(l.loan()) ? loans.at(l.loan()) : 0;
    const std::string cell = "<td class=\"num\">";
    const std::size_t shown = l.body.find(cell) + cell.size();
    EXPECT_TRUE(Near(Ungrouped(l.body.substr(shown, l.body.find('<', shown) - shown)), total)) << l.loan();
    const std::string data = l.attributes.at("data-s");
    EXPECT_EQ(data.find_first_not_of("0123456789.-"), std::string::npos) << l.loan() << ": " << data;
    EXPECT_LE(std::fabs(std::stold(data) - total), std::fabs(total) * 1e-15L) << l.loan() << ": " << data;
  }

  // A run that supersedes this posting says what changed in full: before and after, and each
  // concept whose total changed (past the range too).
  db_->Exec("UPDATE MSP SET Cuota = 1.6e308");
  const Result again = Zoral({"run", "--db", db_->string(), "--period", "2026-02", "--quiet"});
  ASSERT_EQ(again.code, 0) << again.err;
  const auto [after, after_loans] = posted();
  long double all_after = 0;
  for (const auto& [code, total] : after) all_after += total;
  EXPECT_FALSE(SaysInfinite(again.err)) << again.err;
  EXPECT_TRUE(Near(FigureAfter(again.err, "zoral:   before: 9 loans with entries, 19 entries, total"), all))
      << again.err;
  EXPECT_TRUE(Near(FigureAfter(again.err, "zoral:   after:  9 loans with entries, 19 entries, total"), all_after))
      << again.err;
  for (const auto& [code, total] : after) {
    const std::string line = "zoral:   " + code + ": ";
    if (totals.at(code) == total) {
      EXPECT_EQ(again.err.find(line), std::string::npos) << again.err;
      continue;
    }
    const std::size_t at = again.err.find(line);
    ASSERT_NE(at, std::string::npos) << code << "\n" << again.err;
    std::istringstream words(again.err.substr(at, again.err.find('\n', at) - at));
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    ASSERT_EQ(w.size(), 10u) << code << "\n" << again.err;
    EXPECT_TRUE(Near(w[4], totals.at(code))) << code << "\n" << again.err;
    EXPECT_TRUE(Near(w[8], total)) << code << "\n" << again.err;
  }
}

// A loan type whose capital and interest share one concept code: a loan's entries of that code
// add up past the range of a double. The what-if comparison prints each loan's amounts of the
// code in full (never "inf"), and its JSON stays JSON, with null for such an amount.
TEST_P(ReportTest, ALoansAmountsOfOneCodePastTheRangeAreComparedInFull) {
  db_->Exec("UPDATE CMP SET Cpto_I = Cpto_K; UPDATE MSP SET Cuota = 1.7e308, I = 1000;"
            " UPDATE SLD SET SALDO = 1.7e308");
  ASSERT_EQ(Zoral({"run", "--db", db_->string(), "--period", "2026-02", "--quiet"}).code, 0);
  std::map<std::pair<std::string, std::string>, long double> posted;  // by loan and code
  for (const std::string& row : db_->Rows("SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N")) {
    const std::size_t first = row.find('|'), last = row.rfind('|');
    posted[{row.substr(0, first), row.substr(first + 1, last - first - 1)}] += std::stold(row.substr(last + 1));
  }
  std::size_t past = 0;
  for (const auto& [key, total] : posted) past += std::isinf(static_cast<double>(total)) ? 1u : 0u;
  ASSERT_GT(past, 0u);
  const std::vector<std::string> compare = {"run", "--db", db_->string(), "--period", "2026-02",
                                            "--dry-run", "--set", "MSP:TpCalcInt=D", "--compare"};
  const Result table = Zoral(compare);
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_FALSE(SaysInfinite(table.out)) << table.out;
  std::size_t shown = 0;
  std::istringstream lines(table.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() != 6 || !posted.count({w[1], w[2]})) continue;
    const long double total = posted.at({w[1], w[2]});
    EXPECT_EQ(w[3].find_first_not_of("0123456789.-"), std::string::npos) << line;
    EXPECT_LE(std::fabs(std::stold(w[3]) - total), std::fabs(total) * 1e-15L) << line;
    shown += std::isinf(static_cast<double>(total)) ? 1u : 0u;
  }
  EXPECT_GT(shown, 0u) << table.out;
  std::vector<std::string> json = compare;
  json.insert(json.end(), {"--format", "json"});
  const Result doc = Zoral(json);
  ASSERT_EQ(doc.code, 0) << doc.err;
  const nlohmann::json parsed = nlohmann::json::parse(doc.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc.out.substr(0, 2000);
  for (const auto& c : parsed["changes"]) {
    const long double total = posted.at({c["N_PRESTAMO"].get<std::string>(), c["Concepto"].get<std::string>()});
    if (std::isinf(static_cast<double>(total))) {
      EXPECT_TRUE(c["posted"].is_null()) << c.dump();
    } else {
      EXPECT_EQ(c["posted"].get<double>(), static_cast<double>(total)) << c.dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ReportTest, ::testing::ValuesIn(zoral_test::kEngines),
                         [](const auto& p) { return zoral_test::EngineName(p.param); });

std::string HtmlUnescape(std::string s) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"},
                          {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

// The exit code of `command` run by a POSIX shell in `dir`, its output to `out`.
int Shell(const fs::path& dir, const std::string& command, const fs::path& out) {
  const std::string line = "cd '" + dir.string() + "' && " + command + " > '" + out.string() +
                           "' 2>&1";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The command a large page prints for a loan's account, pasted into a shell as it stands,
// gives that account, whatever the period is named.
TEST_P(ReportTest, ThePrintedExplainCommandPastesAsItStands) {
  const std::string period = "2026-02 >clobbered $(touch pwned) `touch pwned` ';touch pwned'";
  std::string literal;
  for (char c : period) literal += c == '\'' ? std::string("''") : std::string(1, c);
  db_->Exec("INSERT INTO CPR (PERIODO, NOMINA, F_Ini, F_Fin) SELECT '" + literal +
            "', NOMINA, F_Ini, F_Fin FROM CPR WHERE PERIODO = '2026-02'");
  Result r = Zoral({"report", "--db", db_->string(), "--period", period, "-o", page_.string(),
                    "--accounts-up-to", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string html = ReadFile(page_);
  const std::size_t code = html.find("<code>", html.find("id=\"accounts\""));
  ASSERT_NE(code, std::string::npos);
  std::string command = HtmlUnescape(html.substr(code + 6, html.find("</code>", code) - code - 6));
  EXPECT_TRUE(command.starts_with(std::string(ZORAL_COMMAND_PATH) + " explain --db ")) << command;
  ASSERT_TRUE(command.ends_with(" --loan LOAN")) << command;
  command.replace(command.size() - 4, 4, "P1004");
  const fs::path out = dir_ / "explain.out";
  EXPECT_EQ(Shell(dir_.path(), command, out), 0) << command << "\n" << ReadFile(out);
  EXPECT_NE(ReadFile(out).find("P1004"), std::string::npos) << ReadFile(out);
  EXPECT_FALSE(fs::exists(dir_ / "clobbered"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

class SqliteReportTest : public ReportTest {};

TEST_P(SqliteReportTest, AboveTheLimitTheAccountsAreLeftToExplain) {
  ASSERT_EQ(Zoral({"run", "--db", db_->string(), "--period", "2026-02", "--quiet"}).code, 0);
  ASSERT_EQ(Report({"--accounts-up-to", "9"}).code, 0);
  std::string html = ReadFile(page_);
  ExpectSelfContained(html);
  EXPECT_NE(zoral_test::TextOf(html, "accounts").find("This period has 10 loans, more than 9: "
                                                      "the page shows them 500 at a time and "
                                                      "leaves each loan's account to "),
            std::string::npos);
  EXPECT_EQ(html.find("class=\"acc\""), std::string::npos);
  EXPECT_EQ(html.find("class=\"ab\""), std::string::npos);
  // The loans are data for the page's script, with the posted figures.
  const std::string open = "<script type=\"application/json\" id=\"loan-data\">";
  std::size_t at = html.find(open);
  ASSERT_NE(at, std::string::npos);
  at += open.size();
  const nlohmann::json loans = nlohmann::json::parse(html.substr(at, html.find("</script>", at) - at));
  std::vector<std::string> on_page;
  for (const auto& l : loans) {
    for (const auto& e : l[5]) {
      on_page.push_back(l[0].get<std::string>() + "|" + e[0].get<std::string>() + "|" +
                        Num(e[1].get<double>()));
      EXPECT_EQ(e[2].get<std::string>(), Money2(e[1].get<double>()));
    }
  }
  EXPECT_EQ(loans.size(), 10u);
  EXPECT_EQ(on_page, db_->Rows("SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N WHERE "
                               "PERIODO = '2026-02' ORDER BY N_PRESTAMO, SEQ"));

  ASSERT_EQ(Report({"--accounts-up-to", "10"}).code, 0);
  html = ReadFile(page_);
  EXPECT_EQ(html.find("id=\"loan-data\""), std::string::npos);
  int accounts = 0;
  for (const auto& l : zoral_test::PageLoans(html)) accounts += l.account().empty() ? 0 : 1;
  EXPECT_EQ(accounts, 10);
}

// A loan whose balance changed after the posting: the page shows what was posted, and its
// account (worked out on the database as it is now) says that it differs.
TEST_P(SqliteReportTest, AnAccountThatDisagreesWithThePostingSaysSo) {
  ASSERT_EQ(Zoral({"run", "--db", db_->string(), "--period", "2026-02", "--quiet"}).code, 0);
  db_->Exec("UPDATE SLD SET SALDO = 100 WHERE N_PRESTAMO = 'P4001'");
  ASSERT_EQ(Report().code, 0);
  const std::string html = ReadFile(page_);
  for (const auto& l : zoral_test::PageLoans(html)) {
    const bool changed = l.loan() == "P4001";
    EXPECT_EQ(l.body.find("gives other entries than the posted ones: Charged: ANTK 100.00") !=
                  std::string::npos,
              changed)
        << l.loan();
    if (changed) {
      ASSERT_EQ(l.entries.size(), 1u);
      EXPECT_EQ(l.entries[0].value, "600");
    }
  }
}

TEST_P(SqliteReportTest, BadInputLeavesNoFileBehind) {
  fs::create_directory(dir_ / "out");
  fs::path kept = dir_ / "out" / "kept.html";
  std::ofstream(kept) << "an earlier report";
  struct Bad {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Bad bad[] = {
      {{"--period", "2031-01", "-o", kept.string()}, 2, "--period \"2031-01\": no such period"},
      {{"--period", "2026-02", "-o", (dir_ / "out" / "no" / "r.html").string()}, 4,
       "cannot write the report"},
      {{"--period", "2026-02", "-o", (dir_ / "out").string()}, 4, "it is a directory"},
      {{"--period", "2026-02", "-o", db_->string()}, 2, "-o "},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"report", "--db", db_->string()};
    args.insert(args.end(), b.args.begin(), b.args.end());
    Result r = Zoral(args);
    EXPECT_EQ(r.code, b.code) << r.err;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    if (b.code != 2) {
      EXPECT_NE(r.err.find("no report written"), std::string::npos) << r.err;
    }
  }
  // An invalid row: named, and the earlier file is left as it was.
  db_->Exec("UPDATE MSP SET Cuota = 'abc' WHERE N_PRESTAMO = 'P2001'");
  Result r = Zoral({"report", "--db", db_->string(), "--period", "2026-02", "-o", kept.string()});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("MSP N_PRESTAMO \"P2001\""), std::string::npos) << r.err;
  Result missing = Zoral({"report", "--db", (dir_ / "none.db").string(), "--period", "2026-02",
                          "-o", kept.string()});
  EXPECT_EQ(missing.code, 4) << missing.err;

  EXPECT_EQ(ReadFile(kept), "an earlier report");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "out")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"kept.html"});
}

// The page replaces the file a symbolic link names (the link stays a link) and goes through
// a pipe as it stands (the pipe is not replaced by a file).
TEST_P(SqliteReportTest, OutputThroughALinkOrAPipe) {
  const fs::path real = dir_ / "real.html", link = dir_ / "link.html", fifo = dir_ / "fifo";
  std::ofstream(real) << "an earlier report";
  fs::create_symlink("real.html", link);
  Result r = Zoral({"report", "--db", db_->string(), "--period", "2026-02", "-o", link.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(real).rfind("<!DOCTYPE html>", 0), 0u);

  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string through;
  std::thread reader([&] { through = ReadFile(fifo); });
  r = Zoral({"report", "--db", db_->string(), "--period", "2026-02", "-o", fifo.string()});
  reader.join();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(through, ReadFile(real));
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "")) {
    if (e.path().filename().string().rfind(".", 0) == 0) left.push_back(e.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteReportTest, ::testing::Values(Engine::Sqlite),
                         [](const auto& p) { return zoral_test::EngineName(p.param); });

}  // namespace
