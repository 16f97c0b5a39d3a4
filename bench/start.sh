#!/usr/bin/env bash
# The command's start, in this tree and in an earlier commit, measured in turn so that both
# see the same load: bench/start.sh [COMMIT] (default: HEAD~1) [ROUNDS] (default 15).
#   - `zoral project --db DEMO --loan P1001 --periods 120`, the whole command (the demo loan
#     whose balance lasts the 120 periods, as in bench/close.sh): the best of ROUNDS runs of
#     each build, one build after the other;
#   - `zoral --version`, the start alone: the best of ROUNDS runs of each, and, when perf is
#     there, `perf stat -r 30` of each, three times in turn (the mean of its 30 runs).
# The commit is checked out in build/bench-old-src (a git worktree) and built in
# build/bench-old; this tree in build/bench (both Release). The load average is printed at the
# start and the end; the machine may be shared, so the ratios count, not the absolute figures.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

old=${1:-HEAD~1}
rounds=${2:-15}
build=${ZORAL_BENCH_BUILD:-build/bench}
old_src=build/bench-old-src
old_build=$PWD/build/bench-old

bench_build
new_zoral=$zoral
bench_old_tree "$old" "$old_src"
(cd "$old_src" && build=$old_build && bench_build)
old_zoral=$old_build/zoral
bench_work_dir

echo "machine: $(getconf _NPROCESSORS_ONLN) cores; old: $(git -C "$old_src" log -1 --format='%h %s' | cut -c1-72)"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

demo="$work/start-demo.db"
"$new_zoral" demo "$demo" --force >/dev/null
sqlite3 "$demo" "UPDATE SLD SET SALDO = 1000000 WHERE N_PRESTAMO = 'P1001' AND CONCEPTO = 'VIVK'"
project=(project --db "$demo" --loan P1001 --periods 120)
"$old_zoral" "${project[@]}" > "$work/old.txt"
"$new_zoral" "${project[@]}" > "$work/new.txt"
cmp -s "$work/old.txt" "$work/new.txt" || echo "bench: note: the two builds project differently"

declare -A best
for round in $(seq "$rounds"); do
  for which in old new; do
    z=$new_zoral
    [ "$which" = old ] && z=$old_zoral
    best[${which}_project]=$(bench_least "$(bench_seconds "$z" "${project[@]}")" "${best[${which}_project]:-}")
    best[${which}_version]=$(bench_least "$(bench_seconds "$z" --version)" "${best[${which}_version]:-}")
  done
done
echo "one loan projected over 120 periods, the whole command, best of $rounds (target: under 0.020 s):"
echo "  old ${best[old_project]} s, new ${best[new_project]} s, new/old $(bench_ratio "${best[new_project]}" "${best[old_project]}")"
echo "zoral --version, best of $rounds:"
echo "  old ${best[old_version]} s, new ${best[new_version]} s, new/old $(bench_ratio "${best[new_version]}" "${best[old_version]}")"

if perf stat -r 1 true >/dev/null 2>&1; then
  echo "perf stat -r 30 zoral --version (mean of 30 runs), in turn:"
  for round in 1 2 3; do
    for which in old new; do
      z=$new_zoral
      [ "$which" = old ] && z=$old_zoral
      mean=$(perf stat -r 30 "$z" --version 2>&1 >/dev/null | awk '/seconds time elapsed/ { print $1 }')
      echo "  round $round $which: $mean s"
    done
  done
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
