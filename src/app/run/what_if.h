// What-if runs: a dry run with settings (VSV) and concept variables (VCG) given on the command
// line in place of the database's, and its result compared loan by loan with the period's
// posted entries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/db/errors.h"
#include "app/db/text_forms.h"
#include "case/rows.h"
#include "app/db/sql_session.h"
#include "host/buffers.h"

namespace zoral::app {

enum class OutputFormat;

// `--set NAME=VALUE`: the setting NAME (VSV.NOMBRE) holds VALUE. Throws BadArgument
// when there is no '=' or no name.
casefile::Setting ParseSetting(const std::string& arg);
// `--set-variable CONCEPT:NAME=VALUE`: the variable NAME of concept CONCEPT (VCG) holds VALUE.
// The concept code ends at the first ':' and has at most 4 characters; the name ends at the
// first '=' after it.
casefile::ConceptVariable ParseVariable(const std::string& arg);

// A warning for each setting and concept variable given that the policy never reads (a name
// mistyped: "MSP:TpCalcint"), which therefore changes nothing, with the nearest name it reads.
std::vector<std::string> UnreadWhatIfNames(const std::vector<casefile::Setting>& settings,
                                           const std::vector<casefile::ConceptVariable>& variables);

// The posted entries of a period, per loan (trailing blanks off), in SEQ order.
struct PostedEntries {
  std::map<std::string, std::vector<std::pair<std::string, double>>> loans;
};

// Reads the period's posted entries. Refuses (Refused) when the period was never
// posted: no TAB_N rows of it, and no run of it in the log that is not undone.
PostedEntries ReadPostedEntries(SqlSession& session, const std::string& period);

// Collects the what-if result loan by loan and prints how it differs from the posted entries.
class Comparison {
 public:
  explicit Comparison(const PostedEntries& posted) : posted_(posted) {}
  void Loan(const std::string& employee, const std::string& loan,
            const std::vector<host::TAB_NEntry>& entries);
  // Prints the loans that differ (concept, posted, what-if, difference), then the totals per
  // concept and the number of loans that changed, to standard output.
  void Print(OutputFormat format, const std::string& period) const;

 private:
  // A loan's amounts of one concept (its entries of the code added up, past the range of a
  // double too).
  struct Change {
    std::string employee, loan, concepto;
    AmountSum posted, what_if;
  };
  struct Total {
    double posted = 0, what_if = 0;
    // The same sums, for a total past the range of a double, which the table prints in full.
    long double wide_posted = 0, wide_what_if = 0;
    std::int64_t loans_changed = 0;
  };
  const PostedEntries& posted_;
  std::vector<Change> changes_;
  std::map<std::string, Total> totals_;
  std::int64_t loans_ = 0, loans_changed_ = 0;
};

}  // namespace zoral::app
