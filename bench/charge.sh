#!/usr/bin/env bash
# Benchmark of the one-call interface over a synthetic payroll's case documents: `zoral demo
# --loans N` (100,000 by default, ZORAL_BENCH_LOANS to change it) and the case documents of all
# its loans, one per line (bench/case_lines, the documents `zoral case` writes). Then, each the
# best of ZORAL_BENCH_REPEAT passes (3 by default):
#   - from C (charge_bench): zoral_charge_many on 1 and 8 threads of the library;
#     zoral_charge_batch on 1 and 8, one zoral_batch for every pass (a host that charges batch
#     after batch), and on 8 with a new batch each pass; zoral_charge document by document on
#     the calling thread;
#   - from Python: zoral.charge_many(documents, threads=1 and 8), documents as str;
#   - zoral_bench: the one-document call (BM_ChargeFromC) next to the callback call of the same
#     loan from C (BM_CallFromC, its ledger in memory and on SQLite).
# It prints loans per second with the core count and the load average (the machine may be
# shared). It builds build/bench (Release) and needs about 300 MB of scratch space.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

loans=${ZORAL_BENCH_LOANS:-100000}
repeat=${ZORAL_BENCH_REPEAT:-3}
build=${ZORAL_BENCH_BUILD:-build/bench}

scripts/setup
bench_build case_lines charge_bench zoral_bench zoral_python zoral_layout
bench_work_dir

echo "machine: $(getconf _NPROCESSORS_ONLN) cores, load average $(cut -d" " -f1-3 /proc/loadavg)"
"$zoral" demo --loans "$loans" "$work/payroll.db" --force > /dev/null
"$build/case_lines" "$work/payroll.db" 2026-02 "$work/cases.lines"
echo "$loans case documents, $(( $(stat -c %s "$work/cases.lines") / 1048576 )) MiB"

for threads in 1 8; do
  for form in many batch; do
    echo -n "C, $threads thread(s): "
    "$build/charge_bench" "$work/cases.lines" "$threads" "$repeat" "$form"
  done
done
echo -n "C, 8 thread(s): "
"$build/charge_bench" "$work/cases.lines" 8 "$repeat" fresh
echo -n "C, one document a call: "
"$build/charge_bench" "$work/cases.lines" 0 1

ZORAL_HOST_LIBRARY=$build/libzoral_host.so.2 PYTHONPATH=$build/python /usr/bin/python3 - \
  "$work/cases.lines" "$repeat" <<'PY'
import sys, time
import zoral
documents = open(sys.argv[1], encoding="utf-8").read().splitlines()
repeat = int(sys.argv[2])
zoral.charge(documents[0])  # loads the module
for threads in (1, 8):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        results = zoral.charge_many(documents, threads=threads)
        elapsed = time.perf_counter() - start
        assert len(results) == len(documents) and not results[0].startswith('{\n  "error"')
        best = elapsed if best is None else min(best, elapsed)
    print(f"Python, {threads} thread(s): zoral.charge_many: {len(documents)} loans, best of "
          f"{repeat}: {best:.3f} s, {len(documents) / best:.0f} loans/s")
PY

"$build/zoral_bench" --benchmark_filter='BM_CallFromC/traced:0|BM_ChargeFromC' 2>/dev/null |
  grep -E '^BM_'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
