#!/usr/bin/env bash
# The batch from C and from Node, this tree against another commit, measured alternately on
# the same documents so that the machine's load falls on both alike:
#
#   bench/charge_compare.sh [COMMIT]      (default: the commit this branch left main at)
#
# It builds COMMIT in build/compare-old (a worktree in build/compare-src) and this tree in
# build/bench (both Release), writes the synthetic payroll's case documents once (100,000 loans,
# ZORAL_BENCH_LOANS to change it; kept in ZORAL_BENCH_DIR when it is set), then runs
# ZORAL_BENCH_ROUNDS rounds (3), each of: charge_bench with zoral_charge_many on 1 and 8
# threads, old then new; this tree's zoral_charge_batch on 1 and 8 (one batch for all passes);
# and the Node package's chargeMany on 1 and 8, old then new; each figure the best of
# ZORAL_BENCH_REPEAT passes (3). It prints every figure with the load average, and at the end,
# per figure, the best of the rounds and new against old.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

loans=${ZORAL_BENCH_LOANS:-100000}
repeat=${ZORAL_BENCH_REPEAT:-3}
rounds=${ZORAL_BENCH_ROUNDS:-3}
old_commit=${1:-$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)}

src=build/compare-src
old=$PWD/build/compare-old
bench_old_tree "$old_commit" "$src"
(cd "$src" && build=$old && bench_build charge_bench zoral_node)
build=build/bench
bench_build case_lines charge_bench zoral_node
bench_work_dir
bench_case_documents

echo "machine: $(getconf _NPROCESSORS_ONLN) cores; old $(git rev-parse --short "$old_commit"), new $(git rev-parse --short HEAD)$(git diff --quiet || echo ' with changes')"
figures=$work/figures
: > "$figures"
c_figure() {  # NAME BUILD THREADS [FORM] (an older charge_bench knows zoral_charge_many only)
  local line
  line=$("$2/charge_bench" "$documents" "$3" "$repeat" ${4:+"$4"})
  echo "$1 $3 $(echo "$line" | sed -E 's/.* ([0-9]+) loans\/s.*/\1/')" >> "$figures"
  echo "  $1, $3 thread(s): $line"
}
node_figure() {  # NAME BUILD THREADS
  local line
  line=$(NODE_PATH=$2/node node bench/node/batch_bench.js "$documents" "$repeat" "$3")
  echo "$1 $3 $(echo "$line" | awk '{ print $9 }')" >> "$figures"
  echo "  $1: $line"
}
for round in $(seq "$rounds"); do
  echo "round $round, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  for threads in 1 8; do
    c_figure old-zoral_charge_many "$old" "$threads"
    c_figure new-zoral_charge_many "$build" "$threads"
    c_figure new-zoral_charge_batch "$build" "$threads" batch
    node_figure old-node "$old" "$threads"
    node_figure new-node "$build" "$threads"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "best of $rounds rounds, loans/s:"
awk '{ key = $1 " " $2; if ($3 > best[key]) best[key] = $3 }
     END {
       for (key in best) {
         split(key, k, " "); name = k[1]; sub(/^(old|new)-/, "", name)
         old = best["old-" name " " k[2]]
         if (key ~ /^new-/ && old == "") old = best["old-zoral_charge_many " k[2]]
         printf "  %-24s %s thread(s): %7d", k[1], k[2], best[key]
         if (key ~ /^new-/ && old > 0) printf "   new/old %.2f", best[key] / old
         printf "\n"
       }
     }' "$figures" | sort
