// The payroll operators' safety net on both engines: the run log row a posting writes (with the
// policy module's digest), `zoral runs`, `zoral undo` restoring TAB_N and MSP row for row, its
// refusals, `zoral upgrade` of a database of the schema before the run log, what-if runs
// compared with the posting, and undo and upgrade killed just before they commit.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/postgres/payroll_pg.h"
#include "app/db/schema.h"
#include "app/db/schema_version.h"
#include "app/run/earlier_posting.h"
#include "app/run/sha256.h"
#include "app/db/sql_session.h"
#include "engines.h"

namespace {

using namespace zoral_test;
namespace app = zoral::app;
using nlohmann::json;
const std::string kVersion = std::to_string(app::kSchemaVersion);

// What undo must give back exactly: every column of every TAB_N and MSP row.
struct State {
  std::vector<std::string> tab_n, msp;
  bool operator==(const State&) const = default;
};
void PrintTo(const State& s, std::ostream* os) {
  for (const auto& r : s.tab_n) *os << "\n  TAB_N " << r;
  for (const auto& r : s.msp) *os << "\n  MSP " << r;
}

class Audit : public DemoPayrollTest {
 protected:
  Result Run(std::vector<std::string> extra = {}, const std::string& period = "2026-02") {
    std::vector<std::string> args = {"run", "--db", db_->string(), "--period", period, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Z(args);
  }
  Result Undo(const std::string& run, const std::vector<std::string>& env = {}) {
    return Z({"undo", "--db", db_->string(), "--run", run}, env);
  }
  json Runs(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"runs", "--db", db_->string(), "--format", "json"};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = Z(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return json::parse(r.out, nullptr, false);
  }
  State Now() const {
    return {db_->Rows("SELECT * FROM TAB_N ORDER BY PERIODO, N_PRESTAMO, SEQ"),
            db_->Rows("SELECT * FROM MSP ORDER BY N_PRESTAMO")};
  }
  std::vector<std::string> Log() const {
    return db_->Rows("SELECT RUN, UNDONE, UNDONE_BY FROM ZORAL_RUN ORDER BY RUN");
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, Audit, ::testing::ValuesIn(kEngines),
                         [](const auto& param) { return EngineName(param.param); });

TEST(Sha256, KnownDigests) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [message, digest] : cases) {
    app::Sha256 whole;
    whole.Update(message);
    EXPECT_EQ(whole.HexDigest(), digest) << message.size();
    // Given in uneven pieces, across block boundaries.
    app::Sha256 pieces;
    for (std::size_t at = 0, n = 1; at < message.size(); at += n, n = n * 3 % 97 + 1) {
      pieces.Update(std::string_view(message).substr(at, n));
    }
    EXPECT_EQ(pieces.HexDigest(), digest) << message.size();
  }
}

TEST_P(Audit, APostingWritesItsLogRowWithTheModuleDigest) {
  Result run = Z({"run", "--db", db_->string(), "--period", "2026-02", "--format", "json",
                  "--jobs", "2", "--on-ledger-error", "continue"});
  ASSERT_EQ(run.code, 0) << run.err;
  const json printed = json::parse(run.out);
  ASSERT_EQ(Run({}, "2026-02-Q2").code, 0);
  Result dry = Run({"--dry-run"});  // a dry run posts nothing and logs nothing
  ASSERT_EQ(dry.code, 0) << dry.err;

  const json runs = Runs();
  ASSERT_EQ(runs.size(), 2u) << runs.dump(1);
  EXPECT_EQ(runs[0]["RUN"], 2);  // newest first
  EXPECT_EQ(runs[0]["PERIODO"], "2026-02-Q2");
  const json& r = runs[1];
  EXPECT_EQ(r["RUN"], 1);
  EXPECT_EQ(r["PERIODO"], "2026-02");
  EXPECT_TRUE(r["SHARD"].is_null());
  EXPECT_EQ(r["MODULE"], ZORAL_MODULE_PATH);
  EXPECT_EQ(r["MODULE_SHA256"], app::Sha256OfFile(ZORAL_MODULE_PATH));
  Result version = Z({"--version"});
  EXPECT_EQ(r["VERSION"].get<std::string>() + "\n", version.out);
  EXPECT_EQ(r["HOST"], app::HostName());
  const std::string user = GetParam() == Engine::Sqlite
                               ? app::OsUser()
                               : db_->Rows("SELECT current_user").at(0);
  EXPECT_EQ(r["DB_USER"], user);
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(r["STARTED"].get<std::string>(), utc)) << r["STARTED"];
  EXPECT_TRUE(std::regex_match(r["ENDED"].get<std::string>(), utc)) << r["ENDED"];
  EXPECT_LE(r["STARTED"].get<std::string>(), r["ENDED"].get<std::string>());
  EXPECT_LE(r["ENDED"].get<std::string>(), runs[0]["STARTED"].get<std::string>());
  EXPECT_EQ(r["OPTIONS"], json::parse(R"({"jobs": 2, "loans": [], "employees": [], "shard": null,
                                          "on_ledger_error": "continue"})"));
  // The counts and totals are the run's summary.
  const json& summary = printed["summary"];
  EXPECT_EQ(r["LOANS"], summary["loans"]);
  EXPECT_EQ(r["LOANS_WITH_ENTRIES"], summary["loans_with_entries"]);
  EXPECT_EQ(r["ENTRIES"], summary["entries"]);
  ASSERT_EQ(r["TOTALS"].size(), summary["concepts"].size());
  for (std::size_t i = 0; i < summary["concepts"].size(); ++i) {
    EXPECT_EQ(r["TOTALS"][i], summary["concepts"][i]) << i;
  }
  EXPECT_TRUE(r["UNDONE"].is_null());
  // Every row the run posted carries its id.
  EXPECT_EQ(db_->Rows("SELECT DISTINCT RUN FROM TAB_N WHERE PERIODO = '2026-02'"),
            std::vector<std::string>{"1"});

