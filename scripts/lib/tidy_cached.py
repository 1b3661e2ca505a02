#!/usr/bin/env python3
"""Runs clang-tidy over C++ sources and remembers the ones it found clean.

Two records of clean results spare a source its check:

- The tree's own list (scripts/lib/tidy-clean-keys, committed), which travels
  with the repository to every clone and machine. Its key of a source is the
  hash of clang-tidy's version, the .clang-tidy files, the source's path in
  the tree, its compile flags and the contents of the source and of every
  file of the tree it may include (each #include line that names a file of
  the tree, whatever the conditionals around it), with the folders of the
  tree and of the build taken out. The system's headers are not in it: a
  Debian point release that changes them leaves the list valid.
- The machine's cache (CACHE_DIR), keyed by the same but with the source's
  whole preprocessed text (the system's headers too) in place of the tree's
  files.

A source whose key is in neither is checked. Findings are never remembered:
a source with findings is checked, and shown, every time.

  tidy_cached.py [--whole-tree | --refresh LIST] BUILD_DIR CACHE_DIR JOBS SOURCE...

--whole-tree leaves the tree's list aside (every source is checked, or found
clean in the machine's cache). --refresh LIST does the same and then writes
LIST anew: the key of every source found clean.

Exits 1 when any source has a finding or could not be checked.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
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
LIST_HEADER = (
    "# Sources clang-tidy found clean, each with the key of what it read for it\n"
    "# (scripts/lib/tidy_cached.py). Written by scripts/lint --tidy-refresh; a\n"
    "# stale line costs a check, never a finding.\n"
)
INCLUDE = re.compile(rb'^[ \t]*#[ \t]*include[ \t]*([<"])([^">\n]+)[">]', re.MULTILINE)


def compile_commands(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    commands = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        args = entry.get("arguments") or shlex.split(entry["command"])
        commands[path] = (entry["directory"], args)
    return commands


def without_output(args):
    """A compile command without what names its outputs (-o, the depfile)."""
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
    return out


def preprocess_args(args):
    """The compile command turned into one that prints the preprocessed text."""
    return without_output(args) + ["-E", "-P"]


class Tree:
    """The folders of the tree and of the build, and how paths in them are
    written in a key, so that every clone and machine writes the same."""

    def __init__(self, root, build_dir):
        self.root = root
        self.build = os.path.realpath(build_dir)

    def neutral(self, text):
        return text.replace(self.build, "<build>").replace(self.root, "<tree>")

    def neutral_bytes(self, data):
        return data.replace(self.build.encode(), b"<build>").replace(self.root.encode(), b"<tree>")

    def holds(self, path):
        return any(path == top or path.startswith(top + os.sep) for top in (self.build, self.root))


def flag_words(args, directory, source):
    """The compiler and its flags, without the outputs, the source and how much
    debug information the object carries, which clang-tidy does not look at."""
    return [
        arg for arg in without_output(args)
        if not arg.startswith("-g")
        and (arg.startswith("-") or os.path.realpath(os.path.join(directory, arg)) != source)
    ]


def search_dirs(args, directory, tree):
    """The include folders of a compile command that lie in the tree, in the
    compiler's order; the system's folders cannot hold a file of the tree."""
    quoted, angled = [], []
    i = 0
    while i < len(args):
        arg = args[i]
        for flag, into in (("-iquote", quoted), ("-isystem", angled), ("-idirafter", angled), ("-I", angled)):
            if arg == flag and i + 1 < len(args):
                folder = args[i + 1]
                i += 1
            elif arg.startswith(flag) and len(arg) > len(flag):
                folder = arg[len(flag):]
            else:
                continue
            folder = os.path.realpath(os.path.join(directory, folder))
            if tree.holds(folder):
                into.append(folder)
            break
        i += 1
    return quoted, angled


class Includes:
    """Which files of the tree a source may include: every #include line is
    followed, under whatever conditional it stands."""

    def __init__(self, tree):
        self.tree = tree
        self.lines = {}

    def direct(self, path):
        if path not in self.lines:
            with open(path, "rb") as f:
                data = f.read()
            self.lines[path] = (data, [(m.group(1) == b'"', m.group(2).decode()) for m in INCLUDE.finditer(data)])
        return self.lines[path]

    def closure(self, source, quoted, angled):
        seen = {source: self.direct(source)[0]}
        pending = [source]
        while pending:
            path = pending.pop()
            for is_quoted, name in self.direct(path)[1]:
                folders = ([os.path.dirname(path)] + quoted if is_quoted else []) + angled
                for folder in folders:
                    candidate = os.path.realpath(os.path.join(folder, name))
                    if os.path.isfile(candidate):
                        if self.tree.holds(candidate) and candidate not in seen:
                            seen[candidate] = self.direct(candidate)[0]
                            pending.append(candidate)
                        break
        return seen


def config_text(root):
    """clang-tidy's version and every .clang-tidy file of the tree."""
    config = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    tracked = subprocess.run(
        ["git", "ls-files", "-z", ".clang-tidy", "*/.clang-tidy"], capture_output=True, check=True, cwd=root
    ).stdout
    for name in sorted(n for n in tracked.decode().split("\0") if n):
        with open(os.path.join(root, name), "rb") as f:
            config += (os.path.dirname(name) or ".").encode() + f.read()
    return config


