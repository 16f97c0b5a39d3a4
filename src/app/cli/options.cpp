/*
 * Builds the options that subcommands share, and the validators that check their values. A
 * validator returns an empty string to accept a value and otherwise the message for the user, so a
 * bad value is refused during parsing, before a subcommand's callback runs. The options store into
 * variables the caller owns, which must outlive the parse. One piece of state is shared: the name
 * set by BuildWholeOnly, which has to be set before the subcommands are added, since BuiltWhole
 * reads it as each one is registered.
 */
#include "app/cli/options.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "app/cli/commands.h"
#include "app/user/shell.h"
#include "core/text.h"

namespace zoral::app {

namespace {
// Unset and empty differ: unset builds every subcommand whole, while an empty name, as main passes
// for a bare --help, matches none and leaves them all as name and description.
std::optional<std::string> whole_only;  // the subcommand built whole, once said
}  // namespace

void BuildWholeOnly(std::string name) { whole_only = std::move(name); }

bool BuiltWhole(const CLI::App& sub) { return !whole_only || sub.get_name() == *whole_only; }

// The list is captured by copy, because the validator lives on in the option after the caller's
// vector is gone.
CLI::Validator Choices(const std::vector<std::string>& valid) {
  return CLI::Validator(
      [valid](const std::string& given) {
        std::string list, folded_match;
        for (const std::string& v : valid) {
          list += (list.empty() ? "" : ", ") + v;
          // An exact match leaves at once; the list and the folded match gathered so far serve
          // only the error message.
          if (v == given) return std::string();
          std::string a = v, b = given;
          for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          // A difference in case alone is still refused, but it settles the suggestion: "JSON"
          // folds to json, so Nearest is not asked.
          if (a == b) folded_match = v;
        }
        const std::string nearest = folded_match.empty() ? Nearest(given, valid) : folded_match;
        return Quote(given) + " is not one of " + list +
               (nearest.empty() ? std::string() : "; did you mean " + nearest + "?");
      },
      CLI::IsMember(valid).get_description());
}

CLI::Validator WholeNumber(std::int64_t low, std::int64_t high) {
  return CLI::Validator(
      [low, high](const std::string& given) {
        std::int64_t n = 0;
        const char* end = given.data() + given.size();
        auto [ptr, ec] = std::from_chars(given.data(), end, n);
        // All the tests are needed: an empty text or an overflow sets ec, "12x" leaves ptr short
        // of the end, and with limits 1 and 256 the text "257" parses but is out of range. A
        // leading plus sign is refused too, as from_chars does not take one.
        if (ec == std::errc() && ptr == end && n >= low && n <= high) return std::string();
        return Quote(given) + " is not a whole number from " + std::to_string(low) + " to " +
               std::to_string(high);
      },
      CLI::Range(low, high).get_description());
}

const CLI::Validator& NamedDatabase() {
  // Built once, on the first call, and shared by reference from then on.
  static const CLI::Validator check(
      [](const std::string& db) {
        return db.empty() ? std::string("empty: name the payroll database, a SQLite file or a "
                                        "PostgreSQL connection string")
                          : std::string();
      },
      "", "a payroll database");
  return check;
}

const CLI::Validator& PayrollText() {
  static const CLI::Validator check(
      [](const std::string& value) {
        // Walks the text one UTF-8 sequence at a time, and a length of 0 marks the byte where it
        // stops being valid. An empty value passes, as there is nothing to walk.
        std::size_t at = 0;
        while (at < value.size()) {
          const std::size_t n = core::text::Utf8SequenceLength(value, at);
          if (n == 0) break;
          at += n;
        }
        if (at == value.size()) return std::string();
        char byte[8];
        // The cast keeps a byte above 0x7F from being sign-extended; the result, such as 0xFF,
        // takes four characters and the final NUL, within the buffer.
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(value[at]));
        // Positions are counted from 1 for the user: a bad byte right after one ASCII letter has
        // index 1 and is reported as byte 2.
        return "holds bytes that are not UTF-8 text (byte " + std::to_string(at + 1) + " is " +
               byte + "); the payroll's texts are UTF-8, and the database refuses the same text";
      },
      "", "UTF-8 text");
  return check;
}

void OnRun(CLI::App& sub, std::function<void()> run) {
  sub.footer(kExitCodesHelp);
  sub.callback(std::move(run));
}

CLI::Option* AddDbOption(CLI::App& sub, std::string& db) {
  return sub.add_option("--db", db, kDbOptionHelp)->required()->check(NamedDatabase());
}

CLI::Option* AddPeriodOption(CLI::App& sub, std::string& period, const std::string& help) {
  return sub.add_option("--period", period, help)->required()->check(PayrollText());
}

// Neither option is required, so both vectors stay empty when no filter is given.
void AddLoanFilters(CLI::App& sub, std::vector<std::string>& loans,
                    std::vector<std::string>& employees) {
  sub.add_option("--loan", loans,
                 "Liquidate only this loan (N_PRESTAMO); repeatable. With --employee, a loan "
                 "that matches either is liquidated")
      ->check(PayrollText());
  sub.add_option("--employee", employees,
                 "Liquidate only the loans of this employee (EMPLEADO); repeatable")
      ->check(PayrollText());
}

CLI::Option* AddFormatOption(CLI::App& sub, std::string& format) {
  return sub
      .add_option("--format", format,
                  "How the entries are printed: table, csv (the summary then goes to standard "
                  "error) or json (one document with the entries and the summary)")
      ->check(Choices({"table", "csv", "json"}));
}

// Whatever is neither csv nor json becomes Table, so misspelt names must have been refused
// earlier, as the check in AddFormatOption does.
OutputFormat ParseFormat(const std::string& format) {
  return format == "csv"    ? OutputFormat::Csv
         : format == "json" ? OutputFormat::Json
                            : OutputFormat::Table;
}

CLI::Option* AddJobsOption(CLI::App& sub, int& jobs) {
  return sub
      .add_option("--jobs", jobs,
                  "Worker threads, each with its own buffers and database connection; the "
                  "output, the posted rows and the trace are the same for any number")
      ->check(WholeNumber(1, 256));
}

// The caller must set the default in `seconds` before this call, since capture_default_str copies
// its current value into the help text. The upper limit is 604800 seconds, which fits an int.
CLI::Option* AddWaitOption(CLI::App& sub, int& seconds) {
  return sub
      .add_option("--wait", seconds,
                  "How many seconds to wait for a lock that another run or program holds on "
                  "the database (0: do not wait); the wait is announced on standard error")
      ->check(WholeNumber(0, 7 * 24 * 3600))
      ->capture_default_str();
}

CLI::Option* AddModuleOption(CLI::App& sub, std::string& path, const std::string& help) {
  return sub.add_option("--module", path, help);
}

}  // namespace zoral::app
