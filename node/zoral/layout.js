'use strict';
// The structs of zoral.h as koffi lays them out (as a C compiler does). The tests check every
// size, alignment and offset here against the layout file generated from the header
// (share/zoral/layout.json). Pointers, texts' data and callbacks are addresses ('void *').
const koffi = require('koffi');

const text = koffi.struct('zoral_text', { data: 'void *', size: 'size_t' });
const structs = {
  zoral_text: text,
  zoral_msp: koffi.struct('zoral_msp', {
    size: 'uint32_t', EMPLEADO: text, N_PRESTAMO: text, Cuota: 'double', I: 'double',
    Vlr_Base: 'double', Tasa_A: 'double', Amortizacion: 'int32_t', Per_I: 'int32_t',
    F_Inicio: 'int32_t', F_Ult_Dscto: 'int32_t', F_Ult_Int: 'int32_t', Pag_Interes: text,
    Calendar: text,
  }),
  zoral_cmp: koffi.struct('zoral_cmp', {
    size: 'uint32_t', Cpto_K: text, Cpto_I: text, Cpto_A: text, Vlr_I_Exc: 'double',
    Vlr_Min_A: 'double',
  }),
  zoral_cpr: koffi.struct('zoral_cpr', { size: 'uint32_t', F_Ini: 'int32_t', F_Fin: 'int32_t' }),
  zoral_tnm: koffi.struct('zoral_tnm', {
    size: 'uint32_t', Dias_P: 'double', Div_A: 'double', Fac_A: 'double',
  }),
  zoral_lib: koffi.struct('zoral_lib', {
    size: 'uint32_t', EMPLEADO: text, N_PRESTAMO: text, FECHA: 'int32_t', Marca: text,
    Valor: 'double', Aplicado: 'double',
  }),
  zoral_tab_n: koffi.struct('zoral_tab_n', {
    size: 'uint32_t', Concepto: text, Valor: 'double', EMPLEADO: text, N_PRESTAMO: text,
    Loan: 'int64_t',
  }),
  zoral_output_queue: koffi.struct('zoral_output_queue', { size: 'uint32_t', user: 'void *', add: 'void *' }),
  zoral_trace_file: koffi.struct('zoral_trace_file', { size: 'uint32_t', user: 'void *', add: 'void *' }),
  zoral_ledger: koffi.struct('zoral_ledger', {
    size: 'uint32_t', user: 'void *', send: 'void *', next: 'void *',
  }),
  zoral_services: koffi.struct('zoral_services', {
    size: 'uint32_t', user: 'void *', LEERVSV: 'void *', VARCPTGEN: 'void *', O_SLDMSP: 'void *',
    O_FCHCOMERCIAL: 'void *', FNSQLFMT: 'void *',
  }),
  zoral_platform: koffi.struct('zoral_platform', {
    size: 'uint32_t', user: 'void *', stop_message: 'void *', set_clipboard: 'void *',
  }),
  zoral_binding: koffi.struct('zoral_binding', {
    version: 'uint32_t', size: 'uint32_t', MSP: 'void *', CMP: 'void *', CPR: 'void *',
    TNM: 'void *', TAB_N: 'void *', GLO_TAB_N: 'void *', RRU: 'void *', ACCESS_LIB: 'void *',
    services: 'void *', platform: 'void *',
  }),
  zoral_result: koffi.struct('zoral_result', { status: 'int', data: 'void *', size: 'size_t' }),
  zoral_batch_item: koffi.struct('zoral_batch_item', { status: 'int', offset: 'size_t', size: 'size_t' }),
  zoral_batch: koffi.struct('zoral_batch', {
    size: 'uint32_t', items: 'void *', count: 'size_t', data: 'void *', data_size: 'size_t', kept: 'void *',
  }),
};

// The interface version these layouts are zoral.h's of, and the status codes used here.
const constants = {
  ZORAL_INTERFACE_VERSION: 2, ZORAL_OK: 0, ZORAL_TEXT_ADJUSTED: 8, ZORAL_ERROR_DOCUMENT: 9,
  ZORAL_ERROR_MODULE: 10, ZORAL_SELECTION_FAILED: 12,
};
// The codes that are warnings (the call ran, its result is valid).
const warnings = ['ZORAL_TEXT_ADJUSTED', 'ZORAL_SELECTION_FAILED'];

/** Size, alignment and each member's offset and size, by struct. */
function describe() {
  const out = {};
  for (const [name, type] of Object.entries(structs)) {
    const fields = {};
    for (const [member, m] of Object.entries(type.members || koffi.introspect(type).members)) {
      fields[member] = { offset: m.offset, size: m.type.size };
    }
    out[name] = { size: koffi.sizeof(type), align: koffi.alignof(type), fields };
  }
  return out;
}

module.exports = { structs, describe, constants, warnings };

if (require.main === module) {
  for (const [name, value] of Object.entries(constants)) console.log(`constant ${name} ${value}`);
  console.log(`warnings ${warnings.join(' ')}`);
  for (const [name, s] of Object.entries(describe())) {
    console.log(`struct ${name} ${s.size} ${s.align}`);
    for (const [member, f] of Object.entries(s.fields)) console.log(`field ${name}.${member} ${f.offset} ${f.size}`);
  }
}
