'use strict';
// The zoral policy for Node.js, over koffi: a loan's case document (JSON, the case format) in,
// its result document out, byte for byte what `zoral eval` prints for it.
//
//   const zoral = require('zoral');
//   const result = zoral.charge(caseDocument);
//   const results = zoral.chargeMany(caseDocuments, 8);
//
// The binding library is loaded once per process: ZORAL_LIBRARY (its path) or the library of
// the prefix this package is installed in (PREFIX/lib/node_modules/zoral), and the policy
// module ZORAL_MODULE or the one installed beside the library.
const path = require('path');
const koffi = require('koffi');
const paths = require('./paths.json');
const layout = require('./layout');

const C = layout.constants;
const OK = C.ZORAL_OK;
const TEXT_ADJUSTED = C.ZORAL_TEXT_ADJUSTED;
const SELECTION_FAILED = C.ZORAL_SELECTION_FAILED;
const WARNINGS = new Set(layout.warnings.map((name) => C[name]));
const R = layout.structs.zoral_result;
const RESULT_SIZE = koffi.sizeof(R);
const RESULT_STATUS = koffi.offsetof(R, 'status');
const RESULT_DATA = koffi.offsetof(R, 'data');
const RESULT_BYTES = koffi.offsetof(R, 'size');

class ZoralError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'ZoralError';
    this.status = status;
  }
}

const libraryPath = process.env.ZORAL_LIBRARY || path.resolve(__dirname, paths.library);
const modulePath = process.env.ZORAL_MODULE ||
  (paths.module ? path.resolve(__dirname, paths.module) : null);

let lib;
try {
  lib = koffi.load(libraryPath);
} catch (e) {
  throw new ZoralError(0, `cannot load the zoral binding library ${libraryPath} ` +
    `(set ZORAL_LIBRARY to its path): ${e.message}`);
}

function fn(name, result, args) {
  try {
    return lib.func(name, result, args);
  } catch (e) {
    throw new ZoralError(0, `the zoral binding library ${libraryPath} has no function ${name} ` +
      `(a library older than this package?): ${e.message}`);
  }
}

const zoral_charge = fn('zoral_charge', 'int', ['void *', 'size_t', 'void *']);
const zoral_charge_many = fn('zoral_charge_many', 'int',
  ['void *', 'size_t', 'uint32_t', 'void *', 'void *']);
const zoral_free_result = fn('zoral_free_result', 'void', ['void *']);
const zoral_free_results = fn('zoral_free_results', 'void', ['void *', 'size_t']);
const zoral_load_module = fn('zoral_load_module', 'int', ['const char *']);
const zoral_version = fn('zoral_version', 'const char *', []);
const zoral_status_text = fn('zoral_status_text', 'const char *', ['int']);
const zoral_module_error = fn('zoral_module_error', 'const char *', []);

/** Whether a status code is an error (the call did not run) rather than OK or a warning. */
function isError(status) {
  return status !== OK && !WARNINGS.has(status);
}

function statusText(status) {
  return zoral_status_text(status);
}

{
  const status = zoral_load_module(modulePath);
  if (isError(status)) {
    throw new ZoralError(status, 'cannot load the zoral policy module ' +
      (modulePath || `installed with ${libraryPath}`) + `: ${zoral_module_error() || statusText(status)} ` +
      '(set ZORAL_MODULE to its path)');
  }
}

/** The "error" member of an error document. */
function errorMessage(document) {
  try {
    const e = JSON.parse(document).error;
    if (typeof e === 'string') return e;
  } catch (_) { /* not a JSON document: the text itself */ }
  return document.trim();
}

function toResult(status, document) {
  const error = isError(status);
  return { status, document, error: error ? errorMessage(document) : '', isError: error,
           isWarning: status !== OK && !error };
}

/** One zoral_result at `at` of the native array `view` (a DataView over it). */
function readResult(view, at) {
  const status = view.getInt32(at + RESULT_STATUS, true);
  const data = view.getBigUint64(at + RESULT_DATA, true);
  const size = Number(view.getBigUint64(at + RESULT_BYTES, true));
  const document = size === 0 ? '' : koffi.decode.string(data, size);
  return toResult(status, document);
}

function chargeResult(document) {
  if (typeof document !== 'string' && !(document instanceof Uint8Array)) {
    throw new TypeError('zoral.charge: the document must be a string or a Buffer');
  }
  const input = typeof document === 'string' ? Buffer.from(document, 'utf8') : document;
  const out = Buffer.alloc(RESULT_SIZE);
  const status = zoral_charge(input.length ? input : null, input.length, out);
  try {
    return readResult(new DataView(out.buffer, out.byteOffset, RESULT_SIZE), 0);
  } finally {
    zoral_free_result(out);
  }
}

/**
 * Charges one loan: the result document. Throws a ZoralError (with .status) when the document
 * is invalid or the library refused the call.
 */
function charge(document) {
  const r = chargeResult(document);
  if (r.isError) throw new ZoralError(r.status, r.error);
  return r.document;
}

function checkThreads(threads) {
  if (!Number.isInteger(threads) || threads < 0 || threads > 0xffffffff) {
    throw new RangeError(`zoral.chargeMany: threads must be 0 (one per core) or a whole number above 0, not ${threads}`);
  }
}

// A batch is one document a line. A line break in a JSON document can only be white space
// between its tokens, so it is sent as a blank; a blank document is no line at all and is
// charged alone, to get its own error. The documents are written straight into one buffer
// (no joined string).
const BLANK = /^[ \t\r\n]*$/;

