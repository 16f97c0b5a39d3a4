// The values a step wrote to the loans (a close's balances and dates, a run's loan fields)
// that no longer hold what it wrote: each said on standard error in a line of its own, and
// counted, before the step that would take them back is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/db/payroll_db.h"

namespace zoral::app {

class Drift {
 public:
  // `wrote`: who wrote the values and how, as the lines end ("close 3 set it").
  explicit Drift(std::string wrote) : wrote_(std::move(wrote)) {}

  // The loan `loan` (as shown) is gone from MSP.
  void Gone(std::string_view loan);
  // Field `name` of `loan` holds `now` and not `written`, unless `holds`.
  void Field(std::string_view loan, std::string_view name, bool holds, const Cell& now,
             const Cell& written);
  // How many loans were gone and fields held another value.
  std::int64_t count() const { return count_; }

 private:
  std::string wrote_;
  std::int64_t count_ = 0;
};

}  // namespace zoral::app
