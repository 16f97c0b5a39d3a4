#include "case/case_run.h"

#include <memory>
#include <stdexcept>

#include "case/case_ledger.h"
#include "case/key_text.h"
#include "case/services.h"
#include "core/text.h"
#include "host/limits.h"
#include "host/records.h"

namespace zoral::casefile {
namespace {

// Forwards to the ledger and records each selection as it is sent, and each row fetched as
// the LIB buffer holds it, for a run whose events are kept.
class RecordingLedger final : public host::LedgerAccess {
 public:
  RecordingLedger(host::LedgerAccess& inner, ReferenceServices& log, const host::LIBRecord& lib,
                  std::vector<RunEvent>* events)
      : inner_(inner), log_(log), lib_(lib), events_(events) {}
  void Send(std::string_view sql) override {
    log_.RecordStatement(sql);
    if (events_) events_->push_back({RunEvent::Kind::Call, {}, {"SQL", sql}, nullptr, {}, {}, {}, {}});
    inner_.Send(sql);
  }
  bool Next() override {
    bool ok = inner_.Next();
    if (ok && events_) {
      LedgerRow row{lib_.EMPLEADO, lib_.N_PRESTAMO, lib_.FECHA, lib_.Marca, lib_.Valor, lib_.Aplicado};
      events_->push_back({RunEvent::Kind::Fetch, {}, nullptr, nullptr, std::move(row), {}, {}, {}});
    }
    return ok;
  }
  std::string Error() const override { return inner_.Error(); }
  std::string FileError() const override { return inner_.FileError(); }

 private:
  host::LedgerAccess& inner_;
  ReferenceServices& log_;
  const host::LIBRecord& lib_;
  std::vector<RunEvent>* events_;
};

// Forwards to the services and keeps each call with what it returned.
class EventServices final : public host::PayrollServices {
 public:
  EventServices(host::PayrollServices& inner, std::vector<RunEvent>& events)
      : inner_(inner), events_(events) {}
  std::string LEERVSV(std::string_view name, std::string_view description, std::string_view kind,
                      std::string_view default_value, std::string_view extra1,
                      std::string_view extra2) override {
    std::string v = inner_.LEERVSV(name, description, kind, default_value, extra1, extra2);
    Add({"LEERVSV", name, description, kind, default_value, extra1, extra2}, v);
    return v;
  }
  std::string VARCPTGEN(std::string_view code, std::string_view option1,
                        std::string_view option2, std::string_view variable) override {
    std::string v = inner_.VARCPTGEN(code, option1, option2, variable);
    Add({"VARCPTGEN", code, option1, option2, variable}, v);
    return v;
  }
  double O_SLDMSP(std::string_view loan, std::string_view code) override {
    double v = inner_.O_SLDMSP(loan, code);
    Add({"O_SLDMSP", loan, code}, v);
    return v;
  }
  host::DayNumber O_FCHCOMERCIAL(host::DayNumber day, host::Long days,
                                 std::string_view direction) override {
    host::DayNumber v = inner_.O_FCHCOMERCIAL(day, days, direction);
    Add({"O_FCHCOMERCIAL", day, days, direction}, v);
    return v;
  }
  std::string FNSQLFMT(std::string_view text) override {
    std::string v = inner_.FNSQLFMT(text);
    Add({"FNSQLFMT", text}, v);
    return v;
  }

 private:
  void Add(nlohmann::json call, nlohmann::json result) {
    events_.push_back({RunEvent::Kind::Call, {}, std::move(call), std::move(result), {}, {}, {}, {}});
  }
  host::PayrollServices& inner_;
  std::vector<RunEvent>& events_;
};

// Forwards to the trace and keeps each record's line in the order of the run's events.
class EventTrace final : public host::TraceFile {
 public:
  EventTrace(MemoryTrace& inner, std::vector<RunEvent>& events) : inner_(inner), events_(events) {}
  void Add(const host::RRURecord& record) override {
    inner_.Add(record);
    events_.push_back({RunEvent::Kind::Trace, inner_.lines().back(), nullptr, nullptr, {}, {}, {}, {}});
  }

 private:
  MemoryTrace& inner_;
  std::vector<RunEvent>& events_;
};

// Keeps each point the run reports, with its values, in the order of the run's events.
class EventObserver final : public host::RunObserver {
 public:
  explicit EventObserver(std::vector<RunEvent>& events) : events_(events) {}
  void At(host::RunPoint point, const host::RunValues& values,
          const host::MSPRecord& msp) override {
    RunEvent ev;
    ev.kind = RunEvent::Kind::Point;
    ev.point = point;
    ev.values = values;
    ev.MSP = msp;
    events_.push_back(std::move(ev));
  }

