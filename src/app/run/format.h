// The output formats of a run: each loan's entries as printed (table, CSV or JSON), spooled
// until the run is done, then the summary.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "app/db/errors.h"
#include "app/db/payroll_read.h"
#include "app/db/run_log.h"
#include "app/run/liquidation.h"
#include "app/run/loan_result.h"
#include "app/run/progress.h"
#include "app/user/interrupt.h"
#include "core/date/forms.h"

namespace zoral::app::run {

// Pads `s`, as Shown shows it, with blanks to `width` characters, on the right (left-aligned) or on the left.
std::string Pad(std::string_view s, std::size_t width, bool right_align = false);
// One loan's entries as printed: a line each (for JSON, the entries' objects joined by
// ",\n", without the separator before the first).
std::string FormatEntries(const RunOptions& options, const PeriodInput& period,
                          const LoanResult& r);

struct ConceptTotal {
  std::int64_t entries = 0;
  double total = 0;
  long double wide = 0;  // the same sum, for a total past the range of a double
};

// Grows with each loan given to Output. The map keeps the concepts sorted by code, so they are
// listed in the same order whatever order the loans brought them in.
struct Summary {
  std::int64_t loans = 0;
  std::int64_t loans_with_entries = 0;
  std::int64_t entries = 0;
  std::int64_t fields_saved = 0;
  std::map<std::string, ConceptTotal> concepts;  // by concept code
};

// Gathers a run's output: Loan is called for each loan in turn, adding to the summary and spooling
// its text, and Finish then copies the spool to standard output with the summary after it.
// Spooling lets the caller commit first, so a run that fails earlier prints no entries. End only
// reads the summary and can come before Finish.
class Output {
 public:
  Output(const RunOptions& options, const PeriodInput& period)
      : options_(options), period_(period) {
    if (!options_.quiet) {
      // Opened on construction, which the run does before taking its first loan, so a failure here
      // comes before any entry is posted. The system deletes the file when it is closed.
      spool_ = std::tmpfile();
      if (spool_ == nullptr) {
        throw OutputFailed("cannot create a temporary file for the entries; nothing posted");
      }
    }
    if (options_.quiet) return;
    switch (options_.format) {
      case OutputFormat::Table:
        // The widths must match those in FormatEntries, or the headings no longer stand over their
        // columns.
        Write(Pad("EMPLEADO", 12) + " " + Pad("N_PRESTAMO", 12) + " " + Pad("SEQ", 3, true) + " " +
              Pad("Concepto", 8) + " " + Pad("Valor", 16, true) + "\n");
        break;
      case OutputFormat::Csv:
        Write("PERIODO,EMPLEADO,N_PRESTAMO,SEQ,Concepto,Valor\n");
        break;
      // Nothing is spooled for the opening of the object: Finish prints it directly.
      case OutputFormat::Json:
        break;
    }
  }
  ~Output() {
    if (spool_) std::fclose(spool_);
  }
  // A copy would close the same spool a second time.
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Loan(const LoanResult& r) {
    ++summary_.loans;
    if (!r.entries.empty()) ++summary_.loans_with_entries;
    for (const host::TAB_NEntry& e : r.entries) {
      ++summary_.entries;
      ConceptTotal& t = summary_.concepts[e.Concepto];
      ++t.entries;
      t.total += e.Valor;
      t.wide += static_cast<long double>(e.Valor);
    }
    // The counts above are kept even when quiet, since the summary and the run log need them.
    // Returning here also means that `spool_` is not null in Write.
    if (options_.quiet || r.printed.empty()) return;
    // The text of a loan has no separator before its first object. With loans of 2, 0 and 1
    // entries, the second returns above and one separator is written, before the third.
    if (options_.format == OutputFormat::Json && json_entries_) Write(",\n");
    json_entries_ = true;
    Write(r.printed);
  }

  // The run calls this for filled-in fields in a dry run too, so the count alone does not mean
  // that anything was saved.
  void FieldsSaved() { ++summary_.fields_saved; }

  // The counts and totals for the run log.
  RunEnd End() const {
    RunEnd end;
    end.loans = summary_.loans;
    end.loans_with_entries = summary_.loans_with_entries;
    end.entries = summary_.entries;
    for (const auto& [code, t] : summary_.concepts) end.concepts.push_back({code, t.entries, t.total, t.wide});
    return end;
  }

