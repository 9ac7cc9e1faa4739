#!/usr/bin/env python3
"""Runs scripts/check-layers on small planted trees, and holds the project's README table
and its reset order to the project's declared layers.

    check_layers_test.py PATH-TO-check-layers
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# A small declared graph for the planted trees: folder -> what it uses.
LAYERS = {
    "platform": [],
    "ui": ["platform"],
    "dbread": ["platform"],
    "resolve": ["platform", "ui"],
    "dbbuild": ["platform", "dbread", "resolve"],
    "update": ["platform", "resolve", "dbbuild"],
    "policy": ["platform", "update"],
    "shell": ["platform", "ui", "policy"],
    "tools": ["platform", "ui", "dbread", "resolve", "dbbuild", "update", "policy", "shell"],
}


def declarations(layers):
    return {f"{name}/CMakeLists.txt": "# a layer\nveldana_layer(" +
            (("USES " + " ".join(uses)) if uses else "") + ")\nadd_library(x x.cpp)\n"
            for name, uses in layers.items()}


# name, {file: text}, expected exit status, texts the output must hold, texts it must not.
CASES = [
    ("declared uses and own-folder includes pass",
     {"platform/files.h": "#pragma once\n",
      "ui/window.cpp": '#include "ui/window.h"\n#include "platform/files.h"\n#include <vector>\n',
      "dbbuild/build.cpp": '#include "resolve/winsock.h"\n#include "dbread/reader.h"\n'
                           '#include "local.h"\n',
      "tools/tool.cpp": "".join(f'#include "{f}/x.h"\n' for f in LAYERS["tools"] + ["tools"])},
     0, ["follow the declared layers (9 layers)"], ["may not include"]),

    ("an include of a layer not declared as used names file, line and the uses",
     {"dbbuild/x.cpp": "// builds\n#include <string>\n#include \"update/y.h\"\n"},
     1, ["dbbuild/x.cpp:3: folder 'dbbuild' may not include 'update/...' "
         "(it uses: platform, dbread, resolve)"], []),

    ("a lower layer is not usable unless declared (no use by transit)",
     {"policy/p.cpp": '#include "resolve/dns.h"\n'},
     1, ["policy/p.cpp:1: folder 'policy' may not include 'resolve/...'"], []),

    ("a header's include is caught too",
     {"ui/window.h": '#pragma once\n#include "dbread/store.h"\n'},
     1, ["ui/window.h:2: folder 'ui' may not include 'dbread/...'"], []),

    ("a subfolder belongs to its top folder",
     {"resolve/sub/posix.cpp": '#include "resolve/dns.h"\n#include "policy/policy.h"\n'},
     1, ["resolve/sub/posix.cpp:2: folder 'resolve' may not include 'policy/...'"],
     ["posix.cpp:1:"]),

    ("a path relative to the file counts by where it leads",
     {"resolve/sub/api.h": "#pragma once\n",
      "resolve/client.cpp": '#include "sub/api.h"\n',
      "update/y.h": "#pragma once\n",
      "dbbuild/x.cpp": '#include "../update/y.h"\n'},
     1, ["dbbuild/x.cpp:1: folder 'dbbuild' may not include 'update/...'"], ["client.cpp"]),

    ("a folder that is no declared layer fails, named",
     {"shell/main.cpp": '#include "shell/startup.h"\n#include "polcy/policy.h"\n'},
     1, ["shell/main.cpp:2: folder 'polcy'", "no declared layer"], []),

    ("only lines that start with #include count",
     {"dbbuild/x.cpp": '// #include "update/y.h"\n/* #include "policy/p.h" */\n'
                       'const char* s = "#include \\"tools/t.h\\"";\n'},
     0, ["follow the declared layers"], []),

    ("an indented include counts",
     {"platform/clock.cpp": '#ifdef X\n    #include "ui/types.h"\n#endif\n'},
     1, ["platform/clock.cpp:2: folder 'platform' may not include 'ui/...'"], []),

    ("every violation is reported",
     {"platform/a.cpp": '#include "tools/t.h"\n',
      "ui/b.cpp": '#include "shell/s.h"\n',
      "update/c.h": '#include "policy/p.h"\n'},
     1, ["platform/a.cpp:1:", "ui/b.cpp:1:", "update/c.h:1:", "3 include(s) break"], []),

    ("folders that are no layer are not checked",
     {"platform/files.h": "#pragma once\n",
      "tests/platform/files_test.cpp": '#include "tools/t.h"\n#include "gtest/gtest.h"\n',
      "cmake/probe.cpp": '#include "shell/s.h"\n'},
     0, ["follow the declared layers"], ["tests/", "cmake/"]),

    ("a tree without sources is an error, not a pass",
     {"README.md": "nothing here\n"},
     2, ["no source files"], []),
]

# Planted graphs that are wrong in themselves.
GRAPH_CASES = [
    ("a use of an undeclared folder",
     {"a": ["b"]}, 1, ["a/CMakeLists.txt: uses 'b', which is no declared layer"]),
    ("a cycle", {"a": ["b"], "b": ["a"]}, 1, ["cycle: a, b"]),
    ("no declaration at all", {}, 2, ["no declared layers"]),
]


def plant(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run(args, cwd=None):
    done = subprocess.run([sys.executable, SCRIPT] + args, capture_output=True, text=True,
                          cwd=cwd)
    return done.returncode, done.stdout + done.stderr


class CheckLayers(unittest.TestCase):
    def test_planted_trees(self):
        for name, files, status, wanted, unwanted in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                plant(root, {**declarations(LAYERS), **files})
                code, out = run([root])
                self.assertEqual(code, status, out)
                for w in wanted:
                    self.assertIn(w, out)
                for u in unwanted:
                    self.assertNotIn(u, out)

    def test_planted_graphs(self):
        for name, layers, status, wanted in GRAPH_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                plant(root, {**declarations(layers), "src/x.cpp": "\n"})
                code, out = run([root])
                self.assertEqual(code, status, out)
                for w in wanted:
                    self.assertIn(w, out)

    def test_order_puts_every_layer_after_its_uses(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, declarations(LAYERS))
            code, out = run(["--order", root])
        self.assertEqual(code, 0, out)
        order = out.split()
        self.assertEqual(sorted(order), sorted(LAYERS))
        for name, uses in LAYERS.items():
            for use in uses:
                self.assertLess(order.index(use), order.index(name), (use, name))

    def test_the_project_root_is_the_default(self):
        # Run from elsewhere: without an argument the script finds its own repository.
        with tempfile.TemporaryDirectory() as cwd:
            code, out = run([], cwd=cwd)
        self.assertNotIn("no source files", out)
        self.assertIn(code, (0, 1), out)


class ProjectLayers(unittest.TestCase):
    """The README and the reset order agree with the project's one declaration."""

    root = None

    def test_readme_table_is_the_declaration(self):
        code, table = run(["--markdown", self.root])
        self.assertEqual(code, 0, table)
        with open(os.path.join(self.root, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        m = re.search(r"<!-- scripts/check-layers --markdown -->\n(.*?)\n<!-- end -->", readme,
                      re.S)
        self.assertIsNotNone(m, "README.md has no table between the markers")
        self.assertEqual(m.group(1).strip(), table.strip(),
                         "README's layer table differs from scripts/check-layers --markdown")

    def test_reset_order_follows_the_layers(self):
        # platform::StateLayer resets the highest layer first: each layer's uses come before it.
        code, out = run(["--order", self.root])
        self.assertEqual(code, 0, out)
        with open(os.path.join(self.root, "platform", "process_state.h"), encoding="utf-8") as f:
            enum = re.search(r"enum class StateLayer \{(.*?)\};", f.read(), re.S).group(1)
        reset = [w[1:].lower() for w in re.findall(r"\bk[A-Z]\w*", enum)]
        code, table = run(["--markdown", self.root])
        uses = {}
        for line in table.splitlines()[2:]:
            cells = [c.strip() for c in line.strip("|").split("|")]
            uses[cells[0].strip("`/")] = re.findall(r"`([^`/]+)/`", cells[1])
        for name in reset:
            self.assertIn(name, uses, f"StateLayer k{name} names no declared layer")
            for use in uses[name]:
                if use in reset:
                    self.assertLess(reset.index(use), reset.index(name), (use, name))


if __name__ == "__main__":
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    ProjectLayers.root = os.path.abspath(os.path.join(os.path.dirname(SCRIPT), ".."))
    unittest.main()
