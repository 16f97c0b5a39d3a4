// Connection strings: which texts name a PostgreSQL database, how one is shown (its password
// masked), and the secrets a connection keeps out of every message.
#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/db/postgres/connection.h"
#include "app/db/postgres/payroll_pg.h"

namespace zoral::app {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool IsUri(std::string_view s) {
  return StartsWith(s, "postgresql://") || StartsWith(s, "postgres://");
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const std::set<std::string>& Keywords() {
  static const std::set<std::string> keywords = [] {
    std::set<std::string> k;
    if (PQconninfoOption* opts = PQconndefaults()) {
      for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) k.insert(o->keyword);
      PQconninfoFree(opts);
    }
    return k;
  }();
  return keywords;
}

// The "keyword = value" pairs of a keyword connection string: [key begin, key end) and
// [value begin, value end) offsets, the value with its quotes.
struct Pair {
  std::size_t key_begin, key_end, value_begin, value_end;
};
std::vector<Pair> ParsePairs(std::string_view s) {
  std::vector<Pair> pairs;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i >= s.size()) break;
    Pair p{};
    p.key_begin = i;
    while (i < s.size() && s[i] != '=' && !IsSpace(s[i])) ++i;
    p.key_end = i;
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') break;
    ++i;
    while (i < s.size() && IsSpace(s[i])) ++i;
    p.value_begin = i;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      while (i < s.size() && s[i] != '\'') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        ++i;
      }
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && !IsSpace(s[i])) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        ++i;
      }
    }
    p.value_end = i;
    pairs.push_back(p);
  }
  return pairs;
}

}  // namespace

bool IsPostgresConnection(std::string_view db) {
  if (IsUri(db)) return true;
  std::size_t i = 0;
  while (i < db.size() && IsSpace(db[i])) ++i;
  std::size_t start = i;
  while (i < db.size() && (std::isalnum(static_cast<unsigned char>(db[i])) || db[i] == '_')) ++i;
  std::string key(db.substr(start, i - start));
  while (i < db.size() && IsSpace(db[i])) ++i;
  return !key.empty() && i < db.size() && db[i] == '=' && Keywords().count(key) > 0;
}

std::string MaskConnection(std::string_view s) {
  std::string out;
  if (IsUri(s)) {
    const std::size_t scheme_end = s.find("://") + 3;
    std::size_t authority_end = s.find_first_of("/?", scheme_end);
    if (authority_end == std::string_view::npos) authority_end = s.size();
    std::string_view authority = s.substr(scheme_end, authority_end - scheme_end);
    out.assign(s.substr(0, scheme_end));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view user = authority.substr(0, at);
      const std::size_t colon = user.find(':');
      if (colon != std::string_view::npos) {
        out += user.substr(0, colon + 1);
        out += "***";
      } else {
        out += user;
      }
      out += authority.substr(at);
    } else {
      out += authority;
    }
    std::string_view rest = s.substr(authority_end);
    const std::size_t q = rest.find('?');
    out += rest.substr(0, q);
    if (q != std::string_view::npos) {
      out += '?';
      std::string_view query = rest.substr(q + 1);
      bool first = true;
      while (true) {
        const std::size_t amp = query.find('&');
        std::string_view param = query.substr(0, amp);
        if (!first) out += '&';
        first = false;
        if (StartsWith(param, "password=")) out += "password=***";
        else out += param;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
      }
    }
    return out;
  }
  std::size_t copied = 0;
  for (const Pair& p : ParsePairs(s)) {
    if (s.substr(p.key_begin, p.key_end - p.key_begin) != "password") continue;
    out += s.substr(copied, p.value_begin - copied);
    out += "***";
    copied = p.value_end;
  }
  out += s.substr(copied);
  return out;
}

namespace pg {

Secrets::Secrets(const std::string& conninfo) {
  char* err = nullptr;
  if (PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err)) {
    for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val) {
        secrets_.emplace_back(o->val);
      }
    }
    PQconninfoFree(opts);
  }
  if (err) PQfreemem(err);
  if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && *env) {
    secrets_.emplace_back(env);
  }
}

std::string Secrets::Scrub(std::string text) const {
  for (const std::string& s : secrets_) {
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) {
      text.replace(at, s.size(), "***");
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace pg
}  // namespace zoral::app
