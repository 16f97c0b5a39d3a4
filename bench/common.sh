# shellcheck shell=bash
# What the benchmark scripts share, sourced by them once they are at the top of the tree.
# They set `build` (the build directory) before calling these.

# GNU time, which the scripts read peak memory from, installed when it is missing.
bench_gnu_time() {
  if ! /usr/bin/time -f '' true 2>/dev/null; then
    echo "bench: installing GNU time"
    local sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends time
  fi
}

# bench_build TARGET...: a Release build in $build of the zoral command and the targets
# named; sets zoral to the command built.
bench_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORAL_BENCH=ON >/dev/null
  cmake --build "$build" --target zoral_cmd zoral "$@" >/dev/null
  zoral="$build/zoral"
}

# The scratch directory in work: ZORAL_BENCH_DIR when it is set (kept), otherwise a temporary
# directory removed when the script ends.
bench_work_dir() {
  if [ -n "${ZORAL_BENCH_DIR:-}" ]; then
    work=$ZORAL_BENCH_DIR
    mkdir -p "$work"
  else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
  fi
}

# bench_old_tree COMMIT DIR: COMMIT checked out in DIR, a git worktree of this tree made at the
# first call and moved to COMMIT after, for the scripts that measure another commit in turn.
bench_old_tree() {
  if [ -d "$2" ]; then
    git -C "$2" checkout -q --detach "$1"
  else
    git worktree add -q --detach "$2" "$1"
  fi
}

# bench_case_documents: the case documents of a synthetic payroll of $loans loans, one a line
# (case_lines, built in $build), written once into $work; sets documents to their file.
bench_case_documents() {
  documents=$work/lines-$loans
  if [ ! -s "$documents" ]; then
    echo "bench: writing the case documents of a synthetic payroll of $loans loans"
    "$zoral" demo "$work/synthetic-$loans.db" --loans "$loans" --force > /dev/null
    "$build/case_lines" "$work/synthetic-$loans.db" 2026-02 "$documents.part"
    mv "$documents.part" "$documents"
    rm -f "$work/synthetic-$loans.db"*
  fi
}

# The timing of the scripts that take the best of a few whole commands (close.sh, start.sh).
# bench_seconds CMD...: the wall time of CMD, which must succeed (its output in $work/out and
# $work/err); bench_least A B: the smaller of A and B (B empty: A); bench_ratio A B: A / B.
bench_seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/out" 2>"$work/err" || { echo "bench: failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
bench_least() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
