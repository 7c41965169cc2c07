#!/usr/bin/env python3
"""prefix_includes.py on small source trees written at test time."""

import io
import os
import tempfile
import unittest
from contextlib import redirect_stdout

import prefix_includes


class Tree:
    def __init__(self, files):
        self._folder = tempfile.TemporaryDirectory()
        self.root = self._folder.name
        for path, text in files.items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, path):
        with open(os.path.join(self.root, path), encoding="utf-8") as f:
            return f.read()

    def run(self, *args):
        out = io.StringIO()
        with redirect_stdout(out):
            status = prefix_includes.main(["--root", self.root, *args])
        return status, out.getvalue()

    def close(self):
        self._folder.cleanup()


# Two libraries in the shapes the tree uses: sources beside the CMakeLists.txt with the folder
# itself public, and a public include/ folder whose headers already sit in a folder of their own.
BASE = {
    "CMakeLists.txt": "add_subdirectory(lib/engine)\nadd_subdirectory(lib/io)\nadd_subdirectory(app)\n",
    "lib/engine/CMakeLists.txt": (
        "add_library(engine STATIC Ring.cpp)\n"
        "target_include_directories(engine PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})  # bare names\n"
        "target_link_libraries(engine PUBLIC io)\n"
        "vistrel_add_test(NAME engine_tests SOURCES tests/Ring_test.cpp LIBS engine)\n"
    ),
    "lib/engine/Ring.h": "#pragma once\n",
    "lib/engine/Block.h": "#pragma once\n",
    "lib/engine/Ring.cpp": '#include "Ring.h"\n\n#include "Block.h"\n#include "io/File.h"\n',
    "lib/engine/tests/Ring_test.cpp": '#include "Ring.h"\n#include "Block.h"\n',
    "lib/io/CMakeLists.txt": (
        "add_library(io STATIC File.cpp)\ntarget_include_directories(io PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)\n"
    ),
    "lib/io/include/io/File.h": "#pragma once\n",
    "lib/io/File.cpp": '#include "io/File.h"\n',
    "app/CMakeLists.txt": "add_executable(app main.cpp)\ntarget_link_libraries(app PRIVATE\n  engine)\n",
    "app/Local.h": "#pragma once\n",
    "app/main.cpp": (
        '#include <vector>\n\n#include "Ring.h"\n#include "Local.h"\n#include "Block.h"  // blocks\n'
        '#include "io/File.h"\n#include "gtest/gtest.h"\n'
    ),
}


