#!/usr/bin/python3
"""Compares the struct layouts a language package declares with the layout file generated from
zoral.h: every struct of the file must be declared, with its size, alignment and every field's
offset and size; a struct or field the file does not have is a fault too. So is a constant the
package declares with another value than the header's (its interface version, status codes),
and another set of warning codes.

    layout_compare.py LAYOUT_JSON NAME COMMAND...   (COMMAND prints "struct NAME SIZE ALIGN",
        "field NAME.MEMBER OFFSET SIZE", "constant NAME VALUE" and "warnings NAME..." lines)
"""
import json
import subprocess
import sys


def main():
    layout_file, name, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(layout_file) as f:
        whole = json.load(f)
    layout = whole["structs"]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{name}: {' '.join(command)} failed ({run.returncode}): {run.stderr}")
    declared = {}
    faults = []
    for line in run.stdout.splitlines():
        kind, what, *numbers = line.split()
        if kind == "constant":
            if whole["constants"].get(what) != int(numbers[0]):
                faults.append(f"{what} is {numbers[0]}, the header's {whole['constants'].get(what)}")
        elif kind == "warnings":
            if sorted([what, *numbers]) != sorted(whole["warnings"]):
                faults.append(f"warnings {[what, *numbers]}, the header's {whole['warnings']}")
        elif kind == "struct":
            declared[what] = {"size": int(numbers[0]), "align": int(numbers[1]), "fields": {}}
        else:
            struct, member = what.split(".", 1)
            declared[struct]["fields"][member] = (int(numbers[0]), int(numbers[1]))
    for struct, want in layout.items():
        have = declared.get(struct)
        if have is None:
            faults.append(f"{struct}: not declared")
            continue
        for key in ("size", "align"):
            if have[key] != want[key]:
                faults.append(f"{struct}: {key} {have[key]}, the header's {want[key]}")
        fields = {f["name"]: (f["offset"], f["size"]) for f in want["fields"]}
        for member, (offset, size) in fields.items():
            if member not in have["fields"]:
                faults.append(f"{struct}.{member}: not declared")
            elif have["fields"][member] != (offset, size):
                faults.append(f"{struct}.{member}: offset and size {have['fields'][member]}, the header's {(offset, size)}")
        for member in have["fields"]:
            if member not in fields:
                faults.append(f"{struct}.{member}: not in the header")
    for struct in declared:
        if struct not in layout:
            faults.append(f"{struct}: not in the header")
    for f in faults:
        print(f"{name}: {f}")
    if faults:
        sys.exit(1)
    print(f"{name}: {len(declared)} structs, as the header lays them out")


main()
