// The report page in a real browser: headless Chromium opens the report of the demo payroll,
// its scripts apply a filter and open one loan's account (asked for in the address's
// fragment, as a link to the page would), and the test reads the DOM the browser serialises
// after the scripts ran: which loans are shown, which account is open, and the figures,
// checked against the entries posted in the database. It also sorts the table, and writes
// screenshots of the page (wide and phone-sized) under the build folder.
//
// scripts/setup installs Debian's chromium; where it is truly absent the test skips.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "engines.h"
#include "report_page.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zoral_test::ReadFile;
using zoral_test::Result;
using zoral_test::TempDir;

std::string Chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(p)) return p;
  }
  return {};
}

// Runs the browser headless on `url` with `args`, standard output to `out`; its exit code.
int Browser(const TempDir& dir, const std::vector<std::string>& args, const std::string& url,
            const fs::path& out) {
  std::vector<std::string> argv_s = {"/usr/bin/timeout", "120", Chromium(), "--headless",
                                     "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                     "--no-first-run", "--disable-extensions",
                                     "--user-data-dir=" + (dir / "profile").string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  argv_s.push_back(url);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "browser.err").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ReportInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Chromium().empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    db_ = (dir_ / "demo.db").string();
    ASSERT_EQ(zoral_test::Zoral({"demo", db_}, dir_ / "demo").code, 0);
    ASSERT_EQ(zoral_test::Zoral({"run", "--db", db_, "--period", "2026-02", "--quiet"}, dir_ / "run")
                  .code,
              0);
    Result r = zoral_test::Zoral(
        {"report", "--db", db_, "--period", "2026-02", "-o", page_.string()}, dir_ / "report");
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // The DOM after the page's scripts ran, for the fragment `fragment`.
  std::string Dom(const std::string& fragment, const std::vector<std::string>& args = {}) {
    const fs::path out = dir_ / "dom.html";
    std::vector<std::string> all = {"--dump-dom"};
    all.insert(all.end(), args.begin(), args.end());
    int rc = Browser(dir_, all, "file://" + page_.string() + fragment, out);
    EXPECT_EQ(rc, 0) << ReadFile(dir_ / "browser.err");
    return ReadFile(out);
  }
  // The shown loans of `dom` (all of P1003 and P1004, employee E003), each checked against
  // its posted entries: exact amounts, as displayed, and the total.
  void ExpectShownAsPosted(const std::string& dom) {
    EXPECT_EQ(zoral_test::TextOf(dom, "shown"), "2 of 10 loans shown");
    std::vector<std::string> shown;
    for (const auto& l : zoral_test::PageLoans(dom)) {
      if (l.hidden()) continue;
      shown.push_back(l.loan());
      EXPECT_EQ(l.attributes.at("data-e"), "E003");
      std::vector<std::string> on_page;
      double total = 0;
      for (const auto& e : l.entries) {
        on_page.push_back(e.code + "|" + zoral_test::Num(std::stod(e.value)));
        total += std::stod(e.value);
        char two[32];
        std::snprintf(two, sizeof two, "%.2f", std::stod(e.value));
        EXPECT_EQ(e.shown, two);
      }
      EXPECT_EQ(on_page, Posted(l.loan())) << l.loan();
      EXPECT_EQ(std::stod(l.attributes.at("data-s")), total) << l.loan();
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"P1003", "P1004"}));
  }
  std::vector<std::string> Posted(const std::string& loan) {
    zoral_test::TestDb db(zoral_test::Engine::Sqlite, dir_, "demo.db");
    return db.Rows("SELECT Concepto, Valor FROM TAB_N WHERE PERIODO = '2026-02' AND "
                   "N_PRESTAMO = '" + loan + "' ORDER BY SEQ");
  }
  TempDir dir_;
  std::string db_;
  fs::path page_ = dir_ / "report.html";
};

TEST_F(ReportInBrowser, FilterAndAnOpenAccountAfterTheScriptsRan) {
  const std::string dom = Dom("#q=E003&open=P1004");
  ASSERT_NE(dom.find("data-ready=\""), std::string::npos) << "the page's script did not finish";
  ExpectShownAsPosted(dom);
  for (const auto& l : zoral_test::PageLoans(dom)) {
    if (l.hidden()) continue;
    const auto account = l.account();
    ASSERT_FALSE(account.empty()) << l.loan();
    EXPECT_EQ(account.count("hidden") == 0, l.loan() == "P1004") << l.loan();
  }
  // The opened account is P1004's, with its button turned to close it.
  for (const auto& l : zoral_test::PageLoans(dom)) {
    if (l.loan() != "P1004") continue;
    EXPECT_NE(l.body.find("aria-expanded=\"true\""), std::string::npos);
    EXPECT_NE(l.body.find("2,000.00 less 1,600.00 pending leaves 400.00 for the capital."),
              std::string::npos);
  }

  const fs::path shot = fs::path(ZORAL_BUILD_DIR) / "report-screenshot.png";
  const fs::path phone = fs::path(ZORAL_BUILD_DIR) / "report-screenshot-phone.png";
  fs::remove(shot);
  fs::remove(phone);
  const std::string url = "file://" + page_.string() + "#q=E003&open=P1004";
  EXPECT_EQ(Browser(dir_, {"--window-size=1200,2000", "--screenshot=" + shot.string()}, url,
                    dir_ / "shot.out"),
            0);
  EXPECT_EQ(Browser(dir_, {"--window-size=390,1800", "--screenshot=" + phone.string()}, url,
                    dir_ / "phone.out"),
            0);
  for (const fs::path& p : {shot, phone}) {
    const std::string png = ReadFile(p);
    ASSERT_GT(png.size(), 10000u) << p;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << p;
  }
}

