// The report of a payroll period: one self-contained HTML page (its styles and script inline,
// nothing fetched from anywhere) with the period, the summary, the total per concept with a
// bar chart, a table of every loan with its entries that can be filtered and sorted, and each
// loan's account on demand. It prints cleanly and reads on a phone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/explain/account.h"
#include "app/db/payroll_read.h"
#include "host/buffers.h"

namespace zoral::app {

struct ReportEntry {
  std::string Concepto;
  double Valor = 0;
};

struct ReportLoan {
  std::string loan;
  std::string employee;
  std::string type;  // MSP.TIPO; empty for posted entries of a loan no longer in MSP
  std::vector<ReportEntry> entries;
  std::optional<host::CMPRecord> concepts;  // its loan type's concept codes, where it has a row
  bool paid_off = false;  // nothing owed on its capital concept (a balance of 0 or less)
  std::optional<Account> account;
  std::string account_note;  // where the account's entries differ from the report's
  std::string no_account;    // why the loan's account cannot be given, when it cannot
};

// A run whose entries the page shows; `run` is empty for entries posted before the run log.
struct PostingRun {
  std::string run;
  std::int64_t entries = 0;
  std::string started, user, shard;  // as the run log holds them
};

struct ReportData {
  std::string database;  // as named in messages (no password)
  PeriodInput period;
  bool dry_run = false;  // no entries of the period are posted: computed as a dry run
  std::vector<PostingRun> runs;  // the runs that posted the entries shown, in run order
  // The command that gives one loan's account, to be followed by " --loan LOAN": quoted for
  // a shell and naming the command as it was run.
  std::string explain_command;
  std::vector<ReportLoan> loans;  // in loan order
  std::int64_t accounts_limit = 0;
  bool accounts = false;  // the accounts are on the page (the loans are within the limit)
};

std::string ReportHtml(const ReportData& data);

// Text made safe inside HTML text and attribute values.
std::string HtmlEscape(std::string_view s);

}  // namespace zoral::app
