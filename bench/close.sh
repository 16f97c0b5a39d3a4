#!/usr/bin/env bash
# Carrying a payroll forward, on both engines (a SQLite file; a throwaway PostgreSQL cluster on
# a Unix socket), each figure the best of ZORAL_BENCH_REPEAT rounds (3):
#   - `zoral close` of a period of 100,000 loans (`zoral demo --loans`) against `zoral run` of
#     the same period (--jobs 1), on a fresh copy of the payroll each round: target at most 0.5;
#     and the `zoral reopen` that follows;
#   - `zoral project` of one loan over 120 periods (a demo loan whose balance lasts them all),
#     the whole command: target under 20 ms;
#   - `zoral project --payroll-type` of the 100,000 loans over 12 periods at --jobs 8 against a
#     dry run of one period (--jobs 8, and --jobs 1 for comparison): target at most 15 times.
# The load average is printed at the start and the end (the machine may be shared).
# Environment: ZORAL_BENCH_LOANS (100000), ZORAL_BENCH_REPEAT (3), ZORAL_BENCH_BUILD
# (build/bench), ZORAL_BENCH_DIR (scratch), ZORAL_BENCH_BASELINE (a build directory of another
# commit, its zoral built: its run and close are measured too, in turn with this build's in
# each round, on the same payrolls).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

loans=${ZORAL_BENCH_LOANS:-100000}
repeat=${ZORAL_BENCH_REPEAT:-3}
build=${ZORAL_BENCH_BUILD:-build/bench}
period=2026-02

bench_build
bench_work_dir
pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/zoral-close-pg-XXXXXX")
cleanup() {
  scripts/pg-cluster stop "$pg_dir" >/dev/null 2>&1 || true
  rm -rf "$pg_dir"
  [ -n "${ZORAL_BENCH_DIR:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "machine: $(nproc) cores"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

# A payroll with the months after February as periods of its payroll type.
more_periods() {
  echo "INSERT INTO CPR (PERIODO, NOMINA, F_Ini, F_Fin) VALUES
    ('2026-03', 'MEN', '2026-03-01', '2026-03-31'), ('2026-04', 'MEN', '2026-04-01', '2026-04-30');"
}

base="$work/close-base.db"
"$zoral" demo "$base" --loans "$loans" --force >/dev/null
sqlite3 "$base" "$(more_periods)"

pg=$(scripts/pg-cluster start "$pg_dir")
psql "$pg" -qc "CREATE DATABASE close_base" >/dev/null
"$zoral" demo "$pg dbname=close_base" --loans "$loans" --force >/dev/null
psql "$pg dbname=close_base" -qc "$(more_periods)" >/dev/null

declare -A best
baseline=${ZORAL_BENCH_BASELINE:-}
# run_and_close ZORAL KEY: the run and the close of the period with ZORAL on fresh copies of
# the payroll, the best times kept under KEY.
run_and_close() {
  local z=$1 k=$2
  cp "$base" "$work/try.db"
  rm -f "$work/try.db-wal" "$work/try.db-shm"
  best[${k}sqlite_run]=$(bench_least "$(bench_seconds "$z" run --db "$work/try.db" --period $period --quiet)" "${best[${k}sqlite_run]:-}")
  best[${k}sqlite_close]=$(bench_least "$(bench_seconds "$z" close --db "$work/try.db" --period $period)" "${best[${k}sqlite_close]:-}")
  best[${k}sqlite_reopen]=$(bench_least "$(bench_seconds "$z" reopen --db "$work/try.db" --period $period)" "${best[${k}sqlite_reopen]:-}")
  psql "$pg" -qc "DROP DATABASE IF EXISTS close_try" -c "CREATE DATABASE close_try TEMPLATE close_base" >/dev/null
  best[${k}pg_run]=$(bench_least "$(bench_seconds "$z" run --db "$pg dbname=close_try" --period $period --quiet)" "${best[${k}pg_run]:-}")
  best[${k}pg_close]=$(bench_least "$(bench_seconds "$z" close --db "$pg dbname=close_try" --period $period)" "${best[${k}pg_close]:-}")
  best[${k}pg_reopen]=$(bench_least "$(bench_seconds "$z" reopen --db "$pg dbname=close_try" --period $period)" "${best[${k}pg_reopen]:-}")
  echo "round $round${k:+ ($baseline)}: SQLite run ${best[${k}sqlite_run]} s close ${best[${k}sqlite_close]} s reopen ${best[${k}sqlite_reopen]} s; PostgreSQL run ${best[${k}pg_run]} s close ${best[${k}pg_close]} s reopen ${best[${k}pg_reopen]} s (best so far)"
}
for round in $(seq "$repeat"); do
  run_and_close "$zoral" ""
  if [ -n "$baseline" ]; then run_and_close "$baseline/zoral" "baseline_"; fi
done

# One loan whose balance lasts 120 periods.
demo="$work/close-demo.db"
"$zoral" demo "$demo" --force >/dev/null
sqlite3 "$demo" "UPDATE SLD SET SALDO = 1000000 WHERE N_PRESTAMO = 'P1001' AND CONCEPTO = 'VIVK'"
for round in $(seq 5); do
  best[one_loan]=$(bench_least "$(bench_seconds "$zoral" project --db "$demo" --loan P1001 --periods 120)" "${best[one_loan]:-}")
done
shown=$(grep -c '^20[0-9][0-9]-' "$work/out" || true)

for round in $(seq "$repeat"); do
  best[dry1]=$(bench_least "$(bench_seconds "$zoral" run --db "$base" --period $period --dry-run --quiet --jobs 1)" "${best[dry1]:-}")
  best[dry8]=$(bench_least "$(bench_seconds "$zoral" run --db "$base" --period $period --dry-run --quiet --jobs 8)" "${best[dry8]:-}")
  best[project]=$(bench_least "$(bench_seconds "$zoral" project --db "$base" --payroll-type MEN --periods 12 --jobs 8)" "${best[project]:-}")
done

echo
echo "close of $loans loans, against the run of the same period (target: at most 0.5), and the reopen:"
for k in "" ${baseline:+baseline_}; do
  [ -n "$k" ] && echo "  the same with $baseline, measured in turn:"
  echo "  SQLite:     run ${best[${k}sqlite_run]} s, close ${best[${k}sqlite_close]} s, ratio $(bench_ratio "${best[${k}sqlite_close]}" "${best[${k}sqlite_run]}"); reopen ${best[${k}sqlite_reopen]} s"
  echo "  PostgreSQL: run ${best[${k}pg_run]} s, close ${best[${k}pg_close]} s, ratio $(bench_ratio "${best[${k}pg_close]}" "${best[${k}pg_run]}"); reopen ${best[${k}pg_reopen]} s"
done
echo "one loan projected over 120 periods ($shown periods shown), the whole command (target: under 0.020 s): ${best[one_loan]} s"
echo "$loans loans projected over 12 periods at --jobs 8: ${best[project]} s; a dry run of one period: ${best[dry8]} s at --jobs 8, ${best[dry1]} s at --jobs 1"
echo "  ratio to the dry run at --jobs 8 (target: at most 15): $(bench_ratio "${best[project]}" "${best[dry8]}")"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