class PrefixIncludesTest(unittest.TestCase):
    def tree(self, extra=None, without=()):
        files = {k: v for k, v in BASE.items() if k not in without}
        files.update(extra or {})
        tree = Tree(files)
        self.addCleanup(tree.close)
        return tree

    def test_rewrites_only_other_libraries_headers_and_keeps_runs_sorted(self):
        tree = self.tree()
        status, _ = tree.run()
        self.assertEqual(status, 0)
        self.assertEqual(
            tree.read("app/main.cpp"),
            '#include <vector>\n\n#include "Local.h"\n#include "engine/Block.h"  // blocks\n'
            '#include "engine/Ring.h"\n#include "gtest/gtest.h"\n#include "io/File.h"\n',
        )
        self.assertEqual(tree.read("lib/engine/Ring.cpp"), BASE["lib/engine/Ring.cpp"])
        self.assertEqual(tree.read("lib/engine/tests/Ring_test.cpp"), BASE["lib/engine/tests/Ring_test.cpp"])

    def test_own_header_stays_first_only_in_the_first_block(self):
        tree = self.tree(
            {
                "app/ring.cpp": '#include "Ring.h"\n#include "Local.h"\n',
                "app/Block_test.cpp": '#include <vector>\n\n#include "Block.h"\n#include "Local.h"\n',
            }
        )
        tree.run()
        self.assertEqual(tree.read("app/ring.cpp"), '#include "engine/Ring.h"\n#include "Local.h"\n')
        self.assertEqual(
            tree.read("app/Block_test.cpp"), '#include <vector>\n\n#include "Local.h"\n#include "engine/Block.h"\n'
        )

    def test_second_run_changes_nothing_and_check_passes(self):
        tree = self.tree()
        tree.run()
        once = tree.read("app/main.cpp")
        status, out = tree.run()
        self.assertEqual((status, tree.read("app/main.cpp")), (0, once))
        self.assertIn("rewrote 0 include(s)", out)
        self.assertEqual(tree.run("--check")[0], 0)

    def test_check_lists_file_and_line_and_changes_nothing(self):
        tree = self.tree()
        status, out = tree.run("--check")
        self.assertEqual(status, 1)
        self.assertIn('app/main.cpp:3: "Ring.h" is another library\'s header: include "engine/Ring.h"', out)
        self.assertIn('app/main.cpp:5: "Block.h"', out)
        self.assertNotIn("Local.h", out)
        self.assertNotIn("lib/engine", out)
        self.assertEqual(tree.read("app/main.cpp"), BASE["app/main.cpp"])

    def test_paths_limit_the_rewrite(self):
        tree = self.tree({"tool/CMakeLists.txt": "add_executable(tool t.cpp)\n", "tool/t.cpp": '#include "Ring.h"\n'})
        tree.run(os.path.join(tree.root, "tool"))
        self.assertEqual(tree.read("tool/t.cpp"), '#include "engine/Ring.h"\n')
        self.assertEqual(tree.read("app/main.cpp"), BASE["app/main.cpp"])

    def test_a_name_in_two_libraries(self):
        # "Block.h" also in a second library that only the tool links.
        extra = {
            "CMakeLists.txt": BASE["CMakeLists.txt"] + "add_subdirectory(lib/map)\n",
            "lib/map/CMakeLists.txt": "add_library(map STATIC Block.cpp)\ntarget_include_directories(map PUBLIC .)\n",
            "lib/map/Block.h": "#pragma once\n",
            "lib/map/Block.cpp": '#include "Block.h"\n',
            "lib/map/Draw.cpp": '#include "Block.h"\n',
            "tool/CMakeLists.txt": "add_executable(tool t.cpp)\ntarget_link_libraries(tool map)\n",
            "tool/t.cpp": '#include "Block.h"\n',
            "loose/CMakeLists.txt": "add_executable(loose l.cpp)\n",
            "loose/l.cpp": '#include "Block.h"\n',
        }
        tree = self.tree(extra)
        status, out = tree.run()
        self.assertEqual(tree.read("lib/map/Draw.cpp"), '#include "Block.h"\n', "own library first")
        self.assertEqual(tree.read("tool/t.cpp"), '#include "map/Block.h"\n', "then what it links")
        self.assertIn('"engine/Block.h"', tree.read("app/main.cpp"), "engine through its link")
        self.assertEqual(status, 1)
        self.assertEqual(tree.read("loose/l.cpp"), '#include "Block.h"\n', "ambiguous: left alone")
        self.assertRegex(out, r'loose/l.cpp:1: "Block.h" is ambiguous: engine \(lib/engine/Block.h\), map ')

    def test_a_prefixed_spelling_that_would_name_two_files_is_refused(self):
        # A library whose public folder holds an engine/ folder of its own.
        extra = {
            "CMakeLists.txt": BASE["CMakeLists.txt"] + "add_subdirectory(other)\n",
            "other/CMakeLists.txt": "add_library(other STATIC o.cpp)\ntarget_include_directories(other PUBLIC x)\n",
            "other/x/engine/Ring.h": "#pragma once\n",
            "other/o.cpp": "\n",
        }
        tree = self.tree(extra)
        status, out = tree.run("--check")
        self.assertEqual(status, 1)
        self.assertIn('"Ring.h" would become "engine/Ring.h", which also names other/x/engine/Ring.h', out)


if __name__ == "__main__":
    unittest.main()