 private:
  std::vector<RunEvent>& events_;
};

// The payroll services' source over the case's own tables: a name matches with trailing blanks
// ignored, and of two that match the later counts, as when the tables are loaded one row after
// the other. Small tables (a case's usual few settings, variables and balances) are searched
// in place, each key compared in a word or two; larger ones are loaded into hashed tables once.
class CaseSource final : public ServiceSource {
 public:
  explicit CaseSource(const Case& c) : c_(c) {
    if (c.VSV.size() + c.VCG.size() + c.SLD.size() <= kSearched) return;
    tables_ = std::make_unique<ServiceTables>();
    for (const Setting& s : c.VSV) tables_->SetSetting(s.NOMBRE, s.VALOR);
    for (const ConceptVariable& v : c.VCG) tables_->SetVariable(v.CONCEPTO, v.NOMBRE, v.VALOR);
    for (const BalanceRow& b : c.SLD) tables_->SetBalance(b.N_PRESTAMO, b.CONCEPTO, b.SALDO);
  }
  const std::string* FindSetting(std::string_view name) const override {
    if (tables_) return tables_->FindSetting(name);
    const KeyText n(name);
    for (auto it = c_.VSV.rbegin(); it != c_.VSV.rend(); ++it) {
      if (n.Matches(it->NOMBRE)) return &it->VALOR;
    }
    return nullptr;
  }
  const std::string* FindVariable(std::string_view code, std::string_view name) const override {
    if (tables_) return tables_->FindVariable(code, name);
    const KeyText k(code), n(name);
    for (auto it = c_.VCG.rbegin(); it != c_.VCG.rend(); ++it) {
      if (n.Matches(it->NOMBRE) && k.Matches(it->CONCEPTO)) return &it->VALOR;
    }
    return nullptr;
  }
  double Balance(std::string_view loan, std::string_view code) const override {
    if (tables_) return tables_->Balance(loan, code);
    const KeyText l(loan), k(code);
    for (auto it = c_.SLD.rbegin(); it != c_.SLD.rend(); ++it) {
      if (k.Matches(it->CONCEPTO) && l.Matches(it->N_PRESTAMO)) return it->SALDO;
    }
    return 0.0;
  }

 private:
  static constexpr std::size_t kSearched = 64;
  const Case& c_;
  std::unique_ptr<ServiceTables> tables_;  // only for large tables
};

// The output queue of one run on its own thread: the entries of the run's loan (tag 0), in
// the order they are appended.
class RunQueue final : public host::OutputQueue {
 public:
  void Add(const host::TAB_NEntry& entry) override {
    if (entry.Loan == 0) entries.push_back(entry);
  }
  std::vector<host::TAB_NEntry> entries;
};

const std::vector<LedgerRow> kNoRows;

// A record copied field by field, its texts left as they are where they hold the same
// already (a thread's buffers keep the codes and switches one loan shares with the next).
template <host::FieldKind K, typename T>
void CopyField(const T& from, T& to) {
  if constexpr (K == host::FieldKind::Text || K == host::FieldKind::Code) {
    AssignText(to, from);
  } else {
    to = from;
  }
}
#define ZORAL_COPY_FIELD(name, kind) CopyField<host::FieldKind::kind>(from.name, to.name);
void CopyRecord(const host::MSPRecord& from, host::MSPRecord& to) { ZORAL_MSP_FIELDS(ZORAL_COPY_FIELD) }
void CopyRecord(const host::CMPRecord& from, host::CMPRecord& to) { ZORAL_CMP_FIELDS(ZORAL_COPY_FIELD) }
#undef ZORAL_COPY_FIELD

// Bytes a runner keeps from one run to the next at most; a run that needed more starts the
// next afresh.
constexpr std::size_t kKeptLimit = std::size_t{256} << 10;

}  // namespace

struct CaseRunner::Kept {
  ThreadBuffers buffers;
  ReferenceServices services;
  MemoryTrace trace;
  RunQueue queue;
  CaseLedger ledger{kNoRows, buffers.LIB};
  CaseResult result;

