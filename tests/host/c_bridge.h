// A C host made of C++ host objects: the C interface's buffers and function tables, each
// callback forwarding to a C++ interface (services, ledger, queue, trace file, platform).
// Running one loan through it and through the C++ contract with the same objects shows
// whether the policy's output reaches a C host exactly as it reaches a C++ host.
#pragma once

#include <zoral/zoral.h>

#include <string>
#include <string_view>

#include "host/binding.h"

namespace zoral::testing {

// Lets C++ host objects serve a host of the C interface. The constructor puts the bridge's own
// address into each function table, and the static callbacks get it back from `user`, convert the
// arguments and forward the call. Position fills the loan buffers before a run, binding() is what
// the caller gives to zoral_bind, and MSP() reads the loan back afterwards. Texts cross as pointer
// and size without a copy, as here, so the string behind a zoral_text must outlive its use.
inline zoral_text CText(std::string_view s) { return zoral_text{s.data(), s.size()}; }
// An empty text may come with NULL data, so its pointer is not used. Other texts are bounded by
// their size, not by a terminating NUL.
inline std::string_view View(const zoral_text* t) {
  return t->size == 0 ? std::string_view() : std::string_view(t->data, t->size);
}
// The view may rest on a temporary, such as the string Error() returns, which is gone once the
// calling statement ends; the text has to be taken over within this call.
inline void Set(zoral_out* out, std::string_view s) { zoral_out_set(out, s.data(), s.size()); }

// Owns the C buffers and tables but not the host objects, which must outlive it. The binding
// points into the bridge, so unbind or bind another before destroying it.
class CBridge {
 public:
  // `lib` is the buffer `ledger` fills on each Next().
  CBridge(host::PayrollServices& services, host::LedgerAccess& ledger, host::LIBRecord& lib,
          host::OutputQueue& queue, host::TraceFile& trace, host::Platform& platform)
      : services_(services), ledger_(ledger), lib_(lib), queue_(queue), trace_(trace),
        platform_(platform) {
    // Tables are filled by position, so the callbacks must stand in the order of the C struct's
    // fields. The size goes first; zoral_bind refuses a table whose size differs.
    queue_table_ = {sizeof(zoral_output_queue), this, &QueueAdd};
    trace_table_ = {sizeof(zoral_trace_file), this, &TraceAdd};
    ledger_table_ = {sizeof(zoral_ledger), this, &Send, &Next};
    services_table_ = {sizeof(zoral_services), this, &Leervsv, &Varcptgen, &Sldmsp, &Fch, &Sqlfmt};
    platform_table_ = {sizeof(zoral_platform), this, &Stop, &Clipboard};
    // The buffers are bound by address while still zeroed. Their sizes are set only in Position,
    // which therefore has to come before the first call; later loans need no new binding.
    binding_ = {ZORAL_INTERFACE_VERSION, sizeof(zoral_binding), &msp_, &cmp_, &cpr_, &tnm_,
                &tab_n_, &queue_table_, &trace_table_, &ledger_table_, &services_table_,
                &platform_table_};
  }
  // A copy's tables and binding would still point into the original. Declaring these also keeps
  // the class from being moved.
  CBridge(const CBridge&) = delete;
  CBridge& operator=(const CBridge&) = delete;

  // Positions the C buffers on a loan (the texts are copied and kept here).
  void Position(const host::MSPRecord& m, const host::CMPRecord& c, const host::CPRRecord& p,
                const host::TNMRecord& t, const host::TAB_NEntry& host_fields) {
    // The copies come first because the C texts below point into them, not into the caller's
    // records. Assigning may move a string's memory, so every text pointer is taken anew for each
    // loan.
    texts_m_ = m;
    texts_c_ = c;
    tab_n_texts_ = host_fields;
    // Clears what an earlier run left in the buffer.
    msp_ = {};
    msp_.size = sizeof msp_;
    msp_.EMPLEADO = CText(texts_m_.EMPLEADO);
    msp_.N_PRESTAMO = CText(texts_m_.N_PRESTAMO);
    msp_.Cuota = m.Cuota;
    msp_.I = m.I;
    msp_.Vlr_Base = m.Vlr_Base;
    msp_.Tasa_A = m.Tasa_A;
    msp_.Amortizacion = m.Amortizacion;
    msp_.Per_I = m.Per_I;
    msp_.F_Inicio = m.F_Inicio;
    msp_.F_Ult_Dscto = m.F_Ult_Dscto;
    msp_.F_Ult_Int = m.F_Ult_Int;
    msp_.Pag_Interes = CText(texts_m_.Pag_Interes);
    msp_.Calendar = CText(texts_m_.Calendar);
    cmp_ = {sizeof cmp_, CText(texts_c_.Cpto_K), CText(texts_c_.Cpto_I), CText(texts_c_.Cpto_A),
            c.Vlr_I_Exc, c.Vlr_Min_A};
    cpr_ = {sizeof cpr_, p.F_Ini, p.F_Fin};
    tnm_ = {sizeof tnm_, t.Dias_P, t.Div_A, t.Fac_A};
    // The concept and the value start empty and zero; the host supplies only the employee, the
    // loan number and the Loan tag.
    tab_n_ = {sizeof tab_n_, {}, 0, CText(tab_n_texts_.EMPLEADO), CText(tab_n_texts_.N_PRESTAMO),
              host_fields.Loan};
  }
  // The loan buffer as the C host sees it now.
  host::MSPRecord MSP() const {
    // Just the three fields below come from the C buffer. The rest is the copy Position kept, so
    // other changes made to the buffer do not show here.
    host::MSPRecord m = texts_m_;
    m.Per_I = msp_.Per_I;
    m.F_Ult_Dscto = msp_.F_Ult_Dscto;
    m.F_Ult_Int = msp_.F_Ult_Int;
    return m;
  }

