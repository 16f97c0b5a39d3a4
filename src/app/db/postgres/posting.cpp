// Posting on PostgreSQL: the one writer's transaction, in batches of loans sent by COPY while
// the workers compute the next batch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "app/db/postgres/posting.h"
#include "app/db/postgres/copy_text.h"
#include "app/db/postgres/libpq_api.h"
#include "app/db/postgres/read.h"
#include "app/db/threads.h"
#include "app/db/postgres/session.h"
#include "app/db/conninfo.h"
#include "app/db/run_log.h"
#include "app/user/interrupt.h"
#include "app/user/shell.h"
#include "core/date/forms.h"

namespace zoral::app::pg {
namespace {

void CopyDate(std::string& out, host::DayNumber dn) {
  if (dn <= 0) {
    out += "\\N";
    return;
  }
  // Past 9999-12-31: the day number itself.
  out += core::date::ToIso(dn).value_or(std::to_string(dn));
}

constexpr std::size_t kFlushBytes = 1 << 20;
// How long the connection that finds out whether a lost commit went in may take to be made,
// when the posting's own connection had no limit.
constexpr int kCheckConnectSeconds = 10;

class PgPosting final : public Posting {
 public:
  PgPosting(PgConn& conn, const std::string& conninfo, const Secrets& secrets)
      : conn_(conn), conninfo_(conninfo), secrets_(secrets), backend_(pq::PQbackendPID(conn.get())) {
    // The run's own tables live in the session's temporary schema and are always named with
    // it: a table of the same name in a schema the search_path lists first (even one that
    // lists pg_temp last) is the user's, and the run never reads, writes or empties it.
    conn_.Exec("CREATE TEMP TABLE pg_temp.zoral_gone (n_prestamo pg_catalog.bpchar COLLATE"
               " pg_catalog.\"C\", seq pg_catalog.text) ON COMMIT DROP;"
               "CREATE TEMP TABLE pg_temp.zoral_fields (n_prestamo pg_catalog.bpchar COLLATE"
               " pg_catalog.\"C\", f_ult_dscto pg_catalog.text, f_ult_int pg_catalog.text,"
               " per_i pg_catalog.int8) ON COMMIT DROP",
               "cannot start the posting");
    open_ = true;
  }
  ~PgPosting() override {
    if (pending_.valid()) {
      try {
        pending_.get();
      } catch (const std::exception&) {
      }
    }
    if (open_) pq::PQclear(pq::PQexec(conn_.get(), "ROLLBACK"));
    pq::PQclear(pq::PQexec(conn_.get(), "SELECT pg_catalog.pg_advisory_unlock_all()"));
  }

  // A period that holds no posting in the run's snapshot has nothing to compare with: no run
  // that could post these loans meanwhile runs beside this one (the period's locks).
  bool HoldsEarlier(std::string_view period) override {
    Result r = conn_.Params("SELECT EXISTS (SELECT 1 FROM TAB_N WHERE " + Key("PERIODO") +
                                " = $1)",
                            {std::string(period)}, "cannot read the earlier posting");
    return std::strcmp(pq::PQgetvalue(r.get(), 0, 0), "t") == 0;
  }

  std::vector<LoggedRun> RunsOfPeriod(std::string_view period) override {
    return ReadRunsOfPeriod(*LendPgSession(conn_, ""), period);
  }

  // The rows that go are named by loan and SEQ (as text: whatever the column's type); each
  // batch removes them before it posts its entries.
  void RemoveEntries(std::string_view period, std::string_view loan,
                     std::span<const PostedRow> rows) override {
    period_.assign(period);
    for (const PostedRow& r : rows) {
      CopyText(gone_, loan);
      gone_ += '\t';
      CopyText(gone_, r.seq.text);
      gone_ += '\n';
    }
    Flush(false);
  }

  std::int64_t OpenRun(const RunStart& start) override {
    const std::int64_t run = InsertRun(*LendPgSession(conn_, ""), start);
    run_text_ = std::to_string(run);
    return run;
  }

  void CloseRun(const RunEnd& end) override {
    Flush(true);
    Wait();
    FinishRun(*LendPgSession(conn_, ""), std::stoll(run_text_), end);
  }

