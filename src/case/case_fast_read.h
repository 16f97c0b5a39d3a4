// The common case document read in one pass, straight into the case: plain JSON text whose
// strings are printable ASCII without escapes, numbers an amount or a whole number can take,
// every key once, no comments. It returns only cases the full reader (ParseCaseDocument) would
// return, equal field by field, and false for whatever falls outside that, faults included:
// the full reader then reads the document and gives its case or its message.
#pragma once

#include <string_view>

#include "case/case_run.h"

namespace zoral::casefile {

// Reads into `into`, whatever it held before, keeping the room of its lists (up to a bound) so
// that a thread reading one document after another does not allocate them anew. On false
// `into` holds a part of the document: the caller reads it again with the full reader.
bool ReadCommonCase(std::string_view text, Case& into);

}  // namespace zoral::casefile
