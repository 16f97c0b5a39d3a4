// The words the account's steps share.
#include "app/explain/wording.h"

#include "app/db/text_forms.h"
#include "core/daynum.h"
#include "core/numbers.h"

namespace zoral::app {
namespace {

// Indexed from zero, so callers subtract 1 from a civil month.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::string Money(double v) { return RenderGroupedCents(v); }

std::string LongDate(host::DayNumber day) {
  // Day numbers of 0 or less mean an empty date and must not reach the calendar conversion.
  if (day <= 0) return "no date";
  date::Civil c = date::FromDayNumber(day);
  return std::to_string(c.day) + " " + kMonths[c.month - 1] + " " + std::to_string(c.year);
}

namespace explain {

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string Plain(double v) { return num::RenderNumber(v); }

std::string Days(double n) {
  std::string s = Plain(n);
  // Only exactly 1 is singular: 0 and 1.5 both take "days".
  return s + (n == 1 ? " day" : " days");
}

std::string Iso(std::int64_t day) {
  if (day <= 0) return {};
  // When the day has no ISO form, its plain number is given, so a non-empty date never turns into
  // empty text.
  return date::ToIso(day).value_or(std::to_string(day));
}

json IsoOrNull(std::int64_t day) {
  if (day <= 0) return nullptr;
  return Iso(day);
}

const AccountEntry* EntryOf(const Account& a, std::string_view step) {
  // The first entry with the step wins. The pointer refers into `a.entries`, so it is good only
  // while that vector is left unchanged.
  for (const AccountEntry& e : a.entries) {
    if (e.step == step) return &e;
  }
  return nullptr;
}

std::string DayWords(double day) {
  // The fraction is dropped before the test, so 0.5 becomes 0 and reads "no date (day number 0)".
  const auto n = static_cast<std::int64_t>(day);
  if (n > 0) return LongDate(static_cast<host::DayNumber>(n));
  return "no date (day number " + std::to_string(n) + ")";
}

std::string EntryWords(const AccountEntry* e, std::string_view none) {
  if (e == nullptr) return std::string(none);
  return "Entry: " + e->Concepto + " " + Money(e->Valor) + ".";
}

}  // namespace explain
}  // namespace zoral::app
