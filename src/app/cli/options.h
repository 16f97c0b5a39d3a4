// The options several subcommands take, each declared here once: its name, help and checks.
// A subcommand adds the ones it takes and keeps the values in its own arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/db/payroll_db.h"
#include "app/run/liquidation.h"
#include "case/runtime.h"

namespace zoral::app {

// A value that must be one of `valid`: anything else is named with the valid choices and the
// one the user most likely meant ("cvs": csv; "JSON": json). Its help text is CLI11's own.
CLI::Validator Choices(const std::vector<std::string>& valid);
// A whole number from `low` to `high`: anything else is named with the range.
CLI::Validator WholeNumber(std::int64_t low, std::int64_t high);

// The subcommand the command line names (the first argument that is not an option, as the
// command's own options take no value), said before the subcommands are added: only that one
// is then built whole. The others are added by name and description alone (`zoral --help`
// lists them, a misspelt name is matched against them), and each Add*Command stops there when
// BuiltWhole says no. Nothing said, every subcommand is built whole.
void BuildWholeOnly(std::string name);
bool BuiltWhole(const CLI::App& sub);

// What the subcommand does when it runs; its help ends with the exit codes.
void OnRun(CLI::App& sub, std::function<void()> run);

// --db DB, required: a SQLite file or a PostgreSQL connection string.
CLI::Option* AddDbOption(CLI::App& sub, std::string& db);
// Refuses an empty database name (`--db ''`, `zoral init ''`) as a mistake in the arguments.
const CLI::Validator& NamedDatabase();
// Refuses a value that the payroll's own texts could not hold, as the same text in the
// database is refused: bytes that are not UTF-8 (an argument cannot hold a NUL). For every
// option whose value is matched against, or stands in for, a payroll text.
const CLI::Validator& PayrollText();
// --period P, required; `help` says what the subcommand does with it.
CLI::Option* AddPeriodOption(CLI::App& sub, std::string& period, const std::string& help);
// --loan and --employee, each repeatable: only the loans given, or those of the employees
// given (a loan that matches either is taken).
void AddLoanFilters(CLI::App& sub, std::vector<std::string>& loans,
                    std::vector<std::string>& employees);
// --format table|csv|json, and its value as an OutputFormat.
CLI::Option* AddFormatOption(CLI::App& sub, std::string& format);
OutputFormat ParseFormat(const std::string& format);
// --jobs N, 1 to 256: worker threads.
CLI::Option* AddJobsOption(CLI::App& sub, int& jobs);
// --wait SECONDS, 0 to a week (60 unless given): how long to wait for a lock that another run
// or program holds on the database (the command's Prologue applies it).
CLI::Option* AddWaitOption(CLI::App& sub, int& seconds);
inline constexpr int kDefaultWaitSeconds = 60;
// --module PATH.
CLI::Option* AddModuleOption(CLI::App& sub, std::string& path, const std::string& help);

}  // namespace zoral::app
