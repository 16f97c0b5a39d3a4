'use strict';
// The Node package's batch on case documents: reads DOCUMENTS (case documents, one a line),
// charges them all once to warm up, then for each thread count times
// zoral.chargeMany over all of them, best of REPEAT, and prints one line per count:
//   node threads 8 loans 100000 seconds 0.412 loans/s 242718 cpu-us/loan 21.3
//
// The last figure is the processor time of the process (this thread's and the library's
// threads', user and system) over all the passes, per loan: on a shared machine the seconds
// say how many cores the batch was given, the processor time what it costs.
//
//   NODE_PATH=... node batch_bench.js DOCUMENTS REPEAT THREADS...
const fs = require('fs');
const zoral = require('zoral');

const [file, repeatArg, ...counts] = process.argv.slice(2);
const documents = fs.readFileSync(file, 'utf8').split('\n').filter((d) => d);
const repeat = Number(repeatArg);
const warm = zoral.chargeManyResults(documents, 0);
if (warm.length !== documents.length) throw new Error('results lost');
const refused = warm.find((r) => r.isError);
if (refused) throw new Error(`a document was refused: ${refused.error}`);
for (const c of counts) {
  const threads = Number(c);
  let best = Infinity;
  const cpu = process.cpuUsage();
  for (let r = 0; r < repeat; r++) {
    const start = process.hrtime.bigint();
    const results = zoral.chargeMany(documents, threads);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    if (results.length !== documents.length) throw new Error('results lost');
    best = Math.min(best, seconds);
  }
  const used = process.cpuUsage(cpu);
  const perLoan = (used.user + used.system) / (repeat * documents.length);
  console.log(`node threads ${threads} loans ${documents.length} seconds ${best.toFixed(3)} loans/s ${(documents.length / best).toFixed(0)} cpu-us/loan ${perLoan.toFixed(1)}`);
}
