// Posting on PostgreSQL: the one writer's transaction, in batches of loans sent by COPY while
// the workers compute the next batch.
#include <libpq-fe.h>

#include <charconv>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "app/db/postgres/posting.h"
#include "app/db/postgres/read.h"
#include "app/db/threads.h"
#include "host/daynum.h"

namespace zoral::app::pg {
namespace {

// A text value in COPY text format.
void CopyText(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}
void CopyDouble(std::string& out, double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? end : buf);
}
void CopyDate(std::string& out, host::DayNumber dn) {
  if (dn <= 0) {
    out += "\\N";
    return;
  }
  // Past 9999-12-31: the day number itself.
  out += date::ToIso(dn).value_or(std::to_string(dn));
}

constexpr std::size_t kFlushBytes = 1 << 20;

class PgPosting final : public Posting {
 public:
  explicit PgPosting(PgConn& conn) : conn_(conn) {
    // The run's own tables live in the session's temporary schema and are always named with
    // it: a table of the same name in a schema the search_path lists first (even one that
    // lists pg_temp last) is the user's, and the run never reads, writes or empties it.
    conn_.Exec("CREATE TEMP TABLE pg_temp.zoral_loans (n_prestamo pg_catalog.bpchar COLLATE"
               " pg_catalog.\"C\") ON COMMIT DROP;"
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
    if (open_) PQclear(PQexec(conn_.get(), "ROLLBACK"));
    PQclear(PQexec(conn_.get(), "SELECT pg_catalog.pg_advisory_unlock_all()"));
  }

  // The run's loans are recorded as they are posted; each batch removes their earlier posting
  // of the period (all of them, also those that have no entries now) before it posts theirs.
  void ClearEarlier(std::string_view period, const LoanSelection&) override {
    period_.assign(period);
  }

  void PostEntries(std::string_view period, std::string_view employee, std::string_view loan,
                   std::span<const host::TAB_NEntry> entries) override {
    CopyText(loans_, loan);
    loans_ += '\n';
    int seq = 0;
    for (const host::TAB_NEntry& e : entries) {
      CopyText(entries_, period);
      entries_ += '\t';
      CopyText(entries_, employee);
      entries_ += '\t';
      CopyText(entries_, loan);
      entries_ += '\t';
      entries_ += std::to_string(++seq);
      entries_ += '\t';
      CopyText(entries_, e.Concepto);
      entries_ += '\t';
      CopyDouble(entries_, e.Valor);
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
    conn_.Exec("COMMIT", "cannot commit the posting");
    open_ = false;
  }

 private:
  // Posts the batch of loans held: their earlier posting goes, their entries go in with COPY,
  // their filled-in fields are saved. A batch is posted while the workers compute the next.
  //
  // The batch goes to the server on a thread of its own while the run goes on (the connection
  // is the posting's alone by then); the next batch waits for it, and so does the commit. A
  // failure comes back at the next batch or at the commit.
  void Flush(bool all) {
    if (loans_.empty() || (!all && loans_.size() + entries_.size() + fields_.size() < kFlushBytes)) {
      return;
    }
    Wait();
    batch_loans_ = std::move(loans_);
    batch_entries_ = std::move(entries_);
    batch_fields_ = std::move(fields_);
    loans_.clear();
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
    std::string& loans = batch_loans_;
    std::string& entries = batch_entries_;
    std::string& fields = batch_fields_;
    const std::string what = "cannot post the entries";
    conn_.Copy("pg_temp.zoral_loans (n_prestamo)", loans, what);
    conn_.Exec("ANALYZE pg_temp.zoral_loans", what);
    conn_.Params("DELETE FROM TAB_N T USING pg_temp.zoral_loans L WHERE " + Key("T.PERIODO") +
                     " = $1 AND " + Key("T.N_PRESTAMO") + " = L.n_prestamo",
                 {period_}, "cannot remove the earlier posting", PGRES_COMMAND_OK);
    if (!entries.empty()) {
      conn_.Copy("TAB_N (PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor)", entries, what);
    }
    if (!fields.empty()) {
      conn_.Copy("pg_temp.zoral_fields (n_prestamo, f_ult_dscto, f_ult_int, per_i)", fields,
                 "cannot save the loan fields");
      conn_.Exec("UPDATE MSP M SET F_Ult_Dscto = F.f_ult_dscto, F_Ult_Int = F.f_ult_int,"
                 " Per_I = F.per_i FROM pg_temp.zoral_fields F WHERE " + Key("M.N_PRESTAMO") +
                     " = F.n_prestamo",
                 "cannot save the loan fields");
    }
    conn_.Exec("TRUNCATE pg_temp.zoral_loans, pg_temp.zoral_fields", what);
  }

  PgConn& conn_;
  bool open_ = false;
  std::string period_;
  std::string loans_, entries_, fields_;
  std::string batch_loans_, batch_entries_, batch_fields_;  // the batch being sent
  std::future<void> pending_;
};

}  // namespace

std::unique_ptr<Posting> StartPosting(PgConn& conn) { return std::make_unique<PgPosting>(conn); }

}  // namespace zoral::app::pg
