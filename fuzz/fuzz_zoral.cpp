// Fuzz target: one call of ZORAL, through the module loaded as a host loads it, on buffers,
// settings, concept variables, balances and ledger rows decoded from arbitrary bytes
// (loan_input.h). Whatever the values, a run must leave in the output queue only finite
// positive amounts under codes of at most four characters, keep the host's own fields of each
// entry, append at most one entry per step, and write trace records of exactly 1500
// characters. A violation aborts; crashes and undefined behaviour are the sanitizers' to catch.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "case/runtime.h"
#include "case/services.h"
#include "host/binding.h"
#include "core/text.h"
#include "loan_input.h"
#include "loan_ledgers.h"

namespace zoral::fuzz {
namespace {

constexpr std::int64_t kLoanTag = 7;

[[noreturn]] void Violation(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz_zoral: %s %s\n", what, detail.c_str());
  std::abort();
}

class CheckingQueue final : public host::OutputQueue {
 public:
  CheckingQueue(const host::MSPRecord& msp) : employee_(msp.EMPLEADO), loan_(msp.N_PRESTAMO) {}
  void Add(const host::TAB_NEntry& e) override {
    if (!std::isfinite(e.Valor)) Violation("amount not finite in the output queue");
    if (!(e.Valor > 0)) Violation("amount of 0 or less in the output queue");
    if (text::Length(e.Concepto) > host::TAB_NEntry::kConceptWidth) {
      Violation("code longer than four characters:", e.Concepto);
    }
    if (e.EMPLEADO != employee_ || e.N_PRESTAMO != loan_ || e.Loan != kLoanTag) {
      Violation("host fields of an entry changed");
    }
    if (++count_ > 3) Violation("more than three entries in one run");
  }

 private:
  std::string employee_, loan_;
  int count_ = 0;
};

class CheckingTrace final : public host::TraceFile {
 public:
  void Add(const host::RRURecord& r) override {
    if (text::Length(r.Linea) != static_cast<std::size_t>(host::RRURecord::kLineWidth)) {
      Violation("trace record not 1500 characters long:",
                std::to_string(text::Length(r.Linea)));
    }
  }
};

const app::PolicyModule* module = nullptr;

}  // namespace
}  // namespace zoral::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static zoral::app::PolicyModule loaded(ZORAL_MODULE_PATH);
  zoral::fuzz::module = &loaded;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zoral;
  using namespace zoral::fuzz;
  const LoanInput in = Decode(data, size);

  app::ReferenceServices services;
  LoadServices(in, services);
  services.RecordCalls((in.flags & LoanInput::kRecordCalls) != 0);

  app::ThreadBuffers buffers;
  buffers.MSP = in.MSP;
  buffers.CMP = in.CMP;
  buffers.CPR = in.CPR;
  buffers.TNM = in.TNM;
  buffers.TAB_N.EMPLEADO = in.MSP.EMPLEADO;
  buffers.TAB_N.N_PRESTAMO = in.MSP.N_PRESTAMO;
  buffers.TAB_N.Loan = kLoanTag;

  const LoanLedger ledger = OpenLedger(in, &buffers.LIB);
  CheckingQueue queue(in.MSP);
  CheckingTrace trace;
  app::ScriptedPlatform platform((in.flags & LoanInput::kGoOn) != 0);
  buffers.binding.GLO_TAB_N = &queue;
  buffers.binding.RRU_FILE = &trace;
  buffers.binding.ACCESS_LIB = ledger.access.get();
  buffers.binding.services = &services;
  buffers.binding.platform = &platform;
  {
    host::ScopedBinding bound(&buffers.binding);
    module->Call();
  }
  // The only loan fields a run may change are the three it fills in.
  const host::MSPRecord& after = buffers.MSP;
  if (after.EMPLEADO != in.MSP.EMPLEADO || after.N_PRESTAMO != in.MSP.N_PRESTAMO ||
      !(std::memcmp(&after.Cuota, &in.MSP.Cuota, sizeof(double)) == 0) ||
      after.Amortizacion != in.MSP.Amortizacion || after.F_Inicio != in.MSP.F_Inicio ||
      after.Pag_Interes != in.MSP.Pag_Interes || after.Calendar != in.MSP.Calendar) {
    Violation("a loan field the policy does not fill in changed");
  }
  if (!platform.messages().empty() && text::IsBlank(platform.messages().front())) {
    Violation("blank stop message");
  }
  return 0;
}
