#!/usr/bin/env bash
# Whole runs of `zoral run` on both engines against their floors, in one run of the script:
#
#   PostgreSQL (a throwaway cluster, Unix socket; 100,000 loans of `zoral demo --loans`):
#   - the floor: bench/pg_floor, the period's loans with all their ledger rows in loan order
#     with one statement, plus COPY of the run's entries;
#   - `zoral run` with --jobs 1, 4 and 8;
#   - `zoral run` through bench/delay_proxy, a loopback TCP proxy that holds the data 1 ms in
#     each direction, with --jobs 1 and 8, and the round trips per 1,000 loans it counted;
#   SQLite (a file in the scratch directory, the same payroll):
#   - `zoral run --dry-run` with --jobs 1, 2, 4 and 8: the computation alone;
#   - bench/sqlite_floor: the run's entries inserted and committed alone;
#   - `zoral run` with --jobs 1, 2, 4 and 8, against floor(N) = the larger of the two;
#   Both: a period run again, with --jobs 1 and 8: the dry run, the first posting, the same
#   period again with nothing changed, and again after the installment of 1% of the loans
#   changed (every hundredth loan), each against the dry run; then `zoral close` of that
#   period, against the first posting with the same jobs;
#   Both: peak memory (maximum resident set size) of `zoral run` at 1,000,000 loans with --jobs
#   1 and 8.
#
# The timed measurements alternate, round after round (ZORAL_BENCH_REPEAT, 3 by default), and
# each figure is the best of the rounds. Every timed run but the runs again posts into a payroll
# that holds no posting of the period yet: a fresh copy of the SQLite file, flushed to the disk
# before the run, a fresh PostgreSQL database from a template. The machine may be shared: the load average is printed at the start
# and the end.
#
# Environment: ZORAL_BENCH_LOANS (100000), ZORAL_BENCH_BIG_LOANS (1000000; 0 skips the memory
# runs), ZORAL_BENCH_REPEAT (3), ZORAL_BENCH_BUILD (build/bench), ZORAL_BENCH_DIR (scratch; it
# needs about 3 GB at the default sizes), ZORAL_BENCH_DELAY_MS (1), ZORAL_BENCH_ONLY ("again":
# only the runs again).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

loans=${ZORAL_BENCH_LOANS:-100000}
big=${ZORAL_BENCH_BIG_LOANS:-1000000}
repeat=${ZORAL_BENCH_REPEAT:-3}
build=${ZORAL_BENCH_BUILD:-build/bench}
delay=${ZORAL_BENCH_DELAY_MS:-1}
only=${ZORAL_BENCH_ONLY:-}
period=2026-02

scripts/setup
bench_gnu_time
bench_build pg_floor sqlite_floor delay_proxy

if [ -n "${ZORAL_BENCH_DIR:-}" ]; then
  mkdir -p "$ZORAL_BENCH_DIR"
  work=$(mktemp -d "$ZORAL_BENCH_DIR/zoral-engines-XXXXXX")
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/zoral-engines-XXXXXX")
fi
# The cluster's directory of its own: its server may run as another user.
pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/zoral-engines-pg-XXXXXX")
proxy_pid=""
cleanup() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; fi
  scripts/pg-cluster stop "$pg_dir"
  rm -rf "$work" "$pg_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "machine: $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) (the machine may be shared)"

# ---- Helpers ----

