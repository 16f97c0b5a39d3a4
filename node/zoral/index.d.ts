// The zoral policy for Node.js: case documents in, result documents out.

/** Status codes of the library (zoral.h). */
export const OK: 0;
/** Warnings: the call ran and its result is valid. */
export const TEXT_ADJUSTED: 8;
export const SELECTION_FAILED: 12;
/** Errors: the document is invalid; the policy module cannot be loaded. */
export const ERROR_DOCUMENT: 9;
export const ERROR_MODULE: 10;

/** A call the library refused or could not run. */
export class ZoralError extends Error {
  /** The library's status code (0 when the failure is this package's own). */
  status: number;
}

/** One result: the status and the document (an error document for an error). */
export interface Result {
  status: number;
  document: string;
  /** The call did not run: document is an error document. */
  isError: boolean;
  /** The call ran, but a text was taken other than as it came. */
  isWarning: boolean;
  /** The error document's message; "" unless isError. */
  error: string;
}

/** Charges one loan: its result document, byte for byte what `zoral eval` prints. Throws a
 *  ZoralError when the document is invalid or the library refused the call. */
export function charge(document: string | Uint8Array): string;
export function chargeResult(document: string | Uint8Array): Result;

/** Charges many loans on `threads` threads of the library (0: one per core), blocking the
 *  calling thread: the documents in the order given, an error document for each invalid one. */
export function chargeMany(documents: readonly (string | Uint8Array)[], threads?: number): string[];
export function chargeManyResults(documents: readonly (string | Uint8Array)[], threads?: number): Result[];
/** The same on a thread of libuv's pool, the event loop going on meanwhile. */
export function chargeManyAsync(documents: readonly (string | Uint8Array)[], threads?: number): Promise<string[]>;
export function chargeManyResultsAsync(documents: readonly (string | Uint8Array)[], threads?: number): Promise<Result[]>;

export function isError(status: number): boolean;
export function statusText(status: number): string;
/** The library's version, "MAJOR.MINOR.PATCH". */
export function version(): string;
/** The binding library this process loaded, and the module given to it (null: its own). */
export const libraryPath: string;
export const modulePath: string | null;

/** Dates are day numbers: 0001-01-01 is day 1, 0 the empty date. */
export interface Loan {
  EMPLEADO: string; N_PRESTAMO: string; Cuota: number; I: number; Vlr_Base: number; Tasa_A: number;
  Amortizacion: number; Per_I: number; F_Inicio: number; F_Ult_Dscto: number; F_Ult_Int: number;
  Pag_Interes: string; Calendar: string;
}
export interface Concepts { Cpto_K: string; Cpto_I: string; Cpto_A: string; Vlr_I_Exc: number; Vlr_Min_A: number; }
export interface Period { F_Ini: number; F_Fin: number; }
export interface PayrollType { Dias_P: number; Div_A: number; Fac_A: number; }
export interface EntryFields { EMPLEADO: string; N_PRESTAMO: string; Loan: number | bigint; }
export interface Entry { Concepto: string; Valor: number; EMPLEADO: string; N_PRESTAMO: string; Loan: bigint; }
export interface LedgerRow {
  EMPLEADO: string; N_PRESTAMO: string; FECHA: number; Marca: string; Valor: number; Aplicado: number;
}

export interface Services {
  LEERVSV(name: string, description: string, kind: string, defaultValue: string, extra1: string, extra2: string): string;
  VARCPTGEN(conceptCode: string, option1: string, option2: string, variable: string): string;
  O_SLDMSP(loan: string, conceptCode: string): number;
  O_FCHCOMERCIAL(day: number, days: number, direction: string): number;
  FNSQLFMT(text: string): string;
}
export interface Ledger {
  /** Runs the selection: null when it ran, else why it failed. */
  send(sql: string): null | { error: string; fileError: string };
  /** The next row of the last selection; null after the last. */
  next(): LedgerRow | null;
}
export interface Platform {
  /** Shows the stop message: true lets the program go on, false ends it. */
  stopMessage(text: string): boolean;
  setClipboard(text: string): void;
}

export interface Outcome {
  status: number;
  reason: string;
  entries: Entry[];
  /** Trace lines, blank padding kept. */
  trace: string[];
  F_Ult_Dscto: number;
  F_Ult_Int: number;
  Per_I: number;
  /** The stop message ended the program: the application should end. */
  ended: boolean;
}

/** The policy over the callback interface, for an application that keeps its own services. */
export class Host {
  constructor(options: { services: Services; ledger: Ledger; platform: Platform; module?: string });
  charge(loan: { msp: Loan; cmp: Concepts; cpr: Period; tnm: PayrollType; fields: EntryFields }): Outcome;
  close(): void;
}
