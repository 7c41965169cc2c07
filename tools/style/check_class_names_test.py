#!/usr/bin/env python3
"""check_class_names.py on small sources and trees written at test time."""

import io
import os
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

import check_class_names


class ClassDefinitions(unittest.TestCase):
    # (row name, source, qualified names it defines)
    ROWS = [
        ("namespaces_and_nested_classes",
         "namespace a { namespace b::c { class X { struct Inner { int i; }; }; } }\nstruct Y {};\n",
         ["a::b::c::X", "a::b::c::X::Inner", "Y"]),
        ("forward_declaration_and_friend_define_nothing",
         "class X;\nstruct Y { friend class X; };\n", ["Y"]),
        ("anonymous_namespace_is_the_files_own",
         "namespace { struct Hidden {}; }\nnamespace n { namespace { class Also {}; } }\n", []),
        ("class_inside_a_function_is_local", "void f() { struct Local { int x; }; }\nint g() { return 1; }\n", []),
        ("base_list_final_and_export_mark",
         "class MAPVANE_EXPORT Frame final : public QWidget { Q_OBJECT\npublic:\n struct Row {}; };\n",
         ["Frame", "Frame::Row"]),
        ("access_labels_and_slots_before_a_nested_class",
         "class W { public slots:\n void f() {}\nprivate:\n class Timer : public Base {}; };\n", ["W", "W::Timer"]),
        ("templates_and_specialisations",
         "template <class T, int N = 2> struct Box { T t; };\ntemplate <> struct std::hash<Box<int>> { };\n",
         ["Box", "std::hash<Box<int>>"]),
        ("out_of_line_nested_class", "namespace p { struct Event::State { int n; }; }\n", ["p::Event::State"]),
        ("typedef_names_an_unnamed_struct",
         "typedef struct { int a; } TPoint;\ntypedef struct tagT { int b; } TOther;\n", ["TPoint", "tagT"]),
        ("enum_class_variables_and_functions_are_no_classes",
         "enum class Kind : int { A };\nstruct stat st {};\nstruct X* Make() { return 0; }\n"
         "const auto f = [] { struct L {}; };\n",
         []),
        ("comments_strings_and_preprocessor_lines_are_skipped",
         '// class A {\n/* struct B { */\nconst char* s = "class C {";\nconst char* r = R"x(struct D {)x";\n'
         "#define E struct E {\nchar c = '{';\nstruct F {};\n",
         ["F"]),
        ("extern_c_block_is_no_scope", 'extern "C" { struct G { int g; }; }\n', ["G"]),
    ]

    def test_rows(self):
        for name, source, expected in self.ROWS:
            with self.subTest(name):
                found = [n for n, _ in check_class_names.class_definitions(source)]
                self.assertEqual(found, expected)


class Tree(unittest.TestCase):
    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            out, err = io.StringIO(), io.StringIO()
            with redirect_stdout(out), redirect_stderr(err):
                status = check_class_names.main(["--root", root])
            return status, err.getvalue()

    # (row name, files, exit status, names reported)
    ROWS = [
        ("two_product_libraries_define_one_name",
         {"player/engine/Folder.h": "struct CardFolder { int a; };\n",
          "player/tools/cards/Files.h": "class CardFolder { char b; };\n"},
         1, ["CardFolder"]),
        ("namespaces_keep_names_apart",
         {"player/engine/Folder.h": "namespace x { struct CardFolder {}; }\n",
          "player/tools/cards/Files.h": "struct CardFolder {};\n"},
         0, []),
        ("a_test_helper_takes_a_product_name",
         {"player/engine/Folder.h": "struct CardFolder {};\n",
          "player/engine/tests/Folder_test.cpp": "struct CardFolder {};\n"},
         1, ["CardFolder"]),
        ("tests_and_tools_are_not_linked_together",
         {"player/engine/tests/A_test.cpp": "struct Row {};\n", "tools/recfixture/B.cpp": "struct Row {};\n",
          "bench/reader/bench.cpp": "struct Row {};\n"},
         0, []),
        ("both_arms_of_an_if_in_one_file",
         {"common/io/Pick.h": "#if A\nstruct Pick { int a; };\n#else\nstruct Pick { long a; };\n#endif\n"},
         0, []),
    ]

    def test_rows(self):
        for name, files, status, names in self.ROWS:
            with self.subTest(name):
                got, err = self.check(files)
                self.assertEqual(got, status, err)
                for n in names:
                    self.assertIn(f"class {n} is defined more than once", err)


if __name__ == "__main__":
    unittest.main()
