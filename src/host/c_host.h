// A C host seen through the C++ contract: the thread's C binding (zoral.h) wrapped in the
// buffers and interfaces the policy works with.
//
// At the start of a call the host's C buffers are taken in (checked: sizes, texts that are
// UTF-8, within ZORAL_TEXT_MAX bytes, without NUL characters, concept codes of at most 4
// characters); each callback is a call of the host's function pointer, its text results
// checked the same way (a text that is not UTF-8 is taken as empty, a longer one cut to its
// whole characters within ZORAL_TEXT_MAX bytes, and the call reports ZORAL_TEXT_ADJUSTED); the
// loan fields the policy fills in go back to the host's MSP before every callback and at the
// end.
#pragma once

#include <zoral/zoral.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/binding.h"

// Where a callback's text goes: zoral_out_set copies it straight into `text`, the string the
// adapter returns to the policy.
struct zoral_out {
  explicit zoral_out(std::string& into) : text(into) {}
  std::string& text;
  bool null_data = false;  // data NULL with a size
  bool cut = false;        // longer than ZORAL_TEXT_MAX bytes
};

namespace zoral::host {

class CHost;

class CQueue final : public OutputQueue {
 public:
  explicit CQueue(CHost& h) : h_(h) {}
  void Add(const TAB_NEntry& entry) override;

 private:
  CHost& h_;
};

class CTrace final : public TraceFile {
 public:
  explicit CTrace(CHost& h) : h_(h) {}
  void Add(const RRURecord& record) override;

 private:
  CHost& h_;
};

class CLedger final : public LedgerAccess {
 public:
  explicit CLedger(CHost& h) : h_(h) {}
  void Send(std::string_view sql) override;
  bool Next() override;
  std::string Error() const override { return error_; }
  std::string FileError() const override { return file_error_; }

 private:
  CHost& h_;
  std::string error_, file_error_;
};

class CServices final : public PayrollServices {
 public:
  explicit CServices(CHost& h) : h_(h) {}
  std::string LEERVSV(std::string_view name, std::string_view description, std::string_view kind,
                      std::string_view default_value, std::string_view extra1,
                      std::string_view extra2) override;
  std::string VARCPTGEN(std::string_view concept_code, std::string_view option1,
                        std::string_view option2, std::string_view variable) override;
  double O_SLDMSP(std::string_view loan, std::string_view concept_code) override;
  DayNumber O_FCHCOMERCIAL(DayNumber day, Long days, std::string_view direction) override;
  std::string FNSQLFMT(std::string_view text) override;

 private:
  CHost& h_;
};

class CPlatform final : public Platform {
 public:
  explicit CPlatform(CHost& h) : h_(h) {}
  bool StopMessage(std::string_view text) override;
  void SetClipboard(std::string_view text) override;

 private:
  CHost& h_;
};

class CHost {
 public:
  CHost();
  CHost(const CHost&) = delete;
  CHost& operator=(const CHost&) = delete;

  // Checks and copies the binding and its tables. ZORAL_OK, or a refusal with its reason.
  int Bind(const zoral_binding& binding, std::string& why);
  // Takes in the host's buffers for one call: the binding to run on, or nullptr (after
  // reporting the refusal through `refuse`).
  Binding* Enter(void (*refuse)(int status, std::string_view why)) noexcept;
  // Ends the call: the filled-in loan fields go back to the host.
  void Leave() noexcept;
  const Binding* binding() const { return &binding_; }
  bool adjusted() const { return adjusted_; }
  const std::string& adjustment() const { return adjustment_; }

 private:
  friend class CQueue;
  friend class CTrace;
  friend class CLedger;
  friend class CServices;
  friend class CPlatform;

  // The loan fields the policy fills in, back into the host's MSP.
  void WriteBack() noexcept;
  // A callback's text result, checked in place (emptied when it breaks the rules); `what`
  // names the callback in the report.
  void Check(const zoral_out& out, const char* what);
  // A text of a ledger row's `field`, checked as a callback's text is.
  void TakeRowText(const zoral_text& t, std::string_view field, std::string& to);
  void Adjust(std::string_view what, std::string_view how);

  zoral_binding c_{};
  zoral_output_queue queue_{};
  zoral_trace_file trace_{};
  zoral_ledger ledger_{};
  zoral_services services_{};
  zoral_platform platform_{};

  MSPRecord MSP_;
  CMPRecord CMP_;
  CPRRecord CPR_;
  TNMRecord TNM_;
  LIBRecord LIB_;
  RRURecord RRU_;
  TAB_NEntry TAB_N_;
  CQueue queue_adapter_{*this};
  CTrace trace_adapter_{*this};
  CLedger ledger_adapter_{*this};
  CServices services_adapter_{*this};
  CPlatform platform_adapter_{*this};
  Binding binding_;

  bool adjusted_ = false;
  std::string adjustment_;
};

}  // namespace zoral::host
