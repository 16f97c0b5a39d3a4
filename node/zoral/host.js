'use strict';
// The policy over the callback interface, for an application that keeps its own payroll
// services and ledger: Host positions a loan's buffers and calls ZORAL, which asks the
// application's services, ledger and platform what it needs, synchronously, during the call.
// What the call appended to the output queue and wrote to the trace file comes back in its
// outcome. A Host belongs to the thread (main or worker) that made it.
const path = require('path');
const fs = require('fs');
const koffi = require('koffi');
const zoral = require('./index');
const { structs, constants } = require('./layout');

const lib = zoral._lib;
const zoral_bind = lib.func('zoral_bind', 'int', ['void *']);
const zoral_last_status = lib.func('zoral_last_status', 'int', []);
const zoral_last_error = lib.func('zoral_last_error', 'const char *', []);
const zoral_out_set = lib.func('zoral_out_set', 'void', ['void *', 'void *', 'size_t']);

const protos = {
  add_entry: koffi.proto('void zoral_node_queue_add(void *user, void *entry)'),
  add_line: koffi.proto('void zoral_node_trace_add(void *user, void *line)'),
  send: koffi.proto('void zoral_node_send(void *user, void *sql, void *error, void *file_error)'),
  next: koffi.proto('int zoral_node_next(void *user, void *row)'),
  LEERVSV: koffi.proto('void zoral_node_leervsv(void *user, void *name, void *description, void *kind, void *default_value, void *extra1, void *extra2, void *result)'),
  VARCPTGEN: koffi.proto('void zoral_node_varcptgen(void *user, void *code, void *option1, void *option2, void *variable, void *result)'),
  O_SLDMSP: koffi.proto('double zoral_node_sldmsp(void *user, void *loan, void *code)'),
  O_FCHCOMERCIAL: koffi.proto('int32_t zoral_node_fchcomercial(void *user, int32_t day, int32_t days, void *direction)'),
  FNSQLFMT: koffi.proto('void zoral_node_fnsqlfmt(void *user, void *text, void *result)'),
  stop_message: koffi.proto('int zoral_node_stop_message(void *user, void *text)'),
  set_clipboard: koffi.proto('void zoral_node_set_clipboard(void *user, void *text)'),
};

function offset(type, member) {
  return koffi.offsetof(type, member);
}

/** A zoral_text (at address p) as a string. */
function readText(p) {
  const t = new DataView(koffi.view(p, 16));
  const size = Number(t.getBigUint64(8, true));
  if (size === 0) return '';
  return Buffer.from(koffi.view(t.getBigUint64(0, true), size)).toString('utf8');
}

function defaultModule() {
  if (zoral.modulePath) return zoral.modulePath;
  const dir = path.dirname(zoral.libraryPath);
  const installed = path.join(dir, 'zoral', 'libzoral.so');
  return fs.existsSync(installed) ? installed : path.join(dir, 'libzoral.so');
}

/** One call's memory (kept alive until it returns) and what it collected. */
class Call {
  constructor() {
    this.keep = [];
    this.entries = [];
    this.trace = [];
    this.failure = null;
    this.ended = false;
  }

  buffer(size) {
    const b = Buffer.alloc(size);
    this.keep.push(b);
    return b;
  }

  struct(type) {
    const b = this.buffer(koffi.sizeof(type));
    b.writeUInt32LE(koffi.sizeof(type), 0);
    return b;
  }

  address(b) {
    return koffi.address(b);
  }

  /** Sets the zoral_text member of the struct in buffer b to s. */
  text(b, type, member, s) {
    const bytes = Buffer.from(s == null ? '' : String(s), 'utf8');
    this.keep.push(bytes);
    const at = offset(type, member);
    b.writeBigUInt64LE(bytes.length ? this.address(bytes) : 0n, at);
    b.writeBigUInt64LE(BigInt(bytes.length), at + 8);
  }

  out(out, s) {
    const bytes = Buffer.from(s == null ? '' : String(s), 'utf8');
    zoral_out_set(out, bytes.length ? bytes : null, bytes.length);
  }

  fail(e) {
    if (!this.failure) this.failure = e;
  }
}

