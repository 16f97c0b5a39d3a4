// The report page's HTML, written from what the report gathered.
#include "app/report/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "app/db/text_forms.h"
#include "app/report/page_assets.h"
#include "core/date/forms.h"
#include "core/text.h"

namespace zoral::app {
namespace {

// A number for a data attribute: the shortest text that reads back as the same double.
std::string Exact(double v) { return std::isfinite(v) ? RenderAmount(v) : "0"; }
// A total for a data attribute, in full past the range of a double (the script reads it as
// Infinity, so that it sorts past every finite total).
std::string Exact(const AmountSum& s) {
  // A total that is not finite even in the long double becomes 0, because this text is also
  // written unquoted into the JSON loan data, where inf or nan would make the whole array
  // unparsable.
  return std::isfinite(s.wide) ? RenderTotalExact(s.total, s.wide) : "0";
}
// A total as the page shows it: to cents, in full past the range of a double.
std::string MoneyTotal(const AmountSum& s) { return RenderGroupedTotalCents(s.total, s.wide); }

// A text as a JSON string that can stand inside a <script> element: every '<' escaped, so
// that no "</script>" can end it.
std::string JsonText(std::string_view text) {
  // Bytes that are not valid UTF-8 become the replacement character; with the default handler dump
  // would throw and one bad name would lose the whole page. Other non-ASCII text stays as it is,
  // since ensure_ascii is false.
  std::string out = nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                           nlohmann::json::error_handler_t::replace);
  std::string safe;
  safe.reserve(out.size());
  for (char c : out) {
    if (c == '<') safe += "\\u003c";
    else safe += c;
  }
  return safe;
}

std::string PeriodDates(const PeriodInput& p) {
  return LongDate(p.CPR.F_Ini) + " to " + LongDate(p.CPR.F_Fin);
}

// The account of one loan as a block of the page.
std::string AccountHtml(const Account& a, const std::string& note) {
  std::string out = "<div class=\"account\"><h3>" + HtmlEscape(a.heading) + "</h3><p><strong>" +
                    HtmlEscape(a.outcome) + "</strong></p>";
  if (!note.empty()) out += "<p class=\"note\">" + HtmlEscape(note) + "</p>";
  int n = 0;
  // Runs of lines starting with "- " become one list, opened at the first item and closed by the
  // next plain line or the end of the step. The texts "a", "- b", "- c", "d" give a paragraph, a
  // list of two items and a paragraph.
  for (const AccountStep& st : a.steps) {
    out += "<h4>" + std::to_string(++n) + ". " + HtmlEscape(st.title) + "</h4>";
    bool in_list = false;
    for (const std::string& p : st.text) {
      const bool item = p.starts_with("- ");
      if (item && !in_list) out += "<ul>";
      if (!item && in_list) out += "</ul>";
      in_list = item;
      out += item ? "<li>" + HtmlEscape(p.substr(2)) + "</li>" : "<p>" + HtmlEscape(p) + "</p>";
    }
    // Closes a list that the step's last line left open, so that the next heading does not land
    // inside it.
    if (in_list) out += "</ul>";
  }
  return out + "</div>";
}

// A loan's next periods: name and dates, the entries and the capital balance after (a list,
// not a table: it stands inside the table of loans).
std::string NextPeriodsHtml(const std::vector<ReportPeriod>& next) {
  std::string out = "<div class=\"next\"><h4>The next " + std::to_string(next.size()) +
                    (next.size() == 1 ? " period" : " periods") + "</h4>";
  // No next periods is shown as a paid loan, so a caller that has none for another reason would
  // get this sentence too.
  if (next.empty()) return out + "<p class=\"muted\">Paid: nothing more is charged.</p></div>";
  out += "<ul>";
  for (const ReportPeriod& p : next) {
    // The dates go into the item's tooltip; one that has no ISO form leaves its side of " to "
    // empty and does not throw. The asterisk marks a projected period and is explained by the line
    // under the list.
    out += "<li title=\"" + HtmlEscape(core::date::ToIso(p.F_Ini).value_or("") + " to " +
                                       core::date::ToIso(p.F_Fin).value_or("")) +
           "\"><span class=\"pn\">" + HtmlEscape(p.name) + (p.projected ? " *" : "") + "</span> ";
    if (p.entries.empty()) out += "<span class=\"muted\">nothing due</span>";
    for (const ReportEntry& e : p.entries) {
      out += "<b>" + HtmlEscape(e.Concepto) + "</b> " + Money(e.Valor) + " ";
    }
    out += "<span class=\"bal\">balance " + Money(p.balance) + "</span></li>";
  }
  return out + "</ul><p class=\"muted\">* projected: continues the payroll type's periods "
               "past CPR.</p></div>";
}

// What the chart and the concepts table show of one concept code, summed over all loans of the
// period. The role flags are only ever set, never cleared, so they gather the roles of every loan
// type in which the code was met.
struct ConceptSum {
  std::int64_t entries = 0;
  AmountSum total;
  bool capital = false, interest = false, charge = false, other = false;  // its roles
  // "capital", "interest", "additional charge", or those it has in the period's loan types
  // (a code that is capital for one type and interest for another has both).
  std::string Role() const {
    // The names are joined in a fixed order whatever order the loans came in: capital and charge
    // set gives "capital and additional charge", and all of the first three give "capital and
    // interest and additional charge".
    std::string out;
    auto add = [&](bool has, const char* name) {
      if (has) out += (out.empty() ? "" : " and ") + std::string(name);
    };
    add(capital, "capital");
    add(interest, "interest");
    add(charge, "additional charge");
    add(other, "no concept of its loan type");
    return out;
  }
};

// The roles of `code` in a loan of loan type `cmp` (when known), added to `s`.
void AddRoles(ConceptSum& s, const std::string& code, const std::optional<host::CMPRecord>& cmp) {
  // Only the loan type's code is trimmed on the right; the entry's code is compared as it stands,
  // so trailing blanks in it would count.
  const auto is = [&](const std::string& c) {
    return core::text::Equal(core::text::TrimRight(c), code);
  };
  // Without a loan type record all three are false and the entry counts as "no concept of its loan
  // type". One code may match several of them, and then gets each of those roles.
  const bool k = cmp && is(cmp->Cpto_K), i = cmp && is(cmp->Cpto_I), a = cmp && is(cmp->Cpto_A);
  s.capital = s.capital || k;
  s.interest = s.interest || i;
  s.charge = s.charge || a;
  s.other = s.other || !(k || i || a);
}

// How the page names the runs whose entries it shows.
std::string RunsText(const std::vector<PostingRun>& runs) {
  auto one = [](const PostingRun& r) {
    // Entries without a run name are described by their number alone, and the shard, start and
    // user are not looked at.
    if (r.run.empty()) {
      return std::to_string(r.entries) + (r.entries == 1 ? " entry" : " entries") +
             " posted before runs were logged";
    }
    std::string out = "run " + r.run;
    if (!r.shard.empty()) out += " (shard " + r.shard + ")";
    if (!r.started.empty()) out += ", started " + r.started;
    if (!r.user.empty()) out += " by " + r.user;
    if (r.entries > 0) {
      out += ": " + std::to_string(r.entries) + (r.entries == 1 ? " entry" : " entries");
    }
    return out;
  };
  std::string out;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The last run is joined by " and ", those between by "; ": three runs read "A; B and C", two
    // read "A and B".
    out += (i == 0 ? "" : i + 1 == runs.size() ? " and " : "; ") + one(runs[i]);
  }
  return out;
}

