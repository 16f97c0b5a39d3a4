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
  std::string Dom(const std::string& fragment) {
    const fs::path out = dir_ / "dom.html";
    int rc = Browser(dir_, {"--dump-dom"}, "file://" + page_.string() + fragment, out);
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

}  // namespace