# measure CMD...: runs CMD (output to $work/out, $work/err); writes "seconds max_rss_kib" to
# $work/m.
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >"$work/out" 2>"$work/err" || {
    echo "bench: failed: $*" >&2
    cat "$work/err" >&2
    exit 1
  }
  end=$(date +%s.%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(tail -1 "$work/rss")" >"$work/m"
}
declare -A best
# keep NAME SECONDS: the best (least) seconds of NAME so far.
keep() {
  if [ -z "${best[$1]:-}" ] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN { exit !(a < b) }'; then
    best[$1]=$2
  fi
}
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
met() { awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN {
  ok = (op == "<=") ? (v <= t) : (v >= t); printf "%s", (ok ? "met" : "NOT met") }'; }

# ---- PostgreSQL ----

cluster=$(PG_CLUSTER_OPTIONS="-c shared_buffers=512MB" scripts/pg-cluster start "$pg_dir")
socket="$pg_dir/.s.PGSQL.5432"
echo "PostgreSQL $(psql "$cluster" -tAc 'SHOW server_version'); $loans loans of zoral demo --loans"
psql "$cluster" -qc "CREATE DATABASE template_run" >/dev/null
"$zoral" demo "$cluster dbname=template_run" --loans "$loans" --force >/dev/null
psql "$cluster dbname=template_run" -qc "VACUUM ANALYZE" >/dev/null

# fresh_pg: a database "run" that holds the payroll and no posting, its pages read once.
fresh_pg() {
  psql "$cluster" -qc "SET client_min_messages = warning" -c "DROP DATABASE IF EXISTS run" >/dev/null
  psql "$cluster" -qc "CREATE DATABASE run TEMPLATE template_run STRATEGY FILE_COPY" >/dev/null
  psql "$cluster dbname=run" -qAtc "SELECT count(*) FROM msp; SELECT count(*) FROM lib; SELECT count(*) FROM sld" >/dev/null
}
run_db="$cluster dbname=run"

if [ "$only" != again ]; then
# The run's entries, for the floor's COPY.
fresh_pg
"$zoral" run --db "$run_db" --period "$period" --quiet >/dev/null
psql "$run_db" -qc "\\copy (SELECT periodo, empleado, n_prestamo, seq, concepto, valor FROM tab_n WHERE periodo = '$period' ORDER BY n_prestamo, seq) TO '$work/entries.copy'"
entries=$(wc -l <"$work/entries.copy")

# through_proxy JOBS: a run through the delaying proxy; records seconds and round trips.
through_proxy() {
  "$build/delay_proxy" "$socket" "$delay" 600 "$work/proxy.stats" >"$work/proxy.port" &
  proxy_pid=$!
  local port=""
  for _ in $(seq 50); do
    port=$(head -1 "$work/proxy.port" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "bench: the proxy did not start" >&2; exit 1; }
  measure "$zoral" run --db "host=127.0.0.1 port=$port user=zoral dbname=run" \
                       --period "$period" --quiet --jobs "$1"
  read -r secs _ <"$work/m"
  kill "$proxy_pid"
  wait "$proxy_pid" || true
  proxy_pid=""
  keep "pg_proxy_$1" "$secs"
  read -r trips _ <"$work/proxy.stats"
  round_trips[$1]=$trips
}
declare -A round_trips

for ((round = 1; round <= repeat; round++)); do
  fresh_pg
  "$build/pg_floor" "$run_db" "$period" "$work/entries.copy" >"$work/floor" || exit 1
  read -r _ floor_rows floor_read floor_copy <"$work/floor"
  keep pg_floor "$(awk -v a="$floor_read" -v b="$floor_copy" 'BEGIN { printf "%.3f", a + b }')"
  keep pg_floor_read "$floor_read"
  keep pg_floor_copy "$floor_copy"
  for jobs in 1 4 8; do
    fresh_pg
    measure "$zoral" run --db "$run_db" --period "$period" --quiet --jobs "$jobs"
    read -r secs _ <"$work/m"
    keep "pg_$jobs" "$secs"
  done
  for jobs in 1 8; do
    fresh_pg
    through_proxy "$jobs"
  done
done

echo
echo "PostgreSQL, $loans loans ($floor_rows ledger rows, $entries entries), best of $repeat:"
printf '  floor: %.3f s (ordered read %.3f s + COPY of the entries %.3f s)\n' \
  "${best[pg_floor]}" "${best[pg_floor_read]}" "${best[pg_floor_copy]}"
for jobs in 1 4 8; do
  printf '  zoral run --jobs %s: %.3f s, %7s loans/s, %s times the floor\n' "$jobs" \
    "${best[pg_$jobs]}" "$(rate "$loans" "${best[pg_$jobs]}")" "$(ratio "${best[pg_$jobs]}" "${best[pg_floor]}")"
done
for jobs in 1 8; do
  printf '  through the %s ms proxy, --jobs %s: %.3f s, %7s loans/s, %s round trips (%s per 1,000 loans)\n' \
    "$delay" "$jobs" "${best[pg_proxy_$jobs]}" "$(rate "$loans" "${best[pg_proxy_$jobs]}")" \
    "${round_trips[$jobs]}" "$(awk -v t="${round_trips[$jobs]}" -v n="$loans" 'BEGIN { printf "%.1f", 1000 * t / n }')"
done
pg_speedup=$(ratio "${best[pg_1]}" "${best[pg_8]}")
pg_floor_ratio=$(ratio "${best[pg_1]}" "${best[pg_floor]}")
pg_proxy_rate=$(rate "$loans" "${best[pg_proxy_1]}")
pg_trips=$(awk -v t="${round_trips[1]}" -v n="$loans" 'BEGIN { printf "%.1f", 1000 * t / n }')

fi

# ---- SQLite ----

"$zoral" demo "$work/small.db" --loans "$loans" --force >/dev/null
# fresh_sqlite: a payroll file that holds no posting, on the disk: a copy the kernel has yet to
# write would be written by the first flush of the timed run (the checkpoint's), which an
# operator's payroll file does not ask of it.
fresh_sqlite() {
  rm -f "$work/run.db" "$work/run.db-wal" "$work/run.db-shm"
  cp "$work/small.db" "$work/run.db"
  sync "$work/run.db"
}
if [ "$only" != again ]; then
cp "$work/small.db" "$work/posted.db"
"$zoral" run --db "$work/posted.db" --period "$period" --quiet >/dev/null
for ((round = 1; round <= repeat; round++)); do
  for jobs in 1 2 4 8; do
    measure "$zoral" run --db "$work/small.db" --period "$period" --quiet --dry-run --jobs "$jobs"
    read -r secs _ <"$work/m"
    keep "sq_dry_$jobs" "$secs"
  done
  fresh_sqlite
  "$build/sqlite_floor" "$work/run.db" "$work/posted.db" "$period" >"$work/floor"
  read -r _ secs <"$work/floor"
  keep sq_post "$secs"
  for jobs in 1 2 4 8; do
    fresh_sqlite
    measure "$zoral" run --db "$work/run.db" --period "$period" --quiet --jobs "$jobs"
    read -r secs _ <"$work/m"
    keep "sq_$jobs" "$secs"
  done
done
rm -f "$work/run.db"* "$work/posted.db"*

echo
echo "SQLite, $loans loans, best of $repeat; floor(N) = the larger of the dry run with N jobs and the posting alone:"
printf '  posting alone (sqlite_floor): %.3f s\n' "${best[sq_post]}"
for jobs in 1 2 4 8; do
  floor=$(awk -v a="${best[sq_dry_$jobs]}" -v b="${best[sq_post]}" 'BEGIN { print (a > b ? a : b) }')
  printf '  --jobs %s: run %.3f s (%7s loans/s, %s times --jobs 1), dry run %.3f s, %s times floor(%s)\n' \
    "$jobs" "${best[sq_$jobs]}" "$(rate "$loans" "${best[sq_$jobs]}")" \
    "$(ratio "${best[sq_1]}" "${best[sq_$jobs]}")" "${best[sq_dry_$jobs]}" \
    "$(ratio "${best[sq_$jobs]}" "$floor")" "$jobs"
done
sq_speedup=$(ratio "${best[sq_1]}" "${best[sq_8]}")
fi

# ---- A period run again ----

# The installment of every hundredth loan, on either engine.
change_sql="UPDATE MSP SET Cuota = Cuota + 1 WHERE N_PRESTAMO IN (SELECT N_PRESTAMO FROM
  (SELECT N_PRESTAMO, row_number() OVER (ORDER BY N_PRESTAMO) AS n FROM MSP) AS x WHERE n % 100 = 0)"