// Above the account limit the page holds its loans as data and writes the rows of a page of
// them: the filter works on all of them, and the rows written are the posted entries.
TEST_F(ReportInBrowser, ALargePageWritesItsRowsFromItsData) {
  Result r = zoral_test::Zoral({"report", "--db", db_, "--period", "2026-02", "-o",
                                page_.string(), "--accounts-up-to", "5"},
                               dir_ / "report");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string dom = Dom("");
  EXPECT_EQ(zoral_test::PageLoans(dom).size(), 10u);
  EXPECT_EQ(zoral_test::TextOf(dom, "range"), "Loans 1 to 10 of 10");
  dom = Dom("#q=e003");
  ASSERT_NE(dom.find("data-ready=\""), std::string::npos) << "the page's script did not finish";
  EXPECT_EQ(zoral_test::PageLoans(dom).size(), 2u);
  ExpectShownAsPosted(dom);
}

TEST_F(ReportInBrowser, SortsByTotalLargestFirst) {
  const std::string dom = Dom("#sort=total-desc");
  std::vector<std::string> order;
  double previous = 1e300;
  for (const auto& l : zoral_test::PageLoans(dom)) {
    const double total = std::stod(l.attributes.at("data-s"));
    EXPECT_LE(total, previous) << l.loan();
    previous = total;
    order.push_back(l.loan());
    EXPECT_FALSE(l.hidden());
  }
  ASSERT_EQ(order.size(), 10u);
  EXPECT_EQ(order.front(), "P6001");  // 800 + 278
  EXPECT_NE(dom.find("data-key=\"total\" class=\"num\" aria-sort=\"descending\""),
            std::string::npos);
}

// The address is the user's to craft: a name the script looks up that only an object's
// prototype has ("__proto__", "valueOf", ...) must name nothing, on a page with its rows and
// on one that writes them from its data, and the page still shows its loans.
TEST_F(ReportInBrowser, CraftedAddressesNameNothing) {
  const std::vector<std::string> loan_order = {"P1001", "P1002", "P1003", "P1004", "P2001",
                                               "P2002", "P3001", "P4001", "P4002", "P6001"};
  struct Fragment {
    const char* fragment;
    std::size_t shown;  // loans shown
  } const fragments[] = {
      {"#sort=__proto__", 10},           {"#sort=valueOf", 10},
      {"#sort=hasOwnProperty", 10},      {"#sort=constructor-desc", 10},
      {"#sort=toString&open=valueOf", 10}, {"#open=__proto__", 10},
      {"#q=__proto__", 0},               {"#sort=__defineGetter__&q=E003", 2},
  };
  for (const char* limit : {"2000", "5"}) {
    Result r = zoral_test::Zoral({"report", "--db", db_, "--period", "2026-02", "-o",
                                  page_.string(), "--accounts-up-to", limit},
                                 dir_ / "report");
    ASSERT_EQ(r.code, 0) << r.err;
    for (const Fragment& f : fragments) {
      const std::string dom = Dom(f.fragment);
      ASSERT_NE(dom.find("data-ready=\""), std::string::npos)
          << f.fragment << " (accounts up to " << limit << "): the page's script stopped";
      std::vector<std::string> shown;
      for (const auto& l : zoral_test::PageLoans(dom)) {
        if (!l.hidden()) shown.push_back(l.loan());
      }
      EXPECT_EQ(shown.size(), f.shown) << f.fragment << " (accounts up to " << limit << ")";
      if (f.shown == 10) {
        EXPECT_EQ(shown, loan_order) << f.fragment;
      }
      EXPECT_EQ(zoral_test::TextOf(dom, "s-loans"), std::to_string(f.shown)) << f.fragment;
    }
  }
}

