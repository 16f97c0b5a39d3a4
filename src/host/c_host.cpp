#include "host/c_host.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/text.h"
#include "host/records.h"

namespace zoral::host {
namespace {

zoral_text View(std::string_view s) { return zoral_text{s.data(), s.size()}; }

// Whether the buffer holds this text already (the same employee in every ledger row, the same
// codes in every call): it was checked when it was stored, and is left as it is.
bool Holds(const std::string& to, const char* data, std::size_t size) {
  if (to.size() != size) return false;
  if (size > 16) return std::memcmp(to.data(), data, size) == 0;
  const char* held = to.data();  // codes and keys are short: compared in place
  for (std::size_t i = 0; i < size; ++i) {
    if (held[i] != data[i]) return false;
  }
  return true;
}

// UTF-8, with the common all-ASCII text decided in one pass.
bool Utf8(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return core::text::IsUtf8(s);
  }
  return true;
}

std::string SizeMismatch(const char* what, std::uint32_t given, std::size_t expected) {
  return std::string(what) + ".size is " + std::to_string(given) + ", but this library's " +
         what + " has " + std::to_string(expected) +
         " bytes: build the host against the zoral.h of the library it runs with";
}

// The rules every text of a host buffer keeps: nullptr when `t` keeps them, else the fault.
const char* TextFault(const zoral_text& t, bool code, std::string& detail) {
  if (t.data == nullptr) {
    if (t.size == 0) return nullptr;
    detail = "the text's data is NULL but its size is " + std::to_string(t.size);
    return detail.c_str();
  }
  if (t.size > ZORAL_TEXT_MAX) {
    detail = "the text has " + std::to_string(t.size) + " bytes, more than the " +
             std::to_string(ZORAL_TEXT_MAX) + " a text may have";
    return detail.c_str();
  }
  std::string_view s(t.data, t.size);
  bool plain = true;  // ASCII without NUL: the usual text, decided in one pass
  for (char c : s) plain = plain && c != '\0' && static_cast<unsigned char>(c) < 0x80;
  if (!plain) {
    if (!core::text::IsUtf8(s)) return "the text is not UTF-8";
    if (s.find('\0') != std::string_view::npos) return "the text holds a NUL character";
  }
  if (code && (plain ? s.size() : core::text::Length(s)) > ZORAL_CONCEPT_WIDTH) {
    return "the concept code has more than 4 characters";
  }
  return nullptr;
}

// One field of a C struct beside the same field of its C++ buffer, from the record's list.
template <typename C, typename R>
struct CField {
  std::string_view name;
  FieldKind kind;
  zoral_text C::*text = nullptr;
  std::string R::*to_text = nullptr;
  double C::*amount = nullptr;
  double R::*to_amount = nullptr;
  std::int32_t C::*whole = nullptr;
  std::int32_t R::*to_whole = nullptr;
  std::int64_t C::*tag = nullptr;
  std::int64_t R::*to_tag = nullptr;

