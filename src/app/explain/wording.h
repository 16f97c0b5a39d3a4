// The words the account's steps share: amounts, days, dates in words and as ISO dates, quoted
// codes and the entry a step appended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/explain/account.h"

namespace zoral::app::explain {

using json = nlohmann::ordered_json;

// A text in double quotes.
std::string Quoted(std::string_view s);
// A number as the trace shows it, for rates and fractions.
std::string Plain(double v);
// A count of days: "1 day", "30 days".
std::string Days(double n);
// A date as YYYY-MM-DD; empty for an empty date, the day number for a year past 9999.
std::string Iso(std::int64_t day);
// The same, or null for an empty date.
json IsoOrNull(std::int64_t day);
// A day number as a date in words; an empty date (0 or less) is named with its day number.
std::string DayWords(double day);
// The entry the step `step` appended, or null.
const AccountEntry* EntryOf(const Account& a, std::string_view step);
// "Entry: K001 500.40.", or `none` when the step appended none.
std::string EntryWords(const AccountEntry* e, std::string_view none);

}  // namespace zoral::app::explain
