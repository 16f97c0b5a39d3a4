#!/usr/bin/env bash
# The batch from Java and Node: the synthetic payroll's 100,000 loans (ZORAL_BENCH_LOANS to
# change it) as case documents (`zoral case`, once; kept in ZORAL_BENCH_DIR when it is set),
# charged with Zoral.chargeMany and zoral.chargeMany on 1 and 8 threads of the library
# (ZORAL_BENCH_THREADS), each figure the best of ZORAL_BENCH_REPEAT (3) after a warm-up batch.
# It prints loans per second with the core count and the load average, and the target it
# checks: at least 200,000 loans/s on 8 threads each. It builds build/bench (Release).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

loans=${ZORAL_BENCH_LOANS:-100000}
repeat=${ZORAL_BENCH_REPEAT:-3}
threads=${ZORAL_BENCH_THREADS:-"1 8"}
build=${ZORAL_BENCH_BUILD:-build/bench}
target=200000

scripts/setup
bench_build zoral_java zoral_node
bench_work_dir

documents=$work/documents-$loans
if [ ! -s "$documents" ]; then
  echo "bench: writing the case documents of a synthetic payroll of $loans loans"
  "$zoral" demo "$work/synthetic-$loans.db" --loans "$loans" --force > /dev/null
  rm -rf "$work/cases-$loans"
  mkdir -p "$work/cases-$loans"
  python3 - "$zoral" "$work/synthetic-$loans.db" "$work/cases-$loans" "$documents" "$loans" <<'PY'
import os, sqlite3, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
zoral, db, folder, out, loans = sys.argv[1:6]
names = [l for (l,) in sqlite3.connect(db).execute("SELECT N_PRESTAMO FROM MSP ORDER BY N_PRESTAMO")]
def write(chunk):
    for loan in chunk:
        subprocess.run([zoral, "case", "--db", db, "--period", "2026-02", "--loan", loan,
                        "-o", os.path.join(folder, loan + ".json")], check=True)
chunks = [names[i:i + 500] for i in range(0, len(names), 500)]
with ThreadPoolExecutor(os.cpu_count()) as pool:
    list(pool.map(write, chunks))
with open(out + ".part", "wb") as f:
    for loan in names:
        with open(os.path.join(folder, loan + ".json"), "rb") as c:
            f.write(c.read())
        f.write(b"\0")
os.replace(out + ".part", out)
if len(names) != int(loans):
    sys.exit(f"bench: the synthetic payroll has {len(names)} loans, not {loans}")
PY
  rm -rf "$work/cases-$loans" "$work/synthetic-$loans.db"
fi

echo "machine: $(nproc) cores, $(uname -m); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
results=$work/results
# shellcheck disable=SC2086
"$build/java/java" -cp "$build/java/zoral.jar" bench/java/BatchBench.java \
  "$documents" "$repeat" $threads | tee "$results"
# shellcheck disable=SC2086
NODE_PATH=$build/node node bench/node/batch_bench.js "$documents" "$repeat" $threads | tee -a "$results"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v target="$target" '$3 == 8 { verdict = $9 >= target ? "met" : "NOT MET";
  printf "target %s at 8 threads, at least %d loans/s: %.0f, %s\n", $1, target, $9, verdict }' "$results"
