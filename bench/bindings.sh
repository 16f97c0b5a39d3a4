#!/usr/bin/env bash
# The batch from Java and Node: the synthetic payroll's 100,000 loans (ZORAL_BENCH_LOANS to
# change it) as case documents, one a line (case_lines: each the case file `zoral case` writes,
# without indentation; written once and kept in ZORAL_BENCH_DIR when it is set),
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
bench_build zoral_java zoral_node case_lines
bench_work_dir

bench_case_documents

echo "machine: $(getconf _NPROCESSORS_ONLN) cores, $(uname -m); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
results=$work/results
# shellcheck disable=SC2086
"$build/java/java" -cp "$build/java/zoral.jar" bench/java/BatchBench.java \
  "$documents" "$repeat" $threads | tee "$results"
# shellcheck disable=SC2086
NODE_PATH=$build/node node bench/node/batch_bench.js "$documents" "$repeat" $threads | tee -a "$results"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v target="$target" '$3 == 8 { verdict = $9 >= target ? "met" : "NOT MET";
  printf "target %s at 8 threads, at least %d loans/s: %.0f, %s\n", $1, target, $9, verdict }' "$results"
