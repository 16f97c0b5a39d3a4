#!/usr/bin/env bash
# The case files the hosts in other languages are compared on, with `zoral eval`'s answer to
# each: every golden case, every demo loan's case file (both demo periods), the case files of
# a synthetic payroll of N loans, and invalid case documents.
#
#   tests/lang/make_cases.sh ZORAL DIR [N]
#
# DIR/NAME.json is a case document; DIR/NAME.json.eval what `zoral eval` printed for it and
# DIR/NAME.json.code its exit code. The file DIR/list names the case documents, one a line.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
zoral=$1
cases=$2
synthetic=${3:-300}
python=/usr/bin/python3
rm -rf "$cases"
mkdir -p "$cases"
for c in "$src"/tests/cases/*.json "$src"/tests/install_cases/*.json; do
  case $c in *.expected.json) ;; *) cp "$c" "$cases/golden-$(basename "$c")" ;; esac
done
loans() {  # the loans of a period's payroll type
  "$python" - "$1" "$2" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for (loan,) in db.execute("SELECT N_PRESTAMO FROM MSP WHERE NOMINA = (SELECT NOMINA FROM CPR "
                          "WHERE PERIODO = ?) ORDER BY N_PRESTAMO", (sys.argv[2],)):
    print(loan)
PY
}
"$zoral" demo "$cases/demo.db" > /dev/null
for period in 2026-02 2026-02-Q2; do
  for loan in $(loans "$cases/demo.db" "$period"); do
    "$zoral" case --db "$cases/demo.db" --period "$period" --loan "$loan" -o "$cases/demo-$period-$loan.json"
  done
done
"$zoral" demo "$cases/synthetic.db" --loans "$synthetic" > /dev/null
loans "$cases/synthetic.db" 2026-02 \
  | xargs -P 6 -I{} "$zoral" case --db "$cases/synthetic.db" --period 2026-02 --loan {} -o "$cases/synthetic-{}.json"
rm -f "$cases/demo.db" "$cases/synthetic.db"
[ "$(find "$cases" -name 'demo-*' | wc -l)" -ge 12 ] || { echo "make_cases: too few demo case files" >&2; exit 1; }
[ "$(find "$cases" -name 'synthetic-*' | wc -l)" -eq "$synthetic" ] \
  || { echo "make_cases: the synthetic payroll did not give $synthetic case files" >&2; exit 1; }
# Invalid documents: each refused by `zoral eval` (exit 3), each with its own error.
i=0
for bad in '{"MSP": {"Cuota": "800"}}' '{"CMP": {"Cpto_K": "K00012"}}' '{"MSP": {"F_Inicio": "2026-02-30"}}' \
           '{"MSP": {"Amortizacion": 30.5}}' '{"LIB": {}}' '{"VSV": {"a": "1", "a ": "2"}}' '{"MSP": {}, "MSP": {}}' \
           '{"XYZ": 1}' '[1]' '{"MSP": {"Cuota": NaN}}' '' '   ' '{' "$(printf '{\n"MSP": 1\n}')"; do
  printf '%s' "$bad" > "$cases/invalid-$i.json"
  i=$((i + 1))
done
find "$cases" -name '*.json' | sort > "$cases/list"
while read -r c; do echo "$c"; done < "$cases/list" | xargs -P 6 -I{} sh -c \
  '"$0" eval "$1" > "$1.eval" 2> "$1.err"; echo $? > "$1.code"' "$zoral" {}
for c in "$cases"/invalid-*.json; do
  [ "$(cat "$c.code")" = 3 ] || { echo "make_cases: zoral eval did not refuse $c" >&2; exit 1; }
done
echo "make_cases: $(wc -l < "$cases/list") case files in $cases"