  std::size_t Footprint() const {
    return services.call_log().Footprint() + result.call_log.Footprint() + ledger.Footprint() +
           (trace.lines().capacity() + result.trace.capacity()) * sizeof(std::string) +
           (queue.entries.capacity() + result.entries.capacity()) * sizeof(host::TAB_NEntry) +
           result.events.capacity() * sizeof(RunEvent);
  }
};

CaseRunner::CaseRunner() = default;
CaseRunner::~CaseRunner() = default;

CaseResult CaseRunner::TakeResult() {
  if (!kept_) return {};
  CaseResult out = std::move(kept_->result);
  kept_.reset();
  return out;
}

const CaseResult& CaseRunner::Run(const Case& c, void (*zoral)(), const CaseOptions& options) {
  // The module cuts a longer statement, and a cut statement can select other rows (all of
  // the employee's loans, or another loan): such codes are refused, never sent.
  if (LedgerStatementLength(c.MSP.EMPLEADO, c.MSP.N_PRESTAMO) > host::kLedgerStatementMax) {
    throw std::invalid_argument("MSP: EMPLEADO and N_PRESTAMO are too long for the ledger statement");
  }
  if (!kept_ || kept_->Footprint() > kKeptLimit) kept_ = std::make_unique<Kept>();
  Kept& k = *kept_;
  CaseSource source(c);
  ReferenceServices& services = k.services;
  services.Use(source);
  services.RecordCalls(true);
  services.call_log().Clear();

  // The buffers as a thread's are before its first call: the case's records, the rest empty.
  ThreadBuffers& buffers = k.buffers;
  CopyRecord(c.MSP, buffers.MSP);
  CopyRecord(c.CMP, buffers.CMP);
  buffers.CPR = c.CPR;
  buffers.TNM = c.TNM;
  buffers.LIB = host::LIBRecord{};
  buffers.RRU.Linea.clear();
  buffers.TAB_N = host::TAB_NEntry{};
  std::vector<RunEvent> events;
  std::vector<RunEvent>* event_log = options.record_events ? &events : nullptr;
  k.ledger.Reset(c.LIB, options.break_ledger);
  // The ledger logs its statements itself, unless the run's events are kept (the recording
  // ledger logs them then, with the rows fetched).
  k.ledger.LogInto(event_log != nullptr ? nullptr : &services.call_log());
  RecordingLedger recording(k.ledger, services, buffers.LIB, event_log);
  k.queue.entries.clear();
  MemoryTrace& trace = k.trace;
  trace.Clear();
  EventServices event_services(services, events);
  EventTrace event_trace(trace, events);
  ScriptedPlatform platform(options.go_on);
  buffers.binding.GLO_TAB_N = &k.queue;
  buffers.binding.RRU_FILE = options.record_events ? static_cast<host::TraceFile*>(&event_trace)
                                                   : static_cast<host::TraceFile*>(&trace);
  buffers.binding.ACCESS_LIB = event_log != nullptr ? static_cast<host::LedgerAccess*>(&recording)
                                                    : static_cast<host::LedgerAccess*>(&k.ledger);
  buffers.binding.services = options.record_events
                                 ? static_cast<host::PayrollServices*>(&event_services)
                                 : static_cast<host::PayrollServices*>(&services);
  buffers.binding.platform = &platform;
  buffers.TAB_N.EMPLEADO = c.MSP.EMPLEADO;
  buffers.TAB_N.N_PRESTAMO = c.MSP.N_PRESTAMO;
  buffers.TAB_N.Loan = 0;

  EventObserver observer(events);
  {
    host::ScopedBinding bound(&buffers.binding);
    host::ScopedObserver observed(options.record_events ? &observer : nullptr);
    zoral();
  }

  CaseResult& result = k.result;
  result.entries.swap(k.queue.entries);
  CopyRecord(buffers.MSP, result.MSP);
  trace.Swap(result.trace);
  std::swap(result.call_log, services.call_log());
  if (options.calls_json) {
    result.calls = result.call_log.ToJson();
  } else if (!result.calls.empty()) {
    result.calls = nlohmann::json::array();
  }
  result.stop_messages = platform.messages();
  result.clipboard = platform.clipboard();
  result.events = std::move(events);
  // Nothing of the run's case stays pointed at.
  services.UseOwnTables();
  k.ledger.Reset(kNoRows);
  k.ledger.LogInto(nullptr);
  return result;
}

CaseResult RunCase(const Case& c, void (*zoral)(), const CaseOptions& options) {
  CaseRunner runner;
  runner.Run(c, zoral, options);
  return runner.TakeResult();
}

}  // namespace zoral::casefile
