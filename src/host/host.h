// The host contract: what the policy module requires of the host that loads it.
//
// The host supplies these interfaces and binds its calling thread's instances (see
// binding.h) before it calls ZORAL. Every method is called on the thread that called ZORAL.
// None of them may throw: the policy examines results only where stated, and it has no way to
// report a failure to its caller.
#pragma once

#include <string>
#include <string_view>

#include "buffers.h"

namespace zoral::host {

// GLO:TAB_N, the process-wide output queue the host posts after the run.
class OutputQueue {
 public:
  virtual ~OutputQueue() = default;
  // Adds a copy of `entry` at the end of the queue. Safe to call from several threads at once.
  virtual void Add(const TAB_NEntry& entry) = 0;
};

// The trace file RRU.
class TraceFile {
 public:
  virtual ~TraceFile() = default;
  // Adds the record as it stands (its Linea already cut or padded to 1500 characters).
  virtual void Add(const RRURecord& record) = 0;
};

// ACCESS:LIB, the ledger access object of the calling thread. It fills the thread's LIB buffer.
class LedgerAccess {
 public:
  virtual ~LedgerAccess() = default;
  // Runs `sql` as the ledger selection. Afterwards Error() is empty on success; on failure
  // Error() and FileError() describe it and the selection has no rows.
  virtual void Send(std::string_view sql) = 0;
  // Fills the LIB buffer with the next row of the last selection and returns true; returns
  // false after the last row (or when there is no selection).
  virtual bool Next() = 0;
  // The error text of the last Send: empty on success.
  virtual std::string Error() const = 0;
  // The file driver's error text of the last Send.
  virtual std::string FileError() const = 0;
};

// The host's payroll-services library. Text arguments are taken by value in meaning: the
// service may not keep the views past the call.
class PayrollServices {
 public:
  virtual ~PayrollServices() = default;
  // Current value of a system-wide setting; `default_value` when the setting is missing.
  virtual std::string LEERVSV(std::string_view name, std::string_view description,
                              std::string_view kind, std::string_view default_value,
                              std::string_view extra1, std::string_view extra2) = 0;
  // Value of a variable attached to a payroll concept; "" when it is missing.
  virtual std::string VARCPTGEN(std::string_view concept_code, std::string_view option1,
                                std::string_view option2, std::string_view variable) = 0;
  // The loan's outstanding balance under a concept.
  virtual double O_SLDMSP(std::string_view loan, std::string_view concept_code) = 0;
  // `day` moved by `days` in the commercial calendar, forward for "+", back for "-".
  virtual DayNumber O_FCHCOMERCIAL(DayNumber day, Long days, std::string_view direction) = 0;
  // `text` as an SQL literal that stands as one value whatever characters it holds, fit to be
  // placed right after an equals sign in a WHERE clause.
  virtual std::string FNSQLFMT(std::string_view text) = 0;
};

// Platform facilities the policy uses only when the ledger selection fails.
class Platform {
 public:
  virtual ~Platform() = default;
  // Shows `text` in a modal stop message and waits for the user. Returns true when the user
  // lets the program go on; false when the user ends the program, in which case the policy
  // ends the run at once, doing nothing more, and the host ends the program.
  virtual bool StopMessage(std::string_view text) = 0;
  // Puts `text` on the system clipboard.
  virtual void SetClipboard(std::string_view text) = 0;
};

}  // namespace zoral::host
