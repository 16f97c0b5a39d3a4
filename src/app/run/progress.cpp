/*
 * Wipes the progress line before an error message is printed, under one shared mutex.
 */
#include "app/run/progress.h"

#include "app/db/text_forms.h"

namespace zoral::app::run {

std::mutex stderr_mutex;
bool progress_shown = false;

void ClearProgressLocked() {
  if (progress_shown) {
    // Back to column one, then erase to line end.
    std::fputs("\r\033[K", stderr);
    progress_shown = false;
  }
}

void PrintError(const std::string& line) {
  std::lock_guard lock(stderr_mutex);
  ClearProgressLocked();
  std::fputs(ShownLines(line).c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace zoral::app::run
