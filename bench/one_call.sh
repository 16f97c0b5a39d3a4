#!/usr/bin/env bash
# The one-document call from C (BM_ChargeFromC) next to the callback call of the same loan
# (BM_CallFromC, its ledger in memory), in this tree and in an earlier commit, run one after the
# other in rounds so that both see the same load: bench/one_call.sh [COMMIT] (default: HEAD~1)
# [ROUNDS] (default 5). The commit is checked out in build/bench-old-src (a git worktree) and
# built in build/bench-old; this tree in build/bench (both Release). Each round prints each
# build's medians of five repetitions, the one call's cost in callback calls, and the load
# average; the machine may be shared, so the ratios count, not the absolute figures.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

old=${1:-HEAD~1}
rounds=${2:-5}
build=${ZORAL_BENCH_BUILD:-build/bench}
old_src=build/bench-old-src
old_build=$PWD/build/bench-old
filter='BM_CallFromC/traced:0/sqlite:0|BM_ChargeFromC|BM_ResultDocument|BM_ReadCaseDocument'

scripts/setup
bench_build zoral_bench
bench_old_tree "$old" "$old_src"
(cd "$old_src" && build=$old_build && bench_build zoral_bench)

echo "machine: $(getconf _NPROCESSORS_ONLN) cores; old: $(git -C "$old_src" log -1 --format='%h %s' | cut -c1-72)"
for round in $(seq "$rounds"); do
  echo "round $round, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  for which in old new; do
    bin=$build/zoral_bench
    [ "$which" = old ] && bin=$old_build/zoral_bench
    # The median of five repetitions of each, and the one call's cost in callback calls.
    "$bin" --benchmark_filter="$filter" --benchmark_repetitions=5 \
      --benchmark_report_aggregates_only=true 2>/dev/null |
      awk -v which="$which" '/_median/ {
          sub(/_median/, "", $1); t = $2; if ($3 == "ns") t /= 1000
          printf "  %s %-36s %8.2f us\n", which, $1, t
          if ($1 ~ /^BM_CallFromC/) call = t
          if ($1 ~ /^BM_ChargeFromC/ && call > 0) printf "  %s %-36s %8.1f callback calls\n", which, "", t / call
        }'
  done
done