// How a loan without entries came to have none.
const char* Outcome(const ReportLoan& l) {
  if (!l.entries.empty()) return "entries";
  // The page's script compares these words and looks them up to label a loan without entries, so a
  // change here must be made there too.
  return l.paid_off ? "paid-off" : "nothing-due";
}

// Draws one horizontal bar per concept, in the map's order by code, which is also the order of the
// table below it. The size is in viewBox units and scales with the page.
std::string Chart(const std::map<std::string, ConceptSum>& concepts) {
  if (concepts.empty()) return "<p class=\"muted\">No entries: nothing to chart.</p>";
  // The bars' lengths: shares of the largest total, in the long double where one passed the
  // range of a double.
  double top = 0;
  // Both maxima start at zero, so negative totals never set the scale. The wide one is used only
  // when the double one is infinite, and then for all bars, so that their lengths stay comparable.
  long double wide_top = 0;
  for (const auto& [code, s] : concepts) {
    top = std::max(top, s.total.total);
    wide_top = std::max(wide_top, s.total.wide);
  }
  const int bar_h = 20, gap = 7, label_w = 190, value_w = 100, width = 560;
  // 560 less 190 for labels and 100 for values leaves 270 units for the longest bar. Two concepts
  // give a height of 2 * 27 + 7 = 61.
  const int bars_w = width - label_w - value_w;
  const int height = static_cast<int>(concepts.size()) * (bar_h + gap) + gap;
  std::string out = "<svg id=\"chart\" role=\"img\" aria-label=\"Total per concept\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" width=\"100%\" preserveAspectRatio=\"xMinYMin meet\">";
  int y = gap;
  for (const auto& [code, s] : concepts) {
    // The tests for a positive value keep a top of zero from being divided by and give a negative
    // total no bar, though its amount is still written.
    const double share = std::isfinite(top)
                             ? (top > 0 && s.total.total > 0 ? s.total.total / top : 0)
                             : (s.total.wide > 0 ? static_cast<double>(s.total.wide / wide_top) : 0);
    // With totals of 300 and 100 the bars are 270 and 90 wide. A positive share too small to round
    // to one unit still gets a bar of 1, so that it does not look like zero.
    const int w = std::max(share > 0 ? 1 : 0, static_cast<int>(std::lround(share * bars_w)));
    // The text's baseline: the middle of the bar and 5 units down, which is 7 + 10 + 5 = 22 for
    // the first bar.
    const std::string ty = std::to_string(y + bar_h / 2 + 5);
    out += "<g data-concept=\"" + HtmlEscape(code) + "\" data-total=\"" + Exact(s.total) + "\">";
    out += "<title>" + HtmlEscape(code) + " (" + HtmlEscape(s.Role()) + "): " + MoneyTotal(s.total) + " in " +
           std::to_string(s.entries) + (s.entries == 1 ? " entry" : " entries") + "</title>";
    out += "<text x=\"0\" y=\"" + ty + "\">" + HtmlEscape(code) + " <tspan class=\"role\">" +
           HtmlEscape(s.Role()) + "</tspan></text>";
    out += "<rect x=\"" + std::to_string(label_w) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(w) + "\" height=\"" + std::to_string(bar_h) + "\" rx=\"2\"/>";
    out += "<text x=\"" + std::to_string(label_w + w + 6) + "\" y=\"" + ty + "\">" +
           MoneyTotal(s.total) + "</text></g>";
    y += bar_h + gap;
  }
  return out + "</svg>";
}

}  // namespace

