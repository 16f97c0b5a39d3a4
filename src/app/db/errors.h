// The ways a part of the payroll host refuses or fails, by kind. The parts below the command
// line (the database, the run, the demo payrolls, the projection) raise these, or StorageError
// for a database that fails; each message is whole, as the user reads it. Only the command
// line turns a kind into an exit code, and says what the failure leaves undone.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zoral::app {

// What the user asked for is mistaken: an argument of the wrong form, or a period, loan or
// payroll type the database does not hold.
class BadArgument : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Values of the payroll break a rule (the message names the table, the row and the field), or
// the database is not what the command works on: another schema version, not a payroll
// database, a run the log does not hold.
class InvalidData : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The payroll's state forbids the change: a closed period, a run undone already or posted over
// since, a close a later period stands on. Nothing is changed.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output of the command cannot be created or written: standard output or error, the trace
// file, the entries' temporary file.
class OutputFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "1 invalid value", "3 invalid values": how a refusal of invalid rows counts them.
std::string InvalidValues(std::size_t count);

// The refusal of invalid rows: says each of `problems` on standard error ("zoral: " and the
// problem, one a line), and returns the InvalidData that counts them: `before`, "N invalid
// values", `after` (e.g. "; nothing posted").
InvalidData RefusalOf(const std::vector<std::string>& problems, std::string_view after,
                      std::string_view before = {});

}  // namespace zoral::app
