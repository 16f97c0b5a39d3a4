// Reading the report page in tests: its loans (one <tbody> each) with their entries, and a few
// elements by id. Works on the page as written and on the DOM a browser serialises after its
// scripts ran (attributes in any order, `hidden` added or removed).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zoral_test {

// The attributes of the tag that starts at `html[pos]` ("<tbody ...>").
inline std::map<std::string, std::string> Attributes(const std::string& html, std::size_t pos) {
  std::map<std::string, std::string> out;
  std::size_t end = html.find('>', pos);
  std::size_t i = html.find(' ', pos);
  while (i != std::string::npos && i < end) {
    while (i < end && html[i] == ' ') ++i;
    std::size_t eq = html.find_first_of("= >", i);
    if (eq == std::string::npos || eq >= end) {
      if (i < end) out[html.substr(i, end - i)] = "";
      break;
    }
    std::string name = html.substr(i, eq - i);
    if (html[eq] != '=') {
      out[name] = "";
      i = eq;
      continue;
    }
    std::size_t q = html.find('"', eq + 2);
    out[name] = html.substr(eq + 2, q - eq - 2);
    i = q + 1;
  }
  return out;
}

struct PageEntry {
  std::string code;
  std::string value;  // data-v: the exact amount
  std::string shown;  // the amount as the page shows it
};

struct PageLoan {
  std::map<std::string, std::string> attributes;  // of its <tbody>
  std::string body;                               // everything inside it
  std::vector<PageEntry> entries;
  bool hidden() const { return attributes.count("hidden") > 0; }
  std::string loan() const { return attributes.at("data-l"); }
  // The account row's attributes, or none.
  std::map<std::string, std::string> account() const {
    std::size_t at = body.find("<tr class=\"acc\"");
    if (at == std::string::npos) return {};
    return Attributes(body, at);
  }
};

// The loans of the table "loans", in the page's order.
inline std::vector<PageLoan> PageLoans(const std::string& html) {
  std::vector<PageLoan> out;
  std::size_t table = html.find("<table id=\"loans\"");
  if (table == std::string::npos) return out;
  const std::size_t table_end = html.find("</table>", table);
  std::size_t pos = table;
  while ((pos = html.find("<tbody", pos + 1)) != std::string::npos && pos < table_end) {
    PageLoan l;
    l.attributes = Attributes(html, pos);
    std::size_t start = html.find('>', pos) + 1;
    std::size_t end = html.find("</tbody>", start);
    l.body = html.substr(start, end - start);
    std::size_t e = 0;
    while ((e = l.body.find("<i ", e)) != std::string::npos) {
      auto a = Attributes(l.body, e);
      std::size_t b = l.body.find("</b>", e) + 4;
      std::size_t close = l.body.find("</i>", b);
      l.entries.push_back({a["data-c"], a["data-v"], l.body.substr(b, close - b)});
      e = close;
    }
    out.push_back(std::move(l));
    pos = end;
  }
  return out;
}

// The text inside the element with this id (up to its first closing tag).
inline std::string TextOf(const std::string& html, const std::string& id) {
  std::size_t at = html.find("id=\"" + id + "\"");
  if (at == std::string::npos) return {};
  std::size_t start = html.find('>', at) + 1;
  return html.substr(start, html.find('<', start) - start);
}

}  // namespace zoral_test