class Host {
  /**
   * services: { LEERVSV(name, description, kind, defaultValue, extra1, extra2),
   *   VARCPTGEN(code, option1, option2, variable), O_SLDMSP(loan, code),
   *   O_FCHCOMERCIAL(day, days, direction), FNSQLFMT(text) };
   * ledger: { send(sql) -> null | { error, fileError }, next() -> row | null };
   * platform: { stopMessage(text) -> boolean (go on), setClipboard(text) }.
   */
  constructor({ services, ledger, platform, module: modulePath } = {}) {
    for (const [name, o, members] of [['services', services, ['LEERVSV', 'VARCPTGEN', 'O_SLDMSP', 'O_FCHCOMERCIAL', 'FNSQLFMT']],
      ['ledger', ledger, ['send', 'next']], ['platform', platform, ['stopMessage', 'setClipboard']]]) {
      for (const m of members) {
        if (!o || typeof o[m] !== 'function') throw new TypeError(`zoral.Host: ${name}.${m} must be a function`);
      }
    }
    this.services = services;
    this.ledger = ledger;
    this.platform = platform;
    this.call = null;
    const modulePathUsed = modulePath || defaultModule();
    this.module = koffi.load(modulePathUsed);
    this.ZORAL = this.module.func('ZORAL', 'void', []);
    const guard = (fn, fallback) => (...args) => {
      const c = this.call;
      try {
        return fn(c, ...args);
      } catch (e) {
        c.fail(e);
        return fallback;
      }
    };
    const cb = {
      add_entry: guard((c, user, entry) => {
        const v = new DataView(koffi.view(entry, koffi.sizeof(structs.zoral_tab_n)));
        const t = structs.zoral_tab_n;
        c.entries.push({
          Concepto: readText(entry + BigInt(offset(t, 'Concepto'))),
          Valor: v.getFloat64(offset(t, 'Valor'), true),
          EMPLEADO: readText(entry + BigInt(offset(t, 'EMPLEADO'))),
          N_PRESTAMO: readText(entry + BigInt(offset(t, 'N_PRESTAMO'))),
          Loan: v.getBigInt64(offset(t, 'Loan'), true),
        });
      }),
      add_line: guard((c, user, line) => { c.trace.push(readText(line)); }),
      send: guard((c, user, sql, error, fileError) => {
        const e = this.ledger.send(readText(sql));
        if (e) {
          c.out(error, e.error);
          c.out(fileError, e.fileError);
        }
      }),
      next: guard((c, user, row) => {
        const r = this.ledger.next();
        if (!r) return 0;
        const t = structs.zoral_lib;
        const b = Buffer.from(koffi.view(row, koffi.sizeof(t)));
        const fields = c.struct(t);
        fields.writeUInt32LE(b.readUInt32LE(0), 0);
        c.text(fields, t, 'EMPLEADO', r.EMPLEADO);
        c.text(fields, t, 'N_PRESTAMO', r.N_PRESTAMO);
        fields.writeInt32LE(r.FECHA | 0, offset(t, 'FECHA'));
        c.text(fields, t, 'Marca', r.Marca);
        fields.writeDoubleLE(Number(r.Valor), offset(t, 'Valor'));
        fields.writeDoubleLE(Number(r.Aplicado), offset(t, 'Aplicado'));
        new Uint8Array(koffi.view(row, koffi.sizeof(t))).set(fields);
        return 1;
      }, 0),
      LEERVSV: guard((c, user, ...a) => {
        const result = a.pop();
        c.out(result, this.services.LEERVSV(...a.map(readText)));
      }),
      VARCPTGEN: guard((c, user, ...a) => {
        const result = a.pop();
        c.out(result, this.services.VARCPTGEN(...a.map(readText)));
      }),
      O_SLDMSP: guard((c, user, loan, code) => Number(this.services.O_SLDMSP(readText(loan), readText(code))), 0),
      O_FCHCOMERCIAL: guard((c, user, day, days, direction) =>
        this.services.O_FCHCOMERCIAL(day, days, readText(direction)) | 0, 0),
      FNSQLFMT: guard((c, user, text, result) => { c.out(result, this.services.FNSQLFMT(readText(text))); }),
      stop_message: guard((c, user, text) => {
        const goOn = Boolean(this.platform.stopMessage(readText(text)));
        if (!goOn) c.ended = true;
        return goOn ? 1 : 0;
      }, 1),
      set_clipboard: guard((c, user, text) => { this.platform.setClipboard(readText(text)); }),
    };
    this.registered = {};
    for (const [name, fn] of Object.entries(cb)) this.registered[name] = koffi.register(fn, koffi.pointer(protos[name]));
  }

  /** Frees the callbacks' entry points; no call may be running. */
  close() {
    for (const p of Object.values(this.registered || {})) koffi.unregister(p);
    this.registered = null;
  }

