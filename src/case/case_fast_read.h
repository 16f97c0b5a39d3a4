// The common case document read in one pass, straight into the case: plain JSON text whose
// strings are printable ASCII without escapes, numbers an amount or a whole number can take,
// every key once, no comments. It returns only cases the full reader (ParseCaseDocument) would
// return, equal field by field, and nullopt for whatever falls outside that, faults included:
// the full reader then reads the document and gives its case or its message.
#pragma once

#include <optional>
#include <string_view>

#include "case/case_run.h"

namespace zoral::casefile {

std::optional<Case> ReadCommonCase(std::string_view text);

}  // namespace zoral::casefile
