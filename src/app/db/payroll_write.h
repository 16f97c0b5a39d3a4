// The rows written into a payroll database while it is created (the demo payrolls), on
// whichever engine holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace zoral::app {

// One table's rows: the values of a row column by column, in the order the columns were
// named, then Row(); Flush() after the last row. Throws std::runtime_error (or StorageError)
// when the engine fails.
class TableRows {
 public:
  virtual ~TableRows() = default;
  virtual void Text(std::string_view v) = 0;
  virtual void Null() = 0;
  virtual void Real(double v) = 0;
  virtual void Whole(std::int64_t v) = 0;
  virtual void Row() = 0;
  virtual void Flush() = 0;
};

// The payroll database being written: its tables hold the payroll schema and no rows yet.
class PayrollRows {
 public:
  virtual ~PayrollRows() = default;
  // `columns` is "TABLE (COL, ...)".
  virtual std::unique_ptr<TableRows> Table(std::string_view columns) = 0;
};

}  // namespace zoral::app