  /**
   * Charges one loan: { msp, cmp, cpr, tnm, fields: { EMPLEADO, N_PRESTAMO, Loan } }, dates as
   * day numbers (0 the empty date). Returns { status, reason, entries, trace, F_Ult_Dscto,
   * F_Ult_Int, Per_I, ended }; throws a ZoralError when a callback threw (its cause).
   */
  charge({ msp, cmp, cpr, tnm, fields }) {
    if (!this.registered) throw new Error('zoral.Host: closed');
    const c = new Call();
    const S = structs;
    const m = c.struct(S.zoral_msp);
    c.text(m, S.zoral_msp, 'EMPLEADO', msp.EMPLEADO);
    c.text(m, S.zoral_msp, 'N_PRESTAMO', msp.N_PRESTAMO);
    for (const f of ['Cuota', 'I', 'Vlr_Base', 'Tasa_A']) m.writeDoubleLE(Number(msp[f] || 0), offset(S.zoral_msp, f));
    for (const f of ['Amortizacion', 'Per_I', 'F_Inicio', 'F_Ult_Dscto', 'F_Ult_Int']) {
      m.writeInt32LE(msp[f] | 0, offset(S.zoral_msp, f));
    }
    c.text(m, S.zoral_msp, 'Pag_Interes', msp.Pag_Interes);
    c.text(m, S.zoral_msp, 'Calendar', msp.Calendar);
    const k = c.struct(S.zoral_cmp);
    for (const f of ['Cpto_K', 'Cpto_I', 'Cpto_A']) c.text(k, S.zoral_cmp, f, cmp[f]);
    for (const f of ['Vlr_I_Exc', 'Vlr_Min_A']) k.writeDoubleLE(Number(cmp[f] || 0), offset(S.zoral_cmp, f));
    const p = c.struct(S.zoral_cpr);
    for (const f of ['F_Ini', 'F_Fin']) p.writeInt32LE(cpr[f] | 0, offset(S.zoral_cpr, f));
    const t = c.struct(S.zoral_tnm);
    for (const f of ['Dias_P', 'Div_A', 'Fac_A']) t.writeDoubleLE(Number(tnm[f] || 0), offset(S.zoral_tnm, f));
    const e = c.struct(S.zoral_tab_n);
    c.text(e, S.zoral_tab_n, 'Concepto', '');
    c.text(e, S.zoral_tab_n, 'EMPLEADO', fields.EMPLEADO);
    c.text(e, S.zoral_tab_n, 'N_PRESTAMO', fields.N_PRESTAMO);
    e.writeBigInt64LE(BigInt(fields.Loan || 0), offset(S.zoral_tab_n, 'Loan'));
    const table = (type, members) => {
      const b = c.struct(type);
      for (const [member, fn] of Object.entries(members)) b.writeBigUInt64LE(fn, offset(type, member));
      return b;
    };
    const r = this.registered;
    const b = c.buffer(koffi.sizeof(S.zoral_binding));
    const B = S.zoral_binding;
    b.writeUInt32LE(constants.ZORAL_INTERFACE_VERSION, offset(B, 'version'));
    b.writeUInt32LE(koffi.sizeof(B), offset(B, 'size'));
    const pointers = {
      MSP: m, CMP: k, CPR: p, TNM: t, TAB_N: e,
      GLO_TAB_N: table(S.zoral_output_queue, { add: r.add_entry }),
      RRU: table(S.zoral_trace_file, { add: r.add_line }),
      ACCESS_LIB: table(S.zoral_ledger, { send: r.send, next: r.next }),
      services: table(S.zoral_services, { LEERVSV: r.LEERVSV, VARCPTGEN: r.VARCPTGEN, O_SLDMSP: r.O_SLDMSP,
                                          O_FCHCOMERCIAL: r.O_FCHCOMERCIAL, FNSQLFMT: r.FNSQLFMT }),
      platform: table(S.zoral_platform, { stop_message: r.stop_message, set_clipboard: r.set_clipboard }),
    };
    for (const [member, buf] of Object.entries(pointers)) b.writeBigUInt64LE(koffi.address(buf), offset(B, member));

    const loanField = (f) => m.readInt32LE(offset(S.zoral_msp, f));
    const outcome = (status, reason, ran) => ({
      status, reason,
      entries: ran && !c.failure ? c.entries : [], trace: ran ? c.trace : [],
      F_Ult_Dscto: loanField('F_Ult_Dscto'), F_Ult_Int: loanField('F_Ult_Int'), Per_I: loanField('Per_I'),
      ended: c.ended,
    });
    let status = zoral_bind(b);
    if (status !== zoral.OK) return outcome(status, zoral_last_error(), false);
    const previous = this.call;
    this.call = c;
    let reason = '';
    try {
      this.ZORAL();
      status = zoral_last_status();
      if (zoral.isError(status)) reason = zoral_last_error();
    } finally {
      this.call = previous;
      zoral_bind(null);
    }
    if (c.failure) {
      const err = new zoral.ZoralError(0, `a callback of the call on loan ${msp.N_PRESTAMO} threw: ${c.failure.message || c.failure}`);
      err.cause = c.failure;
      throw err;
    }
    return outcome(status, reason, !zoral.isError(status));
  }
}

module.exports = { Host };