  constexpr CField(std::string_view n, FieldKind k, zoral_text C::*c, std::string R::*r)
      : name(n), kind(k), text(c), to_text(r) {}
  constexpr CField(std::string_view n, FieldKind k, double C::*c, double R::*r)
      : name(n), kind(k), amount(c), to_amount(r) {}
  constexpr CField(std::string_view n, FieldKind k, std::int32_t C::*c, std::int32_t R::*r)
      : name(n), kind(k), whole(c), to_whole(r) {}
  constexpr CField(std::string_view n, FieldKind k, std::int64_t C::*c, std::int64_t R::*r)
      : name(n), kind(k), tag(c), to_tag(r) {}
};

#define ZORAL_C_FIELD(name, kind) CField<C, R>(#name, FieldKind::kind, &C::name, &R::name),
#define ZORAL_C_OFFSET(name, kind) offsetof(C, name),

// The fields of zoral.h's struct CType beside those of the buffer RType, from the record's
// list; the struct holds its size first, then exactly the list's fields in its order.
#define ZORAL_C_TABLE(Name, CType, RType, LIST)                                                 \
  struct C##Name {                                                                               \
    using C = CType;                                                                             \
    using R = RType;                                                                             \
    static constexpr CField<C, R> fields[] = {LIST(ZORAL_C_FIELD)};                              \
    static constexpr std::size_t offsets[] = {LIST(ZORAL_C_OFFSET)};                             \
  };                                                                                             \
  static_assert(offsetof(CType, size) == 0);                                                     \
  static_assert(layout::Follows<zoral_text>(C##Name::fields, C##Name::offsets,                 \
                                            sizeof(std::uint32_t), sizeof(CType), alignof(CType)), \
                #CType " and the " #Name " field list differ");

ZORAL_C_TABLE(MSP, zoral_msp, MSPRecord, ZORAL_MSP_FIELDS)
ZORAL_C_TABLE(CMP, zoral_cmp, CMPRecord, ZORAL_CMP_FIELDS)
ZORAL_C_TABLE(CPR, zoral_cpr, CPRRecord, ZORAL_CPR_FIELDS)
ZORAL_C_TABLE(TNM, zoral_tnm, TNMRecord, ZORAL_TNM_FIELDS)
ZORAL_C_TABLE(LIB, zoral_lib, LIBRecord, ZORAL_LIB_FIELDS)
ZORAL_C_TABLE(TAB_N, zoral_tab_n, TAB_NEntry, ZORAL_TAB_N_FIELDS)

// Takes the host's buffers into the C++ buffers, field by field as the records' lists give
// them, written out in line by the lists (this runs at every call): numbers as they are, texts
// checked (codes have at most 4 characters) and copied only when they changed. A text that
// breaks the rules stops the taking; `fault` and `field` say which and why.
struct BufferTaker {
  const char* fault = nullptr;
  const char* field = nullptr;
  std::string detail;

  template <FieldKind K>
  bool Take(const zoral_text& from, std::string& to, const char* name) {
    static_assert(K == FieldKind::Text || K == FieldKind::Code);
    if (from.data != nullptr && Holds(to, from.data, from.size)) return true;
    if ((fault = TextFault(from, K == FieldKind::Code, detail)) != nullptr) {
      field = name;
      return false;
    }
    to.assign(from.size == 0 ? "" : from.data, from.size);
    return true;
  }
  template <FieldKind K, typename T>
  bool Take(T from, T& to, const char*) {
    static_assert(K != FieldKind::Text && K != FieldKind::Code);
    to = from;
    return true;
  }
};

#define ZORAL_TAKE_FIELD(name, kind) \
  if (!t.Take<FieldKind::kind>(from.name, to.name, #name)) return false;

bool TakeMSP(const zoral_msp& from, MSPRecord& to, BufferTaker& t) {
  ZORAL_MSP_FIELDS(ZORAL_TAKE_FIELD)
  return true;
}
bool TakeCMP(const zoral_cmp& from, CMPRecord& to, BufferTaker& t) {
  ZORAL_CMP_FIELDS(ZORAL_TAKE_FIELD)
  return true;
}
bool TakeCPR(const zoral_cpr& from, CPRRecord& to, BufferTaker& t) {
  ZORAL_CPR_FIELDS(ZORAL_TAKE_FIELD)
  return true;
}
bool TakeTNM(const zoral_tnm& from, TNMRecord& to, BufferTaker& t) {
  ZORAL_TNM_FIELDS(ZORAL_TAKE_FIELD)
  return true;
}

}  // namespace

CHost::CHost() {
  binding_.MSP = &MSP_;
  binding_.CMP = &CMP_;
  binding_.CPR = &CPR_;
  binding_.TNM = &TNM_;
  binding_.LIB = &LIB_;
  binding_.RRU = &RRU_;
  binding_.TAB_N = &TAB_N_;
  binding_.GLO_TAB_N = &queue_adapter_;
  binding_.RRU_FILE = &trace_adapter_;
  binding_.ACCESS_LIB = &ledger_adapter_;
  binding_.services = &services_adapter_;
  binding_.platform = &platform_adapter_;
}

int CHost::Bind(const zoral_binding& b, std::string& why) {
  why = "zoral_bind: ";
  if (b.version != ZORAL_INTERFACE_VERSION) {
    why += "the binding is of interface version " + std::to_string(b.version) +
           ", this library implements version " + std::to_string(ZORAL_INTERFACE_VERSION) +
           ": build the host against the zoral.h of the library it runs with";
    return ZORAL_ERROR_VERSION;
  }
  if (b.size != sizeof(zoral_binding)) {
    why += SizeMismatch("zoral_binding", b.size, sizeof(zoral_binding));
    return ZORAL_ERROR_SIZE;
  }
  struct Member {
    const char* name;
    const void* pointer;
  };
  const Member members[] = {
      {"MSP", b.MSP}, {"CMP", b.CMP}, {"CPR", b.CPR}, {"TNM", b.TNM}, {"TAB_N", b.TAB_N},
      {"GLO_TAB_N", b.GLO_TAB_N}, {"RRU", b.RRU}, {"ACCESS_LIB", b.ACCESS_LIB},
      {"services", b.services}, {"platform", b.platform}};
  for (const Member& m : members) {
    if (m.pointer == nullptr) {
      why += std::string("zoral_binding.") + m.name + " is NULL";
      return ZORAL_ERROR_NULL;
    }
  }
  // The tables are copied now; the buffers are read (and their sizes checked) in each call.
  struct Sized {
    const char* name;
    std::uint32_t given;
    std::size_t expected;
  };
  const Sized sizes[] = {
      {"zoral_output_queue", b.GLO_TAB_N->size, sizeof(zoral_output_queue)},
      {"zoral_trace_file", b.RRU->size, sizeof(zoral_trace_file)},
      {"zoral_ledger", b.ACCESS_LIB->size, sizeof(zoral_ledger)},
      {"zoral_services", b.services->size, sizeof(zoral_services)},
      {"zoral_platform", b.platform->size, sizeof(zoral_platform)}};
  for (const Sized& s : sizes) {
    if (s.given != s.expected) {
      why += SizeMismatch(s.name, s.given, s.expected);
      return ZORAL_ERROR_SIZE;
    }
  }
  const zoral_services& sv = *b.services;
  const Member callbacks[] = {
      {"zoral_output_queue.add", reinterpret_cast<const void*>(b.GLO_TAB_N->add)},
      {"zoral_trace_file.add", reinterpret_cast<const void*>(b.RRU->add)},
      {"zoral_ledger.send", reinterpret_cast<const void*>(b.ACCESS_LIB->send)},
      {"zoral_ledger.next", reinterpret_cast<const void*>(b.ACCESS_LIB->next)},
      {"zoral_services.LEERVSV", reinterpret_cast<const void*>(sv.LEERVSV)},
      {"zoral_services.VARCPTGEN", reinterpret_cast<const void*>(sv.VARCPTGEN)},
      {"zoral_services.O_SLDMSP", reinterpret_cast<const void*>(sv.O_SLDMSP)},
      {"zoral_services.O_FCHCOMERCIAL", reinterpret_cast<const void*>(sv.O_FCHCOMERCIAL)},
      {"zoral_services.FNSQLFMT", reinterpret_cast<const void*>(sv.FNSQLFMT)},
      {"zoral_platform.stop_message", reinterpret_cast<const void*>(b.platform->stop_message)},
      {"zoral_platform.set_clipboard", reinterpret_cast<const void*>(b.platform->set_clipboard)}};
  for (const Member& m : callbacks) {
    if (m.pointer == nullptr) {
      why += std::string(m.name) + " is NULL";
      return ZORAL_ERROR_NULL;
    }
  }
  c_ = b;
  queue_ = *b.GLO_TAB_N;
  trace_ = *b.RRU;
  ledger_ = *b.ACCESS_LIB;
  services_ = *b.services;
  platform_ = *b.platform;
  why.clear();
  return ZORAL_OK;
}

Binding* CHost::Enter(void (*refuse)(int status, std::string_view why)) noexcept {
  adjusted_ = false;
  adjustment_.clear();
  // The host positions its buffers for each call: their sizes are checked in every call.
  struct Sized {
    const char* name;
    std::uint32_t given;
    std::size_t expected;
  };
  const Sized sizes[] = {{"zoral_msp", c_.MSP->size, sizeof(zoral_msp)},
                         {"zoral_cmp", c_.CMP->size, sizeof(zoral_cmp)},
                         {"zoral_cpr", c_.CPR->size, sizeof(zoral_cpr)},
                         {"zoral_tnm", c_.TNM->size, sizeof(zoral_tnm)},
                         {"zoral_tab_n", c_.TAB_N->size, sizeof(zoral_tab_n)}};
  try {
    for (const Sized& s : sizes) {
      if (s.given != s.expected) {
        refuse(ZORAL_ERROR_SIZE, "ZORAL: " + SizeMismatch(s.name, s.given, s.expected) +
                                     "; the call did nothing");
        return nullptr;
      }
    }
    // The texts of MSP, then those of CMP, are checked in the order of their fields.
    BufferTaker taker;
    const char* buffer = "MSP";
    bool taken = TakeMSP(*c_.MSP, MSP_, taker);
    if (taken) {
      buffer = "CMP";
      taken = TakeCMP(*c_.CMP, CMP_, taker);
    }
    if (!taken) {
      refuse(ZORAL_ERROR_TEXT, std::string("ZORAL: ") + buffer + "." + taker.field + ": " +
                                   taker.fault + "; the call did nothing");
      return nullptr;
    }
    TakeCPR(*c_.CPR, CPR_, taker);
    TakeTNM(*c_.TNM, TNM_, taker);
    // The LIB buffer starts each call empty, as a C++ host's fresh buffer would.
    for (const Field<LIBRecord>& f : kLIBFields) {
      switch (f.kind) {
        case FieldKind::Text:
        case FieldKind::Code: (LIB_.*(f.text)).clear(); break;
        case FieldKind::Amount: LIB_.*(f.amount) = 0; break;
        case FieldKind::Whole:
        case FieldKind::Date: LIB_.*(f.whole) = 0; break;
        case FieldKind::Tag: LIB_.*(f.tag) = 0; break;
      }
    }
    return &binding_;
  } catch (const std::bad_alloc&) {
    refuse(ZORAL_ERROR_MEMORY, "ZORAL: out of memory; the call did nothing");
    return nullptr;
  }
}

void CHost::WriteBack() noexcept {
  zoral_msp& m = *c_.MSP;
  m.F_Ult_Dscto = MSP_.F_Ult_Dscto;
  m.F_Ult_Int = MSP_.F_Ult_Int;
  m.Per_I = MSP_.Per_I;
}

void CHost::Leave() noexcept { WriteBack(); }

void CHost::Adjust(std::string_view what, std::string_view how) {
  if (adjusted_) return;  // the first one is reported
  adjusted_ = true;
  adjustment_ = "ZORAL: ";
  adjustment_.append(what).append(" ").append(how);
}

void CHost::Check(const zoral_out& out, const char* what) {
  if (out.null_data) {
    Adjust(what, "returned a text whose data is NULL but whose size is not 0; taken as empty");
  } else if (!Utf8(out.text)) {
    out.text.clear();
    Adjust(what, "returned a text that is not UTF-8; taken as empty");
  } else if (out.cut) {
    Adjust(what, "returned a text of more than " + std::to_string(ZORAL_TEXT_MAX) +
                     " bytes; cut to the whole characters within them");
  }
}

void CHost::TakeRowText(const zoral_text& t, std::string_view field, std::string& to) {
  if (t.data != nullptr && t.size <= ZORAL_TEXT_MAX && Utf8(std::string_view(t.data, t.size))) {
    to.assign(t.data, t.size);  // the usual row: taken as it stands, in place
    return;
  }
  zoral_out out(to);
  zoral_out_set(&out, t.data, t.size);
  Check(out, ("zoral_ledger.next (" + std::string(field) + ")").c_str());
}

void CQueue::Add(const TAB_NEntry& entry) {
  h_.WriteBack();
  zoral_tab_n e = *h_.c_.TAB_N;
  e.size = sizeof e;
  e.Concepto = View(entry.Concepto);
  e.Valor = entry.Valor;
  h_.queue_.add(h_.queue_.user, &e);
}

void CTrace::Add(const RRURecord& record) {
  h_.WriteBack();
  zoral_text line = View(record.Linea);
  h_.trace_.add(h_.trace_.user, &line);
}

void CLedger::Send(std::string_view sql) {
  h_.WriteBack();
  zoral_text s = View(sql);
  error_.clear();
  file_error_.clear();
  zoral_out error(error_), file_error(file_error_);
  h_.ledger_.send(h_.ledger_.user, &s, &error, &file_error);
  h_.Check(error, "zoral_ledger.send (error)");
  h_.Check(file_error, "zoral_ledger.send (file_error)");
}

bool CLedger::Next() {
  h_.WriteBack();
  zoral_lib row{};
  row.size = sizeof row;
  if (h_.ledger_.next(h_.ledger_.user, &row) == 0) return false;
  LIBRecord& lib = h_.LIB_;
  // Field by field as the LIB list gives them; a text equal to the previous row's stays.
  struct RowTaker {
    CHost& h;
    void Take(const zoral_text& t, std::string& to, const char* name) {
      if (t.data != nullptr && Holds(to, t.data, t.size)) return;
      h.TakeRowText(t, name, to);
    }
    void Take(double from, double& to, const char*) { to = from; }
    void Take(std::int32_t from, std::int32_t& to, const char*) { to = from; }
  } t{h_};
#define ZORAL_TAKE_ROW_FIELD(name, kind) t.Take(row.name, lib.name, #name);
  ZORAL_LIB_FIELDS(ZORAL_TAKE_ROW_FIELD)
#undef ZORAL_TAKE_ROW_FIELD
  return true;
}

std::string CServices::LEERVSV(std::string_view name, std::string_view description,
                               std::string_view kind, std::string_view default_value,
                               std::string_view extra1, std::string_view extra2) {
  h_.WriteBack();
  zoral_text a = View(name), b = View(description), c = View(kind), d = View(default_value),
             e = View(extra1), f = View(extra2);
  std::string result;
  zoral_out out(result);
  h_.services_.LEERVSV(h_.services_.user, &a, &b, &c, &d, &e, &f, &out);
  h_.Check(out, "zoral_services.LEERVSV");
  return result;
}

std::string CServices::VARCPTGEN(std::string_view concept_code, std::string_view option1,
                                 std::string_view option2, std::string_view variable) {
  h_.WriteBack();
  zoral_text a = View(concept_code), b = View(option1), c = View(option2), d = View(variable);
  std::string result;
  zoral_out out(result);
  h_.services_.VARCPTGEN(h_.services_.user, &a, &b, &c, &d, &out);
  h_.Check(out, "zoral_services.VARCPTGEN");
  return result;
}

double CServices::O_SLDMSP(std::string_view loan, std::string_view concept_code) {
  h_.WriteBack();
  zoral_text a = View(loan), b = View(concept_code);
  return h_.services_.O_SLDMSP(h_.services_.user, &a, &b);
}

DayNumber CServices::O_FCHCOMERCIAL(DayNumber day, Long days, std::string_view direction) {
  h_.WriteBack();
  zoral_text d = View(direction);
  return h_.services_.O_FCHCOMERCIAL(h_.services_.user, day, days, &d);
}

std::string CServices::FNSQLFMT(std::string_view text) {
  h_.WriteBack();
  zoral_text t = View(text);
  std::string result;
  zoral_out out(result);
  h_.services_.FNSQLFMT(h_.services_.user, &t, &out);
  h_.Check(out, "zoral_services.FNSQLFMT");
  return result;
}

bool CPlatform::StopMessage(std::string_view text) {
  h_.WriteBack();
  zoral_text t = View(text);
  return h_.platform_.stop_message(h_.platform_.user, &t) != 0;
}

void CPlatform::SetClipboard(std::string_view text) {
  h_.WriteBack();
  zoral_text t = View(text);
  h_.platform_.set_clipboard(h_.platform_.user, &t);
}

}  // namespace zoral::host

extern "C" ZORAL_API void zoral_out_set(zoral_out* out, const char* data, size_t size) {
  if (out == nullptr) return;
  out->null_data = false;
  out->cut = false;
  out->text.clear();
  if (size == 0) return;
  if (data == nullptr) {
    out->null_data = true;
    return;
  }
  try {
    if (size > ZORAL_TEXT_MAX) {
      // Cut to whole characters: the bytes of a character split at the limit are dropped.
      out->text.assign(data, ZORAL_TEXT_MAX);
      out->cut = true;
      for (int i = 0; i < 3 && !zoral::host::Utf8(out->text); ++i) out->text.pop_back();
    } else {
      out->text.assign(data, size);
    }
  } catch (...) {
    out->text.clear();
    out->null_data = true;  // nothing could be kept: reported like text that cannot be read
  }
}