  EXPECT_EQ(Runs({"--period", "2026-02-Q2"}).size(), 1u);
  Result table = Z({"runs", "--db", db_->string(), "--period", "2026-02"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out.rfind("Run 1, period 2026-02\n", 0), 0u) << table.out;
  EXPECT_NE(table.out.find(r["MODULE_SHA256"].get<std::string>()), std::string::npos);
  Result csv = Z({"runs", "--db", db_->string(), "--format", "csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 3) << csv.out;
  EXPECT_EQ(csv.out.rfind("RUN,PERIODO,SHARD,STARTED,ENDED,DB_USER,HOST,VERSION,MODULE,", 0), 0u);

  // A run of a shard names it.
  ASSERT_EQ(Run({"--shard", "2/3"}).code, 0);
  EXPECT_EQ(Runs()[0]["SHARD"], "2/3");
  EXPECT_EQ(Runs()[0]["OPTIONS"]["shard"], "2/3");
}

// A run's id is that of its log row, and every row it writes carries it (its entries, the loan
// fields it saved, its totals), whatever ids the log holds already: SQLite gives the one after
// the largest, PostgreSQL the next of its sequence.
TEST_P(Audit, ARunCarriesTheIdOfItsLogRowEverywhere) {
  const bool sqlite = GetParam() == Engine::Sqlite;
  const std::string hand =
      "INSERT INTO ZORAL_RUN (RUN, PERIODO, STARTED, DB_USER, HOST, VERSION, MODULE, MODULE_SHA256,"
      " OPTIONS) VALUES (%, '2026-01', 'x', 'x', 'x', 'x', 'x', 'x', '{}')";
  const auto with_id = [&](const std::string& id) {
    std::string sql = hand;
    return sql.replace(sql.find('%'), 1, id);
  };
  struct Case {
    const char* name;
    std::vector<std::string> before;  // SQL
    bool run_before;                  // a posting of 2026-02-Q2, then undone
    const char* id;                   // nullptr: any id the engine gives
    bool sqlite_only;
  };
  const std::vector<Case> cases = {
      {"an empty log", {}, false, "1", false},
      {"an earlier run undone", {}, true, "2", false},
      {"a larger id written by hand", {with_id("41")}, false, sqlite ? "42" : "1", false},
      {"the largest id there is taken", {with_id("9223372036854775807")}, false, nullptr, true},
  };
  for (const Case& c : cases) {
    if (c.sqlite_only && !sqlite) continue;
    SCOPED_TRACE(c.name);
    SetUp();
    for (const std::string& sql : c.before) db_->Exec(sql);
    if (c.run_before) {
      ASSERT_EQ(Run({}, "2026-02-Q2").code, 0);
      ASSERT_EQ(Undo("1").code, 0);
    }
    Result r = Run();
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> id =
        db_->Rows("SELECT RUN FROM ZORAL_RUN WHERE PERIODO = '2026-02'");
    ASSERT_EQ(id.size(), 1u);
    if (c.id != nullptr) {
      EXPECT_EQ(id[0], c.id);
    }
    EXPECT_EQ(db_->Rows("SELECT DISTINCT RUN FROM TAB_N WHERE PERIODO = '2026-02'"), id);
    for (const char* table : {"ZORAL_RUN_FIELDS", "ZORAL_RUN_TOTAL"}) {
      EXPECT_FALSE(db_->Rows("SELECT 1 FROM " + std::string(table) + " WHERE RUN = " + id[0]).empty())
          << table;
    }
  }
}

// Two postings of the period, the first over an earlier posting made before the run log, and
// the second over the first: undoing them newest first gives back each state row for row.
TEST_P(Audit, UndoGivesBackTabNAndMspAsTheyWereBeforeTheRun) {
  db_->Exec("INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor) VALUES"
            " ('2026-02', 'E001', 'P1001', 1, 'OLD', 7), ('2026-02', 'E001', 'P1001', 2, 'OLD2', 8),"
            " ('2026-02', 'E003', 'P1003', 1, 'OLD', 9), ('2026-01', 'E001', 'P1001', 1, 'JAN', 5)");
  const State before = Now();
  ASSERT_EQ(Run().code, 0);
  const State first = Now();
  // The first run filled in P1004's last deduction (from its start date).
  ASSERT_NE(first.msp, before.msp);
  // The second run, after the interest method changed, fills in more fields and replaces the
  // first run's rows.
  db_->Exec("UPDATE VSV SET VALOR = 'D' WHERE NOMBRE = 'MSP:TpCalcInt'");
  ASSERT_EQ(Run({"--jobs", "3"}).code, 0);
  const State second = Now();
  ASSERT_NE(second.tab_n, first.tab_n);
  ASSERT_NE(second.msp, first.msp);

  Result undo2 = Undo("2");
  ASSERT_EQ(undo2.code, 0) << undo2.err;
  // It wrote only what changed: the entries of the interest and what follows from it.
  EXPECT_EQ(undo2.out, "Undid run 2 of period 2026-02: removed its 7 entries from TAB_N, put "
                       "back the 8 entries it had replaced, gave back the fields of 1 loan in "
                       "MSP.\n");
  EXPECT_EQ(Now(), first);
  Result undo1 = Undo("1");
  ASSERT_EQ(undo1.code, 0) << undo1.err;
  EXPECT_EQ(Now(), before);

  // Both stay in the log, marked undone with the time and the user.
  const json runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  for (const json& r : runs) {
    EXPECT_FALSE(r["UNDONE"].is_null()) << r.dump();
    EXPECT_EQ(r["UNDONE_BY"], r["DB_USER"]);
  }
  EXPECT_LE(runs[0]["UNDONE"].get<std::string>(), runs[1]["UNDONE"].get<std::string>());
  // An undone run's loans are free again: the period posts anew, and that run can be undone.
  ASSERT_EQ(Run().code, 0);
  ASSERT_EQ(Undo("3").code, 0);
  EXPECT_EQ(Now(), before);
}

// A loan's entries against its rows of the earlier posting: a row stays only when the entry of
// its SEQ is the same in every column as the database holds it.
TEST(RunAgain, ALoanKeepsOnlyTheRowsThatAreItsEntriesExactly) {
  auto text = [](const char* t) { return app::Cell{app::Cell::Kind::Text, 0, 0, t}; };
  auto whole = [](std::int64_t v) { return app::Cell{app::Cell::Kind::Integer, v, 0, ""}; };
  auto real = [](double v) { return app::Cell{app::Cell::Kind::Real, 0, v, ""}; };
  auto row = [&](app::Cell seq, const char* concepto, app::Cell valor, const char* employee = "E1",
                 const char* periodo = "2026-02") {
    return app::PostedRow{"P1", text(periodo), text(employee), seq, text(concepto), valor, whole(1)};
  };
  const std::vector<zoral::host::TAB_NEntry> entries = {{"K", 10, "", ""}, {"I", 2.5, "", ""}};
  const std::vector<app::PostedRow> same = {row(whole(1), "K", real(10)), row(whole(2), "I", real(2.5))};
  struct Case {
    const char* name;
    std::vector<app::PostedRow> earlier;
    std::size_t entries;  // how many of `entries` the run has
    std::vector<int> added;  // SEQ of the entries written
    std::size_t removed;     // rows kept aside
    std::int64_t a, c, r;    // entries added, changed, removed
  };
  const std::vector<Case> cases = {
      {"the same", same, 2, {}, 0, 0, 0, 0},
      {"an amount stored as a whole number", {row(whole(1), "K", whole(10)), same[1]}, 2, {}, 0, 0, 0, 0},
      {"an amount differs", {same[0], row(whole(2), "I", real(2.5000000000000004))}, 2, {2}, 1, 0, 1, 0},
      {"a concept differs", {same[0], row(whole(2), "X", real(2.5))}, 2, {2}, 1, 0, 1, 0},
      {"the employee stored with a trailing blank", {row(whole(1), "K", real(10), "E1 "), same[1]}, 2,
       {1}, 1, 0, 1, 0},
      {"the period stored with a trailing blank", {same[0], row(whole(2), "I", real(2.5), "E1", "2026-02 ")},
       2, {2}, 1, 0, 1, 0},
      {"a SEQ held twice", {same[0], same[1], same[1]}, 2, {2}, 2, 0, 1, 0},
      {"a SEQ that is not a whole number", {row(text("1"), "K", real(10)), same[1]}, 2, {1}, 1, 1, 0, 1},
      {"a row past the entries", {same[0], same[1], row(whole(3), "A", real(1))}, 2, {}, 1, 0, 0, 1},
      {"a row missing", {same[0]}, 2, {2}, 0, 1, 0, 0},
      {"no entries now", same, 0, {}, 2, 0, 0, 2},
      {"no rows before", {}, 2, {1, 2}, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    app::run::LoanChange change;
    app::run::CompareLoan("2026-02", "E1", std::span(entries).first(c.entries), c.earlier, change);
    EXPECT_EQ(change.seqs, c.added) << c.name;
    ASSERT_EQ(change.added.size(), c.added.size()) << c.name;
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      EXPECT_EQ(change.added[i].Concepto, entries[static_cast<std::size_t>(c.added[i] - 1)].Concepto) << c.name;
    }
    EXPECT_EQ(change.removed.size(), c.removed) << c.name;
    EXPECT_EQ(change.entries_added, c.a) << c.name;
    EXPECT_EQ(change.entries_changed, c.c) << c.name;
    EXPECT_EQ(change.entries_removed, c.r) << c.name;
  }
}

// A run again of a posted period writes only what changed since, on either engine and with any
// number of jobs: its TAB_N and MSP are what a run into an empty period gives, the rows and
// fields it wrote and kept aside are those that changed, its log row counts them, undoing it
// gives back exactly the posting before it, and while it stands it keeps the first run from
// being undone, whether or not it changed anything of that run's loans.
TEST_P(Audit, ARunAgainWritesOnlyWhatChanged) {
  ASSERT_EQ(Run().code, 0);  // run 1
  struct Again {
    const char* name;
    std::string change;  // SQL, before the run again
    std::vector<std::string> args;
    // The loans and entries it changed, TAB_N rows it wrote, rows and loans' fields kept aside.
    int loans, entries, written, replaced, fields;
    std::string says;  // on standard error
    std::string refusal;  // of the undo of run 1 while it stands
  };
  const std::vector<Again> cases = {
      {"nothing changed", "", {}, 0, 0, 0, 0, 0,
       "zoral: run 2 supersedes the posting of period \"2026-02\" by run 1 (10 loans)\n"
       "zoral:   nothing changed: 10 loans, 18 entries, total 5397.33, as before; only the run log "
       "was written\n",
       "the later run 2 (period 2026-02) liquidated its loan \"P1001\"; undo the later runs first"},
      {"nothing changed, 3 jobs", "", {"--jobs", "3"}, 0, 0, 0, 0, 0, "nothing changed: 10 loans",
       "liquidated its loan \"P1001\""},
      {"one installment changed", "UPDATE MSP SET Cuota = Cuota + 10 WHERE N_PRESTAMO = 'P1001'",
       {"--jobs", "3"}, 1, 1, 1, 1, 0,
       "zoral:   changed: 1 loan of 10, 1 entry (0 added, 1 changed, 0 removed)\n"
       "zoral:   before: 8 loans with entries, 18 entries, total 5397.33\n"
       "zoral:   after:  8 loans with entries, 18 entries, total 5407.33\n"
       "zoral:   VIVK: 3 entries 1750.00 before, 3 entries 1760.00 after\n",
       "the later run 2 (period 2026-02) posted its loan \"P1001\""},
      {"an entry booked by hand", "INSERT INTO TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto,"
       " Valor) VALUES ('2026-02', 'E001', 'P1001', 9, 'HAND', 5)", {}, 1, 1, 0, 1, 0,
       "(0 added, 0 changed, 1 removed)", "posted its loan \"P1001\""},
      {"an amount edited by hand", "UPDATE TAB_N SET Valor = 1 WHERE N_PRESTAMO = 'P1001' AND SEQ = 3",
       {"--jobs", "2"}, 1, 1, 1, 1, 0, "(0 added, 1 changed, 0 removed)", "posted its loan \"P1001\""},
      {"an entry deleted by hand", "DELETE FROM TAB_N WHERE N_PRESTAMO = 'P1001' AND SEQ = 2", {},
       1, 1, 1, 0, 0, "(1 added, 0 changed, 0 removed)", "posted its loan \"P1001\""},
      {"a loan field emptied", "UPDATE MSP SET F_Ult_Dscto = NULL WHERE N_PRESTAMO = 'P1004'", {},
       1, 0, 0, 0, 1, "changed: 1 loan of 10, 0 entries", "posted its loan \"P1004\""},
      {"one loan asked for, changed", "UPDATE MSP SET Cuota = Cuota + 10 WHERE N_PRESTAMO = 'P1001'",
       {"--loan", "P1001"}, 1, 1, 1, 1, 0,
       "zoral: run 2 supersedes the posting of period \"2026-02\" by run 1 (1 loan)\n",
       "posted its loan \"P1001\""},
  };
  for (const Again& c : cases) {
    std::unique_ptr<TestDb> db = db_->Copy(dir_, "again.db");
    if (!c.change.empty()) db->Exec(c.change);
    const State before = {db->Rows("SELECT * FROM TAB_N ORDER BY PERIODO, N_PRESTAMO, SEQ"),
                          db->Rows("SELECT * FROM MSP ORDER BY N_PRESTAMO")};
    // What a run posts into a period that holds nothing of its loans.
    std::unique_ptr<TestDb> fresh = db->Copy(dir_, "fresh.db");
    const bool one_loan = c.args.size() == 2 && c.args[0] == "--loan";
    fresh->Exec("DELETE FROM TAB_N WHERE PERIODO = '2026-02'" +
                std::string(one_loan ? " AND N_PRESTAMO = 'P1001'" : ""));
    std::vector<std::string> args = {"run", "--db", "", "--period", "2026-02", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args[2] = fresh->string();
    Result first = Z(args);
    ASSERT_EQ(first.code, 0) << c.name;
    args[2] = db->string();
    Result again = Z(args);
    ASSERT_EQ(again.code, 0) << c.name << "\n" << again.err;
    EXPECT_EQ(again.out, first.out) << c.name;  // the summary is the whole period's
    EXPECT_NE(again.err.find(c.says), std::string::npos) << c.name << "\n" << again.err;
    EXPECT_EQ(db->Posted(), fresh->Posted()) << c.name;
    EXPECT_EQ(db->Loans(), fresh->Loans()) << c.name;
    EXPECT_EQ(db->Rows("SELECT LOANS_CHANGED, ENTRIES_CHANGED, (SELECT count(*) FROM TAB_N WHERE RUN = 2),"
                       " (SELECT count(*) FROM ZORAL_RUN_REPLACED WHERE RUN = 2),"
                       " (SELECT count(*) FROM ZORAL_RUN_FIELDS WHERE RUN = 2) FROM ZORAL_RUN WHERE RUN = 2"),
              std::vector<std::string>{std::to_string(c.loans) + "|" + std::to_string(c.entries) + "|" +
                                       std::to_string(c.written) + "|" + std::to_string(c.replaced) +
                                       "|" + std::to_string(c.fields)})
        << c.name;
    Result listed = Z({"runs", "--db", db->string()});
    EXPECT_NE(listed.out.find("Run 1, period 2026-02 (superseded by run 2" +
                              std::string(one_loan ? ", for 1 of its 10 loans)\n" : ")\n")),
              std::string::npos)
        << c.name << "\n" << listed.out;
    EXPECT_NE(listed.out.find("; changed " + std::to_string(c.loans) + (c.loans == 1 ? " loan, " : " loans, ") +
                              std::to_string(c.entries) + (c.entries == 1 ? " entry\n" : " entries\n")),
              std::string::npos)
        << c.name << "\n" << listed.out;
    // Run 1 stays until run 2 is undone, which gives back the posting before it exactly.
    Result refused = Z({"undo", "--db", db->string(), "--run", "1"});
    EXPECT_EQ(refused.code, 3) << c.name;
    EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << c.name << "\n" << refused.err;
    Result undo = Z({"undo", "--db", db->string(), "--run", "2"});
    ASSERT_EQ(undo.code, 0) << c.name << "\n" << undo.err;
    EXPECT_EQ(State({db->Rows("SELECT * FROM TAB_N ORDER BY PERIODO, N_PRESTAMO, SEQ"),
                     db->Rows("SELECT * FROM MSP ORDER BY N_PRESTAMO")}),
              before)
        << c.name;
    EXPECT_EQ(Z({"runs", "--db", db->string()}).out.find("superseded"), std::string::npos) << c.name;
  }
}

// Shards post different loans: the earlier shard's run is undone and the later one's kept, as
// if only the later shard had posted.
TEST_P(Audit, UndoOfOneShardKeepsTheOthers) {
  std::unique_ptr<TestDb> only = db_->Copy(dir_, "only.db");
  ASSERT_EQ(Z({"run", "--db", only->string(), "--period", "2026-02", "--quiet", "--shard", "1/2"}).code, 0);
  ASSERT_EQ(Run({"--shard", "2/2"}).code, 0);
  ASSERT_EQ(Run({"--shard", "1/2", "--jobs", "2"}).code, 0);
  Result undo = Undo("1");
  ASSERT_EQ(undo.code, 0) << undo.err;
  EXPECT_EQ(db_->Posted(), only->Posted());
  EXPECT_EQ(db_->Loans(), only->Loans());
  ASSERT_FALSE(db_->Posted().empty());
}

TEST_P(Audit, RefusalsNameTheReasonAndChangeNothing) {
  ASSERT_EQ(Run().code, 0);
  ASSERT_EQ(Run({"--loan", "P1001"}).code, 0);  // run 2 posts P1001 again
  const State state = Now();
  const auto log = Log();
  struct Refusal {
    const char* name;
    std::vector<std::string> args;  // after "--db DB" for undo/runs/upgrade, or a whole command
    int code;
    std::string says;
  };
  const std::string db = db_->string();
  const std::vector<Refusal> cases = {
      {"unknown run", {"undo", "--db", db, "--run", "99"}, 3, "there is no run 99 in "},
      {"run id not a number", {"undo", "--db", db, "--run", "1x"}, 2, "--run takes the id of a run"},
      {"database name empty", {"runs", "--db", ""}, 2,
       "--db: empty: name the payroll database, a SQLite file or a PostgreSQL connection string"},
      {"database to create empty", {"init", ""}, 2, "DB: empty: name the payroll database"},
      {"run id empty", {"undo", "--db", db, "--run", ""}, 2,
       "--run takes the id of a run (a whole number, as " + std::string(ZORAL_COMMAND_PATH) +
           " runs lists it); not \"\""},
      {"runs of a period the payroll does not hold", {"runs", "--db", db, "--period", "2026-2"}, 2,
       " (did you mean \"2026-02\"?); its periods (payroll type): \"2026-02\" (MEN)"},
      {"later run liquidated its loan and changed nothing", {"undo", "--db", db, "--run", "1"}, 3,
       "run 1 cannot be undone: the later run 2 (period 2026-02) liquidated its loan \"P1001\"; "
       "undo the later runs first"},
      {"what-if without --dry-run", {"run", "--db", db, "--period", "2026-02", "--set", "A=1"}, 2,
       "--set is for what-if runs: give --dry-run too"},
      {"--compare without --dry-run", {"run", "--db", db, "--period", "2026-02", "--compare"}, 2,
       "--compare is for what-if runs"},
      {"--set without =", {"run", "--db", db, "--period", "2026-02", "--dry-run", "--set", "MSP:TpCalcInt"},
       2, "--set takes NAME=VALUE"},
      {"--set without a name", {"run", "--db", db, "--period", "2026-02", "--dry-run", "--set", " =D"},
       2, "--set takes NAME=VALUE"},
      {"--set-variable without a concept",
       {"run", "--db", db, "--period", "2026-02", "--dry-run", "--set-variable", "Msp=S"}, 2,
       "--set-variable takes CONCEPT:NAME=VALUE"},
      {"--set-variable with a long code",
       {"run", "--db", db, "--period", "2026-02", "--dry-run", "--set-variable", "VIVKX:Msp:VerificaPag=S"},
       2, "a concept code has at most 4 characters"},
      {"--compare on a period never posted",
       {"run", "--db", db, "--period", "2026-01", "--dry-run", "--compare"}, 3,
       "period \"2026-01\" was never posted in "},
  };
  for (const Refusal& c : cases) {
    Result r = Z(c.args);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(Now(), state) << c.name;
    EXPECT_EQ(Log(), log) << c.name;
  }

  // A field the run saved that holds something else now: the loan and the field are named.
  ASSERT_EQ(Undo("2").code, 0);
  db_->Exec("UPDATE MSP SET F_Ult_Dscto = '2026-01-21' WHERE N_PRESTAMO = 'P1004'");
  const State changed = Now();
  const auto log2 = Log();
  Result r = Undo("1");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("zoral: MSP N_PRESTAMO \"P1004\": F_Ult_Dscto holds \"2026-01-21\", not "
                       "\"2026-01-20\" as run 1 saved it\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("run 1 cannot be undone: 1 loan field it saved no longer holds what it "
                       "saved (listed above); nothing changed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Now(), changed);
  EXPECT_EQ(Log(), log2);
  // Given back what the run saved, the undo goes through; undoing it again is refused.
  db_->Exec("UPDATE MSP SET F_Ult_Dscto = '2026-01-20' WHERE N_PRESTAMO = 'P1004'");
  ASSERT_EQ(Undo("1").code, 0);
  const State undone = Now();
  Result again = Undo("1");
  EXPECT_EQ(again.code, 3);
  EXPECT_NE(again.err.find("run 1 was undone already, at "), std::string::npos) << again.err;
  EXPECT_EQ(Now(), undone);
}

// The schema of version 1, as `zoral init` created it before the run log, with a payroll.
constexpr const char* kOldPayroll = R"SQL(
INSERT INTO TNM VALUES ('MEN', 30, 30, 100);
INSERT INTO CPR VALUES ('2026-02', 'MEN', '2026-02-01', '2026-02-28');
INSERT INTO CMP VALUES ('T1', 'K001', 'I001', '', 0, 0);
INSERT INTO VSV (NOMBRE, VALOR) VALUES ('MSP:TpCalcInt', 'N');
INSERT INTO VCG VALUES ('K001', 'Msp:VerificaPag', 'S');
INSERT INTO MSP (N_PRESTAMO, EMPLEADO, NOMINA, TIPO, Cuota, I, Vlr_Base, Tasa_A, Amortizacion,
                 Per_I, F_Inicio, F_Ult_Dscto, F_Ult_Int, Pag_Interes, Calendar) VALUES
  ('P001', 'E001', 'MEN', 'T1', 300, 24, 0, 0, 30, 30, '2025-12-01', '2026-01-15', NULL, 'A', 'J'),
  ('P002', 'E002', 'MEN', 'T1', 250, 12, 0, 0, 30, 30, '2026-01-10', NULL, NULL, 'V', 'J');
INSERT INTO SLD VALUES ('P001', 'K001', 900), ('P002', 'K001', 5000);
INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado) VALUES
  ('E001', 'P001', '2026-01-31', 'X', 600, 100);
INSERT INTO TAB_N VALUES ('2026-02', 'E001', 'P001', 1, 'K001', 290), ('2026-01', 'E001', 'P001', 1, 'K001', 300);
)SQL";

// The tables and columns of a database, as the engine describes them.
std::vector<std::string> SchemaOf(const TestDb& db) {
  if (db.engine() == Engine::Sqlite) {
    return db.Rows("SELECT type, name, sql FROM sqlite_schema ORDER BY name");
  }
  return db.Rows("SELECT table_name, ordinal_position, column_name, data_type, is_nullable,"
                 " collation_name, column_default, is_identity FROM information_schema.columns"
                 " WHERE table_schema = 'public' ORDER BY 1, 2");
}

TEST_P(Audit, UpgradeBringsADatabaseOfTheOldSchemaUpToDate) {
  TestDb old(GetParam(), dir_, "old.db");
  if (GetParam() == Engine::Sqlite) {
    old.Exec(std::string(app::kPayrollSchema) + kOldPayroll);
  } else {
    old.Exec(std::string(app::kPgPayrollSchema) + kOldPayroll);
  }
  const std::vector<std::string> tables = {"TNM", "CPR", "CMP", "VSV", "VCG", "MSP", "SLD", "LIB"};
  auto rows = [&] {
    std::vector<std::string> all;
    for (const std::string& t : tables) {
      for (const std::string& r : old.Rows("SELECT * FROM " + t + " ORDER BY 1, 2")) all.push_back(t + " " + r);
    }
    for (const std::string& r :
         old.Rows("SELECT PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor FROM TAB_N ORDER BY 1, 3, 4")) {
      all.push_back("TAB_N " + r);
    }
    return all;
  };
  const std::vector<std::string> held = rows();
  const std::vector<std::string> old_schema = SchemaOf(old);

  // Every command that reads the run log or posts stops before reading anything.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "--db", old.string(), "--period", "2026-02"},
        {"run", "--db", old.string(), "--period", "2026-02", "--dry-run"},
        {"runs", "--db", old.string()},
        {"case", "--db", old.string(), "--period", "2026-02", "--loan", "P001"},
        {"explain", "--db", old.string(), "--period", "2026-02", "--loan", "P001"},
        {"report", "--db", old.string(), "--period", "2026-02", "-o", (dir_ / "r.html").string()},
        {"undo", "--db", old.string(), "--run", "1"}}) {
    Result r = Z(args);
    EXPECT_EQ(r.code, 3) << args[0] << "\n" << r.err;
    EXPECT_NE(r.err.find("has schema version 1; this zoral needs version " + kVersion + ". Bring it up to date "
                         "(every row is kept) with: " + std::string(ZORAL_COMMAND_PATH) +
                         " upgrade --db "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(SchemaOf(old), old_schema);
  EXPECT_EQ(rows(), held);

  // The upgrade named in the message, pasted into a shell as it stands.
  Result refused = Z({"runs", "--db", old.string()});
  const std::string lead = "with: ";
  const std::size_t from = refused.err.find(lead) + lead.size();
  const std::string pasted = refused.err.substr(from, refused.err.find("; nothing read") - from);
  const fs::path up_out = dir_ / "upgrade.out";
  ASSERT_EQ(std::system((pasted + " > '" + up_out.string() + "' 2>&1").c_str()), 0)
      << pasted << "\n" << ReadFile(up_out);
  EXPECT_NE(ReadFile(up_out).find("from schema version 1 to " + kVersion), std::string::npos) << ReadFile(up_out);
  EXPECT_EQ(rows(), held);
  EXPECT_EQ(old.Rows("SELECT count(*) FROM TAB_N WHERE RUN IS NULL"), std::vector<std::string>{"2"});
  // The same schema as a database `zoral init` creates now.
  TestDb fresh(GetParam(), dir_, "fresh.db");
  ASSERT_EQ(Z({"init", fresh.string()}).code, 0);
  const std::vector<std::string> upgraded = SchemaOf(old);
  EXPECT_EQ(upgraded, SchemaOf(fresh));
  // Again: nothing to do, nothing changed.
  Result again = Z({"upgrade", "--db", old.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("is at schema version " + kVersion + " already; nothing to do"), std::string::npos);
  EXPECT_EQ(SchemaOf(old), upgraded);
  EXPECT_EQ(rows(), held);

  // It runs, and the run over the old posting can be undone back to it.
  const std::string before = old.Rows("SELECT count(*) FROM TAB_N").at(0);
  Result run = Z({"run", "--db", old.string(), "--period", "2026-02", "--quiet"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(Z({"undo", "--db", old.string(), "--run", "1"}).code, 0);
  EXPECT_EQ(rows(), held);
  EXPECT_EQ(old.Rows("SELECT count(*) FROM TAB_N"), std::vector<std::string>{before});

  // A database without the payroll tables is no payroll database to upgrade.
  TestDb other(GetParam(), dir_, "other.db");
  other.Exec("CREATE TABLE notes (a text)");
  const std::vector<std::string> other_schema = SchemaOf(other);
  Result no = Z({"upgrade", "--db", other.string()});
  EXPECT_EQ(no.code, 3) << no.err;
  EXPECT_NE(no.err.find("is not a payroll database (it has no tables TNM, CPR, CMP, MSP, LIB, SLD, "
                        "VSV, VCG, TAB_N); create one with " + std::string(ZORAL_COMMAND_PATH) +
                        " init; nothing changed"),
            std::string::npos)
      << no.err;
  EXPECT_EQ(SchemaOf(other), other_schema);
  if (GetParam() == Engine::Sqlite) {
    Result none = Z({"upgrade", "--db", (dir_ / "none.db").string()});
    EXPECT_EQ(none.code, 4) << none.err;
    EXPECT_FALSE(fs::exists(dir_ / "none.db"));
  }
}

// Per loan and concept, the amounts of the posted entries.
std::map<std::string, double> Amounts(const std::vector<std::string>& posted) {
  std::map<std::string, double> out;
  for (const std::string& row : posted) {
    // PERIODO|EMPLEADO|N_PRESTAMO|SEQ|Concepto|Valor
    std::vector<std::string> f;
    for (std::size_t at = 0;;) {
      const std::size_t bar = row.find('|', at);
      f.push_back(row.substr(at, bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    out[f[2] + " " + f[4]] += std::stod(f[5]);
  }
  return out;
}

// A what-if with a setting or a concept variable names exactly the loans and concepts whose
// amounts a posting with that value in the database changes, by as much; nothing is written.
// A run again of a period of many loans, whose earlier posting is read in parts: every loan
// whose installment or rows changed, wherever it falls, is written, and only those.
TEST_P(Audit, ARunAgainOfManyLoans) {
  TestDb big(GetParam(), dir_, "big.db");
  ASSERT_EQ(Z({"demo", big.string(), "--loans", "6000", "--force"}).code, 0);
  ASSERT_EQ(Z({"run", "--db", big.string(), "--period", "2026-02", "--quiet"}).code, 0);
  big.Exec("UPDATE MSP SET Cuota = Cuota + 1 WHERE N_PRESTAMO IN (SELECT N_PRESTAMO FROM (SELECT"
           " N_PRESTAMO, row_number() OVER (ORDER BY N_PRESTAMO) AS n FROM MSP) AS x WHERE n % 7 = 0);"
           "DELETE FROM TAB_N WHERE SEQ = 1 AND N_PRESTAMO IN (SELECT N_PRESTAMO FROM (SELECT"
           " N_PRESTAMO, row_number() OVER (ORDER BY N_PRESTAMO) AS n FROM MSP) AS x WHERE n % 11 = 0)");
  std::unique_ptr<TestDb> fresh = big.Copy(dir_, "big-fresh.db");
  fresh->Exec("DELETE FROM TAB_N WHERE PERIODO = '2026-02'");
  ASSERT_EQ(Z({"run", "--db", fresh->string(), "--period", "2026-02", "--quiet"}).code, 0);
  for (const char* jobs : {"1", "4"}) {
    std::unique_ptr<TestDb> db = big.Copy(dir_, std::string("big-") + jobs + ".db");
    Result again = Z({"run", "--db", db->string(), "--period", "2026-02", "--quiet", "--jobs", jobs});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(db->Posted(), fresh->Posted()) << jobs;
    const std::vector<std::string> counts =
        db->Rows("SELECT LOANS_CHANGED, ENTRIES_CHANGED FROM ZORAL_RUN WHERE RUN = 2");
    ASSERT_EQ(counts.size(), 1u);
    // About one loan in seven and one in eleven; far from all of them.
    const int loans = std::stoi(counts[0].substr(0, counts[0].find('|')));
    EXPECT_GT(loans, 6000 / 7) << counts[0];
    EXPECT_LT(loans, 6000 / 7 + 6000 / 11 + 1) << counts[0];
    ASSERT_EQ(Z({"undo", "--db", db->string(), "--run", "2"}).code, 0);
    EXPECT_EQ(db->Posted(), big.Posted()) << jobs;
  }
}

// A database of the run log's first version, with a run: the upgrade keeps the run, which a run
// again then supersedes by the rows it posted (the log did not keep which loans it liquidated).
TEST_P(Audit, UpgradeOfARunLogKeepsItsRuns) {
  TestDb old(GetParam(), dir_, "v2.db");
  const auto engine = GetParam() == Engine::Sqlite ? app::SqlSession::Engine::Sqlite
                                                   : app::SqlSession::Engine::Postgres;
  old.Exec(std::string(GetParam() == Engine::Sqlite ? app::kPayrollSchema : app::kPgPayrollSchema) +
           kOldPayroll + app::SchemaSteps(engine, 1, 2) +
           "INSERT INTO ZORAL_RUN (PERIODO, STARTED, ENDED, DB_USER, HOST, VERSION, MODULE,"
           " MODULE_SHA256, OPTIONS, LOANS, LOANS_WITH_ENTRIES, ENTRIES) VALUES ('2026-02',"
           " '2026-03-02T08:15:30.125Z', '2026-03-02T08:15:30.127Z', 'pay', 'payroll-01', 'zoral 0.1.0',"
           " 'libzoral.so', '00', '{\"jobs\": 1, \"loans\": [], \"employees\": [], \"shard\": null,"
           " \"on_ledger_error\": \"stop\"}', 2, 1, 1);"
           "UPDATE TAB_N SET RUN = 1 WHERE PERIODO = '2026-02';");
  Result refused = Z({"runs", "--db", old.string()});
  EXPECT_EQ(refused.code, 3);
  EXPECT_NE(refused.err.find("has schema version 2; this zoral needs version " + kVersion), std::string::npos)
      << refused.err;
  const std::vector<std::string> tab_n = old.Rows("SELECT * FROM TAB_N ORDER BY PERIODO, N_PRESTAMO, SEQ");
  Result up = Z({"upgrade", "--db", old.string()});
  ASSERT_EQ(up.code, 0) << up.err;
  EXPECT_NE(up.out.find("from schema version 2 to " + kVersion), std::string::npos) << up.out;
  EXPECT_EQ(old.Rows("SELECT * FROM TAB_N ORDER BY PERIODO, N_PRESTAMO, SEQ"), tab_n);
  TestDb fresh(GetParam(), dir_, "fresh.db");
  ASSERT_EQ(Z({"init", fresh.string()}).code, 0);
  EXPECT_EQ(SchemaOf(old), SchemaOf(fresh));
  const json runs = json::parse(Z({"runs", "--db", old.string(), "--format", "json"}).out, nullptr, false);
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_TRUE(runs[0]["LOANS_CHANGED"].is_null()) << runs.dump();
  // The run again supersedes run 1 by the rows run 1 posted, and gives them back when undone.
  Result again = Z({"run", "--db", old.string(), "--period", "2026-02", "--quiet"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.err.find("zoral: run 2 supersedes the posting of period \"2026-02\" by run 1 (1 loan)\n"),
            std::string::npos)
      << again.err;
  ASSERT_EQ(Z({"undo", "--db", old.string(), "--run", "2"}).code, 0);
  EXPECT_EQ(old.Rows("SELECT * FROM TAB_N ORDER BY PERIODO, N_PRESTAMO, SEQ"), tab_n);
}

TEST_P(Audit, WhatIfComparesWithThePostingLoanByLoan) {
  ASSERT_EQ(Run().code, 0);
  const std::map<std::string, double> posted = Amounts(db_->Posted());
  const State state = Now();
  const auto log = Log();
  struct WhatIf {
    std::vector<std::string> args;
    std::string sql;  // the same value, in the database
    std::set<std::string> loans;
    std::string warning = "";  // on standard error; none when empty
  };
  const std::vector<WhatIf> cases = {
      {{"--set", "MSP:TpCalcInt=D"},
       "UPDATE VSV SET VALOR = 'D' WHERE NOMBRE = 'MSP:TpCalcInt'",
       {"P1001", "P1002", "P1004", "P2001", "P2002", "P6001"}},
      {{"--set-variable", "VIVK:Msp:VerificaPag=N"},
       "UPDATE VCG SET VALOR = 'N' WHERE CONCEPTO = 'VIVK' AND NOMBRE = 'Msp:VerificaPag'",
       {"P1002", "P1003"}},
      {{}, "", {}},
      // A name the policy never reads (mistyped) changes nothing, and a warning says so.
      {{"--set", "MSP:TpCalcint=D"}, "", {},
       "zoral: warning: --set \"MSP:TpCalcint=D\": the policy reads no setting \"MSP:TpCalcint\" "
       "(it reads \"Msp:DEBUGzoRAL\" and \"MSP:TpCalcInt\"), so it changes nothing; did you mean "
       "\"MSP:TpCalcInt\"?\n"},
      {{"--set-variable", "VIVK:Msp:Verificapag=N"}, "", {},
       "so it changes nothing; did you mean \"Msp:VerificaPag\"?\n"},
  };
  for (const WhatIf& c : cases) {
    const std::string label = c.args.empty() ? "nothing set" : c.args[1];
    std::vector<std::string> args = {"--dry-run", "--compare", "--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << label << "\n" << r.err;
    if (c.warning.empty()) {
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << label << "\n" << r.err;
    } else {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << label << "\n" << r.err;
    }
    const json doc = json::parse(r.out);
    EXPECT_EQ(Now(), state) << label;
    EXPECT_EQ(Log(), log) << label;

    // What a posting with the value in the database gives, on a copy.
    std::unique_ptr<TestDb> copy = db_->Copy(dir_, "copy.db");
    if (!c.sql.empty()) copy->Exec(c.sql);
    ASSERT_EQ(Z({"run", "--db", copy->string(), "--period", "2026-02", "--quiet"}).code, 0);
    const std::map<std::string, double> then = Amounts(copy->Posted());
    std::map<std::string, std::pair<double, double>> want;
    for (const auto& [key, v] : posted) want[key].first = v;
    for (const auto& [key, v] : then) want[key].second = v;
    std::erase_if(want, [](const auto& kv) { return kv.second.first == kv.second.second; });

    std::map<std::string, std::pair<double, double>> got;
    std::set<std::string> loans;
    for (const json& ch : doc["changes"]) {
      const std::string key = ch["N_PRESTAMO"].get<std::string>() + " " + ch["Concepto"].get<std::string>();
      got[key] = {ch["posted"].get<double>(), ch["what_if"].get<double>()};
      EXPECT_EQ(ch["difference"].get<double>(), ch["what_if"].get<double>() - ch["posted"].get<double>());
      loans.insert(ch["N_PRESTAMO"].get<std::string>());
    }
    EXPECT_EQ(got, want) << label;
    EXPECT_EQ(loans, c.loans) << label;
    EXPECT_EQ(doc["summary"]["loans"], 10) << label;
    EXPECT_EQ(doc["summary"]["loans_changed"], c.loans.size()) << label;
    for (const json& t : doc["summary"]["concepts"]) {
      double p = 0, w = 0;
      for (const auto& [key, v] : posted) p += key.ends_with(" " + t["Concepto"].get<std::string>()) ? v : 0;
      for (const auto& [key, v] : then) w += key.ends_with(" " + t["Concepto"].get<std::string>()) ? v : 0;
      EXPECT_DOUBLE_EQ(t["posted"].get<double>(), p) << label << " " << t;
      EXPECT_DOUBLE_EQ(t["what_if"].get<double>(), w) << label << " " << t;
    }
  }
  // The table names the loans and says how many changed.
  Result table = Run({"--dry-run", "--compare", "--set", "MSP:TpCalcInt=D"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_NE(table.out.find("\nE004         P2001        CONI                  138                0"
                           "             -138\n"),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("Loans changed: 6 of 10\nDry run: nothing posted.\n"), std::string::npos)
      << table.out;
  EXPECT_EQ(Now(), state);
}

// Undo, upgrade and runs wait for a lock another program holds as run does: for --wait
// seconds, naming the database, then give up changing nothing; let go, they go on.
TEST_P(Audit, LockWaitsNameTheDatabaseAndTakeWait) {
  ASSERT_EQ(Run().code, 0);
  const State state = Now();
  const std::vector<std::vector<std::string>> commands = {
      {"undo", "--db", db_->string(), "--run", "1"},
      {"upgrade", "--db", db_->string()},
      {"runs", "--db", db_->string()},
  };
  const bool sqlite = GetParam() == Engine::Sqlite;
  const std::string shown = db_->string();  // masked, it is the same: no password
  {
    // A program that holds the whole database: on SQLite an exclusive lock, on PostgreSQL
    // the run log's table and the upgrade's lock.
    sqlite3* file = nullptr;
    PgHandle session;
    if (sqlite) {
      ASSERT_EQ(sqlite3_open(db_->string().c_str(), &file), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(file, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
    } else {
      session = PgConnect(db_->string());
      PgExec(session.get(), "BEGIN; SELECT pg_advisory_xact_lock(7306086390816317300);"
                            " LOCK TABLE zoral_run, zoral_schema IN ACCESS EXCLUSIVE MODE");
    }
    for (std::vector<std::string> args : commands) {
      args.insert(args.end(), {"--wait", "1"});
      Result r = Z(args);
      EXPECT_EQ(r.code, 4) << args[0] << ": " << r.err;
      const std::string lock = "another run or program holds a lock on " + shown;
      EXPECT_NE(r.err.find(lock), std::string::npos) << args[0] << ": " << r.err;
      EXPECT_EQ(r.err.find("lock on ;"), std::string::npos) << args[0] << ": " << r.err;
      EXPECT_NE(r.err.find(sqlite ? "at most 1 s; --wait SECONDS sets how long"
                                  : "gave up after 1 s of waiting (--wait SECONDS waits longer)"),
                std::string::npos)
          << args[0] << ": " << r.err;
    }
    sqlite3_close(file);
  }
  EXPECT_EQ(Now(), state);
  for (std::vector<std::string> args : commands) {
    args.insert(args.end(), {"--wait", "0"});
    Result r = Z(args);
    EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
  }
}

// Undo and upgrade killed just before they commit leave the database as it was.
TEST_P(Audit, KilledUndoAndUpgradeChangeNothing) {
  ASSERT_EQ(Run().code, 0);
  ASSERT_EQ(Run().code, 0);
  const State state = Now();
  const auto log = Log();
  Result killed = Undo("2", {"ZORAL_KILL_AT=undo"});
  EXPECT_EQ(killed.code, 128 + SIGKILL) << killed.err;
  EXPECT_EQ(Now(), state);
  EXPECT_EQ(Log(), log);
  ASSERT_EQ(Undo("2").code, 0);

  TestDb old(GetParam(), dir_, "old.db");
  old.Exec(std::string(GetParam() == Engine::Sqlite ? app::kPayrollSchema : app::kPgPayrollSchema) +
           kOldPayroll);
  const std::vector<std::string> schema = SchemaOf(old);
  Result up = Z({"upgrade", "--db", old.string()}, {"ZORAL_KILL_AT=upgrade"});
  EXPECT_EQ(up.code, 128 + SIGKILL) << up.err;
  EXPECT_EQ(SchemaOf(old), schema);
  if (GetParam() == Engine::Sqlite) {
    EXPECT_EQ(old.Rows("PRAGMA user_version"), std::vector<std::string>{"0"});
    EXPECT_EQ(old.Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
  ASSERT_EQ(Z({"upgrade", "--db", old.string()}).code, 0);
}

}  // namespace
