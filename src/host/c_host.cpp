/*
 * Lets a host with a C binding drive the module through the same Binding a C++ host would supply.
 * Bind checks the host's tables once and keeps copies; at each call Enter checks the host's
 * buffers, copies them into C++ records and hands out a binding that points at those records.
 * While the module runs, the adapter classes turn its virtual calls into the host's C callbacks,
 * first writing back the loan fields the module may have filled in. Texts coming back are checked
 * and, where unusable, emptied or cut, and the first such case is kept for the caller of Leave to
 * report.
 */
#include "host/c_host.h"

#include <cstring>
#include <new>

#include "core/text.h"

namespace zoral::host {
namespace {

// The result borrows the characters and carries no terminating NUL, so a callback may read it only
// by its size and only until the viewed string changes or dies.
zoral_text View(std::string_view s) { return zoral_text{s.data(), s.size()}; }

// Whether the buffer holds this text already (the same employee in every ledger row, the same
// codes in every call): it was checked when it was stored, and is left as it is.
bool Holds(const std::string& to, const char* data, std::size_t size) {
  // The size is compared first, so a given size that differs from the held one is refused before
  // any byte of `data` is read. Callers rule out a null `data` themselves.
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
    if (static_cast<unsigned char>(c) >= 0x80) return text::IsUtf8(s);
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
  // NULL with size 0 is an ordinary empty text; NULL with any other size is a fault. Messages that
  // carry a number are built in `detail`, and the returned pointer points into it, so the caller
  // must keep `detail` alive and unchanged until it has used the message.
  if (t.data == nullptr) {
    if (t.size == 0) return nullptr;
    detail = "the text's data is NULL but its size is " + std::to_string(t.size);
    return detail.c_str();
  }
  // Tested before the bytes are scanned, so an absurd size does not lead to a read that long.
  if (t.size > ZORAL_TEXT_MAX) {
    detail = "the text has " + std::to_string(t.size) + " bytes, more than the " +
             std::to_string(ZORAL_TEXT_MAX) + " a text may have";
    return detail.c_str();
  }
  std::string_view s(t.data, t.size);
  bool plain = true;  // ASCII without NUL: the usual text, decided in one pass
  for (char c : s) plain = plain && c != '\0' && static_cast<unsigned char>(c) < 0x80;
  if (!plain) {
    if (!text::IsUtf8(s)) return "the text is not UTF-8";
    if (s.find('\0') != std::string_view::npos) return "the text holds a NUL character";
  }
  // The limit counts characters, not bytes. In plain ASCII the two are equal and the size is
  // enough: "AB12" passes and "AB123" is refused. Other text is counted by text::Length.
  if (code && (plain ? s.size() : text::Length(s)) > ZORAL_CONCEPT_WIDTH) {
    return "the concept code has more than 4 characters";
  }
  return nullptr;
}

}  // namespace

CHost::CHost() {
  // The pointers lead into this same object and are set only here, so a CHost has to stay at one
  // address while its binding is in use. All twelve members are set, which is what complete() asks
  // for.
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
  // The order of the checks matters. Version and size come first because they show that the host's
  // struct has the layout read here; the member pointers are tested before the tables behind them
  // are opened; each table's size is tested before its callbacks are read.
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
    // Any difference is refused, a larger struct as well as a smaller one.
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
  // Reached only when every check has passed, so a refused binding leaves the earlier copies
  // untouched. The host may discard its tables after this, but c_ still holds plain pointers to
  // its MSP, CMP, CPR, TNM and TAB_N buffers, which must stay valid for as long as calls are made.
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
  // An adjustment belongs to one call, so the previous call's is dropped even if this call is then
  // refused.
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
    const zoral_msp& m = *c_.MSP;
    const zoral_cmp& k = *c_.CMP;
    struct Text {
      const char* name;
      const zoral_text& from;
      std::string& to;
      bool code;
    };
    const Text texts[] = {{"MSP.EMPLEADO", m.EMPLEADO, MSP_.EMPLEADO, false},
                          {"MSP.N_PRESTAMO", m.N_PRESTAMO, MSP_.N_PRESTAMO, false},
                          {"MSP.Pag_Interes", m.Pag_Interes, MSP_.Pag_Interes, false},
                          {"MSP.Calendar", m.Calendar, MSP_.Calendar, false},
                          {"CMP.Cpto_K", k.Cpto_K, CMP_.Cpto_K, true},
                          {"CMP.Cpto_I", k.Cpto_I, CMP_.Cpto_I, true},
                          {"CMP.Cpto_A", k.Cpto_A, CMP_.Cpto_A, true}};
    std::string detail;
    for (const Text& t : texts) {
      // The null test has to come before Holds: with "E01" held and a text of NULL and size 3, the
      // sizes would match and the comparison would read through NULL.
      if (t.from.data != nullptr && Holds(t.to, t.from.data, t.from.size)) continue;
      // A fault stops the call before the module runs. Texts copied earlier in the loop stay in
      // the records, which does no harm, since the next Enter compares each one with the host's
      // again.
      if (const char* fault = TextFault(t.from, t.code, detail)) {
        refuse(ZORAL_ERROR_TEXT, std::string("ZORAL: ") + t.name + ": " + fault +
                                     "; the call did nothing");
        return nullptr;
      }
      // A text of size 0 may have NULL data here, and a null pointer must not be given to assign.
      t.to.assign(t.from.size == 0 ? "" : t.from.data, t.from.size);
    }
    MSP_.Cuota = m.Cuota;
    MSP_.I = m.I;
    MSP_.Vlr_Base = m.Vlr_Base;
    MSP_.Tasa_A = m.Tasa_A;
    MSP_.Amortizacion = m.Amortizacion;
    MSP_.Per_I = m.Per_I;
    MSP_.F_Inicio = m.F_Inicio;
    MSP_.F_Ult_Dscto = m.F_Ult_Dscto;
    MSP_.F_Ult_Int = m.F_Ult_Int;
    CMP_.Vlr_I_Exc = k.Vlr_I_Exc;
    CMP_.Vlr_Min_A = k.Vlr_Min_A;
    CPR_.F_Ini = c_.CPR->F_Ini;
    CPR_.F_Fin = c_.CPR->F_Fin;
    TNM_.Dias_P = c_.TNM->Dias_P;
    TNM_.Div_A = c_.TNM->Div_A;
    TNM_.Fac_A = c_.TNM->Fac_A;
    // The LIB buffer starts each call empty, as a C++ host's fresh buffer would.
    LIB_.EMPLEADO.clear();
    LIB_.N_PRESTAMO.clear();
    LIB_.FECHA = 0;
    LIB_.Marca.clear();
    LIB_.Valor = 0;
    LIB_.Aplicado = 0;
    return &binding_;
  } catch (const std::bad_alloc&) {
    // The message is a literal, so reporting the lack of memory does not need to build a string
    // here.
    refuse(ZORAL_ERROR_MEMORY, "ZORAL: out of memory; the call did nothing");
    return nullptr;
  }
}

