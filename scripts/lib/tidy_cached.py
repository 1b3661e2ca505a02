#!/usr/bin/env python3
"""Runs clang-tidy over C++ sources and remembers the ones it found clean.

A source is checked again only when something clang-tidy reads for it has
changed: the key of a clean result is the hash of clang-tidy's version, the
.clang-tidy files, the source's path in the tree, its compile flags and its
preprocessed text (so every header it includes counts), the tree's own
folder taken out of both. Findings are never
remembered: a source with findings is checked, and shown, every time.

  tidy_cached.py BUILD_DIR CACHE_DIR JOBS SOURCE...

Exits 1 when any source has a finding or could not be checked.
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

NOISE = (
    "warnings generated.",
    "warning generated.",
    "Suppressed ",
    "Use -header-filter",
    "Error while processing",
)


def compile_commands(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    commands = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        args = entry.get("arguments") or shlex.split(entry["command"])
        commands[path] = (entry["directory"], args)
    return commands


def preprocess_args(args):
    """The compile command turned into one that prints the preprocessed text."""
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg.startswith("-o"):
            continue
        out.append(arg)
    return out + ["-E", "-P"]


def flags_without_paths(args, root):
    """The flags, with the tree's own folder taken out so clones share keys."""
    return [a.replace(root, "<tree>") for a in args if not a.endswith((".o", ".cpp"))]


def key_of(root, source, directory, args, config):
    pre = subprocess.run(preprocess_args(args), cwd=directory, capture_output=True, check=False)
    if pre.returncode != 0:
        return None
    digest = hashlib.sha256(config)
    digest.update(os.path.relpath(source, root).encode())
    digest.update("\0".join(flags_without_paths(args, root)).encode())
    # __FILE__ (assert, the test macros) writes the tree's folder into the
    # text; taken out, a clone elsewhere finds the same keys.
    digest.update(pre.stdout.replace(root.encode(), b"<tree>"))
    return digest.hexdigest()


def tidy(build_dir, source):
    run = subprocess.run(
        ["clang-tidy", "-p", build_dir, "--quiet", "--warnings-as-errors=*", source],
        capture_output=True,
        text=True,
        check=False,
    )
    shown = [line for line in run.stderr.splitlines() if not any(n in line for n in NOISE)]
    return run.returncode, run.stdout, "\n".join(shown)


def main():
    build_dir, cache_dir, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    sources = [os.path.realpath(s) for s in sys.argv[4:]]
    root = os.path.realpath(os.getcwd())
    commands = compile_commands(build_dir)
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    config = version
    tracked = subprocess.run(
        ["git", "ls-files", "-z", ".clang-tidy", "*/.clang-tidy"], capture_output=True, check=True
    ).stdout
    for name in sorted(n for n in tracked.decode().split("\0") if n):
        with open(os.path.join(root, name), "rb") as f:
            config += (os.path.dirname(name) or ".").encode() + f.read()
    os.makedirs(cache_dir, exist_ok=True)

    missing = [s for s in sources if s not in commands]
    for s in missing:
        print(f"lint: {os.path.relpath(s, root)} has no compile command in {build_dir}", file=sys.stderr)

    def check(source):
        directory, args = commands[source]
        key = key_of(root, source, directory, args, config)
        marker = os.path.join(cache_dir, key) if key else None
        if marker and os.path.exists(marker):
            return source, True, True, "", ""
        status, out, err = tidy(build_dir, source)
        if status == 0 and marker:
            with open(marker, "w", encoding="utf-8") as f:
                f.write(os.path.relpath(source, root) + "\n")
        return source, status == 0, False, out, err

    checked = reused = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, clean, from_cache, out, err in pool.map(check, [s for s in sources if s in commands]):
            if from_cache:
                reused += 1
            else:
                checked += 1
            if not clean:
                failed += 1
                sys.stdout.write(out)
                if err:
                    print(err, file=sys.stderr)
    print(f"clang-tidy: {checked} sources checked, {reused} unchanged since a clean check, {failed} with findings")
    return 1 if failed or missing else 0


if __name__ == "__main__":
    sys.exit(main())