// What an operator reads on the page: the runs its entries come from, each concept's role,
// loans paid off apart from those with nothing due, the summary of the loans the filter
// shows, the loan the address opens scrolled to, and no table names outside the accounts.
TEST_F(ReportInBrowser, WhatTheOperatorReads) {
  // P2002 paid off; P1001's installment raised, so that a later run posts its capital entry
  // again (a run writes only the entries that changed).
  {
    zoral_test::TestDb db(zoral_test::Engine::Sqlite, dir_, "demo.db");
    db.Exec("UPDATE SLD SET SALDO = 0 WHERE N_PRESTAMO = 'P2002'");
    db.Exec("UPDATE MSP SET Cuota = Cuota + 10 WHERE N_PRESTAMO = 'P1001'");
  }
  for (const char* loan : {"P2002", "P1001"}) {
    ASSERT_EQ(zoral_test::Zoral({"run", "--db", db_, "--period", "2026-02", "--quiet", "--loan",
                                 loan},
                                dir_ / "run")
                  .code,
              0);
  }
  ASSERT_EQ(zoral_test::Zoral({"report", "--db", db_, "--period", "2026-02", "-o", page_.string()},
                              dir_ / "report")
                .code,
            0);
  const std::string all = Dom("");
  const std::string e003 = Dom("#q=E003");
  const std::string e005 = Dom("#q=E005");
  const std::string last = Dom("#open=P6001", {"--window-size=800,600"});
  const std::string first = Dom("#open=P1001", {"--window-size=800,600"});
  auto has = [](const std::string& dom, const std::string& text) {
    return dom.find(text) != std::string::npos;
  };
  auto visible = [](std::string html) {  // the page's text outside its accounts and script
    for (auto [open, close] : {std::pair<std::string, std::string>{"<script", "</script>"},
                               {"<style", "</style>"}, {"<tr class=\"acc\"", "</tr>"}}) {
      for (std::size_t at; (at = html.find(open)) != std::string::npos;) {
        html.erase(at, html.find(close, at) + close.size() - at);
      }
    }
    std::string text;
    bool in_tag = false;
    for (char c : html) {
      if (c == '<') in_tag = true;
      if (!in_tag) text += c;
      if (c == '>') in_tag = false;
    }
    return text;
  };
  struct Row {
    const char* what;
    bool holds;
  } const rows[] = {
      {"the runs that posted the entries, each with its count",
       zoral_test::TextOf(all, "source").starts_with("The entries are those posted by run 1, ") &&
           has(zoral_test::TextOf(all, "source"), ": 15 entries and run 3, ") &&
           zoral_test::TextOf(all, "source").ends_with(": 1 entry.")},
      {"the concepts of the chart by role",
       has(all, "<g data-concept=\"VIVK\"") && has(all, ">VIVK <tspan class=\"role\">capital<") &&
           has(all, ">VIVI <tspan class=\"role\">interest<") &&
           has(all, ">VIVS <tspan class=\"role\">additional charge<")},
      {"the totals by role",
       has(all, "<td>CONK</td><td class=\"role\">capital</td>") &&
           has(all, "<td>ESCS</td><td class=\"role\">additional charge</td>")},
      {"a loan paid off is counted and shown as such",
       zoral_test::TextOf(all, "s-paid") == "1" && zoral_test::TextOf(all, "s-nothing") == "2" &&
           zoral_test::TextOf(all, "s-with") == "7" &&
           has(all, "data-k=\"paid-off\"><tr class=\"r\"><td>P2002</td>") &&
           has(all, "<td class=\"en\"><span class=\"muted\">paid off</span>")},
      {"the summary of the loans the filter shows",
       zoral_test::TextOf(e003, "s-loans") == "2" && zoral_test::TextOf(e003, "s-with") == "1" &&
           zoral_test::TextOf(e003, "s-nothing") == "1" && zoral_test::TextOf(e003, "s-entries") == "2" &&
           zoral_test::TextOf(e003, "summary-of") == " of the 2 loans shown" &&
           zoral_test::TextOf(e005, "s-paid") == "1" && zoral_test::TextOf(e005, "s-with") == "0"},
      {"the summary of all loans without a filter",
       zoral_test::TextOf(all, "s-loans") == "10" && zoral_test::TextOf(all, "summary-of").empty()},
      {"#open= marks the loan and scrolls down to it",
       has(last, "aria-current=\"true\"") &&
           zoral_test::PageLoans(last).back().attributes.count("aria-current") == 1 &&
           has(last, "data-scrolled-to=\"") &&
           std::stoi(last.substr(last.find("data-scrolled-to=\"") + 18)) > 400},
      {"the first loan scrolled to is nearer the top than the last",
       has(first, "data-scrolled-to=\"") &&
           std::stoi(first.substr(first.find("data-scrolled-to=\"") + 18)) <
               std::stoi(last.substr(last.find("data-scrolled-to=\"") + 18))},
      {"no table names in the page's own text",
       [&] {
         const std::string text = visible(all);
         for (const char* t : {"TAB_N", "MSP", "SLD", "LIB", "CPR", "TNM", "CMP", "VSV", "VCG"}) {
           if (has(text, t)) return false;
         }
         return has(text, "Loans paid off");
       }()},
  };
  for (const Row& r : rows) EXPECT_TRUE(r.holds) << r.what;
}

}  // namespace
