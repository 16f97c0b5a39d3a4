/*
 * Parses the what-if arguments of the command line, warns of those the policy would not read, and
 * compares a what-if run with the entries already posted. The posted entries are read once into a
 * map by loan number. Each loan of the run is then summed per concept against that map, which adds
 * to the list of changes and to the running totals. Printing only renders that state, so it comes
 * after the last loan. Bad arguments and a period without a posting end in exceptions, unread
 * names only in warnings.
 */
#include "app/run/what_if.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/db/errors.h"
#include "app/db/text_forms.h"
#include "app/run/format.h"
#include "app/run/liquidation.h"
#include "app/user/shell.h"
#include "core/text.h"

namespace zoral::app {
namespace {

using run::Pad;

// Loan numbers are compared without trailing blanks; the key stored in the map and the key looked
// up both have to pass through here, or a padded number would miss its posted entries.
std::string Trimmed(std::string_view s) { return std::string(core::text::TrimRight(s)); }

// Text is read up to the first character that does not fit a number, so text with no leading
// number counts as 0, as does a cell of any other kind.
double AmountOf(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Real: return c.real;
    case Cell::Kind::Integer: return static_cast<double>(c.integer);
    case Cell::Kind::Text: return std::strtod(c.text.c_str(), nullptr);
    default: return 0;
  }
}

}  // namespace

// Splits at the first '=', so the value may hold more of them or be empty: A=B=C gives the name A
// and the value B=C. The name is kept as typed, blanks included.
casefile::Setting ParseSetting(const std::string& arg) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string::npos || core::text::IsBlank(arg.substr(0, eq))) {
    throw BadArgument("--set takes NAME=VALUE, a system setting (VSV.NOMBRE) and its "
                      "value, e.g. --set MSP:TpCalcInt=D; not " + Quote(arg));
  }
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// The first ':' ends the concept code and the first '=' after it ends the name, so a name may
// itself hold a ':'. VIVK:Msp:VerificaPag=N gives VIVK, Msp:VerificaPag and N.
casefile::ConceptVariable ParseVariable(const std::string& arg) {
  const std::size_t colon = arg.find(':');
  // Without the test for a missing ':', npos + 1 would wrap to 0 and the search would start at the
  // beginning of the argument.
  const std::size_t eq = colon == std::string::npos ? std::string::npos : arg.find('=', colon + 1);
  // Builds the exception and leaves the throw to the caller, so each check below stays one line.
  const auto bad = [&](const std::string& why) {
    return BadArgument("--set-variable takes CONCEPT:NAME=VALUE, a concept code, a "
                       "variable name (VCG) and its value, e.g. --set-variable "
                       "VIVK:Msp:VerificaPag=N; " + why + ": " + Quote(arg));
  };
  if (colon == std::string::npos || eq == std::string::npos) throw bad("no ':' or no '='");
  const std::string code = arg.substr(0, colon), name = arg.substr(colon + 1, eq - colon - 1);
  if (core::text::IsBlank(code)) throw bad("no concept code");
  // Trailing blanks do not count towards the width, though the code is returned with them.
  if (core::text::Length(core::text::TrimRight(code)) >
      static_cast<std::size_t>(host::TAB_NEntry::kConceptWidth)) {
    throw bad("a concept code has at most " + std::to_string(host::TAB_NEntry::kConceptWidth) +
              " characters");
  }
  if (core::text::IsBlank(name)) throw bad("no variable name");
  return {code, name, arg.substr(eq + 1)};
}

// Returns one warning for each given name that is not in its list, settings first, then variables,
// each in the order given. Nothing is rejected.
std::vector<std::string> UnreadWhatIfNames(
    const std::vector<casefile::Setting>& settings,
    const std::vector<casefile::ConceptVariable>& variables) {
  // The names the policy asks the payroll services for: the settings it reads with LEERVSV
  // and the variables it reads of a loan's concepts with VARCPTGEN.
  static const std::vector<std::string> read_settings = {"Msp:DEBUGzoRAL", "MSP:TpCalcInt"};
  // The match is by exact case, and the prefix is spelled both Msp: and MSP: here, so a name added
  // to either list must be written just as the policy asks for it.
  static const std::vector<std::string> read_variables = {
      "Msp:VerificaPag", "Msp:CuotasAtrasadas", "Msp:CTTConstante", "Msp:PerInt",
      "Msp:DEBUGzoRAL",  "MSP:DebugInt"};
  const auto check = [](const std::string& given, const std::string& name,
                        const std::vector<std::string>& read, const char* flag, const char* what,
                        std::vector<std::string>& out) {
    const std::string trimmed(core::text::TrimRight(name));
    if (std::find(read.begin(), read.end(), trimmed) != read.end()) return;
    std::string names;
    for (std::size_t i = 0; i < read.size(); ++i) {
      // Two names are joined as "a" and "b"; with more, commas separate all but the last pair.
      names += (i == 0 ? "" : i + 1 == read.size() ? " and " : ", ") + Quote(read[i]);
    }
    std::string warning = std::string(flag) + " " + Quote(given) + ": the policy reads no " + what +
                          " " + Quote(trimmed) + " (it reads " + names + "), so it changes nothing";
    const std::string near = Nearest(trimmed, read);
    if (!near.empty()) warning += "; did you mean " + Quote(near) + "?";
    out.push_back(std::move(warning));
  };
  std::vector<std::string> out;
  for (const casefile::Setting& s : settings) {
    check(s.NOMBRE + "=" + s.VALOR, s.NOMBRE, read_settings, "--set", "setting", out);
  }
  for (const casefile::ConceptVariable& v : variables) {
    check(v.CONCEPTO + ":" + v.NOMBRE + "=" + v.VALOR, v.NOMBRE, read_variables, "--set-variable",
          "concept variable", out);
  }
  return out;
}

