// A small TypeScript host over the Node package's declarations (index.d.ts), compiled with
// --strict and then run against the package:
//
//   node host.js CASE EXPECTED     (zoral on NODE_PATH)
//
// It charges CASE in one call, in a batch and on libuv's pool, checks each against EXPECTED
// (what `zoral eval` prints), charges an invalid document, and charges a loan through the
// callback layer with services of its own, checking at run time that every value has the
// type the declarations give it. The lines under @ts-expect-error are uses the declarations
// must refuse: the compiler fails the build when one of them compiles.
import * as zoral from 'zoral';
import { Host, ZoralError } from 'zoral';
import type { Ledger, LedgerRow, Outcome, Platform, Result, Services } from 'zoral';

// What this host needs of Node, declared here (the check installs no Node type package).
declare const process: { argv: string[]; exitCode?: number };
declare function require(name: 'fs'): { readFileSync(path: string, encoding: 'utf8'): string };
declare const console: { error(...values: unknown[]): void };
declare class TextEncoder { encode(text: string): Uint8Array; }

function expect(ok: boolean, what: string): void {
  if (!ok) throw new Error(`the package does not do what its declarations say: ${what}`);
}

function checkResult(r: Result, what: string): void {
  expect(typeof r.status === 'number' && typeof r.document === 'string' && typeof r.isError === 'boolean' &&
         typeof r.isWarning === 'boolean' && typeof r.error === 'string', `${what}: a Result's fields`);
}

async function main(): Promise<void> {
  const [, , casePath, expectedPath] = process.argv;
  const fs = require('fs');
  const document: string = fs.readFileSync(casePath, 'utf8');
  const expected: string = fs.readFileSync(expectedPath, 'utf8');

  const one: string = zoral.charge(document);
  expect(one === expected, 'charge gives what zoral eval prints');
  const asBytes: Uint8Array = new TextEncoder().encode(document);
  expect(zoral.charge(asBytes) === expected, 'charge takes the document as bytes');
  const result: Result = zoral.chargeResult(document);
  checkResult(result, 'chargeResult');
  expect(result.status === zoral.OK && !result.isError && result.error === '', 'chargeResult of a valid document');

  const many: string[] = zoral.chargeMany([document, '{'], 2);
  expect(many.length === 2 && many[0] === expected, 'chargeMany');
  const manyResults: Result[] = zoral.chargeManyResults([document, '{']);
  manyResults.forEach((r) => checkResult(r, 'chargeManyResults'));
  expect(manyResults[1].isError && manyResults[1].status === zoral.ERROR_DOCUMENT, 'an invalid document in a batch');
  const later: string[] = await zoral.chargeManyAsync([document], 1);
  expect(later[0] === expected, 'chargeManyAsync');
  const laterResults: Result[] = await zoral.chargeManyResultsAsync([document]);
  checkResult(laterResults[0], 'chargeManyResultsAsync');

  try {
    zoral.charge('{');
    expect(false, 'charge throws for an invalid document');
  } catch (e) {
    expect(e instanceof ZoralError && e instanceof Error, 'charge throws a ZoralError');
    const status: number = (e as ZoralError).status;
    expect(status === zoral.ERROR_DOCUMENT && zoral.isError(status), 'the ZoralError has the status');
  }
  expect(!zoral.isError(zoral.OK) && !zoral.isError(zoral.TEXT_ADJUSTED) && !zoral.isError(zoral.SELECTION_FAILED) &&
         zoral.isError(zoral.ERROR_MODULE), 'isError over the constants');
  const text: string = zoral.statusText(zoral.ERROR_DOCUMENT);
  expect(typeof text === 'string' && text !== '', 'statusText');
  expect(/^\d+\.\d+\.\d+$/.test(zoral.version()), 'version');
  const library: string = zoral.libraryPath;
  const module: string | null = zoral.modulePath;
  expect(typeof library === 'string' && (module === null || typeof module === 'string'), 'the paths');

  // The callback layer: the application's own services, ledger and platform.
  const day = (iso: string): number => Date.parse(`${iso}T00:00:00Z`) / 86400000 + 719163;
  const rows: LedgerRow[] = [{ EMPLEADO: 'E001', N_PRESTAMO: 'P001', FECHA: day('2026-01-31'), Marca: 'X', Valor: 500, Aplicado: 100 }];
  let selected: LedgerRow[] = [];
  const services: Services = {
    LEERVSV: (name, description, kind, defaultValue) => defaultValue,
    VARCPTGEN: () => '',
    O_SLDMSP: (loan, code) => (loan === 'P001' && code === 'K001' ? 900.4 : 0),
    O_FCHCOMERCIAL: (n, days, direction) => n + (direction === '-' ? -days : days),
    FNSQLFMT: (t) => `'${t.replace(/'/g, "''")}'`,
  };
  const ledger: Ledger = {
    send: () => { selected = rows.slice(); return null; },
    next: () => selected.shift() ?? null,
  };
  const platform: Platform = { stopMessage: () => true, setClipboard: () => {} };
  const host = new Host({ services, ledger, platform });
  const outcome: Outcome = host.charge({
    msp: { EMPLEADO: 'E001', N_PRESTAMO: 'P001', Cuota: 800, I: 24, Vlr_Base: 800, Tasa_A: 3, Amortizacion: 30,
           Per_I: 30, F_Inicio: day('2026-01-01'), F_Ult_Dscto: day('2026-01-15'), F_Ult_Int: 0,
           Pag_Interes: 'A', Calendar: 'J' },
    cmp: { Cpto_K: 'K001', Cpto_I: 'I001', Cpto_A: 'A001', Vlr_I_Exc: 0, Vlr_Min_A: 0 },
    cpr: { F_Ini: day('2026-02-01'), F_Fin: day('2026-02-28') },
    tnm: { Dias_P: 30, Div_A: 30, Fac_A: 100 },
    fields: { EMPLEADO: 'E001', N_PRESTAMO: 'P001', Loan: 7n },
  });
  host.close();
  expect(outcome.status === zoral.OK && outcome.reason === '' && outcome.ended === false, 'the outcome of a call');
  expect(outcome.entries.length > 0, 'the call appended entries');
  for (const e of outcome.entries) {
    expect(typeof e.Concepto === 'string' && typeof e.Valor === 'number' && e.EMPLEADO === 'E001' &&
           e.N_PRESTAMO === 'P001' && e.Loan === 7n, 'an entry\'s fields');
  }
  expect(outcome.trace.every((line) => typeof line === 'string'), 'the trace lines');
  expect([outcome.F_Ult_Dscto, outcome.F_Ult_Int, outcome.Per_I].every((n) => typeof n === 'number'), 'the loan\'s fields');
}

// Uses the declarations refuse (compiled, never run).
function refused(document: string, outcome: Outcome, services: Services, ledger: Ledger): void {
  // @ts-expect-error a document is a string or bytes
  zoral.charge(42);
  // @ts-expect-error a batch is an array of documents
  zoral.chargeMany(document);
  // @ts-expect-error the result document is a string
  const wrong: number = zoral.charge(document);
  // @ts-expect-error an entry's tag is a bigint
  const tag: number = outcome.entries[0].Loan;
  // @ts-expect-error a host needs its platform
  new Host({ services, ledger });
  // @ts-expect-error the status codes are the library's
  const adjusted: 9 = zoral.TEXT_ADJUSTED;
  void wrong, tag, adjusted;
}
void refused;

main().catch((e: unknown) => {
  console.error(e);
  process.exitCode = 1;
});
