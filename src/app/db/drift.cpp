// The values a step wrote to the loans that no longer hold what it wrote: said and counted.
#include "app/db/drift.h"

#include <iostream>

#include "app/db/text_forms.h"

namespace zoral::app {

void Drift::Gone(std::string_view loan) {
  std::cerr << "zoral: " << Shown(loan) << ": the loan is gone\n";
  ++count_;
}

void Drift::Field(std::string_view loan, std::string_view name, bool holds, const Cell& now,
                  const Cell& written) {
  if (holds) return;
  std::cerr << "zoral: " << Shown(loan) << ": " << name << " holds " << Show(now) << ", not "
            << Show(written) << " as " << wrote_ << "\n";
  ++count_;
}

}  // namespace zoral::app
