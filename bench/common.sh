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
