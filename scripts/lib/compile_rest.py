#!/usr/bin/env python3
"""Compiles, with the build's own commands, the sources of the tree that the
build left unbuilt (those whose object is not there), so that the build's
compiler has seen every source without building and linking everything.

A source whose command makes warnings errors (src/, tools/) is compiled in
full, since some warnings come only from the optimiser; any other (the
tests) is checked by the compiler's front end alone (-fsyntax-only), which
is where a source that does not build fails. Nothing is written into the
build.

  compile_rest.py BUILD_DIR JOBS

Exits 1 when any source does not compile.
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tidy_cached import compile_commands, without_output  # noqa: E402


def main():
    build_dir, jobs = sys.argv[1], int(sys.argv[2])
    root = os.path.realpath(os.getcwd())
    tracked = set(
        os.path.realpath(os.path.join(root, name))
        for name in subprocess.run(["git", "ls-files", "-z", "*.cpp"], capture_output=True, check=True, cwd=root)
        .stdout.decode()
        .split("\0")
        if name
    )
    outputs = {}
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        for entry in json.load(f):
            source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
            args = entry.get("arguments") or shlex.split(entry["command"])
            if "-o" in args[:-1]:
                outputs.setdefault(source, []).append(os.path.join(entry["directory"], args[args.index("-o") + 1]))
    commands = compile_commands(build_dir)
    # A source built for any of its targets has been seen by the compiler.
    rest = sorted(
        s for s in commands if s in tracked and not any(os.path.isfile(o) for o in outputs.get(s, []))
    )

    def compile_one(source):
        directory, args = commands[source]
        args = without_output(args)
        full = "-Werror" in args
        args += ["-c", "-o", os.devnull] if full else ["-fsyntax-only"]
        run = subprocess.run(args, cwd=directory, capture_output=True, text=True, check=False)
        return source, full, run.returncode, run.stderr

    failed = full_count = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, full, status, err in pool.map(compile_one, rest):
            full_count += full
            if err:
                sys.stderr.write(err)
            if status != 0:
                failed += 1
                print(f"compile: {os.path.relpath(source, root)} does not compile", file=sys.stderr)
    print(
        f"compile: {len(rest)} sources the build left unbuilt: {full_count} compiled in full, "
        f"{len(rest) - full_count} by the front end alone; {failed} failed"
    )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
