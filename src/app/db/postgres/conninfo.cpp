// Connection strings: which texts name a PostgreSQL database, how one is shown (its password
// masked), and the secrets a connection keeps out of every message.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/db/postgres/connection.h"
#include "app/db/postgres/libpq_api.h"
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

constexpr std::string_view kConnectionKeywords[] = {
    "service", "user", "password", "passfile", "channel_binding", "connect_timeout", "dbname",
    "host", "hostaddr", "port", "client_encoding", "options", "application_name",
    "fallback_application_name", "keepalives", "keepalives_idle", "keepalives_interval",
    "keepalives_count", "tcp_user_timeout", "sslmode", "sslcompression", "sslcert", "sslkey",
    "sslpassword", "sslrootcert", "sslcrl", "sslcrldir", "sslsni", "requirepeer",
    "ssl_min_protocol_version", "ssl_max_protocol_version", "gssencmode", "krbsrvname",
    "gsslib", "replication", "target_session_attrs"};

bool IsKeyword(std::string_view key) {
  return std::find(std::begin(kConnectionKeywords), std::end(kConnectionKeywords), key) !=
         std::end(kConnectionKeywords);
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

std::span<const std::string_view> ConnectionKeywords() { return kConnectionKeywords; }

bool IsPostgresConnection(std::string_view db) {
  if (IsUri(db)) return true;
  std::size_t i = 0;
  while (i < db.size() && IsSpace(db[i])) ++i;
  std::size_t start = i;
  while (i < db.size() && (std::isalnum(static_cast<unsigned char>(db[i])) || db[i] == '_')) ++i;
  std::string key(db.substr(start, i - start));
  while (i < db.size() && IsSpace(db[i])) ++i;
  return !key.empty() && i < db.size() && db[i] == '=' && IsKeyword(key);
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URI part with its percent-encoding undone, as libpq reads it (a broken escape stays).
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// A value in a keyword connection string: quoted when it needs to be.
std::string KeywordValue(std::string_view v) {
  bool plain = !v.empty();
  for (char c : v) plain = plain && !IsSpace(c) && c != '\'' && c != '\\';
  if (plain) return std::string(v);
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// What libpq takes from the connection string as its password, or nullopt when it cannot
// read the string or finds none.
std::optional<std::string> ParsedPassword(const std::string& conninfo) {
  if (!IsPostgresConnection(conninfo) || pq::LibraryIfAvailable() == nullptr) return std::nullopt;
  char* err = nullptr;
  PQconninfoOption* opts = pq::PQconninfoParse(conninfo.c_str(), &err);
  if (err) pq::PQfreemem(err);
  if (opts == nullptr) return std::nullopt;
  std::optional<std::string> password;
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val) password = o->val;
  }
  pq::PQconninfoFree(opts);
  return password;
}

// Calls `f(key, value_begin, value_end)` for each parameter "key=value" of the URI query
// whose '?' is at `q`, in order: the key with its percent-encoding undone, the value as the
// span of `s` it stands in. A parameter without '=' is passed over.
template <class F>
void ForEachQueryParam(std::string_view s, std::size_t q, F f) {
  for (std::size_t pos = q + 1;;) {
    const std::size_t amp = s.find('&', pos);
    const std::size_t end = amp == std::string_view::npos ? s.size() : amp;
    const std::string_view param = s.substr(pos, end - pos);
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos) f(PercentDecoded(param.substr(0, eq)), pos + eq + 1, end);
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
}

// A keyword value as libpq reads it: without its quotes, each backslash escape undone.
std::string KeywordText(std::string_view raw) {
  const bool quoted = !raw.empty() && raw.front() == '\'';
  if (quoted) {
    raw.remove_prefix(1);
    if (!raw.empty() && raw.back() == '\'') raw.remove_suffix(1);
  }
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out += raw[i];
  }
  return out;
}