function blankBytes(d) {
  for (let k = 0; k < d.length; k++) {
    const c = d[k];
    if (c !== 32 && c !== 9 && c !== 10 && c !== 13) return false;
  }
  return true;
}

function prepare(documents, name) {
  if (!Array.isArray(documents)) throw new TypeError(`zoral.${name}: the documents must be an array of strings`);
  const alone = new Map();
  let room = documents.length;
  for (let i = 0; i < documents.length; i++) {
    const d = documents[i];
    if (typeof d !== 'string' && !(d instanceof Uint8Array)) {
      throw new TypeError(`zoral.${name}: document ${i} is not a string or a Buffer`);
    }
    room += d.length;
  }
  let input = Buffer.allocUnsafe(Math.max(room, 1));
  let off = 0, lines = 0;
  for (let i = 0; i < documents.length; i++) {
    const d = documents[i];
    const text = typeof d === 'string';
    if (text ? BLANK.test(d) : blankBytes(d)) {
      alone.set(i, chargeResult(text ? d : Buffer.from(d.buffer, d.byteOffset, d.length).toString('utf8')));
      continue;
    }
    const need = text ? (input.length - off < 3 * d.length + 1 ? Buffer.byteLength(d) : 0) : d.length;
    if (input.length - off < need + 1) {  // the UTF-8 of the rest is longer than its characters
      const bigger = Buffer.allocUnsafe(Math.max(2 * input.length, off + need + 1));
      input.copy(bigger, 0, 0, off);
      input = bigger;
    }
    const start = off;
    if (text) off += input.write(d, off);
    else { input.set(d, off); off += d.length; }
    if (text ? d.indexOf('\n') >= 0 || d.indexOf('\r') >= 0 : d.indexOf(10) >= 0 || d.indexOf(13) >= 0) {
      for (let k = start; k < off; k++) {
        const c = input[k];
        if (c === 10 || c === 13) input[k] = 32;
      }
    }
    input[off++] = 10;
    lines++;
  }
  return { lines, alone, input: input.subarray(0, off) };
}

function collect(documents, batch, status, resultsOut, countOut) {
  if (status !== OK) {
    throw new ZoralError(status, `the batch of ${batch.lines} documents did not run: ${statusText(status)}`);
  }
  const array = resultsOut.readBigUInt64LE(0);
  const count = Number(countOut.readBigUInt64LE(0));
  try {
    if (count !== batch.lines) {
      throw new ZoralError(0, `the library returned ${count} results for a batch of ${batch.lines} documents`);
    }
    const view = count ? new DataView(koffi.view(array, count * RESULT_SIZE)) : null;
    const results = new Array(documents.length);
    for (let i = 0, line = 0; i < documents.length; i++) {
      results[i] = batch.alone.has(i) ? batch.alone.get(i) : readResult(view, RESULT_SIZE * line++);
    }
    return results;
  } finally {
    if (array) zoral_free_results(array, count);
  }
}

/**
 * Charges many loans on `threads` threads of the library (0: one per core): their documents
 * with their statuses, in the order given. An invalid document gives its own error result and
 * does not stop the others. Blocks the calling thread until the batch is done.
 */
function chargeManyResults(documents, threads = 0) {
  checkThreads(threads);
  const batch = prepare(documents, 'chargeMany');
  if (batch.lines === 0) return documents.map((_, i) => batch.alone.get(i));
  const resultsOut = Buffer.alloc(8), countOut = Buffer.alloc(8);
  const status = zoral_charge_many(batch.input, batch.input.length, threads, resultsOut, countOut);
  return collect(documents, batch, status, resultsOut, countOut);
}

/** chargeManyResults' documents: a result document for each valid document, an error document
 *  (one JSON object whose "error" says what is wrong) for each invalid one. */
function chargeMany(documents, threads = 0) {
  return chargeManyResults(documents, threads).map((r) => r.document);
}

/** chargeManyResults on a thread of libuv's pool: the event loop goes on meanwhile. */
function chargeManyResultsAsync(documents, threads = 0) {
  return new Promise((resolve, reject) => {
    checkThreads(threads);
    const batch = prepare(documents, 'chargeManyAsync');
    if (batch.lines === 0) return resolve(documents.map((_, i) => batch.alone.get(i)));
    const resultsOut = Buffer.alloc(8), countOut = Buffer.alloc(8);
    zoral_charge_many.async(batch.input, batch.input.length, threads, resultsOut, countOut, (err, status) => {
      if (err) return reject(err);
      try {
        resolve(collect(documents, batch, status, resultsOut, countOut));
      } catch (e) {
        reject(e);
      }
    });
  });
}

async function chargeManyAsync(documents, threads = 0) {
  return (await chargeManyResultsAsync(documents, threads)).map((r) => r.document);
}

module.exports = {
  OK, TEXT_ADJUSTED, SELECTION_FAILED, ERROR_DOCUMENT: C.ZORAL_ERROR_DOCUMENT, ERROR_MODULE: C.ZORAL_ERROR_MODULE,
  ZoralError,
  charge, chargeResult, chargeMany, chargeManyResults, chargeManyAsync, chargeManyResultsAsync,
  isError, statusText,
  version: () => zoral_version(),
  libraryPath, modulePath,
  _lib: lib,
};

// The callback interface (host.js needs the library loaded above).
Object.defineProperty(module.exports, 'Host', { enumerable: true, get: () => require('./host').Host });