# again ENGINE JOBS DB CHANGE...: the dry run, the first posting, the run again unchanged and
# the run again after CHANGE (a command) of DB, a payroll that holds no posting of the period.
again() {
  local engine=$1 jobs=$2 db=$3 secs
  shift 3
  measure "$zoral" run --db "$db" --period "$period" --quiet --dry-run --jobs "$jobs"
  read -r secs _ <"$work/m"
  keep "ag_${engine}_dry_$jobs" "$secs"
  measure "$zoral" run --db "$db" --period "$period" --quiet --jobs "$jobs"
  read -r secs _ <"$work/m"
  keep "ag_${engine}_first_$jobs" "$secs"
  measure "$zoral" run --db "$db" --period "$period" --quiet --jobs "$jobs"
  read -r secs _ <"$work/m"
  keep "ag_${engine}_same_$jobs" "$secs"
  "$@" >/dev/null
  measure "$zoral" run --db "$db" --period "$period" --quiet --jobs "$jobs"
  read -r secs _ <"$work/m"
  keep "ag_${engine}_changed_$jobs" "$secs"
  grep -q "changed: " "$work/err" || { echo "bench: the run after the change changed nothing" >&2; exit 1; }
  measure "$zoral" close --db "$db" --period "$period"
  read -r secs _ <"$work/m"
  keep "ag_${engine}_close_$jobs" "$secs"
}
for ((round = 1; round <= repeat; round++)); do
  for jobs in 1 8; do
    fresh_pg
    again pg "$jobs" "$run_db" psql "$run_db" -qc "$change_sql"
    fresh_sqlite
    again sq "$jobs" "$work/run.db" sqlite3 "$work/run.db" "$change_sql"
  done
