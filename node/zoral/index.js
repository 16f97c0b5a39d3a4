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
const { isAscii } = require('buffer');  // Node 18.15 and later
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
const BATCH = layout.structs.zoral_batch;
const BATCH_SIZE = koffi.sizeof(BATCH);
const BATCH_ITEMS = koffi.offsetof(BATCH, 'items');
const BATCH_COUNT = koffi.offsetof(BATCH, 'count');
const BATCH_DATA = koffi.offsetof(BATCH, 'data');
const BATCH_DATA_SIZE = koffi.offsetof(BATCH, 'data_size');
const ITEM = layout.structs.zoral_batch_item;
const ITEM_SIZE = koffi.sizeof(ITEM);
const ITEM_STATUS = koffi.offsetof(ITEM, 'status');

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
const zoral_charge_batch = fn('zoral_charge_batch', 'int', ['void *', 'size_t', 'uint32_t', 'void *']);
const zoral_start_batch = fn('zoral_start_batch', 'int', ['void *', 'size_t', 'uint32_t', 'void *']);
const zoral_wait_batch = fn('zoral_wait_batch', 'int', ['void *']);
const zoral_free_batch = fn('zoral_free_batch', 'void', ['void *']);
const zoral_free_result = fn('zoral_free_result', 'void', ['void *']);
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

// A batch's items as the library lays them out, read through a typed view: the status of
// item i at i * ITEM_SIZE.
if (ITEM_SIZE % 4 || ITEM_STATUS % 4) {
  throw new ZoralError(0, 'zoral_batch_item is not laid out in 4-byte words: this package does not fit the library');
}

// A batch is one document a line. A line break in a JSON document can only be white space
// between its tokens, so it is sent as a blank; a blank document is no line at all and is
// charged alone, to get its own error. The documents go to the library in slices of about
// SLICE_BYTES, each written straight into a buffer (no joined string). The library gives a
// slice's results in one block (zoral_charge_batch), each followed by a NUL (which no document
// holds): it becomes one string, cut at the NULs, so that each result is a slice of that string
// rather than a string made and copied on its own. The synchronous calls keep two slices going:
// while the library charges one (zoral_start_batch), this thread writes the next and then reads
// the results of the one before; a batch's memory outside its documents and results is about
// two slices, in this process and in the library. Each of the two has its buffer and its
// zoral_batch kept from call to call (the buffer up to KEEP_BYTES): memory touched for the
// first time costs more than the documents cost to copy.
const BLANK = /^[ \t\r\n]*$/;
const tuning = { sliceBytes: 16 << 20 };
const KEEP_BYTES = 32 << 20;
let kept = null;  // the synchronous calls' two slices: [{ buffer, batch }, ...]

function blankBytes(d) {
  for (let k = 0; k < d.length; k++) {
    const c = d[k];
    if (c !== 32 && c !== 9 && c !== 10 && c !== 13) return false;
  }
  return true;
}

// The documents, checked (each a string or bytes) before anything is charged: which are blank
// (charged alone) and how many lines the others make.
function check(documents, name) {
  if (!Array.isArray(documents)) throw new TypeError(`zoral.${name}: the documents must be an array of strings`);
  const blank = new Uint8Array(documents.length);
  let lines = 0;
  for (let i = 0; i < documents.length; i++) {
    const d = documents[i];
    if (typeof d === 'string') {
      blank[i] = BLANK.test(d) ? 1 : 0;
    } else if (d instanceof Uint8Array) {
      blank[i] = blankBytes(d) ? 1 : 0;
    } else {
      throw new TypeError(`zoral.${name}: document ${i} is not a string or a Buffer`);
    }
    lines += 1 - blank[i];
  }
  return { blank, lines };
}

function aloneResult(d) {
  return chargeResult(typeof d === 'string' ? d : Buffer.from(d.buffer, d.byteOffset, d.length).toString('utf8'));
}

// Writes the documents from `first` on into `buffer` (one a line, blank ones skipped), as
// many as fit in a slice of `limit` bytes (always one at least: the buffer grows for a longer
// one). Returns the buffer written (which may be a new, bigger one), the bytes written, the
// index after the last document taken and the indexes of the lines written.
function fill(documents, blank, first, buffer, limit) {
  const indexes = [];
  let off = 0, i = first;
  for (; i < documents.length; i++) {
    if (blank[i]) continue;
    const d = documents[i];
    const text = typeof d === 'string';
    let need = text ? 3 * d.length + 1 : d.length + 1;
    if (text && need > buffer.length - off) need = Buffer.byteLength(d) + 1;  // its exact UTF-8 size
    if (need > Math.min(limit, buffer.length) - off) {
      if (indexes.length) break;  // the next slice's
      if (need > buffer.length) buffer = Buffer.allocUnsafe(need);
    }
    const start = off;
    if (text) off += buffer.write(d, off);
    else { buffer.set(d, off); off += d.length; }
    if (text ? d.indexOf('\n') >= 0 || d.indexOf('\r') >= 0 : d.indexOf(10) >= 0 || d.indexOf(13) >= 0) {
      for (let k = start; k < off; k++) {
        const c = buffer[k];
        if (c === 10 || c === 13) buffer[k] = 32;
      }
    }
    buffer[off++] = 10;
    indexes.push(i);
  }
  return { buffer, bytes: off, next: i, indexes };
}

function newBatch() {
  const batch = Buffer.alloc(BATCH_SIZE);
  batch.writeUInt32LE(BATCH_SIZE, koffi.offsetof(BATCH, 'size'));
  return batch;
}

