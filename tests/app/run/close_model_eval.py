#!/usr/bin/env python3
"""Twelve periods of the demo payroll run and closed in order, held against an evaluation of the
close model written here on its own: for each period the evaluation builds each loan's case from
its own record of the loan (last deduction, last interest date, capital balance), has the policy
alone evaluate it (`zoral eval`), and moves the loan forward by the rules of the close:

  - a capital entry (CMP.Cpto_K) of amount a: SALDO - a, and F_Ult_Dscto is the period's F_Fin;
  - an interest entry (CMP.Cpto_I): F_Ult_Int is the earlier of F_Fin and F_Ini + DiaPrd - 1,
    DiaPrd the period's days capped by TNM.Dias_P (truncated);
  - nothing else moves; the fields the run filled in stay as it saved them.

The real payroll is run with `zoral run` and closed with `zoral close`; every period, entry for
entry and value for value, must be what the evaluation says. Monthly (MEN) and fortnightly (QNA)
payroll types, the normal and the day-count interest methods.

usage: close_model_eval.py ZORAL SCRATCH_DIR
"""
import datetime
import json
import math
import os
import sqlite3
import subprocess
import sys

ZORAL, SCRATCH = sys.argv[1], sys.argv[2]
D = datetime.date


def months():
    out = []
    for i in range(12):  # 2026-02 to 2027-01
        y, m = 2026 + (1 + i) // 12, (1 + i) % 12 + 1
        first = D(y, m, 1)
        last = D(y + (m == 12), m % 12 + 1, 1) - datetime.timedelta(days=1)
        out.append((f"{y}-{m:02d}", first, last))
    return out


def fortnights():
    out = [("2026-02-Q2", D(2026, 2, 16), D(2026, 2, 28))]
    y, m = 2026, 3
    while len(out) < 12:
        end = D(y + (m == 12), m % 12 + 1, 1) - datetime.timedelta(days=1)
        out.append((f"{y}-{m:02d}-Q1", D(y, m, 1), D(y, m, 15)))
        if len(out) < 12:
            out.append((f"{y}-{m:02d}-Q2", D(y, m, 16), end))
        y, m = y + (m == 12), m % 12 + 1
    return out


def zoral(*args, stdin=None):
    r = subprocess.run([ZORAL, *args], input=stdin, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"zoral {' '.join(args)}: exit {r.returncode}\n{r.stderr}")
    return r.stdout


def iso(d):
    return d.isoformat() if d else None


def parse(s):
    return D.fromisoformat(s) if s else None


def trimmed(code):
    return (code or "").rstrip(" ")


def last_interest_day(first, last, dias_p):
    days = (last - first).days + 1
    if dias_p < days:
        days = math.trunc(dias_p)
    capped = first + datetime.timedelta(days=days - 1)
    return capped if capped < last else last


def check(method, nomina, periods):
    db = os.path.join(SCRATCH, f"eval-{method}-{nomina}.db")
    zoral("demo", db, "--force")
    con = sqlite3.connect(db)
    con.execute("UPDATE VSV SET VALOR = ? WHERE NOMBRE = 'MSP:TpCalcInt'", (method,))
    known = {r[0] for r in con.execute("SELECT PERIODO FROM CPR")}
    for name, first, last in periods:
        if name not in known:
            con.execute("INSERT INTO CPR (PERIODO, NOMINA, F_Ini, F_Fin) VALUES (?, ?, ?, ?)",
                        (name, nomina, iso(first), iso(last)))
    con.commit()
    loans = [r[0] for r in con.execute(
        "SELECT N_PRESTAMO FROM MSP WHERE NOMINA = ? ORDER BY N_PRESTAMO", (nomina,))]
    # The evaluation's own record of each loan, from the case of the first period.
    model = {l: json.loads(zoral("case", "--db", db, "--period", periods[0][0], "--loan", l))
             for l in loans}
    capital = {}
    for name, first, last in periods:
        zoral("run", "--db", db, "--period", name, "--quiet")
        zoral("close", "--db", db, "--period", name)
        for loan in loans:
            case = model[loan]
            case["CPR"] = {"F_Ini": iso(first), "F_Fin": iso(last)}
            result = json.loads(zoral("eval", "-", stdin=json.dumps(case)))
            entries = [(e["Concepto"], e["Valor"]) for e in result["entries"]]
            posted = [(c, v) for c, v in con.execute(
                "SELECT Concepto, Valor FROM TAB_N WHERE PERIODO = ? AND N_PRESTAMO = ? ORDER BY SEQ",
                (name, loan))]
            assert posted == entries, (method, name, loan, posted, entries)
            # The close, by its rules.
            msp = result["MSP"]
            cpto_k, cpto_i = trimmed(case["CMP"]["Cpto_K"]), trimmed(case["CMP"]["Cpto_I"])
            for code, amount in entries:
                if cpto_k and trimmed(code) == cpto_k:
                    for row in case["SLD"]:
                        if trimmed(row["CONCEPTO"]) == cpto_k:
                            row["SALDO"] = row["SALDO"] - amount
                    msp["F_Ult_Dscto"] = iso(last)
                elif cpto_i and trimmed(code) == cpto_i:
                    msp["F_Ult_Int"] = iso(last_interest_day(first, last, case["TNM"]["Dias_P"]))
            case["MSP"] = msp
            held = con.execute("SELECT F_Ult_Dscto, F_Ult_Int, Per_I FROM MSP WHERE N_PRESTAMO = ?",
                               (loan,)).fetchone()
            assert held == (msp["F_Ult_Dscto"], msp["F_Ult_Int"], msp["Per_I"]), (method, name, loan, held, msp)
            for row in case["SLD"]:
                saldo = con.execute("SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                                    (loan, row["CONCEPTO"])).fetchone()[0]
                assert saldo == row["SALDO"], (method, name, loan, row, saldo)
            capital.setdefault(loan, []).append(
                sum(v for c, v in entries if cpto_k and trimmed(c) == cpto_k))
    return capital


def main():
    for method in ("N", "D"):
        charged = check(method, "MEN", months())
        # One installment a month; P1002's three overdue ones in February, then one a month.
        assert charged["P1001"] == [450] * 12, charged["P1001"]
        assert charged["P1002"] == [900] + [300] * 11, charged["P1002"]
        fortnightly = check(method, "QNA", fortnights())
        assert all(v > 0 for v in fortnightly["P5001"]), fortnightly["P5001"]
        assert fortnightly["P5002"][0] == 300 and fortnightly["P5002"][1:] == [150] * 11, fortnightly["P5002"]
    print("twelve periods held against the evaluation: MEN and QNA, methods N and D")


main()