done
rm -f "$work/run.db"*
psql "$cluster" -qc "DROP DATABASE IF EXISTS run" >/dev/null

echo
echo "A period run again, $loans loans, best of $repeat (times the dry run with the same jobs):"
declare -A again_ratio
for engine in pg sq; do
  name=PostgreSQL
  [ "$engine" = sq ] && name=SQLite
  for jobs in 1 8; do
    dry=${best[ag_${engine}_dry_$jobs]}
    for what in first same changed; do
      again_ratio[${engine}_${what}_$jobs]=$(ratio "${best[ag_${engine}_${what}_$jobs]}" "$dry")
    done
    printf '  %-10s --jobs %s: dry run %.3f s, first posting %.3f s (%s), again unchanged %.3f s (%s), after 1%% changed %.3f s (%s)\n' \
      "$name" "$jobs" "$dry" "${best[ag_${engine}_first_$jobs]}" "${again_ratio[${engine}_first_$jobs]}" \
      "${best[ag_${engine}_same_$jobs]}" "${again_ratio[${engine}_same_$jobs]}" \
      "${best[ag_${engine}_changed_$jobs]}" "${again_ratio[${engine}_changed_$jobs]}"
    again_ratio[${engine}_close_run_$jobs]=$(ratio "${best[ag_${engine}_close_$jobs]}" "${best[ag_${engine}_first_$jobs]}")
    printf '  %-10s --jobs %s: close of the period %.3f s, %s times its first posting\n' \
      "$name" "$jobs" "${best[ag_${engine}_close_$jobs]}" "${again_ratio[${engine}_close_run_$jobs]}"
  done
done

# ---- Peak memory at the big size ----

