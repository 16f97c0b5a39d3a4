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
  std::optional<Account> account;
  std::string account_note;  // where the account's entries differ from the report's
  std::string no_account;    // why the loan's account cannot be given, when it cannot
};

struct ReportData {
  std::string database;  // as named in messages (no password)
  PeriodInput period;
  bool dry_run = false;  // no entries of the period are posted: computed as a dry run
  std::vector<ReportLoan> loans;  // in loan order
  std::int64_t accounts_limit = 0;
  bool accounts = false;  // the accounts are on the page (the loans are within the limit)
};

std::string ReportHtml(const ReportData& data);

// Text made safe inside HTML text and attribute values.
std::string HtmlEscape(std::string_view s);

}  // namespace zoral::app
