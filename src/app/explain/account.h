// A loan's account: how its result came about, in plain English, step by step, with the dates
// and amounts.
//
// The account is built from a separate evaluation of the loan's case: the values the run
// reports at each of its points (host/observer.h), as it holds them, the calls it made of the
// payroll services (with what they returned), the ledger rows its selection fetched and the
// entries it appended, each with the step that appended it. It never reads the trace lines
// back (they are cut at their width), so any loan a run takes has its account. The policy
// decides; the account only reports what the run shows, so it never works out a rule of its
// own. Tracing is switched on for the trace the account carries along; it changes no amount:
// the traced run's entries and loan fields are those of an untraced run.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "case/case_run.h"
#include "case/runtime.h"

namespace zoral::app {

// Where the loan's case came from: a period of a payroll database, or a case file (empty).
struct AccountContext {
  std::string PERIODO;
  std::string NOMINA;
};

// One step of the account: a title, its paragraphs (a paragraph that begins with "- " is an
// item of a list) and the figures it rests on.
struct AccountStep {
  std::string key;    // "due", "capital", "interest", "additional"
  std::string title;
  std::vector<std::string> text;
  nlohmann::ordered_json facts = nlohmann::ordered_json::object();
};

struct AccountEntry {
  std::string Concepto;
  double Valor = 0;
  std::string step;  // "capital", "interest" or "additional"
};

struct Account {
  AccountContext context;
  std::string loan;
  std::string employee;
  host::DayNumber F_Ini = 0;
  host::DayNumber F_Fin = 0;
  std::vector<AccountEntry> entries;
  std::string heading;  // the loan, the employee and the period
  std::string outcome;  // what was charged, in one sentence
  std::vector<AccountStep> steps;
  std::vector<std::string> trace;
  nlohmann::json calls = nlohmann::json::array();
};

// The run's account cannot be given (the module reported no values, or not all of a run).
class AccountError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `c` with tracing switched on for the whole run: the general trace setting "1", and the
// interest concept's own trace variable "1" (it replaces the switch from the interest step on).
casefile::Case TracedCase(const casefile::Case& c);

// Runs the traced evaluation of `c` and builds its account.
Account ExplainCase(const casefile::Case& c, const casefile::PolicyModule& module,
                    const AccountContext& context);

// The account of `c` from `traced`, the result of running TracedCase(c) with events recorded.
Account BuildAccount(const casefile::Case& c, const casefile::CaseResult& traced,
                     const AccountContext& context);

// The account as text: the heading, the outcome, then each step, wrapped to 90 columns.
std::string AccountText(const Account& account);
// The account as data: the same paragraphs and the figures, the entries, the trace and calls.
nlohmann::ordered_json AccountJson(const Account& account);

// Amounts as the account shows them: two decimals, thousands separated by commas.
std::string Money(double v);
// A date as the account shows it: "1 February 2026"; "no date" for the empty date.
std::string LongDate(host::DayNumber day);

}  // namespace zoral::app