declare -A rss
if [ "$big" -gt 0 ] && [ "$only" != again ]; then
  rm -f "$work/small.db"*
  psql "$cluster" -qc "DROP DATABASE IF EXISTS template_run" >/dev/null
  psql "$cluster" -qc "CREATE DATABASE big" >/dev/null
  "$zoral" demo "$cluster dbname=big" --loans "$big" --force >/dev/null
  psql "$cluster dbname=big" -qc "VACUUM ANALYZE" >/dev/null
  for jobs in 1 8; do
    # The second run replaces the first one's posting.
    measure "$zoral" run --db "$cluster dbname=big" --period "$period" --quiet --jobs "$jobs"
    read -r _ kib <"$work/m"
    rss[pg_$jobs]=$kib
  done
  psql "$cluster" -qc "DROP DATABASE big" >/dev/null
  "$zoral" demo "$work/big.db" --loans "$big" --force >/dev/null
  for jobs in 1 8; do
    cp "$work/big.db" "$work/run.db"
    measure "$zoral" run --db "$work/run.db" --period "$period" --quiet --jobs "$jobs"
    read -r _ kib <"$work/m"
    rss[sq_$jobs]=$kib
    rm -f "$work/run.db"*
  done
  rm -f "$work/big.db"*
  echo
  echo "Peak memory (maximum resident set size) of zoral run, $big loans:"
  for engine in pg sq; do
    name=PostgreSQL
    [ "$engine" = sq ] && name=SQLite
    printf '  %-10s --jobs 1: %4d MiB, --jobs 8: %4d MiB\n' "$name" \
      "$((rss[${engine}_1] / 1024))" "$((rss[${engine}_8] / 1024))"
  done
fi

echo
echo "Targets ($(nproc) cores; load average now $(cut -d' ' -f1-3 /proc/loadavg)):"
if [ "$only" != again ]; then
echo "  PostgreSQL --jobs 1 at most 1.5 times the floor: $pg_floor_ratio, $(met "$pg_floor_ratio" "<=" 1.5)"
echo "  through the proxy, --jobs 1 at least 20,000 loans/s: $pg_proxy_rate, $(met "$pg_proxy_rate" ">=" 20000)"
echo "  round trips per 1,000 loans at most 20 (--jobs 1): $pg_trips, $(met "$pg_trips" "<=" 20)"
echo "  --jobs 8 at least 5 times --jobs 1: PostgreSQL $pg_speedup, $(met "$pg_speedup" ">=" 5);" \
     "SQLite $sq_speedup, $(met "$sq_speedup" ">=" 5)"
sq_first_floor=$(ratio "${best[sq_1]}" "$(awk -v a="${best[sq_dry_1]}" -v b="${best[sq_post]}" 'BEGIN { print (a > b ? a : b) }')")
echo "  SQLite --jobs 1 first posting at most 1.15 times floor(1): $sq_first_floor, $(met "$sq_first_floor" "<=" 1.15)"
fi
echo "  PostgreSQL --jobs 1 first posting at most 1.1 times its dry run: ${again_ratio[pg_first_1]}, $(met "${again_ratio[pg_first_1]}" "<=" 1.1)"
for engine in pg sq; do
  name=PostgreSQL
  [ "$engine" = sq ] && name=SQLite
  for jobs in 1 8; do
    echo "  $name --jobs $jobs again unchanged at most 1.2 times the dry run: ${again_ratio[${engine}_same_$jobs]}," \
         "$(met "${again_ratio[${engine}_same_$jobs]}" "<=" 1.2); after 1% changed at most 1.3 times:" \
         "${again_ratio[${engine}_changed_$jobs]}, $(met "${again_ratio[${engine}_changed_$jobs]}" "<=" 1.3)"
  done
done
for engine in pg sq; do
  name=PostgreSQL
  [ "$engine" = sq ] && name=SQLite
  echo "  $name close at most 0.5 times the run (--jobs 1) of the period: ${again_ratio[${engine}_close_run_1]}," \
       "$(met "${again_ratio[${engine}_close_run_1]}" "<=" 0.5)"
done
if [ "$big" -gt 0 ] && [ "$only" != again ]; then
  worst=0
  for k in "${!rss[@]}"; do [ "${rss[$k]}" -gt "$worst" ] && worst=${rss[$k]}; done
  echo "  peak memory at most 64 MiB at $big loans: at most $((worst / 1024)) MiB, $(met "$worst" "<=" 65536)"
fi
