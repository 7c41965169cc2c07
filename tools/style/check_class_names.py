#!/usr/bin/env python3
"""Fails when two files define a class of one qualified name that can meet in one program.

A program holds one definition of each class (C++'s one-definition rule). When two different
classes of one qualified name are linked into one program, the linker keeps one copy of each
member function they share by name, a destructor for instance, and the objects of the one class
are then destroyed by the other's code. Nothing warns: the program is simply wrong.

Product libraries mostly all end up in Vistrel, so the product sources (every folder but tools/,
bench/, fuzz/, the test support libraries and test folders) are taken as one program. Test,
tool, benchmark and fuzz sources each link their own few product libraries: each of their
class definitions is checked against the product's, not against one another's.

A class definition is `class`, `struct` or `union` with a name and a body, at namespace or class
scope (nested classes are named by their class). Classes in an anonymous namespace and classes
local to a function body belong to their own file and are left out, as are the file's
preprocessor lines (both arms of an #if are read).

    check_class_names.py [--root DIR] [FILE ...]

With FILE arguments only those files are read, all of them as product sources. Prints each
clash, every file with its line, and exits 1 when there is one.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".c")
# Folders whose code is not linked into a product program (relative to the root).
NON_PRODUCT_TOPS = {"tools", "bench", "fuzz"}
NON_PRODUCT_FOLDERS = {"common/testsupport", "common/qttest", "common/linkcheck"}
CLASS_KEYS = {"class", "struct", "union"}

TOKEN = re.compile(
    r"""(?P<space>\s+)
      | (?P<word>[A-Za-z_][A-Za-z0-9_]*)
      | (?P<number>\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.'])*)
      | (?P<punct>::|\[\[|\]\]|.)""",
    re.X | re.S,
)
RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(')


def blank(text):
    """The text with comments, string and character literals and preprocessor lines replaced by
    blanks (line ends kept, so that token positions keep their line numbers)."""
    out, i, n = [], 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
            continue
        if c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n and text[j] != "\n":
                j += 2 if text[j] == "\\" and j + 1 < n else 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        m = RAW_STRING.match(text, i)
        if m and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = ")" + m.group(1) + '"'
            j = text.find(end, m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2 : j]))
            i = j
            continue
        if c in "\"'":
            # A quote after a digit is a digit separator (1'000), not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append('""' + " " * (j - i - 2) if j - i >= 2 else " " * (j - i))
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)


def tokens(text):
    """(kind, text, line) of the code's tokens."""
    line = 1
    for m in TOKEN.finditer(blank(text)):
        kind = m.lastgroup
        value = m.group()
        if kind == "space":
            line += value.count("\n")
            continue
        yield kind, value, line


def skip_balanced(toks, i, open_, close):
    """Index after the bracket that closes toks[i] (an `open_`)."""
    depth = 0
    while i < len(toks):
        if toks[i][1] == open_:
            depth += 1
        elif toks[i][1] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def skip_attributes(toks, i):
    """Index after any attributes at toks[i]: [[...]], alignas(...), __attribute__((...)),
    __declspec(...)."""
    while i < len(toks):
        value = toks[i][1]
        if value == "[[":
            while i < len(toks) and toks[i][1] != "]]":
                i += 1
            i += 1
        elif value in ("alignas", "__attribute__", "__declspec") and i + 1 < len(toks) and toks[i + 1][1] == "(":
            i = skip_balanced(toks, i + 1, "(", ")")
        else:
            return i
    return i


MACRO = re.compile(r"[A-Z][A-Z0-9_]*$")
LABELS = {"public", "protected", "private", "signals", "slots", "Q_SIGNALS", "Q_SLOTS"}


def class_head(head):
    """The name a class head defines ("Name", "Outer::Inner", "hash<Key>"), "" for an unnamed
    class, or None when the tokens before a `{` are not a class head."""
    i = 0
    # Before the class key: a template parameter list, `typedef`, attributes and macros (Q_OBJECT
    # ahead of a nested class, an export mark).
    while i < len(head) and head[i][1] not in CLASS_KEYS:
        value = head[i][1]
        if value == "template" and i + 1 < len(head) and head[i + 1][1] == "<":
            i = skip_balanced(head, i + 1, "<", ">")
        elif value == "typedef":
            i += 1
        elif MACRO.match(value):
            i += 1
            if i < len(head) and head[i][1] == "(":
                i = skip_balanced(head, i, "(", ")")
        elif skip_attributes(head, i) > i:
            i = skip_attributes(head, i)
        else:
            return None
    if i >= len(head):
        return None
    i = skip_attributes(head, i + 1)
    # The words up to the body or the base list: macros (an export mark), then the name.
    words, j = [], i
    while j < len(head) and (head[j][0] == "word" or head[j][1] == "::"):
        if head[j][1] == "final" and (j + 1 == len(head) or head[j + 1][1] == ":"):
            break
        words.append(head[j][1])
        j += 1
    arguments = ""
    if j < len(head) and head[j][1] == "<":
        end = skip_balanced(head, j, "<", ">")
        arguments = "".join(t[1] for t in head[j:end])
        j = end
    if j < len(head) and head[j][1] == "final":
        j += 1
    if j < len(head) and head[j][1] != ":":
        return None  # `struct Name* f() {`, `struct Name value = {`: not a class body
    if not words:
        return None if arguments else ""
    k = len(words) - 1
    while k >= 2 and words[k - 1] == "::":
        k -= 2
    if words[k] == "::":
        k += 1
    if not all(MACRO.match(w) for w in words[:k]):
        return None  # `struct Name value {`: a variable
    return "".join(words[k:]) + arguments


def class_definitions(text):
    """(qualified name, line) of every class definition at namespace or class scope outside an
    anonymous namespace."""
    toks = list(tokens(text))
    found = []
    # Each scope: (kind, name) with kind "namespace", "anonymous", "class", "linkage" or "other".
    scopes = []
    head_start = 0
    pending_typedef = []  # unnamed classes of a typedef, named by the word after their body
    i = 0
    while i < len(toks):
        kind, value, line = toks[i]
        if value == "{":
            head = toks[head_start:i]
            words = [t[1] for t in head]
            if words[:1] == ["namespace"] or words[:2] == ["inline", "namespace"]:
                names = [w for w in words if w not in ("inline", "namespace", "::")]
                if names:
                    scopes.extend(("namespace", n) for n in names)
                    scopes.append(("end", len(names)))
                else:
                    scopes.append(("anonymous", ""))
            elif words[:1] == ["extern"] and all(w == '"' for w in words[1:]):
                scopes.append(("linkage", ""))
            else:
                name = class_head(head)
                local = any(s[0] in ("other", "anonymous") for s in scopes)
                if name is None:
                    scopes.append(("other", ""))
                else:
                    if name and not local:
                        prefix = [s[1] for s in scopes if s[0] in ("namespace", "class")]
                        found.append(("::".join(prefix + [name]), head[0][2] if head else line))
                    if not name and words[:1] == ["typedef"] and not local:
                        pending_typedef.append(len(scopes))
                    scopes.append(("class", name or "(unnamed)"))
            head_start = i + 1
        elif value == "}":
            if scopes:
                top = scopes.pop()
                if top[0] == "end":
                    del scopes[len(scopes) - top[1] :]
                if pending_typedef and pending_typedef[-1] == len(scopes):
                    pending_typedef.pop()
                    if i + 1 < len(toks) and toks[i + 1][0] == "word":
                        prefix = [s[1] for s in scopes if s[0] in ("namespace", "class")]
                        found.append(("::".join(prefix + [toks[i + 1][1]]), toks[i + 1][2]))
            head_start = i + 1
        elif value == ";":
            head_start = i + 1
        elif value == ":" and i > head_start and toks[i - 1][1] in LABELS and scopes and scopes[-1][0] == "class":
            head_start = i + 1  # an access label ("public:", "public slots:") ends a head
        i += 1
    return found


def is_product(relative):
    parts = relative.split("/")
    if parts[0] in NON_PRODUCT_TOPS or "tests" in parts[:-1]:
        return False
    return not any(relative.startswith(f + "/") for f in NON_PRODUCT_FOLDERS)


def source_files(root):
    for folder, names, files in os.walk(root):
        names[:] = sorted(
            d for d in names if not d.startswith(".") and not (folder == root and d.startswith("build"))
        )
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                path = os.path.join(folder, f)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def clashes(definitions):
    """{name: [(file, line), ...]} of names defined in more than one file."""
    by_name = defaultdict(list)
    for name, file, line in definitions:
        by_name[name].append((file, line))
    return {n: places for n, places in by_name.items() if len({f for f, _ in places}) > 1}


def check(root, files=None):
    product, others = [], []
    if files:
        for path in files:
            with open(path, encoding="utf-8", errors="replace") as f:
                product.extend((n, path, line) for n, line in class_definitions(f.read()))
        return clashes(product)
    for relative, path in source_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            found = [(n, relative, line) for n, line in class_definitions(f.read())]
        (product if is_product(relative) else others).extend(found)
    result = clashes(product)
    product_names = defaultdict(list)
    for name, file, line in product:
        product_names[name].append((file, line))
    for name, file, line in others:
        if name in product_names:
            result.setdefault(name, list(product_names[name]))
            result[name].append((file, line))
    return result


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("files", nargs="*")
    args = parser.parse_args(argv)
    root = os.path.realpath(args.root)
    found = check(root, args.files)
    for name in sorted(found):
        places = ", ".join(f"{f}:{line}" for f, line in sorted(set(found[name])))
        print(f"class {name} is defined more than once: {places}", file=sys.stderr)
    if found:
        return 1
    print("every class name is defined once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
