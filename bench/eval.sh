#!/usr/bin/env bash
# Benchmark of `zoral eval` on case files with many ledger rows: the case tests/cases/example.json
# with its LIB replaced by N rows of the loan (dates spread over a month, so the selection sorts
# them), for N = 100,000, 300,000 and 1,000,000 (ZORAL_BENCH_ROWS to change the list). For each
# it prints the best of ZORAL_BENCH_REPEAT runs (3 by default) in seconds, the rows per second,
# the seconds per million rows (the same figure at every N when the cost is linear) and the
# peak memory. It builds build/bench (Release) and works in a temporary directory (about
# 250 MB for the largest case file).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

rows_list=${ZORAL_BENCH_ROWS:-"100000 300000 1000000"}
repeat=${ZORAL_BENCH_REPEAT:-3}
build=${ZORAL_BENCH_BUILD:-build/bench}

scripts/setup
bench_gnu_time

bench_build

work=$(mktemp -d "${TMPDIR:-/tmp}/zoral-eval-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
for rows in $rows_list; do
  python3 - "$rows" tests/cases/example.json "$work/case.json" <<'EOF'
import json, sys
rows, source, target = int(sys.argv[1]), sys.argv[2], sys.argv[3]
case = json.load(open(source))
loan = case["MSP"]
case["LIB"] = [{"EMPLEADO": loan["EMPLEADO"], "N_PRESTAMO": loan["N_PRESTAMO"],
                "FECHA": "2026-01-%02d" % (1 + (i * 7) % 31), "Marca": "X",
                "Valor": 1 + i % 5, "Aplicado": 0.5} for i in range(rows)]
with open(target, "w") as f:
    json.dump(case, f)
EOF
  size=$(stat -c %s "$work/case.json")
  best=""
  for ((i = 1; i <= repeat; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$zoral" eval "$work/case.json" \
      >"$work/out.json" 2>"$work/err.txt" || {
      echo "bench: zoral eval failed:" >&2
      cat "$work/err.txt" >&2
      exit 1
    }
    read -r secs rss <"$work/time.txt"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$secs
      best_rss=$rss
    fi
  done
  awk -v n="$rows" -v s="$best" -v m="$((best_rss / 1024))" -v mb="$((size / 1048576))" 'BEGIN {
    printf "zoral eval, %d ledger rows (%d MiB case file): %.2f s, %.0f rows/s, %.2f s per million rows, peak RSS %d MiB (best of '"$repeat"')\n",
           n, mb, s, (s > 0 ? n / s : 0), s * 1000000 / n, m }'
done
