#include "app/report/report.h"

#include "core/daynum.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "app/run/liquidation.h"
#include "core/text.h"

namespace zoral::app {
namespace {

// The page's styles. Wide screens get a table; narrow ones (phones) a card per loan, each
// cell labelled. Printing drops the controls and keeps each loan on one page.
constexpr const char* kStyle = R"css(
:root{--fg:#1b1f24;--muted:#5b6570;--line:#d5dae0;--band:#f3f5f7;--bar:#2f6db5;--warn:#8a4b00}
*{box-sizing:border-box}
[hidden]{display:none!important}
body{font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;color:var(--fg);margin:0 auto;max-width:1100px;padding:16px}
h1{font-size:1.5em;margin:.2em 0}
h2{font-size:1.15em;margin:1.4em 0 .5em;border-bottom:1px solid var(--line);padding-bottom:.2em}
.sub,.muted{color:var(--muted)}
.note{border-left:4px solid var(--warn);background:#fff6e8;padding:.5em .8em;margin:.8em 0}
dl.sum{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:8px;margin:0}
dl.sum div{background:var(--band);padding:8px 10px;border-radius:6px}
dl.sum dt{color:var(--muted);font-size:.85em}
dl.sum dd{margin:0;font-size:1.3em;font-weight:600}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:5px 8px;border-bottom:1px solid var(--line);vertical-align:top}
th{background:var(--band);font-weight:600}
.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
th button{font:inherit;font-weight:600;background:none;border:0;padding:0;cursor:pointer;color:inherit}
th[aria-sort=ascending] button::after{content:" \25B2"}
th[aria-sort=descending] button::after{content:" \25BC"}
td.en i{font-style:normal;display:inline-block;margin-right:1em;white-space:nowrap}
td.en i b{font-weight:600;margin-right:.3em}
.controls{display:flex;flex-wrap:wrap;gap:8px 16px;align-items:center;margin:.5em 0}
.controls input,.controls select{font:inherit;padding:4px 6px}
.controls input{min-width:14em}
button.ab{font:inherit;font-size:.9em;padding:2px 8px;cursor:pointer}
tr.acc td{background:#fbfcfd;padding:8px 14px 14px}
.account h3{font-size:1em;margin:.2em 0}
.account h4{font-size:.95em;margin:.8em 0 .2em}
.account p{margin:.2em 0}
.account ul{margin:.2em 0 .2em 1.2em;padding:0}
.accwrap{display:flex;flex-wrap:wrap;gap:8px 24px;align-items:flex-start}
.accwrap>.account{flex:2 1 30em}.accwrap>.next{flex:1 1 22em}
.next ul{list-style:none;margin:0;padding:0;font-size:.9em}.next li{margin:.15em 0}
.next .pn{display:inline-block;min-width:7em}.next .bal{color:var(--muted)}
svg#chart{max-width:600px;display:block}
table#concepts{max-width:680px}
svg text{font:13px system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;fill:var(--fg)}
svg rect{fill:var(--bar)}
svg tspan.role,td.role{fill:var(--muted);color:var(--muted)}
tbody[aria-current] tr.r td{background:#eef4fb}
code{font-size:.92em;background:var(--band);padding:0 .25em;border-radius:3px}
@media (max-width:640px){
 body{padding:10px;font-size:14px}
 table#loans,table#loans tbody,table#loans tr,table#loans td{display:block;width:100%}
 table#loans thead{display:none}
 table#loans tbody{border:1px solid var(--line);border-radius:6px;margin:0 0 10px;padding:4px 0}
 table#loans td{border:0;padding:2px 10px}
 table#loans tr.r td:nth-child(-n+5)::before{display:inline-block;min-width:6.5em;color:var(--muted)}
 table#loans tr.r td:nth-child(1)::before{content:"Loan"}
 table#loans tr.r td:nth-child(2)::before{content:"Employee"}
 table#loans tr.r td:nth-child(3)::before{content:"Loan type"}
 table#loans tr.r td:nth-child(4)::before{content:"Entries"}
 table#loans tr.r td:nth-child(5)::before{content:"Total"}
 table#loans td.num{text-align:left}
}
@media print{
 body{max-width:none;padding:0;font-size:10pt}
 .controls,button.ab,th button::after{display:none}
 th button{pointer-events:none}
 thead{display:table-header-group}
 tbody,tr,dl.sum div,svg{break-inside:avoid}
 tr.acc td{background:none}
 .note{background:none}
}
)css";

// The page's script: filter by loan or employee, sort by any column, open and close an
// account. The address's fragment can set them: #q=TEXT&sort=COLUMN[-desc]&open=LOAN.
// A page of up to the account limit holds every loan's rows, which the script shows, hides
// and reorders. A larger one holds the loans as data (#loan-data) and the script writes the
// rows of one page of them at a time: browsers take long to read a table of 100,000 rows.
constexpr const char* kScript = R"js(
(function () {
  "use strict";
  var table = document.getElementById("loans");
  if (!table) return;
  var q = document.getElementById("q");
  var shown = document.getElementById("shown");
  var sortSelect = document.getElementById("sort");
  var data = document.getElementById("loan-data");
  var pageSize = 500, page = 0;
  // What the page reads from its address or its data is looked up among a table's own keys
  // only: "__proto__", "valueOf" or "hasOwnProperty" name nothing.
  function own(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  }
  var rows;
  if (data) {
    rows = JSON.parse(data.textContent).map(function (r, i) {
      return { i: i, l: String(r[0]), e: String(r[1]), t: String(r[2]), s: Number(r[3]),
               shownTotal: String(r[4]), entries: r[5], n: r[5].length, k: String(r[6]) };
    });
  } else {
    rows = Array.prototype.slice.call(table.tBodies).map(function (b) {
      return { i: Number(b.dataset.i), l: b.dataset.l, e: b.dataset.e, t: b.dataset.t,
               n: Number(b.dataset.n), s: Number(b.dataset.s), k: b.dataset.k, body: b };
    });
  }
  var order = rows.slice();
  var view = order;
  var keys = {
    loan: function (r) { return r.l; }, employee: function (r) { return r.e; },
    type: function (r) { return r.t; }, entries: function (r) { return r.n; },
    total: function (r) { return r.s; }
  };
  var outcomes = { "paid-off": "paid off", "nothing-due": "nothing due" };
  function escape(s) {
    var names = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
    return String(s).replace(/[&<>"']/g, function (c) { return own(names, c); });
  }
  function rowHtml(r) {
    var en = r.entries.length === 0
        ? '<span class="muted">' + escape(own(outcomes, r.k) || "nothing due") + "</span>" : "";
    for (var k = 0; k < r.entries.length; k++) {
      var e = r.entries[k];
      en += '<i data-c="' + escape(e[0]) + '" data-v="' + escape(e[1]) + '"><b>' + escape(e[0]) +
            "</b>" + escape(e[2]) + "</i>";
    }
    return '<tbody data-i="' + r.i + '" data-l="' + escape(r.l) + '" data-e="' + escape(r.e) +
           '" data-t="' + escape(r.t) + '" data-n="' + r.n + '" data-s="' + r.s +
           '" data-k="' + escape(r.k) + '"><tr class="r"><td>' + escape(r.l) + "</td><td>" +
           escape(r.e) + "</td><td>" + escape(r.t) + '</td><td class="en">' + en +
           '</td><td class="num">' + escape(r.shownTotal) + "</td></tr></tbody>";
  }
  // The summary cards count the loans shown.
  function summarise() {
    var with_ = 0, paid = 0, entries = 0;
    for (var i = 0; i < view.length; i++) {
      if (view[i].n > 0) with_++;
      else if (view[i].k === "paid-off") paid++;
      entries += view[i].n;
    }
    var figures = { "s-loans": view.length, "s-with": with_, "s-paid": paid,
                    "s-nothing": view.length - with_ - paid, "s-entries": entries };
    for (var id in figures) {
      if (!Object.prototype.hasOwnProperty.call(figures, id)) continue;
      var dd = document.getElementById(id);
      if (dd) dd.textContent = String(figures[id]);
    }
    var heading = document.getElementById("summary-of");
    if (heading) {
      heading.textContent = view.length === rows.length ? ""
          : " of the " + view.length + " loans shown";
    }
  }
  function render() {
    if (!data) {
      var set = Object.create(null);
      for (var i = 0; i < view.length; i++) set[view[i].i] = true;
      for (var j = 0; j < order.length; j++) order[j].body.hidden = !set[order[j].i];
    } else {
      var pages = Math.max(1, Math.ceil(view.length / pageSize));
      page = Math.min(Math.max(page, 0), pages - 1);
      var first = page * pageSize, last = Math.min(view.length, first + pageSize);
      var html = "";
      for (var k = first; k < last; k++) html += rowHtml(view[k]);
      var old = table.tBodies;
      while (old.length) table.removeChild(old[0]);
      table.insertAdjacentHTML("beforeend", html);
      document.getElementById("range").textContent = view.length === 0 ? "No loans"
          : "Loans " + (first + 1) + " to " + last + " of " + view.length;
      document.getElementById("prev").disabled = page === 0;
      document.getElementById("next").disabled = page >= pages - 1;
    }
    shown.textContent = view.length === rows.length ? "All " + rows.length + " loans shown"
                                                     : view.length + " of " + rows.length + " loans shown";
    summarise();
  }
  function filter() {
    var v = q.value.trim().toLowerCase();
    view = v === "" ? order : order.filter(function (r) {
      return r.l.toLowerCase().indexOf(v) >= 0 || r.e.toLowerCase().indexOf(v) >= 0;
    });
    page = 0;
    render();
  }
  // Sorts by `key` (a column; anything else is the loan order) and shows the filtered rows.
  function sort(key, descending) {
    var get = own(keys, key);
    if (typeof get !== "function") {
      key = "loan";
      descending = false;
      get = keys.loan;
    }
    var dir = descending ? -1 : 1;
    order = rows.slice().sort(function (a, b) {
      var x = get(a), y = get(b);
      var c = typeof x === "number" ? x - y : (x < y ? -1 : x > y ? 1 : 0);
      return c !== 0 ? c * dir : a.i - b.i;
    });
    if (!data) {
      var frag = document.createDocumentFragment();
      for (var i = 0; i < order.length; i++) frag.appendChild(order[i].body);
      table.appendChild(frag);
    }
    var ths = table.tHead.rows[0].cells;
    for (var j = 0; j < ths.length; j++) {
      var k = ths[j].dataset.key;
      if (!k) continue;
      if (k === key) ths[j].setAttribute("aria-sort", descending ? "descending" : "ascending");
      else ths[j].removeAttribute("aria-sort");
    }
    sortSelect.value = key + (descending ? "-desc" : "");
    filter();
  }
  function open(body, on) {
    var row = body.querySelector("tr.acc");
    var button = body.querySelector("button.ab");
    if (!row || !button) return;
    row.hidden = !on;
    button.setAttribute("aria-expanded", on ? "true" : "false");
    button.textContent = on ? "Close" : "Account";
  }
  table.addEventListener("click", function (ev) {
    var t = ev.target;
    if (t.matches("button.ab")) {
      var body = t.closest("tbody");
      open(body, body.querySelector("tr.acc").hidden);
    } else if (t.matches("th button")) {
      var th = t.closest("th");
      sort(th.dataset.key, th.getAttribute("aria-sort") === "ascending");
    }
  });
  q.addEventListener("input", filter);
  sortSelect.addEventListener("change", function () {
    var v = sortSelect.value;
    sort(v.replace(/-desc$/, ""), /-desc$/.test(v));
  });
  if (data) {
    document.getElementById("prev").addEventListener("click", function () { page--; render(); });
    document.getElementById("next").addEventListener("click", function () { page++; render(); });
  }
  // The loan the address names: its account opened, marked and scrolled into view.
  function openFromAddress(want) {
    var target = null;
    if (data) {
      for (var n = 0; n < view.length; n++) {
        if (view[n].l !== want) continue;
        page = Math.floor(n / pageSize);
        render();
        break;
      }
    }
    for (var i = 0; i < table.tBodies.length; i++) {
      var body = table.tBodies[i];
      var match = body.dataset.l === want;
      if (match) body.setAttribute("aria-current", "true");
      else body.removeAttribute("aria-current");
      if (match && !body.hidden) {
        open(body, true);
        if (!target) target = body;
      }
    }
    if (target) {
      target.scrollIntoView({ block: "start" });
      document.documentElement.dataset.scrolledTo = String(Math.round(window.scrollY));
    }
  }
  function fromAddress() {
    var params = new URLSearchParams(location.hash.replace(/^#/, ""));
    if (params.has("q")) q.value = params.get("q");
    if (params.has("sort")) {
      var s = params.get("sort");
      sort(s.replace(/-desc$/, ""), /-desc$/.test(s));
    } else {
      filter();
    }
    if (params.has("open")) openFromAddress(params.get("open"));
  }
  window.addEventListener("hashchange", fromAddress);
  fromAddress();
  document.documentElement.dataset.ready = String(Math.round(performance.now()));
  window.addEventListener("load", function () {
    document.documentElement.dataset.loaded = String(Math.round(performance.now()));
  });
})();
)js";

// A number for a data attribute: the shortest text that reads back as the same double.
std::string Exact(double v) { return std::isfinite(v) ? RenderAmount(v) : "0"; }

// A text as a JSON string that can stand inside a <script> element: every '<' escaped, so
// that no "</script>" can end it.
std::string JsonText(std::string_view text) {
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
    if (in_list) out += "</ul>";
  }
  return out + "</div>";
}

// A loan's next periods: name and dates, the entries and the capital balance after (a list,
// not a table: it stands inside the table of loans).
std::string NextPeriodsHtml(const std::vector<ReportPeriod>& next) {
  std::string out = "<div class=\"next\"><h4>The next " + std::to_string(next.size()) +
                    (next.size() == 1 ? " period" : " periods") + "</h4>";
  if (next.empty()) return out + "<p class=\"muted\">Paid: nothing more is charged.</p></div>";
  out += "<ul>";
  for (const ReportPeriod& p : next) {
    out += "<li title=\"" + HtmlEscape(date::ToIso(p.F_Ini).value_or("") + " to " +
                                       date::ToIso(p.F_Fin).value_or("")) +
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

struct ConceptSum {
  std::int64_t entries = 0;
  double total = 0;
  bool capital = false, interest = false, charge = false, other = false;  // its roles
  // "capital", "interest", "additional charge", or those it has in the period's loan types
  // (a code that is capital for one type and interest for another has both).
  std::string Role() const {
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
  const auto is = [&](const std::string& c) { return text::Equal(text::TrimRight(c), code); };
  const bool k = cmp && is(cmp->Cpto_K), i = cmp && is(cmp->Cpto_I), a = cmp && is(cmp->Cpto_A);
  s.capital = s.capital || k;
  s.interest = s.interest || i;
  s.charge = s.charge || a;
  s.other = s.other || !(k || i || a);
}

// How the page names the runs whose entries it shows.
std::string RunsText(const std::vector<PostingRun>& runs) {
  auto one = [](const PostingRun& r) {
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
    out += (i == 0 ? "" : i + 1 == runs.size() ? " and " : "; ") + one(runs[i]);
  }
  return out;
}

// How a loan without entries came to have none.
const char* Outcome(const ReportLoan& l) {
  if (!l.entries.empty()) return "entries";
  return l.paid_off ? "paid-off" : "nothing-due";
}

std::string Chart(const std::map<std::string, ConceptSum>& concepts) {
  if (concepts.empty()) return "<p class=\"muted\">No entries: nothing to chart.</p>";
  double top = 0;
  for (const auto& [code, s] : concepts) top = std::max(top, s.total);
  const int bar_h = 20, gap = 7, label_w = 190, value_w = 100, width = 560;
  const int bars_w = width - label_w - value_w;
  const int height = static_cast<int>(concepts.size()) * (bar_h + gap) + gap;
  std::string out = "<svg id=\"chart\" role=\"img\" aria-label=\"Total per concept\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" width=\"100%\" preserveAspectRatio=\"xMinYMin meet\">";
  int y = gap;
  for (const auto& [code, s] : concepts) {
    const double share = top > 0 && s.total > 0 ? s.total / top : 0;
    const int w = std::max(share > 0 ? 1 : 0, static_cast<int>(std::lround(share * bars_w)));
    const std::string ty = std::to_string(y + bar_h / 2 + 5);
    out += "<g data-concept=\"" + HtmlEscape(code) + "\" data-total=\"" + Exact(s.total) + "\">";
    out += "<title>" + HtmlEscape(code) + " (" + HtmlEscape(s.Role()) + "): " + Money(s.total) + " in " +
           std::to_string(s.entries) + (s.entries == 1 ? " entry" : " entries") + "</title>";
    out += "<text x=\"0\" y=\"" + ty + "\">" + HtmlEscape(code) + " <tspan class=\"role\">" +
           HtmlEscape(s.Role()) + "</tspan></text>";
    out += "<rect x=\"" + std::to_string(label_w) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(w) + "\" height=\"" + std::to_string(bar_h) + "\" rx=\"2\"/>";
    out += "<text x=\"" + std::to_string(label_w + w + 6) + "\" y=\"" + ty + "\">" +
           Money(s.total) + "</text></g>";
    y += bar_h + gap;
  }
  return out + "</svg>";
}

}  // namespace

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

std::string ReportHtml(const ReportData& d) {
  std::int64_t with_entries = 0, paid_off = 0, entries = 0;
  std::map<std::string, ConceptSum> concepts;
  for (const ReportLoan& l : d.loans) {
    if (!l.entries.empty()) ++with_entries;
    else if (l.paid_off) ++paid_off;
    for (const ReportEntry& e : l.entries) {
      ++entries;
      ConceptSum& s = concepts[e.Concepto];
      ++s.entries;
      s.total += e.Valor;
      AddRoles(s, e.Concepto, l.concepts);
    }
  }
  const std::int64_t loans = static_cast<std::int64_t>(d.loans.size());
  const std::string title = "Loan installments of period " + d.period.PERIODO;

  std::string out;
  out.reserve(4096 + d.loans.size() * (d.accounts ? 2600 : 220));
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
         "<title>" + HtmlEscape(title) + "</title><style>" + kStyle + "</style></head><body>\n";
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
  out += "</header>\n<h2>Summary<span id=\"summary-of\"></span></h2><dl class=\"sum\" "
         "id=\"summary\">";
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
  double grand = 0;
  for (const auto& [code, s] : concepts) {
    grand += s.total;
    out += "<tr data-concept=\"" + HtmlEscape(code) + "\" data-total=\"" + Exact(s.total) +
           "\"><td>" + HtmlEscape(code) + "</td><td class=\"role\">" + HtmlEscape(s.Role()) +
           "</td><td class=\"num\">" + std::to_string(s.entries) +
           "</td><td class=\"num\">" + Money(s.total) + "</td></tr>";
  }
  out += "</tbody><tfoot><tr><th>All</th><th></th><th class=\"num\">" + std::to_string(entries) +
         "</th><th class=\"num\">" + Money(grand) + "</th></tr></tfoot></table>\n";

  out += "<h2>Loans</h2>";
  if (d.accounts) {
    out += "<p class=\"sub\" id=\"accounts\">Each loan's account tells how its result came "
           "about; open it with its Account button. It is worked out afresh, by a traced "
           "evaluation of the loan alone on the database as it is now.</p>";
  } else {
    out += "<p class=\"note\" id=\"accounts\">This period has " + std::to_string(loans) +
           " loans, more than " + std::to_string(d.accounts_limit) +
           ": the page shows them 500 at a time and leaves each loan's account to <code>" +
           HtmlEscape(d.explain_command) + " --loan LOAN</code>.</p>";
  }
  out += "<div class=\"controls\"><label>Filter by loan or employee <input id=\"q\" "
         "type=\"search\" autocomplete=\"off\" placeholder=\"e.g. P1001 or E001\"></label>"
         "<label>Sort by <select id=\"sort\"><option value=\"loan\">loan</option>"
         "<option value=\"employee\">employee</option><option value=\"type\">loan type</option>"
         "<option value=\"entries-desc\">entries, most first</option>"
         "<option value=\"total-desc\">total, largest first</option>"
         "<option value=\"total\">total, smallest first</option></select></label>"
         "<span id=\"shown\" class=\"muted\" aria-live=\"polite\">All " +
         std::to_string(loans) + " loans shown</span></div>\n";
  out += "<table id=\"loans\"><thead><tr>"
         "<th data-key=\"loan\" aria-sort=\"ascending\"><button type=\"button\">Loan</button></th>"
         "<th data-key=\"employee\"><button type=\"button\">Employee</button></th>"
         "<th data-key=\"type\"><button type=\"button\">Loan type</button></th>"
         "<th data-key=\"entries\"><button type=\"button\">Entries</button></th>"
         "<th data-key=\"total\" class=\"num\"><button type=\"button\">Total</button></th>";
  if (d.accounts) out += "<th></th>";
  out += "</tr></thead>\n";
  if (!d.accounts) {
    // The loans as data: [loan, employee, type, total, total shown, [[code, amount, shown]],
    // outcome].
    out += "</table>\n<div class=\"controls\" id=\"pager\"><button type=\"button\" id=\"prev\">"
           "Previous</button><span id=\"range\"></span><button type=\"button\" id=\"next\">"
           "Next</button></div>\n<noscript><p class=\"note\">The list of loans needs the "
           "page's script.</p></noscript>\n<script type=\"application/json\" id=\"loan-data\">[";
    bool first = true;
    for (const ReportLoan& l : d.loans) {
      double total = 0;
      for (const ReportEntry& e : l.entries) total += e.Valor;
      out += first ? "\n" : ",\n";
      first = false;
      out += "[" + JsonText(l.loan) + "," + JsonText(l.employee) + "," + JsonText(l.type) + "," +
             Exact(total) + ",\"" + Money(total) + "\",[";
      for (std::size_t i = 0; i < l.entries.size(); ++i) {
        const ReportEntry& e = l.entries[i];
        out += (i > 0 ? ",[" : "[") + JsonText(e.Concepto) + "," + Exact(e.Valor) + ",\"" +
               Money(e.Valor) + "\"]";
      }
      out += "]," + JsonText(Outcome(l)) + "]";
    }
    out += "\n]</script><script>" + std::string(kScript) + "</script></body></html>\n";
    return out;
  }
  const std::string columns = d.accounts ? "6" : "5";
  std::size_t index = 0;
  for (const ReportLoan& l : d.loans) {
    double total = 0;
    for (const ReportEntry& e : l.entries) total += e.Valor;
    out += "<tbody data-i=\"" + std::to_string(index) + "\" data-l=\"" + HtmlEscape(l.loan) +
           "\" data-e=\"" + HtmlEscape(l.employee) + "\" data-t=\"" + HtmlEscape(l.type) +
           "\" data-n=\"" + std::to_string(l.entries.size()) + "\" data-s=\"" + Exact(total) +
           "\" data-k=\"" + Outcome(l) + "\"><tr class=\"r\"><td>" + HtmlEscape(l.loan) + "</td><td>" + HtmlEscape(l.employee) +
           "</td><td>" + HtmlEscape(l.type) + "</td><td class=\"en\">";
    if (l.entries.empty()) {
      out += l.paid_off ? "<span class=\"muted\">paid off</span>"
                        : "<span class=\"muted\">nothing due</span>";
    }
    for (const ReportEntry& e : l.entries) {
      out += "<i data-c=\"" + HtmlEscape(e.Concepto) + "\" data-v=\"" + Exact(e.Valor) + "\"><b>" +
             HtmlEscape(e.Concepto) + "</b>" + Money(e.Valor) + "</i>";
    }
    out += "</td><td class=\"num\">" + Money(total) + "</td>";
    if (d.accounts) {
      out += "<td>";
      if (l.account || !l.no_account.empty()) {
        out += "<button type=\"button\" class=\"ab\" aria-expanded=\"false\" aria-controls=\"a" +
               std::to_string(index) + "\">Account</button>";
      }
      out += "</td></tr>";
      if (l.account || !l.no_account.empty()) {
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
  out += "</table>\n<noscript><style>tr.acc{display:table-row}button.ab{display:none}</style>"
         "</noscript><script>" + std::string(kScript) + "</script></body></html>\n";
  return out;
}

}  // namespace zoral::app
