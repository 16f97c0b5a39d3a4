// Values as the run log and a run's output print them.
#pragma once

#include <string>
#include <string_view>

namespace zoral::app {

// The shortest decimal text that reads back as `v`, never with an exponent (as a run prints
// its amounts).
std::string RenderAmount(double v);
// A CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view s);

}  // namespace zoral::app
