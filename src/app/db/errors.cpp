/*
 * Reports invalid rows one by one on standard error and builds the exception that counts them,
 * returned rather than thrown, so the caller must throw it.
 */
#include "app/db/errors.h"

#include <cstdio>

#include "app/db/text_forms.h"

namespace zoral::app {

std::string InvalidValues(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " invalid value" : " invalid values");
}

InvalidData RefusalOf(const std::vector<std::string>& problems, std::string_view after,
                      std::string_view before) {
  for (const std::string& p : problems) {
    std::fputs("zoral: ", stderr);
    const std::string shown = ShownLines(p);
    // Written by length, so no terminating NUL is relied on.
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fputc('\n', stderr);
  }
  return InvalidData(std::string(before) + InvalidValues(problems.size()) + std::string(after));
}

}  // namespace zoral::app