def tree_key(tree, includes, config, source, directory, args):
    quoted, angled = search_dirs(args, directory, tree)
    digest = hashlib.sha256(config)
    digest.update(tree.neutral("\0".join([os.path.relpath(source, tree.root)] + flag_words(args, directory, source))).encode())
    for path, data in sorted(includes.closure(source, quoted, angled).items()):
        digest.update(b"\0" + tree.neutral(path).encode() + b"\0")
        digest.update(tree.neutral_bytes(data))
    return digest.hexdigest()


def machine_key(tree, config, source, directory, args):
    pre = subprocess.run(preprocess_args(args), cwd=directory, capture_output=True, check=False)
    if pre.returncode != 0:
        return None
    digest = hashlib.sha256(config)
    digest.update(tree.neutral("\0".join([os.path.relpath(source, tree.root)] + flag_words(args, directory, source))).encode())
    # __FILE__ (assert, the test macros) writes the tree's folder into the
    # text; taken out, a clone elsewhere finds the same keys.
    digest.update(tree.neutral_bytes(pre.stdout))
    return digest.hexdigest()


def read_list(path):
    keys = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                name, key = line.split()
                keys[name] = key
    except FileNotFoundError:
        pass
    return keys


def write_list(path, keys):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(LIST_HEADER)
        for name in sorted(keys):
            f.write(f"{name} {keys[name]}\n")
    os.replace(path + ".part", path)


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
    parser = argparse.ArgumentParser()
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--whole-tree", action="store_true")
    mode.add_argument("--refresh", metavar="LIST")
    parser.add_argument("--list", default="scripts/lib/tidy-clean-keys")
    parser.add_argument("build_dir")
    parser.add_argument("cache_dir")
    parser.add_argument("jobs", type=int)
    parser.add_argument("sources", nargs="*")
    options = parser.parse_args()

    root = os.path.realpath(os.getcwd())
    tree = Tree(root, options.build_dir)
    sources = [os.path.realpath(s) for s in options.sources]
    commands = compile_commands(options.build_dir)
    config = config_text(root)
    includes = Includes(tree)
    listed = {} if options.whole_tree or options.refresh else read_list(os.path.join(root, options.list))
    os.makedirs(options.cache_dir, exist_ok=True)

    missing = [s for s in sources if s not in commands]
    for s in missing:
        print(f"lint: {os.path.relpath(s, root)} has no compile command in {options.build_dir}", file=sys.stderr)

    def check(source):
        directory, args = commands[source]
        name = os.path.relpath(source, root)
        key = tree_key(tree, includes, config, source, directory, args)
        if listed.get(name) == key:
            return name, key, True, "listed", "", ""
        strict = machine_key(tree, config, source, directory, args)
        marker = os.path.join(options.cache_dir, strict) if strict else None
        # The whole-tree check takes no earlier result, this machine's either.
        if marker and os.path.exists(marker) and not options.whole_tree:
            return name, key, True, "cached", "", ""
        status, out, err = tidy(options.build_dir, source)
        if status == 0 and marker:
            with open(marker, "w", encoding="utf-8") as f:
                f.write(name + "\n")
        return name, key, status == 0, "checked", out, err

    counts = {"listed": 0, "cached": 0, "checked": 0}
    failed = 0
    clean = {}
    # The key of the tree's files reads every include once per file; the
    # threads share what they read.
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for name, key, is_clean, how, out, err in pool.map(check, [s for s in sources if s in commands]):
            counts[how] += 1
            if is_clean:
                clean[name] = key
            else:
                failed += 1
                sys.stdout.write(out)
                if err:
                    print(err, file=sys.stderr)
    print(
        f"clang-tidy: {counts['checked']} sources checked, {counts['listed']} clean by the tree's list, "
        f"{counts['cached']} unchanged since a clean check here, {failed} with findings"
    )
    if options.refresh:
        write_list(os.path.join(root, options.refresh), clean)
        print(f"clang-tidy: {len(clean)} clean sources written to {options.refresh}")
    return 1 if failed or missing else 0


if __name__ == "__main__":
    sys.exit(main())
