#!/usr/bin/env bash
# Benchmark of `zoral run` on PostgreSQL: loans per second at 100,000 loans (the synthetic
# payroll of `zoral demo --loans N`, tracing off, every run posting) with --jobs 1 and
# --jobs 4, next to the floor measured in the same run: bench/pg_floor, a minimal libpq loop
# that sends the same ledger selections, one per loan, and reads their rows. Best of
# ZORAL_BENCH_REPEAT rounds (3 by default), the three measured in turn in each round.
# It starts a throwaway PostgreSQL 15 cluster of its own (scripts/pg-cluster, fsync off,
# shared_buffers 512MB) in a temporary directory and stops it at the end.
# ZORAL_BENCH_LOANS changes the payroll size; ZORAL_BENCH_BUILD the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

loans=${ZORAL_BENCH_LOANS:-100000}
repeat=${ZORAL_BENCH_REPEAT:-3}
build=${ZORAL_BENCH_BUILD:-build/bench}

scripts/setup
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORAL_BENCH=ON >/dev/null
cmake --build "$build" --target zoral_cmd zoral pg_floor >/dev/null
zoral="$build/zoral"

work=$(mktemp -d "${TMPDIR:-/tmp}/zoral-pg-bench-XXXXXX")
trap 'scripts/pg-cluster stop "$work"; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
cluster=$(PG_CLUSTER_OPTIONS="-c shared_buffers=512MB" scripts/pg-cluster start "$work")
psql "$cluster" -qc "CREATE DATABASE bench" >/dev/null
db="$cluster dbname=bench"

echo "pg-bench: $(nproc) cores; synthetic payroll of $loans loans on PostgreSQL $(psql "$db" -tAc 'SHOW server_version')"
"$zoral" demo "$db" --loans "$loans" --force >/dev/null
psql "$db" -qc "VACUUM ANALYZE" >/dev/null
# The first posting of the period; every timed run replaces it.
"$zoral" run --db "$db" --period 2026-02 --quiet >/dev/null

seconds() { # COMMAND...: its wall-clock seconds
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

floor="" one="" four=""
for ((i = 1; i <= repeat; i++)); do
  "$build/pg_floor" "$db" >"$work/floor" || exit 1
  floor=$(best "$floor" "$(awk '{ print $3 }' "$work/floor")")
  one=$(best "$one" "$(seconds "$zoral" run --db "$db" --period 2026-02 --quiet --jobs 1)")
  four=$(best "$four" "$(seconds "$zoral" run --db "$db" --period 2026-02 --quiet --jobs 4)")
done
awk -v n="$loans" -v f="$floor" -v a="$one" -v b="$four" 'BEGIN {
  printf "floor (ledger selections alone): %8.0f loans/s (%.2f s)\n", n / f, f
  printf "zoral run --jobs 1:              %8.0f loans/s (%.2f s), %.0f%% of the floor\n", n / a, a, 100 * f / a
  printf "zoral run --jobs 4:              %8.0f loans/s (%.2f s), %.2f times --jobs 1\n", n / b, b, a / b
}'
