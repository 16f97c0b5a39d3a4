// Fuzz target: one call of ZORAL through the C interface (zoral.h), compared with the same
// call through the C++ contract, on buffers, settings, concept variables, balances and ledger
// rows decoded from arbitrary bytes (loan_input.h; it replays the corpus of fuzz_zoral).
//   - When the loan's texts break the interface's rules (not UTF-8, a NUL character, a concept
//     code of more than 4 characters), the C call must be refused with ZORAL_ERROR_TEXT and
//     make no callback at all.
//   - Otherwise it must leave what the C++ call leaves: the same entries with the host's
//     fields, the same filled-in loan fields, trace records and calls, byte for byte; unless
//     a callback handed back a text that is not UTF-8, which the call must then report as
//     ZORAL_TEXT_ADJUSTED.
// A difference aborts; crashes and undefined behaviour are the sanitizers' to catch.
#include <zoral/zoral.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/host/c_bridge.h"
#include "case/runtime.h"
#include "case/services.h"
#include "host/binding.h"
#include "core/text.h"
#include "loan_input.h"
#include "loan_ledgers.h"

namespace zoral::fuzz {
namespace {

[[noreturn]] void Violation(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz_c: %s %s\n", what, detail.c_str());
  std::abort();
}

class CollectingQueue final : public host::OutputQueue {
 public:
  void Add(const host::TAB_NEntry& e) override { entries.push_back(e); }
  std::vector<host::TAB_NEntry> entries;
};

class CollectingTrace final : public host::TraceFile {
 public:
  void Add(const host::RRURecord& r) override { lines.push_back(r.Linea); }
  std::vector<std::string> lines;
};

// The ledger selections as sent, next to the services' own calls.
class RecordingLedger final : public host::LedgerAccess {
 public:
  RecordingLedger(host::LedgerAccess& inner, std::vector<std::string>& sent) : inner_(inner), sent_(sent) {}
  void Send(std::string_view sql) override {
    sent_.emplace_back(sql);
    inner_.Send(sql);
  }
  bool Next() override { return inner_.Next(); }
  std::string Error() const override { return inner_.Error(); }
  std::string FileError() const override { return inner_.FileError(); }