  // These accessors give out the live objects, so a test can break a size or replace a callback.
  // The binding holds pointers to the tables, so such a change also reaches copies of the binding.
  zoral_binding& binding() { return binding_; }
  zoral_msp& msp() { return msp_; }
  zoral_cmp& cmp() { return cmp_; }
  zoral_services& services_table() { return services_table_; }
  zoral_ledger& ledger_table() { return ledger_table_; }

 private:
  // Valid only for the pointer the constructor stored, which is a CBridge.
  static CBridge& Of(void* user) { return *static_cast<CBridge*>(user); }
  // Gives the entry strings of its own, so what the queue receives does not depend on the memory
  // behind the C texts.
  static void QueueAdd(void* user, const zoral_tab_n* e) {
    host::TAB_NEntry entry;
    entry.Concepto = std::string(View(&e->Concepto));
    entry.Valor = e->Valor;
    entry.EMPLEADO = std::string(View(&e->EMPLEADO));
    entry.N_PRESTAMO = std::string(View(&e->N_PRESTAMO));
    entry.Loan = e->Loan;
    Of(user).queue_.Add(entry);
  }
  static void TraceAdd(void* user, const zoral_text* line) {
    host::RRURecord r;
    r.Linea = std::string(View(line));
    Of(user).trace_.Add(r);
  }
  // The C ledger table has no calls for the two errors, so they are fetched right after the
  // selection and returned with it.
  static void Send(void* user, const zoral_text* sql, zoral_out* error, zoral_out* file_error) {
    CBridge& b = Of(user);
    b.ledger_.Send(View(sql));
    Set(error, b.ledger_.Error());
    Set(file_error, b.ledger_.FileError());
  }
  // The ledger's Next() fills lib_, and the row's texts point straight into it, so they hold only
  // until the next row is fetched. At the end the row is left as it was.
  static int Next(void* user, zoral_lib* row) {
    CBridge& b = Of(user);
    if (!b.ledger_.Next()) return 0;
    row->EMPLEADO = CText(b.lib_.EMPLEADO);
    row->N_PRESTAMO = CText(b.lib_.N_PRESTAMO);
    row->FECHA = b.lib_.FECHA;
    row->Marca = CText(b.lib_.Marca);
    row->Valor = b.lib_.Valor;
    row->Aplicado = b.lib_.Aplicado;
    return 1;
  }
  static void Leervsv(void* user, const zoral_text* a, const zoral_text* b, const zoral_text* c,
                      const zoral_text* d, const zoral_text* e, const zoral_text* f, zoral_out* out) {
    Set(out, Of(user).services_.LEERVSV(View(a), View(b), View(c), View(d), View(e), View(f)));
  }
  static void Varcptgen(void* user, const zoral_text* a, const zoral_text* b, const zoral_text* c,
                        const zoral_text* d, zoral_out* out) {
    Set(out, Of(user).services_.VARCPTGEN(View(a), View(b), View(c), View(d)));
  }
  static double Sldmsp(void* user, const zoral_text* a, const zoral_text* b) {
    return Of(user).services_.O_SLDMSP(View(a), View(b));
  }
  static zoral_day Fch(void* user, zoral_day day, int32_t days, const zoral_text* direction) {
    return Of(user).services_.O_FCHCOMERCIAL(day, days, View(direction));
  }
  static void Sqlfmt(void* user, const zoral_text* t, zoral_out* out) {
    Set(out, Of(user).services_.FNSQLFMT(View(t)));
  }
  static int Stop(void* user, const zoral_text* t) {
    return Of(user).platform_.StopMessage(View(t)) ? 1 : 0;
  }
  static void Clipboard(void* user, const zoral_text* t) {
    Of(user).platform_.SetClipboard(View(t));
  }

  host::PayrollServices& services_;
  host::LedgerAccess& ledger_;
  host::LIBRecord& lib_;
  host::OutputQueue& queue_;
  host::TraceFile& trace_;
  host::Platform& platform_;

  // These strings back the text pointers in msp_, cmp_ and tab_n_; changing one without refilling
  // its buffer can leave a pointer dangling.
  host::MSPRecord texts_m_;
  host::CMPRecord texts_c_;
  host::TAB_NEntry tab_n_texts_;
  zoral_msp msp_{};
  zoral_cmp cmp_{};
  zoral_cpr cpr_{};
  zoral_tnm tnm_{};
  zoral_tab_n tab_n_{};
  zoral_output_queue queue_table_{};
  zoral_trace_file trace_table_{};
  zoral_ledger ledger_table_{};
  zoral_services services_table_{};
  zoral_platform platform_table_{};
  zoral_binding binding_{};
};

}  // namespace zoral::testing