PostedEntries ReadPostedEntries(SqlSession& session, const std::string& period) {
  PostedEntries out;
  // The order by SEQ matters: the comparison lists a loan's concepts in the order it first meets
  // them.
  const std::vector<Row> rows = session.Query(
      "SELECT N_PRESTAMO, Concepto, Valor FROM TAB_N WHERE PERIODO = $1 ORDER BY N_PRESTAMO, SEQ",
      {TextCell(period)});
  // No rows can mean a posting that produced no entries or no posting at all. A run that is not
  // undone tells them apart; with one, the empty result stands and every amount of the what-if is
  // compared with nothing posted.
  if (rows.empty()) {
    const std::vector<Row> runs = session.Query(
        "SELECT count(*) FROM ZORAL_RUN WHERE PERIODO = $1 AND UNDONE IS NULL", {TextCell(period)});
    if (runs.empty() || runs[0][0].integer == 0) {
      throw Refused("period " + Quote(period) + " was never posted in " + session.Name() +
                        ": --compare compares with the period's posted entries; run it "
                        "without --compare; nothing compared");
    }
  }
  for (const Row& r : rows) {
    out.loans[Trimmed(r[0].text)].emplace_back(r[1].text, AmountOf(r[2]));
  }
  return out;
}

// Compares sums per concept, not single entries: 100 and 50 posted under one code against a single
// 150 is 150 on both sides. Posted loans that are not passed in here enter neither the counts nor
// the totals.
void Comparison::Loan(const std::string& employee, const std::string& loan,
                      const std::vector<host::TAB_NEntry>& entries) {
  ++loans_;
  // Per concept, in the order of first appearance: what was posted and what the run gives.
  std::vector<std::pair<std::string, std::pair<AmountSum, AmountSum>>> amounts;
  // Finds or appends the pair of sums for a code. The reference is good only until the next call,
  // since an append may move the vector's elements.
  auto at = [&](const std::string& code) -> std::pair<AmountSum, AmountSum>& {
    for (auto& [c, a] : amounts) {
      if (c == code) return a;
    }
    amounts.push_back({code, {}});
    return amounts.back().second;
  };
  // A loan without posted entries is no error; its posted sums stay empty and what the run gives
  // is compared with those.
  const auto posted = posted_.loans.find(Trimmed(loan));
  if (posted != posted_.loans.end()) {
    for (const auto& [code, value] : posted->second) at(code).first.Add(value);
  }
  for (const host::TAB_NEntry& e : entries) at(e.Concepto).second.Add(e.Valor);
  bool changed = false;
  for (const auto& [code, a] : amounts) {
    // The totals take in unchanged amounts too, so they have to be added before the test that
    // skips to the next concept.
    Total& t = totals_[code];
    t.posted += a.first.total;
    t.what_if += a.second.total;
    t.wide_posted += a.first.wide;
    t.wide_what_if += a.second.wide;
    if (a.first.Same(a.second)) continue;
    changed = true;
    ++t.loans_changed;
    changes_.push_back({employee, loan, code, a.first, a.second});
  }
  // A loan counts once here however many concepts changed. With three changed it adds three rows
  // and one to each concept's own count, so those counts can add up to more than this one.
  loans_changed_ += changed ? 1 : 0;
}

