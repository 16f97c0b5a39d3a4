// Values as the run log and a run's output print them.
#pragma once

#include <string>
#include <string_view>

namespace zoral::app {

// The shortest decimal text that reads back as `v`, never with an exponent (as a run prints
// its amounts).
std::string RenderAmount(double v);
// An amount as a person reads it on the screen: rounded to two decimals (9.33), never with an
// exponent, whatever its size. What is posted, and printed as CSV or JSON, is RenderAmount's.
std::string Cents(double v);
// A CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view s);

}  // namespace zoral::app
