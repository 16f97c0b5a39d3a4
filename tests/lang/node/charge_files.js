'use strict';
// Charges case files through the Node package, one call each and then all in one batch (and
// once more on libuv's pool, and once with the documents as Buffers), and writes what came
// back beside the names, for
// binding_compare.py:
//   OUT/NAME.one         the document zoral.charge returned (absent when it threw)
//   OUT/NAME.one.status  "ok" or "error STATUS MESSAGE" (the ZoralError)
//   OUT/NAME.many        the document zoral.chargeMany gave for it
//   OUT/NAME.many.status its status (chargeManyResults)
//
//   node charge_files.js LIST OUT THREADS     (zoral on NODE_PATH)
const fs = require('fs');
const path = require('path');
const assert = require('assert');
const zoral = require('zoral');

async function main() {
  const [list, out, threadsArg] = process.argv.slice(2);
  const threads = Number(threadsArg);
  const files = fs.readFileSync(list, 'utf8').split('\n').filter((l) => l);
  fs.mkdirSync(out, { recursive: true });
  const documents = files.map((f) => fs.readFileSync(f, 'utf8'));
  files.forEach((f, i) => {
    const name = path.join(out, path.basename(f));
    try {
      fs.writeFileSync(name + '.one', zoral.charge(documents[i]));
      fs.writeFileSync(name + '.one.status', 'ok');
    } catch (e) {
      if (!(e instanceof zoral.ZoralError)) throw e;
      fs.writeFileSync(name + '.one.status', `error ${e.status} ${e.message}`);
    }
  });
  const results = zoral.chargeManyResults(documents, threads);
  assert.deepStrictEqual(zoral.chargeMany(documents, threads), results.map((r) => r.document));
  assert.deepStrictEqual(await zoral.chargeManyAsync(documents, threads), results.map((r) => r.document));
  // Documents given as their UTF-8 bytes give the same.
  assert.deepStrictEqual(zoral.chargeMany(documents.map((d) => Buffer.from(d, 'utf8')), threads),
                         results.map((r) => r.document));
  // The batch goes to the library in slices: cut after every document, or every few (with
  // blank documents, charged alone, among them), it gives the same, in order.
  const whole = results.map((r) => r.document);
  const mixed = documents.slice();
  mixed.splice(1, 0, '', ' \r\n ');
  const alone = ['', ' \r\n '].map((d) => zoral.chargeResult(d).document);
  const mixedWhole = [whole[0], ...alone, ...whole.slice(1)];
  const sliceBytes = zoral._tuning.sliceBytes;
  for (const bytes of [1, 4096, 65536]) {
    zoral._tuning.sliceBytes = bytes;
    assert.deepStrictEqual(zoral.chargeMany(documents, threads), whole, `slices of ${bytes} bytes`);
    assert.deepStrictEqual(zoral.chargeMany(mixed, threads), mixedWhole, `slices of ${bytes} bytes, blanks`);
    assert.deepStrictEqual(zoral.chargeManyResults(mixed.map((d) => Buffer.from(d, 'utf8')), threads)
      .map((r) => r.document), mixedWhole, `slices of ${bytes} bytes, Buffers`);
    assert.deepStrictEqual(await zoral.chargeManyAsync(mixed, threads), mixedWhole, `slices of ${bytes} bytes, async`);
  }
  zoral._tuning.sliceBytes = sliceBytes;
  files.forEach((f, i) => {
    const name = path.join(out, path.basename(f));
    fs.writeFileSync(name + '.many', results[i].document);
    fs.writeFileSync(name + '.many.status', `${results[i].isError ? 'error' : 'ok'} ${results[i].status}`);
  });
  console.log(`node: ${files.length} case files charged (${zoral.libraryPath})`);
}

main().catch((e) => { console.error(e); process.exit(1); });