// The database name libpq reads from each place of `s` that gives one (a dbname keyword, the
// path or a dbname parameter of a URI), as [begin, end) of `s` and the name as read. libpq
// takes a name that is itself a connection string as the name, and the server's messages
// quote it: its password is a secret all the same.
struct DbName {
  std::size_t begin, end;
  std::string text;
  std::size_t text_at;  // where text[0] is in `s` when the name is written as it reads, else npos
};
std::vector<DbName> DbNames(std::string_view s) {
  std::vector<DbName> out;
  if (IsUri(s)) {
    const std::size_t scheme_end = s.find("://") + 3;
    const std::size_t authority_end = std::min(s.find_first_of("/?", scheme_end), s.size());
    const std::size_t q = std::min(s.find('?', authority_end), s.size());
    if (authority_end < s.size() && s[authority_end] == '/' && q > authority_end + 1) {
      const std::string_view raw = s.substr(authority_end + 1, q - authority_end - 1);
      const std::string text = PercentDecoded(raw);
      out.push_back({authority_end + 1, q, text, text == raw ? authority_end + 1 : std::string_view::npos});
    }
    if (q < s.size()) {
      ForEachQueryParam(s, q, [&](const std::string& key, std::size_t begin, std::size_t end) {
        if (key != "dbname") return;
        const std::string_view raw = s.substr(begin, end - begin);
        const std::string text = PercentDecoded(raw);
        out.push_back({begin, end, text, text == raw ? begin : std::string_view::npos});
      });
    }
    return out;
  }
  for (const Pair& p : ParsePairs(s)) {
    if (s.substr(p.key_begin, p.key_end - p.key_begin) != "dbname") continue;
    const std::string_view raw = s.substr(p.value_begin, p.value_end - p.value_begin);
    const std::string text = KeywordText(raw);
    const bool quoted = !raw.empty() && raw.front() == '\'';
    const bool as_written = raw.find('\\') == std::string_view::npos;
    out.push_back({p.value_begin, p.value_end, text,
                   as_written ? p.value_begin + (quoted ? 1 : 0) : std::string_view::npos});
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> PasswordSpans(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // A connection string given as the database's name: its own passwords, where they stand
  // in `s`, or the whole name when they cannot be told apart there.
  for (const DbName& name : DbNames(s)) {
    if (!IsPostgresConnection(name.text)) continue;
    const auto inner = PasswordSpans(name.text);
    if (name.text_at == std::string_view::npos) {
      if (!PasswordsOf(name.text).empty()) spans.emplace_back(name.begin, name.end);
      continue;
    }
    for (const auto& [begin, end] : inner) spans.emplace_back(name.text_at + begin, name.text_at + end);
    if (inner.empty() && !PasswordsOf(name.text).empty()) spans.emplace_back(name.begin, name.end);
  }
  if (IsUri(s)) {
    const std::size_t scheme_end = s.find("://") + 3;
    std::size_t authority_end = s.find_first_of("/?", scheme_end);
    if (authority_end == std::string_view::npos) authority_end = s.size();
    std::string_view authority = s.substr(scheme_end, authority_end - scheme_end);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::size_t colon = authority.substr(0, at).find(':');
      if (colon != std::string_view::npos) spans.emplace_back(scheme_end + colon + 1, scheme_end + at);
    }
    const std::size_t q = s.find('?', authority_end);
    if (q == std::string_view::npos) {
      std::sort(spans.begin(), spans.end());
      return spans;
    }
    // libpq undoes the percent-encoding of a parameter's name too: "pass%77ord" is password.
    ForEachQueryParam(s, q, [&](const std::string& key, std::size_t begin, std::size_t end) {
      if (key == "password") spans.emplace_back(begin, end);
    });
  } else {
    for (const Pair& p : ParsePairs(s)) {
      if (s.substr(p.key_begin, p.key_end - p.key_begin) == "password") {
        spans.emplace_back(p.value_begin, p.value_end);
      }
    }
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

std::vector<std::string> PasswordsOf(const std::string& conninfo) {
  std::vector<std::string> out;
  if (auto parsed = ParsedPassword(conninfo)) out.push_back(std::move(*parsed));
  for (const auto& [begin, end] : PasswordSpans(conninfo)) {
    if (end > begin) out.push_back(conninfo.substr(begin, end - begin));
  }
  for (const DbName& name : DbNames(conninfo)) {
    if (!IsPostgresConnection(name.text)) continue;
    for (std::string& p : PasswordsOf(name.text)) out.push_back(std::move(p));
  }
  return out;
}

bool BlankPassword(char* value) {
  const std::string given(value);
  if (!IsPostgresConnection(given)) return false;
  bool blanked = false;
  for (const auto& [begin, end] : PasswordSpans(given)) {
    if (end == begin) continue;
    std::memset(value + begin, '*', end - begin);
    blanked = true;
  }
  // Should libpq still read a password from what is left, nothing of the string stays; nor
  // when there is no library to ask (the command then fails without connecting).
  if (pq::LibraryIfAvailable() == nullptr) {
    std::memset(value, '*', given.size());
    return blanked;
  }
  const std::optional<std::string> left = ParsedPassword(value);
  if (left && left->find_first_not_of('*') != std::string::npos) {
    std::memset(value, '*', given.size());
    blanked = true;
  }
  return blanked;
}

namespace {

// The values of the parameters libpq does not know (a mistyped keyword: "Password",
// "passwd"): libpq refuses such a string, and what was meant for one of them may well be the
// password, so a message shows none of them.
std::vector<std::pair<std::size_t, std::size_t>> UnknownKeySpans(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  const auto known = [](const std::string& key) { return IsKeyword(key); };
  if (IsUri(s)) {
    const std::size_t q = s.find('?', s.find("://") + 3);
    if (q == std::string_view::npos) return spans;
    ForEachQueryParam(s, q, [&](const std::string& key, std::size_t begin, std::size_t end) {
      // "ssl=true" is the URI's own spelling of sslmode=require.
      if (!known(key) && key != "ssl") spans.emplace_back(begin, end);
    });
    return spans;
  }
  for (const Pair& p : ParsePairs(s)) {
    if (!known(std::string(s.substr(p.key_begin, p.key_end - p.key_begin)))) {
      spans.emplace_back(p.value_begin, p.value_end);
    }
  }
  return spans;
}

}  // namespace

std::string MaskConnection(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> spans = PasswordSpans(s);
  for (const auto& span : UnknownKeySpans(s)) {
    if (span.second > span.first) spans.push_back(span);
  }
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t copied = 0;
  for (const auto& [begin, end] : spans) {
    if (begin < copied) continue;
    out += s.substr(copied, begin - copied);
    out += "***";
    copied = end;
  }
  out += s.substr(copied);
  // libpq has the last word on what its password is: when the string as shown would still
  // give one, or libpq reads the string but not the string as shown, it is shown rebuilt
  // from what libpq reads, keyword by keyword.
  const std::string given(s);
  // Without the library there is no telling what it would read: nothing of the string shows.
  if (pq::LibraryIfAvailable() == nullptr) return "(a PostgreSQL connection string)";
  const std::optional<std::string> before = ParsedPassword(given);
  char* err = nullptr;
  PQconninfoOption* shown = pq::PQconninfoParse(out.c_str(), &err);
  if (err) pq::PQfreemem(err);
  bool safe = shown != nullptr || !before;
  if (shown != nullptr) {
    for (PQconninfoOption* o = shown; o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val &&
          std::strcmp(o->val, "***") != 0) {
        safe = false;
      }
    }
    pq::PQconninfoFree(shown);
  }
  if (safe) return out;
  PQconninfoOption* opts = pq::PQconninfoParse(given.c_str(), &err);
  if (err) pq::PQfreemem(err);
  if (opts == nullptr) return "(a PostgreSQL connection string)";
  std::string rebuilt;
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    if (!rebuilt.empty()) rebuilt += ' ';
    rebuilt += o->keyword;
    rebuilt += '=';
    rebuilt += std::strcmp(o->keyword, "password") == 0 ? std::string("***") : KeywordValue(o->val);
  }
  pq::PQconninfoFree(opts);
  return rebuilt;
}

namespace {

// A keyword connection string without its password= pairs.
std::string WithoutPasswordPairs(std::string_view s) {
  std::string out;
  std::size_t copied = 0;
  for (const Pair& p : ParsePairs(s)) {
    if (s.substr(p.key_begin, p.key_end - p.key_begin) != "password") continue;
    out += s.substr(copied, p.key_begin - copied);
    copied = p.value_end;
    while (copied < s.size() && IsSpace(s[copied])) ++copied;
  }
  out += s.substr(copied);
  while (!out.empty() && IsSpace(out.back())) out.pop_back();
  return out;
}

}  // namespace

std::string WithoutPassword(std::string_view s) {
  std::string out;
  std::string masked = IsUri(s) ? MaskConnection(s) : std::string();
  if (!IsUri(s) || !IsUri(masked)) {
    out = WithoutPasswordPairs(IsUri(s) ? std::string_view(masked) : s);
  } else {
    // The masked URI without the masks: "user:***@" and a "password=***" parameter.
    const std::size_t scheme_end = masked.find("://") + 3;
    const std::size_t authority_end = std::min(masked.find_first_of("/?", scheme_end), masked.size());
    if (const std::size_t at = masked.rfind('@', authority_end);
        at != std::string::npos && at >= scheme_end + 4 && masked.compare(at - 4, 4, ":***") == 0) {
      masked.erase(at - 4, 4);
    }
    const std::size_t q = masked.find('?');
    out = masked.substr(0, q);
    if (q != std::string::npos) {
      std::string sep = "?";
      std::string_view query = std::string_view(masked).substr(q + 1);
      while (true) {
        const std::size_t amp = query.find('&');
        std::string_view param = query.substr(0, amp);
        if (!StartsWith(param, "password=")) {
          out += sep;
          out += param;
          sep = "&";
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
      }
    }
  }
  // Whatever form the string has, what is printed holds no password libpq would read.
  if (!PasswordsOf(out).empty()) return MaskConnection(s);
  return out;
}

namespace pg {

Secrets::Secrets(const std::string& conninfo) {
  char* err = nullptr;
  if (PQconninfoOption* opts = pq::LibraryIfAvailable() != nullptr
                                   ? pq::PQconninfoParse(conninfo.c_str(), &err)
                                   : nullptr) {
    for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val) {
        secrets_.emplace_back(o->val);
      }
    }
    pq::PQconninfoFree(opts);
  }
  if (err) pq::PQfreemem(err);
  if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && *env) {
    secrets_.emplace_back(env);
  }
  // The password as written in the string too (percent-encoded, quoted), should a message
  // quote the string.
  for (std::string& p : PasswordsOf(conninfo)) secrets_.push_back(std::move(p));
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
