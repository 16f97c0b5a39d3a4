#!/usr/bin/env python3
"""The example commands of the README and docs/, run as shown on the demo payroll.

    examples.py SOURCE_DIR ZORAL_DIR WORK_DIR

Every fenced block tagged `console` is a session: its lines that begin with `$ ` are commands
(a line ending in a backslash goes on), the lines after a command are what it prints. The
blocks of one file run in order, in a scratch directory of the file's own that holds the demo
payroll as `demo.db` (`zoral demo demo.db`), with the built `zoral` first on PATH. A command
must end with exit code 0, or the code its line gives in a trailing `# exit N`; each line it
is shown printing must be a line of what it printed (stdout and stderr; trailing blanks
ignored), except lines with an ellipsis (`...`, `…`) and the output of a block tagged
`console abridged`, whose output is shortened in other ways. A block tagged `console pg` runs
only its `zoral` commands, on the PostgreSQL cluster of ZORAL_TEST_PG in place of the pages'
own servers (the throwaway cluster `scripts/pg-cluster start /tmp/pg` starts: host `/tmp/pg`,
port 5432, user `zoral`; and a server `db.example` with a user `pay`; database `payroll` on
either), in keyword and in URI form, starting without that database; it is skipped, and says so, without ZORAL_TEST_PG. A block of another tag (or an indented code
block) that shows a `zoral` command fails: an example that is not run is an example that may
be wrong.

A link from one page to a file of the tree (`[text](docs/x.md)`) must name a file that is there.

Each fault is reported with the file and line of the command, and the run fails if there was any.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

SOURCE, ZORAL_DIR, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
DATABASE = "zoral_docs_examples"
ELLIPSIS = re.compile(r"\.\.\.|…")
EXIT = re.compile(r"\s+#\s*exit\s+(\d+)\s*$")


def blocks(path):
    """(tag words, line number of the first line in the block, lines) of each fenced block; an
    indented code block is one tagged "indented"."""
    found, inside, tag, start, lines = [], False, [], 0, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            if line.startswith("```"):
                if inside:
                    found.append((tag, start, lines))
                    inside = False
                else:
                    inside, tag, start, lines = True, line[3:].split(), number + 1, []
            elif inside:
                lines.append(line)
            elif line.startswith("    "):
                found.append((["indented"], number, [line[4:]]))
    if inside:
        raise SystemExit(f"{path}:{start - 1}: a fenced block is not closed")
    return found


def session(start, lines):
    """The commands of a console block: (line number, command, expected exit code, output)."""
    commands, i = [], 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            if commands:
                commands[-1][3].append(lines[i])
            i += 1
            continue
        number, text = start + i, lines[i][2:]
        while text.endswith("\\") and i + 1 < len(lines):
            i += 1
            text = text[:-1] + " " + lines[i].strip()
        expected = 0
        m = EXIT.search(text)
        if m:
            expected, text = int(m.group(1)), text[:m.start()]
        commands.append((number, text, expected, []))
        i += 1
    return commands


def pg_cluster():
    """The keywords of ZORAL_TEST_PG (host, port, user, ...), or None without it."""
    conn = os.environ.get("ZORAL_TEST_PG", "")
    if not conn:
        return None
    return dict(w.split("=", 1) for w in conn.split())


def on_cluster(command, pg):
    """The command with the pages' servers and database replaced by the tests' cluster."""
    host, port, user = pg["host"], pg.get("port", "5432"), pg.get("user", "zoral")
    for old, new in (("postgresql://pay@db.example/payroll", f"postgresql://{user}@/{DATABASE}?host={host}&port={port}"),
                     ("//zoral@/payroll?", f"//{user}@/{DATABASE}?"),
                     ("host=db.example", f"host={host} port={port}"), ("user=pay", f"user={user}"),
                     ("host=/tmp/pg", f"host={host}"), ("port=5432", f"port={port}"),
                     ("user=zoral", f"user={user}"), ("dbname=payroll", f"dbname={DATABASE}")):
        command = command.replace(old, new)
    return command


def drop_pg_database(pg):
    if pg and not shutil.which("psql"):
        raise SystemExit("psql is needed for the PostgreSQL examples (scripts/setup installs it)")
    if pg:
        admin = " ".join(f"{k}={v}" for k, v in pg.items() if k != "dbname") + " dbname=postgres"
        subprocess.run(["psql", "-q", admin, "-c", f"DROP DATABASE IF EXISTS {DATABASE} WITH (FORCE)"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def main():
    env = dict(os.environ, PATH=ZORAL_DIR + os.pathsep + os.environ.get("PATH", ""))
    env.pop("PGPASSWORD", None)
    pg = pg_cluster()
    faults, ran, skipped = [], 0, []
    files = [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
    for path in files:
        name = os.path.relpath(path, SOURCE)
        scratch = os.path.join(WORK, os.path.splitext(name.replace(os.sep, "-"))[0])
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        subprocess.run(["zoral", "demo", "demo.db"], cwd=scratch, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f.read().split("\n"), 1):
                for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", line):
                    if not os.path.exists(os.path.join(os.path.dirname(path), target)):
                        faults.append(f"{name}:{number}: a link to {target}, which is not there")
        for tag, start, lines in blocks(path):
            kind = tag[0] if tag else ""
            if kind != "console":
                for offset, line in enumerate(lines):
                    if re.match(r"(\$ )?zoral\s", line):
                        faults.append(f"{name}:{start + offset}: a zoral command in a block "
                                      f"tagged {kind or 'nothing'}, which is not run: tag it console")
                continue
            commands = session(start, lines)
            if not commands:
                faults.append(f"{name}:{start}: a console block without a command")
            if "pg" in tag:
                if pg is None:
                    skipped.append(f"{name}:{start}")
                    continue
                commands = [c for c in commands if c[1].startswith("zoral ")]
                drop_pg_database(pg)
            for number, command, expected, shown in commands:
                if "pg" in tag:
                    command = on_cluster(command, pg)
                done = subprocess.run(["sh", "-c", command], cwd=scratch, env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, timeout=300)
                ran += 1
                printed = done.stdout.decode("utf-8", "replace")
                where = f"{name}:{number}: `{command}`"
                if done.returncode != expected:
                    faults.append(f"{where} exited {done.returncode}, the docs say {expected}:\n"
                                  + printed[-2000:])
                    continue
                if "abridged" in tag:
                    continue
                actual = {line.rstrip() for line in printed.split("\n")}
                for line in shown:
                    if line.strip() and not ELLIPSIS.search(line) and line.rstrip() not in actual:
                        faults.append(f"{where} does not print the line shown:\n  {line.rstrip()}")
        drop_pg_database(pg)
    for s in skipped:
        print(f"{s}: a PostgreSQL example, skipped: ZORAL_TEST_PG is not set")
    for f in faults:
        print(f, file=sys.stderr)
    if faults:
        return 1
    if ran == 0:
        print("no example command found", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
