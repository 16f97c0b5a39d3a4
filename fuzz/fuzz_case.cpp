// Fuzz target: the case-file reader, `zoral eval` and `zoral explain` on arbitrary bytes. A
// case the reader refuses must be refused with a CaseError; a case it accepts must run, give a
// result document that prints, have its account, naming the run's entries, and write back as
// a case file that reads to the same case; read into a case kept from the inputs before, it
// gives the same case or message as on its own. Any other exception aborts; crashes and undefined
// behaviour are the sanitizers' to catch.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/explain/account.h"
#include "case/case_file.h"
#include "case/case_run.h"
#include "case/runtime.h"
#include "core/text.h"

namespace {

const zoral::casefile::PolicyModule* module = nullptr;

[[noreturn]] void Violation(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz_case: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static zoral::casefile::PolicyModule loaded(ZORAL_MODULE_PATH);
  module = &loaded;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zoral;
  using namespace zoral::app;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The one-pass reader and the full reader give the same case, or the same message.
  auto full = [&]() -> std::string {
    try {
      return casefile::DumpDocument(casefile::CaseToJson(casefile::ParseCaseDocument(bytes)));
    } catch (const casefile::CaseError& e) {
      return std::string("refused: ") + e.what();
    }
  };
  // Read into a case kept from the inputs before (as each thread of the one-call interface reads
  // its documents), the document gives the same case, or the same message.
  static casefile::Case kept;
  std::string into;
  try {
    casefile::ParseCaseText(bytes, kept);
    into = casefile::DumpDocument(casefile::CaseToJson(kept));
  } catch (const casefile::CaseError& e) {
    into = std::string("refused: ") + e.what();
  }
  if (into != full()) Violation("a case read into a kept case differs from its own:", into);
  casefile::Case c;
  try {
    c = casefile::ParseCaseText(bytes);
  } catch (const casefile::CaseError& e) {
    if (std::string_view(e.what()).empty()) Violation("a refused case without a message");
    if (full() != std::string("refused: ") + e.what()) {
      Violation("the two readers differ on a refused case:", e.what());
    }
    return 0;
  } catch (const std::exception& e) {
    Violation("the reader threw something other than CaseError:", e.what());
  }
  try {
    if (full() != casefile::DumpDocument(casefile::CaseToJson(c)))
      Violation("the two readers read different cases");
  } catch (const casefile::CaseError& e) {
    Violation("an accepted case cannot be written:", e.what());
  }
  try {
    // The case file written back reads to the same case.
    const auto written = casefile::CaseToJson(c);
    if (casefile::CaseToJson(casefile::ParseCase(written)) != written) {
      Violation("a written case does not read back the same:", casefile::DumpDocument(written));
    }
    casefile::CaseResult result =
        casefile::RunCase(c, *module, casefile::CaseOptions{.go_on = true});
    for (const auto& e : result.entries) {
      if (!std::isfinite(e.Valor) || !(e.Valor > 0) ||
          zoral::core::text::Length(e.Concepto) > zoral::host::TAB_NEntry::kConceptWidth) {
        Violation("an entry that may not be posted:", e.Concepto);
      }
    }
    std::string out = casefile::ResultDocument(result);
    if (out.empty() || out.back() != '\n') Violation("a result document without its newline");
    result.calls = result.call_log.ToJson();
    if (out != casefile::DumpDocument(casefile::ResultToJson(result))) {
      Violation("the result document written straight differs from the JSON one:", out);
    }
    const Account account = ExplainCase(c, *module, {});
    if (account.entries.size() != result.entries.size()) Violation("an account of other entries");
    for (std::size_t i = 0; i < account.entries.size(); ++i) {
      if (account.entries[i].Valor != result.entries[i].Valor ||
          account.entries[i].Concepto != result.entries[i].Concepto) {
        Violation("an account of other entries:", account.entries[i].Concepto);
      }
    }
    if (AccountText(account).empty()) Violation("an account without text");
    casefile::DumpDocument(AccountJson(account));
  } catch (const std::exception& e) {
    Violation("an accepted case failed:", e.what());
  }
  return 0;
}