// Differences are what-if minus posted: 100 posted and 80 now gives -20. The text for standard
// output is collected whole and written at the end.
void Comparison::Print(OutputFormat format, const std::string& period) const {
  std::string out;
  switch (format) {
    case OutputFormat::Table:
      out += Pad("EMPLEADO", 12) + " " + Pad("N_PRESTAMO", 12) + " " + Pad("Concepto", 8) + " " +
             Pad("Posted", 16, true) + " " + Pad("What-if", 16, true) + " " +
             Pad("Difference", 16, true) + "\n";
      for (const Change& c : changes_) {
        out += Pad(c.employee, 12) + " " + Pad(c.loan, 12) + " " + Pad(c.concepto, 8) + " " +
               Pad(RenderTotalExact(c.posted.total, c.posted.wide), 16, true) + " " +
               Pad(RenderTotalExact(c.what_if.total, c.what_if.wide), 16, true) + " " +
               Pad(RenderTotalExact(c.what_if.total - c.posted.total, c.what_if.wide - c.posted.wide), 16, true) +
               "\n";
      }
      out += "\nPeriod " + period + ": what-if compared with the posted entries\n";
      out += "  " + Pad("Concepto", 8) + " " + Pad("Posted", 18, true) + " " +
             Pad("What-if", 18, true) + " " + Pad("Difference", 18, true) + " " +
             Pad("Loans changed", 14, true) + "\n";
      for (const auto& [code, t] : totals_) {
        // A total past the range of a double is printed in full, as a run's summary prints it
        // (JSON has null, CSV the double).
        out += "  " + Pad(code, 8) + " " + Pad(RenderTotalCents(t.posted, t.wide_posted), 18, true) +
               " " + Pad(RenderTotalCents(t.what_if, t.wide_what_if), 18, true) + " " +
               Pad(RenderTotalCents(t.what_if - t.posted, t.wide_what_if - t.wide_posted), 18, true) +
               " " + Pad(std::to_string(t.loans_changed), 14, true) + "\n";
      }
      out += "Loans changed: " + std::to_string(loans_changed_) + " of " + std::to_string(loans_) +
             "\nDry run: nothing posted.\n";
      break;
    case OutputFormat::Csv:
      out += "PERIODO,EMPLEADO,N_PRESTAMO,Concepto,Posted,WhatIf,Difference\n";
      for (const Change& c : changes_) {
        out += CsvField(period) + "," + CsvField(c.employee) + "," + CsvField(c.loan) + "," + CsvField(c.concepto) +
               "," + RenderAmount(c.posted.total) + "," + RenderAmount(c.what_if.total) + "," +
               RenderAmount(c.what_if.total - c.posted.total) + "\n";
      }
      // The summary goes to standard error, as a run's does in CSV.
      {
        // The enclosing braces keep this variable out of the reach of the next case label, which
        // may not jump past its initialization.
        std::string summary = "Concepto,Posted,WhatIf,Difference,LoansChanged\n";
        for (const auto& [code, t] : totals_) {
          summary += CsvField(code) + "," + RenderAmount(t.posted) + "," + RenderAmount(t.what_if) + "," +
                     RenderAmount(t.what_if - t.posted) + "," + std::to_string(t.loans_changed) + "\n";
        }
        summary += "Loans changed: " + std::to_string(loans_changed_) + " of " +
                   std::to_string(loans_) + "\n";
        // Written before the rows, which are still held in the string for standard output.
        std::fputs(summary.c_str(), stderr);
      }
      break;
    case OutputFormat::Json: {
      out += "{\n  \"PERIODO\": " + Quote(period) + ",\n  \"changes\": [";
      bool first = true;
      for (const Change& c : changes_) {
        out += first ? "\n" : ",\n";
        first = false;
        out += "    {\"EMPLEADO\": " + Quote(c.employee) + ", \"N_PRESTAMO\": " + Quote(c.loan) +
               ", \"Concepto\": " + Quote(c.concepto) + ", \"posted\": " + JsonAmount(c.posted.total) +
               ", \"what_if\": " + JsonAmount(c.what_if.total) +
               ", \"difference\": " + JsonAmount(c.what_if.total - c.posted.total) + "}";
      }
      // With no changes the bracket closes on the same line, giving an empty array.
      out += first ? "],\n" : "\n  ],\n";
      out += "  \"summary\": {\"loans\": " + std::to_string(loans_) +
             ", \"loans_changed\": " + std::to_string(loans_changed_) + ", \"concepts\": [";
      first = true;
      for (const auto& [code, t] : totals_) {
        out += first ? "" : ", ";
        first = false;
        out += "{\"Concepto\": " + Quote(code) + ", \"posted\": " + JsonAmount(t.posted) +
               ", \"what_if\": " + JsonAmount(t.what_if) +
               ", \"difference\": " + JsonAmount(t.what_if - t.posted) +
               ", \"loans_changed\": " + std::to_string(t.loans_changed) + "}";
      }
      out += "], \"posted\": false}\n}\n";
      break;
    }
  }
  std::fputs(out.c_str(), stdout);
  // Flushing first brings out errors of buffered output, such as a full disk, while they can still
  // be reported; the error flag also keeps any earlier failure on the stream.
  std::fflush(stdout);
  if (std::ferror(stdout)) throw OutputFailed("cannot write to standard output");
}

}  // namespace zoral::app
