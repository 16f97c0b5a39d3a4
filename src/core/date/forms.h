// The written forms of a day number: the trace's DD.MM.YYYY and the ISO text of case files and
// databases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zoral::core::date {

// DD.MM.YYYY with leading zeros, a year past 9999 with all its digits; "" for the empty date.
std::string Render(std::int64_t day_number);
// ISO text "YYYY-MM-DD" of a date of years 1 to 9999; nullopt otherwise.
std::optional<std::string> ToIso(std::int64_t day_number);
// The same text written into `out` (kIsoSize bytes, no NUL) for a date of years 1 to 9999,
// returning true; false, writing nothing, otherwise.
inline constexpr std::size_t kIsoSize = 10;
bool WriteIso(std::int64_t day_number, char* out);
// Day number of an ISO date "YYYY-MM-DD" that exists (years 0001 to 9999); nullopt otherwise.
std::optional<std::int32_t> FromIso(std::string_view iso);

}  // namespace zoral::core::date
