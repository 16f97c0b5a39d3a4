#!/usr/bin/python3
"""Runs the C host example and `zoral eval` on the same loan and compares what each printed:
the entries (code and amount, the amount exactly) and the trace lines, in order. With
--threads N it also runs the host on N threads at once and checks that every thread's runs left
the same entries as the single run.

    c_host_compare.py C_HOST ZORAL CASE [--module PATH] [--threads N]
"""
import argparse
import json
import subprocess
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("c_host")
    p.add_argument("zoral")
    p.add_argument("case")
    p.add_argument("--module")
    p.add_argument("--threads", type=int, default=0)
    a = p.parse_args()
    module = ["--module", a.module] if a.module else []

    c = subprocess.run([a.c_host, *module], capture_output=True, text=True)
    if c.returncode != 0:
        sys.exit(f"c_host failed ({c.returncode}): {c.stderr}")
    entries, trace = [], []
    for line in c.stdout.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "entry":
            code, _, value = rest.rpartition(" ")
            entries.append((code, float(value)))
        elif kind == "trace":
            trace.append(rest)
        else:
            sys.exit(f"c_host printed an unexpected line: {line!r}")

    e = subprocess.run([a.zoral, "eval", a.case, *module], capture_output=True, text=True)
    if e.returncode != 0:
        sys.exit(f"zoral eval failed ({e.returncode}): {e.stderr}")
    doc = json.loads(e.stdout)
    want_entries = [(x["Concepto"], float(x["Valor"])) for x in doc["entries"]]
    failed = False
    if entries != want_entries:
        print(f"entries differ:\n  c_host: {entries}\n  zoral eval: {want_entries}")
        failed = True
    if trace != doc["trace"]:
        print("trace lines differ:")
        for i in range(max(len(trace), len(doc["trace"]))):
            mine = trace[i] if i < len(trace) else None
            theirs = doc["trace"][i] if i < len(doc["trace"]) else None
            if mine != theirs:
                print(f"  line {i}:\n    c_host:     {mine!r}\n    zoral eval: {theirs!r}")
        failed = True
    if not want_entries or not doc["trace"]:
        print("the case charges nothing or traces nothing: it shows too little")
        failed = True

    if a.threads:
        t = subprocess.run([a.c_host, *module, "--threads", str(a.threads)],
                           capture_output=True, text=True)
        if t.returncode != 0:
            sys.exit(f"c_host --threads failed ({t.returncode}): {t.stderr}")
        runs = 200
        want_sum = sum(v for _, v in want_entries) * runs
        lines = t.stdout.splitlines()
        if len(lines) != a.threads:
            print(f"c_host --threads printed {len(lines)} lines, not {a.threads}")
            failed = True
        for line in lines:
            words = line.split()
            if int(words[3]) != len(want_entries) * runs or abs(float(words[5]) - want_sum) > 1e-6 * want_sum:
                print(f"a thread's runs left other entries: {line}")
                failed = True
    sys.exit(1 if failed else 0)


main()
