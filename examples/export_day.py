#!/usr/bin/env python3
"""Exports one day's capture pictures of a device into a local tree.

    examples/export_day.py ADDRESS [--user U] [--password W] [--day YYYY-MM-DD]
                           [--kind all|normal|abnormal|no_mask|kind4] [--out DIR]

Writes OUT/YYYY-MM-DD/<kind>/<picture file names>, one line of progress on
standard error (redrawn in place when it is a terminal), and the number of
pictures written on standard output.  Exit status 0, or 1 when the device
refused or was lost (the message says which).
"""

import argparse
import datetime
import pathlib
import sys

import vesk


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("address")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="admin")
    ap.add_argument("--day", type=datetime.date.fromisoformat, default=datetime.date.today())
    ap.add_argument("--kind", default="all", choices=["all", "normal", "abnormal", "no_mask", "kind4"])
    ap.add_argument("--out", type=pathlib.Path, default=pathlib.Path("export"))
    args = ap.parse_args()

    tty = sys.stderr.isatty()
    try:
        with vesk.Client(args.address, args.user, args.password) as cam:
            captures = cam.captures(args.day, args.kind)
            written = 0
            for n, c in enumerate(captures, 1):
                folder = args.out / args.day.isoformat() / c.kind
                folder.mkdir(parents=True, exist_ok=True)
                for path in (c.picture1, c.picture2):
                    if not path:
                        continue
                    cam.download(path, folder / pathlib.PurePosixPath(path).name)
                    written += 1
                line = f"[{n}/{len(captures)}] {c.time or '?'} {c.kind}"
                print(f"\r{line:<60}" if tty else line, end="" if tty else "\n", file=sys.stderr, flush=True)
            if tty:
                print(file=sys.stderr)
    except vesk.Error as e:
        print(f"export_day: {e}", file=sys.stderr)
        return 1
    print(written)
    return 0


if __name__ == "__main__":
    sys.exit(main())
