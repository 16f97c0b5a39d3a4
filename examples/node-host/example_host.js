'use strict';
// A payroll host in Node.js over the zoral package's callback layer (zoral.Host): the
// application keeps its own payroll services and ledger. It charges the example loan of the
// case-file format (employee E001, loan P001, period February 2026), with its ledger rows in
// memory, and prints the entries and the trace lines (without their blank padding):
//
//   entry K001 500.4
//   trace  ----- INICIA ZORAL -----MSP:EMPLEADO E001 ...
//
// With --threads N it charges the loan on N worker threads at once, 200 times each (each
// worker loads the package and makes its own Host), and prints one line per thread with the
// number and sum of its entries.
//
//   NODE_PATH=PREFIX/lib/node_modules node example_host.js [--threads N]
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');
const zoral = require('zoral');

const day = (iso) => Date.parse(`${iso}T00:00:00Z`) / 86400000 + 719163; // 0001-01-01 is day 1
const settings = { 'Msp:DEBUGzoRAL': '1', 'MSP:TpCalcInt': 'N' };
const variables = {
  'K001/Msp:VerificaPag': 'S', 'K001/Msp:CuotasAtrasadas': 'S', 'K001/Msp:CTTConstante': 'N',
  'K001/Msp:PerInt': '', 'I001/MSP:DebugInt': '1',
};
const rows = [{ EMPLEADO: 'E001', N_PRESTAMO: 'P001', FECHA: day('2026-01-31'), Marca: 'X', Valor: 500, Aplicado: 100 }];
const literal = (s) => `'${s.replace(/'/g, "''")}'`;

function civil(n) {  // a day number's year, month and day
  const d = new Date((n - 719163) * 86400000);
  return [d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate()];
}

const services = {
  LEERVSV: (name, description, kind, defaultValue) => (name in settings ? settings[name] : defaultValue),
  VARCPTGEN: (code, option1, option2, variable) => variables[`${code}/${variable}`] ?? '',
  O_SLDMSP: (loan, code) => (loan === 'P001' && code === 'K001' ? 900.4 : 0),
  O_FCHCOMERCIAL(n, days, direction) {  // months of 30 days, years of 360
    const [y, m, d] = civil(n);
    let count = y * 360 + (m - 1) * 30 + (Math.min(d, 30) - 1) + (direction === '-' ? -days : days);
    const year = Math.floor(count / 360), rest = count - year * 360;
    const month = Math.floor(rest / 30) + 1;
    const last = new Date(Date.UTC(year, month, 0)).getUTCDate();
    const iso = new Date(Date.UTC(year, month - 1, Math.min(rest % 30 + 1, last)));
    return Math.round(iso.getTime() / 86400000) + 719163;
  },
  FNSQLFMT: literal,
};

// Serves the one selection the policy sends: the loan's rows by date (empty dates first).
function ledgerOf(employee, loan) {
  let selected = [];
  return {
    send(sql) {
      const expected = `Select * from LIB  WHERE  LIB.EMPLEADO = ${literal(employee)} AND  LIB.N_PRESTAMO = ${literal(loan)} ORDER BY LIB.FECHA`;
      if (sql !== expected) {
        selected = [];
        return { error: 'Error en la seleccion (sentencia no reconocida)',
                 fileError: 'this host serves only the ledger selection of the positioned loan' };
      }
      selected = rows.filter((r) => r.EMPLEADO === employee && r.N_PRESTAMO === loan)
        .sort((a, b) => Math.max(a.FECHA, 0) - Math.max(b.FECHA, 0));
      return null;
    },
    next: () => selected.shift() || null,
  };
}

const platform = {
  stopMessage(text) { console.error(`node host: ledger selection failed: ${text}`); return true; },
  setClipboard(text) { console.error(`node host: statement: ${text}`); },
};

function charge(host) {
  const o = host.charge({
    msp: { EMPLEADO: 'E001', N_PRESTAMO: 'P001', Cuota: 800, I: 24, Vlr_Base: 800, Tasa_A: 3, Amortizacion: 30,
           Per_I: 30, F_Inicio: day('2026-01-01'), F_Ult_Dscto: day('2026-01-15'), F_Ult_Int: 0,
           Pag_Interes: 'A', Calendar: 'J' },
    cmp: { Cpto_K: 'K001', Cpto_I: 'I001', Cpto_A: 'A001', Vlr_I_Exc: 0, Vlr_Min_A: 0 },
    cpr: { F_Ini: day('2026-02-01'), F_Fin: day('2026-02-28') },
    tnm: { Dias_P: 30, Div_A: 30, Fac_A: 100 },
    fields: { EMPLEADO: 'E001', N_PRESTAMO: 'P001', Loan: 1 },
  });
  if (o.status !== zoral.OK) throw new Error(`node host: ${o.reason}`);
  return o;
}

const newHost = () => new zoral.Host({ services, ledger: ledgerOf('E001', 'P001'), platform });

if (!isMainThread) {
  const host = newHost();
  let entries = 0, sum = 0;
  for (let run = 0; run < 200; run++) {
    for (const e of charge(host).entries) { entries++; sum += e.Valor; }
  }
  host.close();
  parentPort.postMessage(`thread ${workerData} entries ${entries} sum ${sum}`);
} else {
  const i = process.argv.indexOf('--threads');
  const threads = i > 0 ? Number(process.argv[i + 1]) : 0;
  if (!threads) {
    const host = newHost();
    const o = charge(host);
    for (const e of o.entries) console.log(`entry ${e.Concepto} ${e.Valor}`);
    for (const line of o.trace) console.log(`trace ${line.trimEnd()}`);
    host.close();
  } else {
    const lines = new Array(threads);
    let done = 0;
    for (let t = 0; t < threads; t++) {
      const w = new Worker(__filename, { workerData: t, argv: [] });
      w.on('message', (m) => { lines[t] = m; });
      w.on('error', (e) => { console.error(e); process.exit(1); });
      w.on('exit', () => { if (++done === threads) console.log(lines.join('\n')); });
    }
  }
}