void CHost::WriteBack() noexcept {
  // Only these three fields travel back. If the host gave Per_I as 0 and the module set it to 30,
  // the host's buffer reads 30 from the next callback on. Nothing is read in the other direction
  // during a call: a value the host puts in one of these fields inside a callback is overwritten
  // by the next write-back.
  zoral_msp& m = *c_.MSP;
  m.F_Ult_Dscto = MSP_.F_Ult_Dscto;
  m.F_Ult_Int = MSP_.F_Ult_Int;
  m.Per_I = MSP_.Per_I;
}

void CHost::Leave() noexcept { WriteBack(); }

void CHost::Adjust(std::string_view what, std::string_view how) {
  // The call carries on with the adjusted text; LeaveCall later turns the flag into
  // ZORAL_TEXT_ADJUSTED with this message.
  if (adjusted_) return;  // the first one is reported
  adjusted_ = true;
  adjustment_ = "ZORAL: ";
  adjustment_.append(what).append(" ").append(how);
}

void CHost::Check(const zoral_out& out, const char* what) {
  // NULL data is tested first, because zoral_out_set leaves the text empty in that case and an
  // empty text would pass as UTF-8. Bad UTF-8 comes before the cut, so a text with both troubles
  // is emptied and reported as not UTF-8.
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

void CHost::TakeRowText(const zoral_text& t, const char* what, std::string& to) {
  if (t.data != nullptr && t.size <= ZORAL_TEXT_MAX && Utf8(std::string_view(t.data, t.size))) {
    to.assign(t.data, t.size);  // the usual row: taken as it stands, in place
    return;
  }
  // Everything else goes through zoral_out_set, so a row's text is emptied, cut and reported by
  // the same rules as a text returned by a service.
  zoral_out out(to);
  zoral_out_set(&out, t.data, t.size);
  Check(out, what);
}

void CQueue::Add(const TAB_NEntry& entry) {
  h_.WriteBack();
  // Starts from the host's own TAB_N as it stands at this moment, so the fields the host owns
  // travel with the entry. Only the size, the concept and the value are replaced, and the host's
  // buffer itself is not changed.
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
  // Emptied first, so a statement for which the host sets no error does not show the one before
  // it.
  error_.clear();
  file_error_.clear();
  zoral_out error(error_), file_error(file_error_);
  h_.ledger_.send(h_.ledger_.user, &s, &error, &file_error);
  h_.Check(error, "zoral_ledger.send (error)");
  h_.Check(file_error, "zoral_ledger.send (file_error)");
}

bool CLedger::Next() {
  h_.WriteBack();
  // Zeroed for each row, so a field the callback leaves alone arrives as an empty text or 0 and
  // not as the previous row's value.
  zoral_lib row{};
  row.size = sizeof row;
  // At the end of the rows LIB keeps the last row fetched.
  if (h_.ledger_.next(h_.ledger_.user, &row) == 0) return false;
  LIBRecord& lib = h_.LIB_;
  auto take = [this](const zoral_text& t, const char* what, std::string& to) {
    if (t.data != nullptr && Holds(to, t.data, t.size)) return;  // the previous row's
    h_.TakeRowText(t, what, to);
  };
  take(row.EMPLEADO, "zoral_ledger.next (EMPLEADO)", lib.EMPLEADO);
  take(row.N_PRESTAMO, "zoral_ledger.next (N_PRESTAMO)", lib.N_PRESTAMO);
  lib.FECHA = row.FECHA;
  take(row.Marca, "zoral_ledger.next (Marca)", lib.Marca);
  lib.Valor = row.Valor;
  lib.Aplicado = row.Aplicado;
  return true;
}

std::string CServices::LEERVSV(std::string_view name, std::string_view description,
                               std::string_view kind, std::string_view default_value,
                               std::string_view extra1, std::string_view extra2) {
  h_.WriteBack();
  zoral_text a = View(name), b = View(description), c = View(kind), d = View(default_value),
             e = View(extra1), f = View(extra2);
  // `out` writes into `result`, so a callback that never sets it yields an empty string. The check
  // must run before the return, as it may still empty the text.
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
  // A number is passed on as the host returned it; only texts are checked and adjusted.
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
  // Any non-zero answer counts as true, not just 1.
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
  // Each call starts afresh, so when a callback sets the same output twice the last one counts.
  out->null_data = false;
  out->cut = false;
  out->text.clear();
  // Tested before the pointer, so NULL with size 0 is a plain empty text and raises no flag.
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
      // A UTF-8 character has at most four bytes, so a cut leaves at most three of a split one. If
      // the limit falls after two bytes of a three-byte character, two are dropped and the loop
      // stops. A text still invalid after three was bad elsewhere, and Check empties it.
      for (int i = 0; i < 3 && !zoral::host::Utf8(out->text); ++i) out->text.pop_back();
    } else {
      out->text.assign(data, size);
    }
  } catch (...) {
    // The exception ends here because the caller may be C code, which it must not pass through.
    out->text.clear();
    out->null_data = true;  // nothing could be kept: reported like text that cannot be read
  }
}
