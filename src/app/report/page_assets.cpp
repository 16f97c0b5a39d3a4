// The report page's styles and script, written into every page.
#include "app/report/page_assets.h"

namespace zoral::app {

// The page's styles. Wide screens get a table; narrow ones (phones) a card per loan, each
// cell labelled. Printing drops the controls and keeps each loan on one page.
const char* const kReportStyle = R"css(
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
const char* const kReportScript = R"js(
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

}  // namespace zoral::app