function address(batch, offset) {
  return batch.readBigUInt64LE(offset);
}

function notRun(status, lines) {
  return new ZoralError(status, `the batch of ${lines} documents did not run: ${statusText(status)}`);
}

// Puts a slice's results, in `batch`, into `out` at its documents' places (their documents
// only when `documentsOnly`).
function collect(status, batch, indexes, lines, out, documentsOnly) {
  if (status !== OK) throw notRun(status, lines);
  const count = Number(batch.readBigUInt64LE(BATCH_COUNT));
  if (count !== indexes.length) {
    throw new ZoralError(0, `the library returned ${count} results for a batch of ${indexes.length} documents`);
  }
  if (count === 0) return;
  const bytes = Number(batch.readBigUInt64LE(BATCH_DATA_SIZE));
  const data = Buffer.from(koffi.view(address(batch, BATCH_DATA), bytes));
  // ASCII (as result documents mostly are) reads as Latin-1, byte for byte: a plain copy.
  const text = data.toString(isAscii !== undefined && isAscii(data) ? 'latin1' : 'utf8');
  const documents = text.split('\0');
  if (documents.length !== count + 1) {
    throw new ZoralError(0, `the library's batch holds ${documents.length - 1} documents for ${count} results`);
  }
  if (documentsOnly) {
    for (let r = 0; r < count; r++) out[indexes[r]] = documents[r];
    return;
  }
  const statuses = new Int32Array(koffi.view(address(batch, BATCH_ITEMS), count * ITEM_SIZE));
  const step = ITEM_SIZE / 4, at = ITEM_STATUS / 4;
  for (let r = 0; r < count; r++) out[indexes[r]] = toResult(statuses[r * step + at], documents[r]);
}

function chargeBatch(documents, threads, name, documentsOnly) {
  checkThreads(threads);
  const { blank, lines } = check(documents, name);
  const out = new Array(documents.length);
  const room = Math.min(tuning.sliceBytes, KEEP_BYTES);
  if (kept === null) kept = [{ buffer: null, batch: newBatch() }, { buffer: null, batch: newBatch() }];
  const sides = kept;
  let running = null;  // the slice the library is charging: { side, buffer, bytes, indexes }
  let side = 0;
  try {
    for (let i = 0; i < documents.length || running;) {
      let next = null;
      if (i < documents.length) {
        const s = sides[side];
        const buffer = s.buffer && s.buffer.length >= room ? s.buffer : Buffer.allocUnsafe(room);
        const slice = fill(documents, blank, i, buffer, tuning.sliceBytes);
        s.buffer = slice.buffer.length <= KEEP_BYTES ? slice.buffer : null;
        if (slice.indexes.length) next = { side: s, buffer: slice.buffer, bytes: slice.bytes, indexes: slice.indexes };
        i = slice.next;
      }
      const done = running;
      const status = done ? zoral_wait_batch(done.side.batch) : OK;
      running = null;
      if (next) {
        const started = zoral_start_batch(next.buffer, next.bytes, threads, next.side.batch);
        if (started !== OK) throw notRun(started, lines);
        running = next;
        side ^= 1;
      }
      if (done) collect(status, done.side.batch, done.indexes, lines, out, documentsOnly);
    }
  } finally {
    if (running) zoral_wait_batch(running.side.batch);
  }
  for (let i = 0; i < documents.length; i++) {
    if (blank[i]) {
      const r = aloneResult(documents[i]);
      out[i] = documentsOnly ? r.document : r;
    }
  }
  return out;
}

/**
 * Charges many loans on `threads` threads of the library (0: one per core): their documents
 * with their statuses, in the order given. An invalid document gives its own error result and
 * does not stop the others. Blocks the calling thread until the batch is done.
 */
function chargeManyResults(documents, threads = 0) {
  return chargeBatch(documents, threads, 'chargeMany', false);
}

/** chargeManyResults' documents: a result document for each valid document, an error document
 *  (one JSON object whose "error" says what is wrong) for each invalid one. */
function chargeMany(documents, threads = 0) {
  return chargeBatch(documents, threads, 'chargeMany', true);
}

/** chargeManyResults on a thread of libuv's pool: the event loop goes on meanwhile. Each
 *  slice has a buffer and a zoral_batch of its own (another call may run meanwhile). */
async function chargeManyResultsAsync(documents, threads = 0) {
  checkThreads(threads);
  const { blank, lines } = check(documents, 'chargeManyAsync');
  const out = new Array(documents.length);
  for (let i = 0; i < documents.length;) {
    const slice = fill(documents, blank, i, Buffer.allocUnsafe(Math.min(tuning.sliceBytes, KEEP_BYTES)), tuning.sliceBytes);
    if (slice.indexes.length) {
      const batch = newBatch();
      try {
        const status = await new Promise((resolve, reject) => {
          zoral_charge_batch.async(slice.buffer, slice.bytes, threads, batch,
            (err, s) => (err ? reject(err) : resolve(s)));
        });
        collect(status, batch, slice.indexes, lines, out, false);
      } finally {
        zoral_free_batch(batch);
      }
    }
    i = slice.next;
  }
  for (let i = 0; i < documents.length; i++) {
    if (blank[i]) out[i] = aloneResult(documents[i]);
  }
  return out;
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
  _tuning: tuning,  // the slice size, for the tests
};

// The callback interface (host.js needs the library loaded above).
Object.defineProperty(module.exports, 'Host', { enumerable: true, get: () => require('./host').Host });
