"""python3 -m zoral eval CASE.json | -   [--module PATH]

Runs the policy once on a one-loan case file, through the C interface, and prints the result
document that `zoral eval` prints for it: the entries, the loan buffer after the run, the trace
lines and every call of the payroll services and of the ledger selection.

Exit codes as the zoral command's: 0 done, 2 bad arguments, 3 an invalid case file (or a text
the C interface does not take as it stands), 4 a file that cannot be read or written, 6 a
policy module or binding library that cannot be loaded.
"""
import argparse
import os
import sys

from . import eval_case_bytes, EvalError

EXIT_USAGE = 2


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m zoral", description=__doc__.split("\n\n")[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    ev = commands.add_parser("eval", help="run one loan from a case file and print the result document")
    ev.add_argument("case", metavar="CASE", help="the case file, or - for standard input")
    ev.add_argument("--module", help="the policy module to load (default: the one of this prefix)")
    args = parser.parse_args(argv)

    name = "standard input" if args.case == "-" else args.case
    try:
        if args.case == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(args.case, "rb") as f:
                data = f.read()
    except OSError as e:
        print(f"zoral: cannot read the case file {name}: {e.strerror}", file=sys.stderr)
        return 4
    try:
        text, notes = eval_case_bytes(data, args.module)
    except EvalError as e:
        print(f"zoral: {e}", file=sys.stderr)
        return e.code
    for note in notes:
        print(f"zoral: {note}", file=sys.stderr)
    try:
        sys.stdout.buffer.write(text.encode("utf-8", "replace"))
        sys.stdout.buffer.flush()
    except OSError:
        print("zoral: cannot write the result to standard output", file=sys.stderr)
        return 4
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(4)
