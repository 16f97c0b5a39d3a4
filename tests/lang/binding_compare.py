#!/usr/bin/python3
"""Compares what a language package returned for each case file (charge_files) with `zoral
eval`'s answer (make_cases.sh): a valid case's document from the one call and from the batch
must be byte for byte the one `zoral eval` printed; an invalid case must be an error both ways,
the one call's with zoral eval's message, the batch's an error document.

    binding_compare.py NAME CASES OUT
"""
import json
import os
import sys


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def main():
    name, cases, out = sys.argv[1:4]
    failures = []
    files = [l for l in read(os.path.join(cases, "list"), "r").split("\n") if l]
    for case in files:
        base = os.path.join(out, os.path.basename(case))
        code = read(case + ".code", "r").strip()
        one_status = read(base + ".one.status", "r")
        many_status = read(base + ".many.status", "r")
        many = read(base + ".many")
        if code == "0":
            want = read(case + ".eval")
            if one_status != "ok":
                failures.append(f"{case}: zoral eval charged it, {name}'s charge: {one_status}")
            elif read(base + ".one") != want:
                failures.append(f"{case}: {name}'s charge gave another document than zoral eval")
            if not many_status.startswith("ok ") or many != want:
                failures.append(f"{case}: {name}'s batch gave another document than zoral eval ({many_status})")
        else:
            message = read(case + ".err", "r").strip()
            if message.startswith("zoral: "):
                message = message[len("zoral: "):]
            if not one_status.startswith("error "):
                failures.append(f"{case}: zoral eval refused it (exit {code}), {name}'s charge did not")
            elif one_status.split(" ", 2)[2] != message:
                failures.append(f"{case}: {name}'s charge says {one_status.split(' ', 2)[2]!r}, zoral eval {message!r}")
            try:
                doc = json.loads(many)
                ok = isinstance(doc, dict) and isinstance(doc.get("error"), str) and doc["error"]
            except ValueError:
                ok = False
            if not many_status.startswith("error ") or not ok or not many.endswith(b"\n"):
                failures.append(f"{case}: {name}'s batch gave no error document ({many_status}): {many[:200]!r}")
    for f in failures[:30]:
        print(f)
    if failures:
        sys.exit(f"{name}: {len(failures)} of {len(files)} case files differ from zoral eval")
    print(f"{name}: {len(files)} case files, the same documents as zoral eval")


main()
