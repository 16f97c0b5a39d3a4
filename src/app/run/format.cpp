/*
 * Turns one loan's entries into text as table lines, CSV records or JSON objects. Headings, the
 * separators between loans and the closing of the JSON are left to the caller, so each loan can be
 * formatted independently of the others.
 */
#include "app/run/format.h"

#include "app/db/text_forms.h"
#include "core/text.h"

namespace zoral::app {

namespace run {

std::string Pad(std::string_view s, std::size_t width, bool right_align) {
  const std::string shown = Shown(s);
  const std::size_t n = core::text::Length(shown);
  // Text longer than `width` is kept whole and shifts its line. The test also keeps the unsigned
  // subtraction from wrapping round to a huge fill.
  std::string fill(n < width ? width - n : 0, ' ');
  return right_align ? fill + shown : shown + fill;
}

std::string FormatEntries(const RunOptions& options, const PeriodInput& period,
                          const LoanResult& r) {
  std::string out;
  int seq = 0;
  for (const host::TAB_NEntry& e : r.entries) {
    // Numbered from 1 within each loan, the same SEQ that CompareLoan gives its entries.
    ++seq;
    switch (options.format) {
      case OutputFormat::Table:
        out += Pad(r.employee, 12) + " " + Pad(r.loan, 12) + " " + Pad(std::to_string(seq), 3, true) +
               " " + Pad(e.Concepto, 8) + " " + Pad(RenderCents(e.Valor), 16, true) + "\n";
        break;
      case OutputFormat::Csv:
        out += CsvField(period.PERIODO) + "," + CsvField(r.employee) + "," + CsvField(r.loan) + "," +
               std::to_string(seq) + "," + CsvField(e.Concepto) + "," + RenderAmount(e.Valor) + "\n";
        break;
      case OutputFormat::Json:
        if (seq > 1) out += ",\n";
        out += "    {\"PERIODO\": " + Quote(period.PERIODO) + ", \"EMPLEADO\": " + Quote(r.employee) +
               ", \"N_PRESTAMO\": " + Quote(r.loan) + ", \"SEQ\": " + std::to_string(seq) +
               ", \"Concepto\": " + Quote(e.Concepto) + ", \"Valor\": " + RenderAmount(e.Valor) +
               "}";
        break;
    }
  }
  return out;
}

}  // namespace run
}  // namespace zoral::app
