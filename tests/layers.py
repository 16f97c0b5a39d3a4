#!/usr/bin/env python3
"""Holds every #include "..." in src/ against the table of layers, src/layers.txt.

    layers.py SOURCE_DIR            checks the tree; exit 1 names each wrong arrow
    layers.py --self-test           checks the checker on small trees of its own

A file may include its own part's headers and those of every part its part stands on,
directly or through others. A failure names the file, the line and the arrow.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_table(path, shown):
    """The table: {part: [parts it stands on]}, and the problems of the table itself."""
    table, problems = {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            part, below = line[0], [p for p in line[1:] if p != "-"]
            if part in table:
                problems.append(f"{shown}:{number}: the part {part} is listed twice")
            table[part] = below
    for part, below in table.items():
        for p in below:
            if p not in table:
                problems.append(f"{shown}: {part} stands on {p}, which is not a part of the table")
    # No circle: walking down from any part never comes back to it.
    state = {}

    def walk(part, trail):
        if state.get(part) == "done":
            return
        if state.get(part) == "open":
            circle = trail[trail.index(part):] + [part]
            problems.append(f"{shown}: the arrows close a circle: {' -> '.join(circle)}")
            return
        state[part] = "open"
        for p in table.get(part, []):
            walk(p, trail + [part])
        state[part] = "done"

    for part in table:
        walk(part, [])
    return table, problems


def reachable(table):
    out = {}
    for part in table:
        seen, todo = set(), list(table[part])
        while todo:
            p = todo.pop()
            if p in seen:
                continue
            seen.add(p)
            todo.extend(table.get(p, []))
        out[part] = seen
    return out


def part_of(relative, table):
    """The longest part `relative` (a path below src/) is in: a folder, a file without its
    extension (its header and its source), or one file."""
    stem = os.path.splitext(relative)[0]
    best = None
    for part in table:
        if relative == part or stem == part or stem.startswith(part + "/"):
            if best is None or len(part) > len(best):
                best = part
    return best


def check(root):
    src = os.path.join(root, "src")
    table, problems = read_table(os.path.join(src, "layers.txt"), "src/layers.txt")
    if problems:
        return problems
    below = reachable(table)
    for folder, _, files in sorted(os.walk(src)):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".c", ".cpp", ".cc")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src)
            part = part_of(relative, table)
            if part is None:
                problems.append(f"src/{relative}: in no part of src/layers.txt")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    name_given = m.group(1)
                    beside = os.path.normpath(os.path.join(os.path.dirname(relative), name_given))
                    if os.path.exists(os.path.join(src, beside)):
                        target = beside
                    elif os.path.exists(os.path.join(src, name_given)):
                        target = name_given
                    elif os.path.exists(os.path.join(root, "include", name_given)):
                        target = "include/" + name_given
                    else:
                        problems.append(f"src/{relative}:{number}: includes \"{name_given}\", "
                                        "which is in neither src/ nor include/")
                        continue
                    to = part_of(target, table) if not target.startswith("include/") else "include"
                    if to is None:
                        problems.append(f"src/{relative}:{number}: includes \"{name_given}\", "
                                        "in no part of src/layers.txt")
                    elif to != part and to not in below[part]:
                        problems.append(f"src/{relative}:{number}: {part} -> {to} "
                                        f"(\"{name_given}\") is not an arrow of src/layers.txt")
    return problems


def self_test():
    """The checker on small trees: each case is files, a table and the problems expected."""
    table = "low -\nmid low\ntop mid\nmid/own low\n"
    cases = [
        # (what, files {path below src/: text}, table, the problems' starts)
        ("arrows that point down pass, through parts too",
         {"top/a.cpp": '#include "mid/b.h"\n#include "low/c.h"\n', "mid/b.h": "", "low/c.h": ""},
         table, []),
        ("an arrow up names the file, the line and the arrow",
         {"low/c.h": '\n#include "mid/b.h"\n', "mid/b.h": ""},
         table, ['src/low/c.h:2: low -> mid ("mid/b.h")']),
        ("a file that is a part of its own stands on its own parts only",
         {"mid/own.cpp": '#include "mid/b.h"\n', "mid/b.h": ""},
         table, ['src/mid/own.cpp:1: mid/own -> mid']),
        ("a file named with its extension is a part of its own, its header is not",
         {"mid/x.cpp": '#include "top/t.h"\n', "mid/x.h": '#include "top/t.h"\n', "top/t.h": ""},
         "low -\nmid low\ntop mid\nmid/x.cpp top\n", ['src/mid/x.h:1: mid -> top']),
        ("a header beside the file is its own part's",
         {"mid/b.cpp": '#include "b.h"\n', "mid/b.h": ""}, table, []),
        ("an include nobody can find",
         {"top/a.cpp": '#include "top/gone.h"\n'}, table, ['src/top/a.cpp:1: includes "top/gone.h"']),
        ("a file outside every part", {"other/x.h": ""}, table, ["src/other/x.h: in no part"]),
        ("a circle in the table", {}, "a b\nb a\n", ["src/layers.txt: the arrows close a circle"]),
        ("a part stood on but not listed", {}, "a b\n", ["src/layers.txt: a stands on b"]),
    ]
    failed = 0
    for what, files, layers, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "src"))
            with open(os.path.join(root, "src", "layers.txt"), "w") as f:
                f.write(layers)
            for path, text in files.items():
                full = os.path.join(root, "src", path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write(text)
            got = check(root)
            ok = len(got) == len(expected) and all(g.startswith(e) for g, e in zip(got, expected))
            if not ok:
                failed += 1
                print(f"self-test: {what}: expected {expected}, got {got}")
    return failed == 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