  void PostEntries(std::string_view period, std::string_view employee, std::string_view loan,
                   std::span<const host::TAB_NEntry> entries, std::span<const int> seqs) override {
    int seq = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const host::TAB_NEntry& e = entries[i];
      ++seq;
      CopyText(entries_, period);
      entries_ += '\t';
      CopyText(entries_, employee);
      entries_ += '\t';
      CopyText(entries_, loan);
      entries_ += '\t';
      entries_ += std::to_string(seqs.empty() ? seq : seqs[i]);
      entries_ += '\t';
      CopyText(entries_, e.Concepto);
      entries_ += '\t';
      CopyDouble(entries_, e.Valor);
      entries_ += '\t';
      entries_ += run_text_;
      entries_ += '\n';
    }
    Flush(false);
  }

  void SaveLoanFields(std::string_view loan, const host::MSPRecord& msp) override {
    CopyText(fields_, loan);
    fields_ += '\t';
    CopyDate(fields_, msp.F_Ult_Dscto);
    fields_ += '\t';
    CopyDate(fields_, msp.F_Ult_Int);
    fields_ += '\t';
    fields_ += std::to_string(msp.Per_I);
    fields_ += '\n';
  }

  void Commit() override {
    Flush(true);
    Wait();
    KillPoint("commit");
    interrupt::ThrowIfRequested();
    Result r(pq::PQexec(conn_.get(), "COMMIT"));
    if (r && pq::PQresultStatus(r.get()) == PGRES_COMMAND_OK) {
      open_ = false;
      return;
    }
    // The server answered: it did not commit, and rolls back.
    if (pq::PQstatus(conn_.get()) != CONNECTION_BAD) conn_.Check(r, "cannot commit the posting", PGRES_COMMAND_OK);
    // The connection was lost while the server may have committed: a new connection finds
    // out, once the session that committed is gone, from the run's row in the run log
    // (written in the same transaction).
    open_ = false;
    std::string error = conn_.Error(r.get());
    error.resize(std::min(error.size(), error.find('\n')));  // libpq's first line
    const std::string lost = "the connection to " + MaskConnection(conninfo_) +
                             " was lost as the posting of run " + run_text_ + " was committed (" +
                             error + ")";
    std::string why;
    const std::optional<bool> committed = CommittedAfterAll(why);
    if (committed == std::optional<bool>(true)) {
      std::fprintf(stderr, "zoral: %s; a new connection finds run %s in the run log: the period is "
                           "posted\n", lost.c_str(), run_text_.c_str());
      std::fflush(stderr);
      return;
    }
    if (committed == std::optional<bool>(false)) {
      throw StorageError(lost + "; a new connection finds no run " + run_text_ +
                         " in the run log: the server did not commit it");
    }
    throw CommitOutcomeUnknown(
        lost + "; whether the server committed it cannot be found out now (" + why +
        "): the period may or may not be posted; once the server answers, " + CommandName() +
        " runs --db " + ShellQuote(WithoutPassword(conninfo_)) + " --period " +
        ShellQuote(period_) + " lists run " + run_text_ + " if the period was posted");
  }

 private:
  // Posts the batch of loans held: their earlier posting goes, their entries go in with COPY,
  // their filled-in fields are saved. A batch is posted while the workers compute the next.
  //
  // The batch goes to the server on a thread of its own while the run goes on (the connection
  // is the posting's alone by then); the next batch waits for it, and so does the commit. A
  // failure comes back at the next batch or at the commit.
  void Flush(bool all) {
    const std::size_t held = gone_.size() + entries_.size() + fields_.size();
    if (held == 0 || (!all && held < kFlushBytes)) return;
    Wait();
    batch_gone_ = std::move(gone_);
    batch_entries_ = std::move(entries_);
    batch_fields_ = std::move(fields_);
    gone_.clear();
    entries_.clear();
    fields_.clear();
    try {
      pending_ = std::async(std::launch::async, [this] { Send(); });
    } catch (const std::system_error& e) {
      throw ThreadStartFailure("the thread that sends the posting", e);
    }
  }

  void Wait() {
    if (pending_.valid()) pending_.get();
  }

