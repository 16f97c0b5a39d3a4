// Values as the run log, a run's output, the account and the report page print them. Every
// finite double (to 1.8e308) is printed in full, in plain decimal notation, never cut.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

namespace zoral::app {

// A sum of amounts: as a double, added in the order they come, and the same sum in a long
// double, which holds the total that finite amounts add up to past the range of a double
// (1.8e308), for printing it in full.
struct AmountSum {
  double total = 0;
  long double wide = 0;
  void Add(double v) {
    total += v;
    wide += static_cast<long double>(v);
  }
  void Add(const AmountSum& s) {
    total += s.total;
    wide += s.wide;
  }
  // Whether it is the same total as `s`: the same double, and past the range of a double the
  // same long double.
  bool Same(const AmountSum& s) const {
    return total == s.total && (std::isfinite(total) || wide == s.wide);
  }
};

// The shortest decimal text that reads back as `v`, never with an exponent (as a run prints
// its amounts): 1e100 as 1 and a hundred zeros.
std::string RenderAmount(double v);
// An amount to two decimals, as totals and accounts show it: below 1e15 rounded to cents as
// printf's "%.2f" rounds; from 1e15 on, where a double holds no cents, the shortest digits
// that read back as `v` (those RenderAmount prints for the same entry) with the decimals
// filled to two. "inf", "-inf" and "nan" for what is not finite.
std::string RenderCents(double v);
// RenderCents with the whole part's digits grouped in threes by commas, and negative zero
// (-0.00) as 0.00: 1,234,567.89.
std::string RenderGroupedCents(double v);
// A total of amounts summed as a double, `total`, and in a long double, `wide`: `total` as
// RenderCents prints it, unless it passed the range of a double, where `wide` is printed in
// full, with ".00".
std::string RenderTotalCents(double total, long double wide);
// RenderTotalCents grouped as RenderGroupedCents groups: 1,234,567.89.
std::string RenderGroupedTotalCents(double total, long double wide);
// A total in plain digits, as RenderAmount gives an amount: RenderAmount(total), unless it
// passed the range of a double, where `wide` is given in full as a whole number (a script
// reads that as Infinity, past every finite total).
std::string RenderTotalExact(double total, long double wide);
// A total as a table prints it where only its double is at hand (the run log's): RenderCents,
// or "past 1.8e308" ("past -1.8e308") for one past the range of a double, which the log holds
// as infinite (JSON has null).
std::string RenderLoggedTotal(double total);
// An amount in a JSON document: RenderAmount, or null for what is not finite (a total past
// the range of a double), which JSON cannot hold.
std::string JsonAmount(double v);
// A text as the text and table forms print it: each control byte (U+0000 to U+001F and DEL)
// as \x and two lower-case hex digits (ESC as \x1b, a line feed as \x0a), so that a value
// from the payroll cannot move the cursor, recolour or clear the operator's terminal; every
// other byte, UTF-8 included, as it is. A backslash stays a backslash: the form is for
// reading, not to be read back. Column widths count the characters of this form.
std::string Shown(std::string_view s);
// Shown, keeping line feeds: for a message or a block of lines built by the program whose
// quoted values are already escaped or shown.
std::string ShownLines(std::string_view s);
// A CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view s);

}  // namespace zoral::app
