#!/usr/bin/env bash
# Benchmarks of the `zoral` command on synthetic payrolls (`zoral demo --loans N`):
#   - loans per second of `zoral run` at 100,000 loans with --jobs 1 and --jobs 4 (best of
#     ZORAL_BENCH_REPEAT runs, 3 by default, each on a fresh copy of the payroll);
#   - peak memory (maximum resident set size) of `zoral run` at 1,000,000 loans;
#   - the one-call benchmark bench/zoral_bench (Google Benchmark).
# Tracing is off in the synthetic payroll; every run posts its entries. It builds build/bench
# (Release) and works in a temporary directory (ZORAL_BENCH_DIR to choose one; it needs about
# 1.2 GB). ZORAL_BENCH_LOANS and ZORAL_BENCH_BIG_LOANS change the two payroll sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

small=${ZORAL_BENCH_LOANS:-100000}
big=${ZORAL_BENCH_BIG_LOANS:-1000000}
repeat=${ZORAL_BENCH_REPEAT:-3}
build=${ZORAL_BENCH_BUILD:-build/bench}

scripts/setup
bench_gnu_time

bench_build zoral_bench

bench_work_dir

# run DB JOBS: one `zoral run` of the period; prints "seconds max_rss_kib".
run() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" \
    "$zoral" run --db "$1" --period 2026-02 --jobs "$2" >"$work/run.out" 2>"$work/run.err" || {
    echo "bench: zoral run failed:" >&2
    cat "$work/run.err" >&2
    exit 1
  }
  cat "$work/time.txt"
}

rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }'; }

echo "machine: $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"

"$zoral" demo "$work/small.db" --loans "$small" --force >/dev/null
for jobs in 1 4; do
  best=""
  for ((i = 1; i <= repeat; i++)); do
    cp "$work/small.db" "$work/run.db"
    out=$(run "$work/run.db" "$jobs")
    read -r secs rss <<<"$out"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$secs
      best_rss=$rss
    fi
  done
  rm -f "$work/run.db"*
  echo "zoral run, $small loans, --jobs $jobs: ${best} s, $(rate "$small" "$best") loans/s," \
       "peak RSS $((best_rss / 1024)) MiB (best of $repeat)"
done
rm -f "$work/small.db"

"$zoral" demo "$work/big.db" --loans "$big" --force >/dev/null
for jobs in 1 4; do
  out=$(run "$work/big.db" "$jobs")
  read -r secs rss <<<"$out"
  echo "zoral run, $big loans, --jobs $jobs: ${secs} s, $(rate "$big" "$secs") loans/s," \
       "peak RSS $((rss / 1024)) MiB"
done
rm -f "$work/big.db"*

echo "one call of ZORAL on a SQLite ledger (bench/zoral_bench):"
"$build/zoral_bench" --benchmark_min_time=0.5
