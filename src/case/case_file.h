// One-loan case files: the JSON document that holds everything the host positions for one
// call of ZORAL, and the result document that `zoral eval` prints for it.
//
// Reading a case checks every rule of the format: unknown buffers and fields, texts and
// numbers in each other's places, dates that do not exist, whole numbers with a fraction or
// out of the 32-bit range, concept codes of more than 4 characters, ambiguous keys and codes
// whose ledger selection would not fit. A case that breaks one is refused with a CaseError
// whose message names the buffer, the row or key, and the field.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "case/case_run.h"

namespace zoral::casefile {

// An invalid case file. The message names where the fault is, e.g.
//   MSP.F_Ult_Dscto: "2026-02-30" is not a real date
//   LIB[2].Valor: expected a number, got a text
class CaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How deep a case file may nest objects and lists. A case itself needs three levels (the
// document, VCG, one concept's variables); comments may nest deeper, up to this.
inline constexpr std::size_t kCaseNestingLimit = 64;

// Reads a case from its JSON document. Throws CaseError when the case is invalid.
Case ParseCase(const nlohmann::ordered_json& doc);
Case ParseCase(const nlohmann::json& doc);
// Reads a case from the bytes of a case file: UTF-8 JSON text, one document, no key given
// twice in one object, nesting at most kCaseNestingLimit levels deep. Throws CaseError when
// the text is not that or the case is invalid.
Case ParseCaseText(std::string_view bytes);
// The same, always through the JSON document: ParseCaseText reads the common document in one
// pass and comes here for every other. The two give the same case (or the same message).
Case ParseCaseDocument(std::string_view bytes);

// The case file of `c`, which ParseCase reads back into the same case. Keys come in the
// order of the buffers' fields. Throws CaseError for an amount that is not a finite number
// (a case file cannot hold one).
nlohmann::ordered_json CaseToJson(const Case& c);

// The result document of a run: entries, the loan buffer after the run, trace lines, calls.
nlohmann::ordered_json ResultToJson(const CaseResult& result);

// A document as the command prints it: indented by two blanks, then a newline. Bytes that are
// not UTF-8 are written as U+FFFD rather than failing.
std::string DumpDocument(const nlohmann::ordered_json& doc);

// The result document of a run as the command prints it: DumpDocument(ResultToJson(result)),
// byte for byte, written straight from the result and its call log (`zoral eval` and the
// one-call interface).
std::string ResultDocument(const CaseResult& result);

// A document in memory from malloc, NUL-terminated after its `size` bytes: the one-call
// interface hands `data` to its caller, who frees it with free().
struct DocumentBytes {
  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char, Free> data;
  std::size_t size = 0;
};
// ResultDocument(result), written into one block of that memory. Throws std::bad_alloc.
DocumentBytes WriteResultDocument(const CaseResult& result);

}  // namespace zoral::casefile
