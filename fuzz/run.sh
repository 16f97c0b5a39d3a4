#!/usr/bin/env bash
# Fuzzes the targets with libFuzzer, each for a given time, all at once (one core each), and
# prints per target the executions, the coverage (libFuzzer's final cov and ft) and the
# crashes found.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     default: 600 seconds each, every target
#
# Targets: zoral (ZORAL on decoded buffers), c (the same through the C interface), case (the case-file reader and eval), db (the
# payroll database reader). The build goes to build/fuzz (FUZZ_BUILD_DIR to change it), built
# with clang, -fsanitize=fuzzer,address,undefined. Each run starts from the committed seed
# corpus and regressions and keeps what it finds in <build>/runs/<target>/corpus; a crashing
# input lands in <build>/runs/<target>/crashes/. Once a crash is fixed, copy its input into
# fuzz/regressions/<target>/ so the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name#fuzz_}")
  done
fi
build=${FUZZ_BUILD_DIR:-build/fuzz}

# clang and its libFuzzer runtime: only this script needs them.
if ! command -v clang++ >/dev/null 2>&1 ||
   ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y clang libclang-rt-14-dev
fi

instrument="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DZORAL_FUZZ=ON -DZORAL_BENCH=OFF -DZORAL_WERROR=OFF \
      -DCMAKE_CXX_FLAGS="$instrument" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fuzzers=()
for t in "${targets[@]}"; do fuzzers+=("fuzz_$t"); done
cmake --build "$build" --target "${fuzzers[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  run="$build/runs/$t"
  mkdir -p "$run/corpus" "$run/crashes"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  regressions=()
  [ -d "fuzz/regressions/$t" ] && regressions=("fuzz/regressions/$t")
  # `zoral run` prints entries, summaries and messages: silenced, while libFuzzer's and the
  # sanitizers' reports still reach the log.
  quiet=()
  [ "$t" = db ] && quiet=(-close_fd_mask=3)
  # Case files reach hundreds of kilobytes (deep nesting, long ledgers); a shorter limit would
  # also cut the longer inputs of the corpus and the regressions down to their first bytes.
  max_len=65536
  [ "$t" = case ] && max_len=1048576
  "$build/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
      -rss_limit_mb=2048 -max_len="$max_len" "${dict[@]}" "${quiet[@]}" -artifact_prefix="$run/crashes/" \
      "$run/corpus" "fuzz/corpus/$t" "${regressions[@]}" >"$run/log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

printf '%-8s %14s %8s %8s %8s\n' target executions cov ft crashes
for t in "${targets[@]}"; do
  run="$build/runs/$t"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+' "$run/log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -Eo 'ft: [0-9]+' "$run/log" | tail -1 | cut -d' ' -f2)
  crashes=$(find "$run/crashes" -type f | wc -l)
  printf '%-8s %14s %8s %8s %8s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
  if [ "$crashes" -gt 0 ]; then
    status=1
    find "$run/crashes" -type f -printf '  %p\n'
    echo "  log: $run/log"
  fi
done
exit $status