  void Send() {
    std::string& gone = batch_gone_;
    std::string& entries = batch_entries_;
    std::string& fields = batch_fields_;
    const std::string what = "cannot post the entries";
    if (!gone.empty()) {
      conn_.Copy("pg_temp.zoral_gone (n_prestamo, seq)", gone, "cannot remove the earlier posting");
      conn_.Exec("ANALYZE pg_temp.zoral_gone", what);
      // The rows removed go aside under the run's id, so that the run can be undone.
      conn_.Params("WITH gone AS (DELETE FROM TAB_N T USING pg_temp.zoral_gone G WHERE " +
                       Key("T.PERIODO") + " = $1 AND " + Key("T.N_PRESTAMO") +
                       " = G.n_prestamo AND T.SEQ::pg_catalog.text = G.seq RETURNING T.*)"
                       " INSERT INTO zoral_run_replaced (run, periodo, empleado, n_prestamo, seq,"
                       " concepto, valor, posted_by) SELECT $2, periodo, empleado, n_prestamo, seq,"
                       " concepto, valor, run FROM gone",
                   {period_, run_text_}, "cannot remove the earlier posting", PGRES_COMMAND_OK);
      conn_.Exec("TRUNCATE pg_temp.zoral_gone", what);
    }
    if (!entries.empty()) {
      conn_.Copy("TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor, RUN)", entries, what);
    }
    if (!fields.empty()) {
      conn_.Copy("pg_temp.zoral_fields (n_prestamo, f_ult_dscto, f_ult_int, per_i)", fields,
                 "cannot save the loan fields");
      // What the fields held and what they get, kept for the undo.
      conn_.Params("INSERT INTO zoral_run_fields (run, n_prestamo, f_ult_dscto_was, f_ult_int_was,"
                   " per_i_was, f_ult_dscto, f_ult_int, per_i) SELECT $1, M.n_prestamo,"
                   " M.f_ult_dscto, M.f_ult_int, M.per_i, F.f_ult_dscto, F.f_ult_int, F.per_i"
                   " FROM pg_temp.zoral_fields F JOIN msp M ON " + Key("M.n_prestamo") +
                       " = F.n_prestamo",
                   {run_text_}, "cannot save the loan fields", PGRES_COMMAND_OK);
      conn_.Exec("UPDATE MSP M SET F_Ult_Dscto = F.f_ult_dscto, F_Ult_Int = F.f_ult_int,"
                 " Per_I = F.per_i FROM pg_temp.zoral_fields F WHERE " + Key("M.N_PRESTAMO") +
                     " = F.n_prestamo",
                 "cannot save the loan fields");
      conn_.Exec("TRUNCATE pg_temp.zoral_fields", what);
    }
  }

  // Whether the run's transaction was committed, asked on a new connection once the session
  // that ran it has ended; nullopt (and `why`) when that cannot be found out now.
  std::optional<bool> CommittedAfterAll(std::string& why) const {
    // The new connection is made within the limit the posting's was (connect_timeout), or
    // within kCheckConnectSeconds where that had none: a server that does not answer any more
    // leaves the outcome unknown, and the run ends saying so instead of hanging.
    const int limit = conn_.ConnectTimeout();
    const std::string seconds = std::to_string(limit > 0 ? limit : kCheckConnectSeconds);
    try {
      PgConn conn(conninfo_, secrets_, seconds.c_str());
      const std::string pid = std::to_string(backend_);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (true) {
        Result r = conn.Params("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE pid = $1",
                               {pid}, "cannot ask for the run's session");
        if (std::strcmp(pq::PQgetvalue(r.get(), 0, 0), "0") == 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
          why = "the session that committed it is still running after 10 s";
          return std::nullopt;
        }
        // Not cut short by an interruption: the posting may be in, and the run must say so.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      Result r = conn.Params("SELECT count(*) FROM zoral_run WHERE run = $1", {run_text_},
                             "cannot read the run log");
      return std::strcmp(pq::PQgetvalue(r.get(), 0, 0), "0") != 0;
    } catch (const StorageError& e) {
      why = e.what();
      why.resize(std::min(why.size(), why.find('\n')));
      if (why.ends_with("timeout expired")) {
        why = "no new connection could be made within " + seconds + " s: " + why;
      }
      return std::nullopt;
    }
  }

  PgConn& conn_;
  const std::string& conninfo_;
  const Secrets& secrets_;
  const int backend_;  // the server process of the posting's session
  bool open_ = false;
  std::string run_text_ = "\\N";  // the run's id in ZORAL_RUN, as COPY and parameters take it
  std::string period_;
  std::string gone_, entries_, fields_;  // COPY rows: removed keys, entries, loan fields
  std::string batch_gone_, batch_entries_, batch_fields_;  // the batch being sent
  std::future<void> pending_;
};

}  // namespace

std::unique_ptr<Posting> StartPosting(PgConn& conn, const std::string& conninfo,
                                      const Secrets& secrets) {
  return std::make_unique<PgPosting>(conn, conninfo, secrets);
}

}  // namespace zoral::app::pg
