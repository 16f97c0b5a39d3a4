#!/usr/bin/env bash
# Benchmark of `zoral report` on synthetic payrolls (`zoral demo --loans N`, posted with
# `zoral run`): for 1,000, 10,000 and 100,000 loans, the time `zoral report` takes, the size of
# the page, and the time headless Chromium takes to open it. The opening time is measured two
# ways, best of ZORAL_BENCH_REPEAT opens (3 by default): the wall time of `chromium --headless
# --dump-dom` less that of an empty page (the browser's own start), and the page's own clock
# (performance.now() when its script has filtered and sorted nothing yet and is ready, kept in
# the data-ready attribute). The default page holds the accounts up to 2,000 loans; the same
# payroll of 10,000 loans is measured once more with every account on the page, which is why
# the limit is where it is.
# It builds build/bench (Release) and works in a temporary directory (ZORAL_BENCH_DIR to
# choose one; about 200 MB). ZORAL_BENCH_REPORT_SIZES changes the sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

sizes=${ZORAL_BENCH_REPORT_SIZES:-"1000 10000 100000"}
repeat=${ZORAL_BENCH_REPEAT:-3}
build=${ZORAL_BENCH_BUILD:-build/bench}

scripts/setup
chromium=$(command -v chromium || true)
[ -n "$chromium" ] || { echo "bench: chromium is not installed" >&2; exit 1; }

bench_build

bench_work_dir

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }

# open FILE: "wall_seconds page_ready_ms" of one headless open.
open_page() {
  local start end
  start=$(now)
  timeout 600 "$chromium" --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$work/profile" --dump-dom "file://$1" >"$work/dom.html" 2>/dev/null
  end=$(now)
  local ready
  ready=$(head -c 4096 "$work/dom.html" | grep -o 'data-ready="[0-9]*"' | head -1 | tr -dc '0-9' || true)
  rm -f "$work/dom.html"
  echo "$(calc "$end - $start") ${ready:-0}"
}

# best FILE: the best of $repeat opens, as "wall_seconds page_ready_ms".
best_open() {
  local best_wall=999999 best_ready=999999 wall ready
  for _ in $(seq "$repeat"); do
    read -r wall ready < <(open_page "$1")
    if [ "$(calc "$wall < $best_wall")" = 1 ]; then best_wall=$wall; fi
    if (( ready < best_ready )); then best_ready=$ready; fi
  done
  echo "$best_wall $best_ready"
}

printf '<!DOCTYPE html><html><head><meta charset="utf-8"><title>empty</title></head><body></body></html>\n' \
  > "$work/empty.html"
read -r base_wall _ < <(best_open "$work/empty.html")

echo "zoral report, $(nproc) cores; browser start (empty page): $(printf '%.2f' "$base_wall") s"
printf '%-9s %-14s %10s %12s %14s %12s\n' loans accounts report_s size_MB open_s page_ready_ms
measure() {  # measure LOANS LABEL DB [report options]
  local loans=$1 label=$2 db=$3
  shift 3
  local page="$work/report-$loans-$label.html" start end
  start=$(now)
  "$zoral" report --db "$db" --period 2026-02 -o "$page" "$@" >/dev/null
  end=$(now)
  local size wall ready
  size=$(stat -c %s "$page")
  read -r wall ready < <(best_open "$page")
  printf '%-9s %-14s %10.2f %12.2f %14.2f %12s\n' "$loans" "$label" "$(calc "$end - $start")" \
    "$(calc "$size / 1000000")" "$(calc "$wall - $base_wall")" "$ready"
  rm -f "$page"
}
for n in $sizes; do
  db="$work/payroll-$n.db"
  "$zoral" demo "$db" --loans "$n" --force >/dev/null
  "$zoral" run --db "$db" --period 2026-02 --jobs 4 --quiet >/dev/null
  if [ "$n" -le 2000 ]; then label=on-the-page; else label=left-to-explain; fi
  measure "$n" "$label" "$db"
  if [ "$n" -eq 10000 ]; then measure "$n" all-on-page "$db" --accounts-up-to "$n"; fi
  rm -f "$db" "$db-wal" "$db-shm"
done