  // Copies the entries to standard output and prints the summary.
  void Finish(bool posted) {
    if (spool_ != nullptr) {
      // Besides going back to the start, this is the repositioning that a stream needs between
      // writing and reading.
      std::rewind(spool_);
      if (options_.format == OutputFormat::Json) {
        std::printf("{\n  \"PERIODO\": %s,\n  \"entries\": [\n", Quote(period_.PERIODO).c_str());
      }
      char buf[1 << 16];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, spool_)) > 0) {
        // Checked for each block of 64 KiB, so a long listing can be interrupted midway.
        interrupt::ThrowIfRequested();
        std::fwrite(buf, 1, n, stdout);
      }
      // fread returns 0 both at the end and on an error, and only this tells them apart.
      if (std::ferror(spool_)) throw OutputFailed("cannot read back the entries");
      if (options_.format == OutputFormat::Json) {
        // The last object has no line break of its own. Without entries the opening already ended
        // its line, so the bracket follows at once.
        std::printf("%s  ],\n", json_entries_ ? "\n" : "");
      }
    } else if (options_.format == OutputFormat::Json) {
      // Quiet leaves out the entries array, but the object must still be opened because
      // PrintJsonSummary closes it.
      std::printf("{\n  \"PERIODO\": %s,\n", Quote(period_.PERIODO).c_str());
    }
    if (options_.format == OutputFormat::Json) {
      PrintJsonSummary(posted);
    } else {
      std::string text = SummaryText(posted);
      if (options_.format == OutputFormat::Csv) {
        // The summary goes to standard error so that standard output holds only CSV records. Its
        // final line break is cut, as PrintError is given text without one elsewhere in the run.
        PrintError(text.substr(0, text.size() - 1));
        std::fflush(stderr);
        if (std::ferror(stderr)) throw OutputFailed("cannot write the summary to standard error");
      } else {
        std::fputs(text.c_str(), stdout);
      }
    }
    std::fflush(stdout);
    // The writes to standard output above are not checked one by one: the stream remembers an
    // error, and the flush brings out one still held back by buffering.
    if (std::ferror(stdout)) throw OutputFailed("cannot write to standard output");
  }

 private:
  void Write(const std::string& s) {
    // The message holds because the run spools its loans before it commits.
    if (std::fwrite(s.data(), 1, s.size(), spool_) != s.size()) {
      throw OutputFailed("cannot write the entries to a temporary file; nothing posted");
    }
  }

  static std::string Count(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  }

  static std::string Iso(host::DayNumber dn) {
    // A day number of 0 or less shows as "(none)", and one that has no ISO form shows as the plain
    // number.
    return dn > 0 ? core::date::ToIso(dn).value_or(std::to_string(dn)) : std::string("(none)");
  }

  std::string SummaryText(bool posted) const {
    std::string out;
    if (options_.format == OutputFormat::Table && !options_.quiet) out += "\n";
    out += "Period " + Shown(period_.PERIODO) + " (payroll type " + Shown(period_.NOMINA) + ", " +
           Iso(period_.CPR.F_Ini) + " to " + Iso(period_.CPR.F_Fin) + ")\n";
    out += "Loans liquidated: " + std::to_string(summary_.loans) + " (" +
           std::to_string(summary_.loans_with_entries) + " with entries, " +
           std::to_string(summary_.loans - summary_.loans_with_entries) +
           " with nothing due)\n";
    out += "Entries: " + std::to_string(summary_.entries) + "\n";
    if (!summary_.concepts.empty()) {
      out += "  " + Pad("Concepto", 8) + " " + Pad("Entries", 10, true) + " " +
             Pad("Total", 18, true) + "\n";
      for (const auto& [code, t] : summary_.concepts) {
        const std::string total = RenderTotalCents(t.total, t.wide);
        out += "  " + Pad(code, 8) + " " + Pad(std::to_string(t.entries), 10, true) + " " +
               Pad(total, 18, true) + "\n";
      }
    }
    if (posted) {
      out += "Posted " + Count(summary_.entries, "entry", "entries") +
             " to TAB_N; the filled-in fields of " + Count(summary_.fields_saved, "loan", "loans") +
             " saved to MSP.\n";
    } else {
      out += "Dry run: nothing posted.\n";
    }
    return out;
  }

  void PrintJsonSummary(bool posted) const {
    std::string out = "  \"summary\": {\"loans\": " + std::to_string(summary_.loans) +
                      ", \"loans_with_entries\": " + std::to_string(summary_.loans_with_entries) +
                      ", \"loans_with_nothing_due\": " +
                      std::to_string(summary_.loans - summary_.loans_with_entries) +
                      ", \"entries\": " + std::to_string(summary_.entries) + ", \"concepts\": [";
    bool first = true;
    for (const auto& [code, t] : summary_.concepts) {
      out += first ? "" : ", ";
      first = false;
      out += "{\"Concepto\": " + Quote(code) + ", \"entries\": " + std::to_string(t.entries) +
             // A total past the range of a double: null (the table prints it in full).
             ", \"total\": " + JsonAmount(t.total) + "}";
    }
    out += "], \"posted\": ";
    out += posted ? "true" : "false";
    // A dry run reports 0 here, whatever FieldsSaved counted.
    out += ", \"loans_fields_saved\": " + std::to_string(posted ? summary_.fields_saved : 0);
    out += "}\n}\n";
    std::fputs(out.c_str(), stdout);
  }

  // Held by reference, so the options and the period must outlive this object.
  const RunOptions& options_;
  const PeriodInput& period_;
  std::FILE* spool_ = nullptr;
  // Whether a loan's text has been spooled yet; it is set in every format but read only for JSON.
  bool json_entries_ = false;
  Summary summary_;
};

}  // namespace zoral::app::run