 private:
  host::LedgerAccess& inner_;
  std::vector<std::string>& sent_;
};

struct Outcome {
  std::vector<host::TAB_NEntry> entries;
  host::MSPRecord MSP;
  std::vector<std::string> trace;
  std::string calls;
  std::vector<std::string> sent;
  std::vector<std::string> stop_messages;
  std::optional<std::string> clipboard;
  int status = ZORAL_OK;
  std::string reason;
};

const app::PolicyModule* module = nullptr;

Outcome Run(const LoanInput& in, bool through_c) {
  app::ReferenceServices services;
  LoadServices(in, services);
  services.RecordCalls(true);

  app::ThreadBuffers buffers;
  const LoanLedger ledger = OpenLedger(in, &buffers.LIB);
  Outcome out;
  RecordingLedger recording(*ledger.access, out.sent);
  CollectingQueue queue;
  CollectingTrace trace;
  app::ScriptedPlatform platform((in.flags & LoanInput::kGoOn) != 0);
  host::TAB_NEntry fields;
  fields.EMPLEADO = in.MSP.EMPLEADO;
  fields.N_PRESTAMO = in.MSP.N_PRESTAMO;
  fields.Loan = 7;
  if (through_c) {
    testing::CBridge bridge(services, recording, buffers.LIB, queue, trace, platform);
    bridge.Position(in.MSP, in.CMP, in.CPR, in.TNM, fields);
    if (zoral_bind(&bridge.binding()) != ZORAL_OK) Violation("binding refused:", zoral_last_error());
    module->Call();
    out.status = zoral_last_status();
    out.reason = zoral_last_error();
    zoral_bind(nullptr);
    out.MSP = bridge.MSP();
  } else {
    buffers.MSP = in.MSP;
    buffers.CMP = in.CMP;
    buffers.CPR = in.CPR;
    buffers.TNM = in.TNM;
    buffers.TAB_N = fields;
    buffers.binding.GLO_TAB_N = &queue;
    buffers.binding.RRU_FILE = &trace;
    buffers.binding.ACCESS_LIB = &recording;
    buffers.binding.services = &services;
    buffers.binding.platform = &platform;
    host::ScopedBinding bound(&buffers.binding);
    module->Call();
    out.MSP = buffers.MSP;
  }
  out.entries = queue.entries;
  out.trace = trace.lines;
  out.calls = services.TakeCalls().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out.stop_messages = platform.messages();
  out.clipboard = platform.clipboard();
  return out;
}

bool BreaksTextRules(std::string_view s, bool code) {
  return !text::IsUtf8(s) || s.find('\0') != std::string_view::npos ||
         (code && text::Length(s) > ZORAL_CONCEPT_WIDTH);
}

bool HandsBackNonUtf8(const LoanInput& in) {
  for (const auto& s : in.settings) {
    if (s && !text::IsUtf8(*s)) return true;
  }
  for (const auto& v : in.variables) {
    if (v && !text::IsUtf8(*v)) return true;
  }
  for (const LedgerInput& r : in.rows) {
    for (const Stored* t : {&r.EMPLEADO, &r.N_PRESTAMO, &r.Marca}) {
      if (t->kind == Stored::Kind::Text && !text::IsUtf8(t->text)) return true;
    }
  }
  return !text::IsUtf8(in.error) || !text::IsUtf8(in.file_error);
}

void ExpectSame(const Outcome& c, const Outcome& cpp) {
  if (c.entries.size() != cpp.entries.size()) Violation("entries differ in number");
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    const host::TAB_NEntry &a = c.entries[i], &b = cpp.entries[i];
    if (a.Concepto != b.Concepto || std::memcmp(&a.Valor, &b.Valor, sizeof(double)) != 0 ||
        a.EMPLEADO != b.EMPLEADO || a.N_PRESTAMO != b.N_PRESTAMO || a.Loan != b.Loan) {
      Violation("an entry differs:", a.Concepto + " / " + b.Concepto);
    }
  }
  if (c.MSP.F_Ult_Dscto != cpp.MSP.F_Ult_Dscto || c.MSP.F_Ult_Int != cpp.MSP.F_Ult_Int ||
      c.MSP.Per_I != cpp.MSP.Per_I) {
    Violation("the filled-in loan fields differ");
  }
  if (c.trace != cpp.trace) Violation("the trace records differ");
  if (c.calls != cpp.calls) Violation("the calls differ:", c.calls + "\n" + cpp.calls);
  if (c.sent != cpp.sent) Violation("the ledger selections differ");
  if (c.stop_messages != cpp.stop_messages || c.clipboard != cpp.clipboard) {
    Violation("the stop messages differ");
  }
}

}  // namespace
}  // namespace zoral::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static zoral::app::PolicyModule loaded(ZORAL_MODULE_PATH);
  zoral::fuzz::module = &loaded;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zoral::fuzz;
  const LoanInput in = Decode(data, size);
  const Outcome c = Run(in, true);
  const auto& m = in.MSP;
  const auto& k = in.CMP;
  bool refused = BreaksTextRules(m.EMPLEADO, false) || BreaksTextRules(m.N_PRESTAMO, false) ||
                 BreaksTextRules(m.Pag_Interes, false) || BreaksTextRules(m.Calendar, false) ||
                 BreaksTextRules(k.Cpto_K, true) || BreaksTextRules(k.Cpto_I, true) ||
                 BreaksTextRules(k.Cpto_A, true);
  if (refused) {
    if (c.status != ZORAL_ERROR_TEXT) Violation("a loan that breaks the text rules was not refused");
    if (!c.entries.empty() || !c.trace.empty() || c.calls != "[]" || !c.sent.empty()) {
      Violation("a refused call made callbacks");
    }
    return 0;
  }
  if (c.status == ZORAL_TEXT_ADJUSTED) {
    if (!HandsBackNonUtf8(in)) Violation("a text was adjusted that needed nothing:", c.reason);
    return 0;
  }
  if (c.status != ZORAL_OK) Violation("the call was refused:", c.reason);
  ExpectSame(c, Run(in, false));
  return 0;
}