// Escapes both kinds of quote as well, so the result fits an element's text and a quoted attribute
// alike. One pass over the input means the ampersands it adds are not escaped again; calling it on
// text already escaped would do that.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Builds the whole page as one string: a first pass over the loans gathers the counts and concept
// sums, then come the header, summary, chart, concepts table and controls, and last the loans,
// either as data for the script or as rows. It only reads the gathered data, and text taken from
// it is escaped where it is written.
std::string ReportHtml(const ReportData& d) {
  std::int64_t with_entries = 0, paid_off = 0, entries = 0;
  std::map<std::string, ConceptSum> concepts;
  for (const ReportLoan& l : d.loans) {
    // A loan with entries counts here even if it is also paid off, so the groups do not overlap
    // and the rest have nothing due: of 10 loans, 6 with entries and 1 paid off leave 3.
    if (!l.entries.empty()) ++with_entries;
    else if (l.paid_off) ++paid_off;
    for (const ReportEntry& e : l.entries) {
      ++entries;
      // The first entry of a code creates its sum with zeros. The roles are added per entry
      // because the same code may play another part in the next loan's type.
      ConceptSum& s = concepts[e.Concepto];
      ++s.entries;
      s.total.Add(e.Valor);
      AddRoles(s, e.Concepto, l.concepts);
    }
  }
  const std::int64_t loans = static_cast<std::int64_t>(d.loans.size());
  const std::string title = "Loan installments of period " + d.period.PERIODO;

  std::string out;
  // Only an estimate to spare regrowth, larger per loan when accounts are written; 1,000 loans
  // without accounts reserve 4,096 + 220,000 bytes. The string still grows if the page needs more.
  out.reserve(4096 + d.loans.size() * (d.accounts ? 2600 : 220));
  // The policy forbids the page to load anything and allows only inline styles and scripts, which
  // is why both are written into it. An asset given as a separate file or address would be
  // blocked.
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
         "<title>" + HtmlEscape(title) + "</title><style>" + kReportStyle + "</style></head><body>\n";
  out += "<header><h1>" + HtmlEscape(title) + "</h1><p class=\"sub\" id=\"period\">Payroll type " +
         HtmlEscape(d.period.NOMINA) + ", " + PeriodDates(d.period) + ". Database " +
         HtmlEscape(d.database) + ".</p>";
  if (d.dry_run) {
    out += "<p class=\"note\" id=\"dry-run\">No entries of this period are posted: the figures "
           "below are computed as a dry run of the database as it is now. Nothing was posted "
           "or saved.</p>";
  } else {
    out += "<p class=\"sub\" id=\"source\">The entries are those posted" +
           (d.runs.empty() ? std::string() : " by " + HtmlEscape(RunsText(d.runs))) + ".</p>";
  }
  if (!d.closed.empty()) {
    out += "<p class=\"note\" id=\"closed\">The period is closed (" + HtmlEscape(d.closed) +
           "): its loans have moved past it. The accounts are worked out on each loan as its run "
           "saw it, before the close; the next periods are those after the last closed one.</p>";
  }
  // The span stays empty while all loans are shown; the script fills it when a filter narrows
  // them, because the figures below then count only the loans shown.
  out += "</header>\n<h2>Summary<span id=\"summary-of\"></span></h2><dl class=\"sum\" "
         "id=\"summary\">";
  // The value is written without escaping, so it must be plain text such as the numbers passed
  // here. The script finds the figures by these ids to recount them.
  auto item = [&](const char* id, const char* label, const std::string& value) {
    out += std::string("<div><dt>") + label + "</dt><dd id=\"" + id + "\">" + value + "</dd></div>";
  };
  item("s-loans", "Loans", std::to_string(loans));
  item("s-with", "Loans with entries", std::to_string(with_entries));
  item("s-paid", "Loans paid off", std::to_string(paid_off));
  item("s-nothing", "Loans with nothing due", std::to_string(loans - with_entries - paid_off));
  item("s-entries", "Entries", std::to_string(entries));
  out += "</dl>\n<h2>Total per concept</h2>" + Chart(concepts);
  out += "<table id=\"concepts\"><thead><tr><th>Concept</th><th>Role</th>"
         "<th class=\"num\">Entries</th>"
         "<th class=\"num\">Total</th></tr></thead><tbody>";
  // Each entry belongs to exactly one concept, so adding the concept totals covers every entry
  // once, as the count in the same row does.
  AmountSum grand;
  for (const auto& [code, s] : concepts) {
    grand.Add(s.total);
    out += "<tr data-concept=\"" + HtmlEscape(code) + "\" data-total=\"" + Exact(s.total) +
           "\"><td>" + HtmlEscape(code) + "</td><td class=\"role\">" + HtmlEscape(s.Role()) +
           "</td><td class=\"num\">" + std::to_string(s.entries) +
           "</td><td class=\"num\">" + MoneyTotal(s.total) + "</td></tr>";
  }
  out += "</tbody><tfoot><tr><th>All</th><th></th><th class=\"num\">" + std::to_string(entries) +
         "</th><th class=\"num\">" + MoneyTotal(grand) + "</th></tr></tfoot></table>\n";

  out += "<h2>Loans</h2>";
  if (d.accounts) {
    out += "<p class=\"sub\" id=\"accounts\">Each loan's account tells how its result came "
           "about; open it with its Account button. It is worked out afresh, by a traced "
           "evaluation of the loan alone on the database as it is now.</p>";
  } else {
    // The 500 in this text repeats the script's pageSize; the two must be changed together.
    out += "<p class=\"note\" id=\"accounts\">This period has " + std::to_string(loans) +
           " loans, more than " + std::to_string(d.accounts_limit) +
           ": the page shows them 500 at a time and leaves each loan's account to <code>" +
           HtmlEscape(d.explain_command) + " --loan LOAN</code>.</p>";
  }
  // The option values are read by the script as a column key with an optional "-desc":
  // "total-desc" sorts by total, largest first. Each key must match a data-key in the table's
  // header and an entry in the script's keys.
  out += "<div class=\"controls\"><label>Filter by loan or employee <input id=\"q\" "
         "type=\"search\" autocomplete=\"off\" placeholder=\"e.g. P1001 or E001\"></label>"
         "<label>Sort by <select id=\"sort\"><option value=\"loan\">loan</option>"
         "<option value=\"employee\">employee</option><option value=\"type\">loan type</option>"
         "<option value=\"entries-desc\">entries, most first</option>"
         "<option value=\"total-desc\">total, largest first</option>"
         "<option value=\"total\">total, smallest first</option></select></label>"
         "<span id=\"shown\" class=\"muted\" aria-live=\"polite\">All " +
         std::to_string(loans) + " loans shown</span></div>\n";
  // The loan column is marked ascending from the start, so the first click on its header asks for
  // descending. The marking describes the order in which the loans were given; nothing here sorts
  // them.
  out += "<table id=\"loans\"><thead><tr>"
         "<th data-key=\"loan\" aria-sort=\"ascending\"><button type=\"button\">Loan</button></th>"
         "<th data-key=\"employee\"><button type=\"button\">Employee</button></th>"
         "<th data-key=\"type\"><button type=\"button\">Loan type</button></th>"
         "<th data-key=\"entries\"><button type=\"button\">Entries</button></th>"
         "<th data-key=\"total\" class=\"num\"><button type=\"button\">Total</button></th>";
  // The column of the Account buttons has no data-key, so the script passes over it when it marks
  // the sorted column.
  if (d.accounts) out += "<th></th>";
  out += "</tr></thead>\n";
  if (!d.accounts) {
    // The loans as data: [loan, employee, type, total, total shown, [[code, amount, shown]],
    // outcome].
    out += "</table>\n<div class=\"controls\" id=\"pager\"><button type=\"button\" id=\"prev\">"
           "Previous</button><span id=\"range\"></span><button type=\"button\" id=\"next\">"
           "Next</button></div>\n<noscript><p class=\"note\">The list of loans needs the "
           "page's script.</p></noscript>\n<script type=\"application/json\" id=\"loan-data\">[";
    // The comma goes before each loan but the first, since JSON allows none after the last. A
    // period without loans gives an empty array.
    bool first = true;
    for (const ReportLoan& l : d.loans) {
      AmountSum total;
      for (const ReportEntry& e : l.entries) total.Add(e.Valor);
      out += first ? "\n" : ",\n";
      first = false;
      // The script reads these fields by position, so a field added or moved here must be moved
      // there too. The exact total is an unquoted number for sorting; the shown one is a string,
      // quoted by hand because it is a formatted amount and not free text.
      out += "[" + JsonText(l.loan) + "," + JsonText(l.employee) + "," + JsonText(l.type) + "," +
             Exact(total) + ",\"" + MoneyTotal(total) + "\",[";
      for (std::size_t i = 0; i < l.entries.size(); ++i) {
        const ReportEntry& e = l.entries[i];
        out += (i > 0 ? ",[" : "[") + JsonText(e.Concepto) + "," + Exact(e.Valor) + ",\"" +
               Money(e.Valor) + "\"]";
      }
      out += "]," + JsonText(Outcome(l)) + "]";
    }
    // The data element must stand before the script, which looks it up and parses it as soon as it
    // runs. Its presence is also how the script knows to write the rows itself.
    out += "\n]</script><script>" + std::string(kReportScript) + "</script></body></html>\n";
    return out;
  }
  const std::string columns = d.accounts ? "6" : "5";
  // The loan's place in the given order: the script breaks ties in a sort by it, and it makes the
  // id that ties a button to its account row, so it must be unique on the page.
  std::size_t index = 0;
  for (const ReportLoan& l : d.loans) {
    AmountSum total;
    for (const ReportEntry& e : l.entries) total.Add(e.Valor);
    // One tbody per loan keeps its row and its account row together when the script sorts or hides
    // them. The script filters and sorts by the data attributes, not by the cells, so data-s holds
    // the exact total and the last cell the rounded one.
    out += "<tbody data-i=\"" + std::to_string(index) + "\" data-l=\"" + HtmlEscape(l.loan) +
           "\" data-e=\"" + HtmlEscape(l.employee) + "\" data-t=\"" + HtmlEscape(l.type) +
           "\" data-n=\"" + std::to_string(l.entries.size()) + "\" data-s=\"" + Exact(total) +
           "\" data-k=\"" + Outcome(l) + "\"><tr class=\"r\"><td>" + HtmlEscape(l.loan) + "</td><td>" + HtmlEscape(l.employee) +
           "</td><td>" + HtmlEscape(l.type) + "</td><td class=\"en\">";
    // The same words as the script writes for a loan without entries on a page that holds its
    // loans as data.
    if (l.entries.empty()) {
      out += l.paid_off ? "<span class=\"muted\">paid off</span>"
                        : "<span class=\"muted\">nothing due</span>";
    }
    for (const ReportEntry& e : l.entries) {
      out += "<i data-c=\"" + HtmlEscape(e.Concepto) + "\" data-v=\"" + Exact(e.Valor) + "\"><b>" +
             HtmlEscape(e.Concepto) + "</b>" + Money(e.Valor) + "</i>";
    }
    out += "</td><td class=\"num\">" + MoneyTotal(total) + "</td>";
    if (d.accounts) {
      out += "<td>";
      // The button and the account row below are written under the same condition; the script
      // opens an account only when it finds both.
      if (l.account || !l.no_account.empty()) {
        out += "<button type=\"button\" class=\"ab\" aria-expanded=\"false\" aria-controls=\"a" +
               std::to_string(index) + "\">Account</button>";
      }
      out += "</td></tr>";
      if (l.account || !l.no_account.empty()) {
        // Starts hidden and spans all six columns. A loan whose account could not be given shows
        // the reason in its place, and the next periods follow in either case.
        out += "<tr class=\"acc\" id=\"a" + std::to_string(index) + "\" hidden><td colspan=\"" +
               columns + "\"><div class=\"accwrap\">" +
               (l.account ? AccountHtml(*l.account, l.account_note)
                          : "<div class=\"account\"><p class=\"note\">" +
                                HtmlEscape(l.no_account) + "</p></div>") +
               NextPeriodsHtml(l.next) + "</div></td></tr>";
      }
    } else {
      out += "</tr>";
    }
    out += "</tbody>\n";
    ++index;
  }
  // The script comes after the table because it looks up the table, its rows and the controls
  // while it runs, not after the page has loaded.
  out += "</table>\n<noscript><style>tr.acc{display:table-row}button.ab{display:none}</style>"
         "</noscript><script>" + std::string(kReportScript) + "</script></body></html>\n";
  return out;
}

}  // namespace zoral::app
