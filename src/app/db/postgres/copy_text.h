// Values in COPY text format, as the loading of a database and a posting send them.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace zoral::app::pg {

// A text value: backslash, tab, line feed and carriage return escaped.
inline void CopyText(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}
// A number: the shortest text that reads back as `v`.
inline void CopyDouble(std::string& out, double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? end : buf);
}

}  // namespace zoral::app::pg
