"""scripts/lib/tidy_cached.py on a tree of two sources: the list of clean
results it writes holds in a clone at another path, and any change to what
clang-tidy reads for a source from the tree (the source, a header it
includes, its flags) has the source checked again, so that a finding it adds
still fails; the system's headers are not part of the list's key.

  python3 -m unittest tidy_cached_test   (with the tree's scripts/lib/ as SCRIPTS_LIB)
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.environ["SCRIPTS_LIB"], "tidy_cached.py")
CLANG_TIDY = "Checks: '-*,bugprone-integer-division'\nHeaderFilterRegex: '.*'\n"
FILES = {
    ".clang-tidy": CLANG_TIDY,
    "src/app.cpp": '#include "lib/calc.h"\n#include <sys_calc.h>\nint main() { return total(2) + sys_total(); }\n',
    "src/other.cpp": "int other() { return 1; }\n",
    # An include under a conditional the compiler drops counts all the same.
    "src/lib/calc.h": '#pragma once\n#if 0\n#include "lib/unused.h"\n#endif\ninline int total(int a) { return a + 1; }\n',
    "src/lib/unused.h": "#pragma once\n",
}
FINDING = "inline double half(int a) { return a / 2; }\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def git(tree, *args):
    subprocess.run(["git", "-C", tree, *args], check=True, capture_output=True)


class Tree:
    """A git tree with a compile_commands.json in its build/ folder, and a
    folder of the system's headers outside it."""

    def __init__(self, top, path, system):
        self.path, self.system = path, system
        self.cache = os.path.join(top, os.path.basename(path) + "-cache")
        self.flags = ["-std=c++17"]

    def configure(self):
        entries = []
        for name in ("src/app.cpp", "src/other.cpp"):
            source = os.path.join(self.path, name)
            entries.append({
                "directory": os.path.join(self.path, "build"),
                "file": source,
                "arguments": ["/usr/bin/c++", f"-I{self.path}/src", "-isystem", self.system, *self.flags,
                              "-o", name + ".o", "-c", source],
            })
        write(os.path.join(self.path, "build/compile_commands.json"), json.dumps(entries))

    def tidy(self, *mode):
        self.configure()
        run = subprocess.run(
            [sys.executable, SCRIPT, *mode, "build", self.cache, "2", "src/app.cpp", "src/other.cpp"],
            cwd=self.path, capture_output=True, text=True, check=False,
        )
        return run.returncode, run.stdout + run.stderr

    def edit(self, name, text):
        write(os.path.join(self.path, name), text)


class TidyCachedTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top)
        system = os.path.join(self.top, "system")
        write(os.path.join(system, "sys_calc.h"), "inline int sys_total() { return 0; }\n")
        origin = Tree(self.top, os.path.join(self.top, "origin"), system)
        for name, text in FILES.items():
            origin.edit(name, text)
        git(origin.path, "init", "-q")
        git(origin.path, "add", ".")
        status, out = origin.tidy("--refresh", "clean-keys")
        self.assertEqual(status, 0, out)
        self.assertIn("2 sources checked", out)
        git(origin.path, "add", "clean-keys")
        git(origin.path, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "tree")
        # A clone at another path, with a machine cache of its own (empty).
        self.clone = Tree(self.top, os.path.join(self.top, "elsewhere", "clone"), system)
        subprocess.run(["git", "clone", "-q", origin.path, self.clone.path], check=True)

    def test_the_list_holds_in_a_clone_elsewhere(self):
        status, out = self.clone.tidy("--list", "clean-keys")
        self.assertEqual(status, 0, out)
        self.assertIn("0 sources checked, 2 clean by the tree's list", out)

    def test_what_the_tree_gives_a_source_has_it_checked_again(self):
        # What changes, how many of the two sources are checked again, and
        # the check's status.
        cases = [
            ("a finding in the source", lambda t: t.edit("src/app.cpp", FILES["src/app.cpp"] + FINDING), 1, 1),
            ("a finding in a header it includes",
             lambda t: t.edit("src/lib/calc.h", FILES["src/lib/calc.h"] + FINDING), 1, 1),
            ("a header behind #if 0 changed", lambda t: t.edit("src/lib/unused.h", "#pragma once\nint x;\n"), 1, 0),
            ("another flag", lambda t: t.flags.append("-DCHANGED"), 2, 0),
            ("less debug information", lambda t: t.flags.append("-g1"), 0, 0),
            ("another .clang-tidy", lambda t: t.edit(".clang-tidy", CLANG_TIDY + "WarningsAsErrors: ''\n"), 2, 0),
        ]
        for what, change, checked, status_after in cases:
            with self.subTest(what):
                git(self.clone.path, "checkout", "-q", ".")
                self.clone.flags = ["-std=c++17"]
                shutil.rmtree(self.clone.cache, ignore_errors=True)
                change(self.clone)
                status, out = self.clone.tidy("--list", "clean-keys")
                self.assertEqual(status, status_after, out)
                self.assertIn(f"{checked} sources checked, {2 - checked} clean by the tree's list", out)
                if status_after:
                    self.assertIn("bugprone-integer-division", out)
                    self.assertIn("1 with findings", out)

    def test_the_systems_headers_are_not_in_the_lists_key(self):
        write(os.path.join(self.clone.system, "sys_calc.h"), "inline int sys_total() { return 1; }\n")
        status, out = self.clone.tidy("--list", "clean-keys")
        self.assertEqual(status, 0, out)
        self.assertIn("0 sources checked, 2 clean by the tree's list", out)

    def test_the_whole_tree_check_leaves_the_list_and_this_machines_results_aside(self):
        for _ in range(2):
            status, out = self.clone.tidy("--whole-tree", "--list", "clean-keys")
            self.assertEqual(status, 0, out)
            self.assertIn("2 sources checked, 0 clean by the tree's list, 0 unchanged since a clean check here", out)


if __name__ == "__main__":
    unittest.main()
