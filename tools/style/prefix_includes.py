#!/usr/bin/env python3
"""Names the library of every header included from another library.

A header of one of our libraries is included by the folder that holds it and
its name ("engine/RecBlock.h", "settings/AppSettings.h", "Viewer/View.h"):
the spelling is the header's path below the parent of the library's public
include folder, which cmake/VistrelIncludePrefix.cmake puts on every library's
include path beside the folder itself. A library whose public folder is
called "include" already holds its headers below a folder of their own
("platform/MessageBox.h", "io/FileIo.h"), so they are spelled as they stand.
Files of the library itself (the folder of the CMakeLists.txt that declares
it, and its sub-folders without a library of their own) may keep the bare
name.

The libraries, their public include folders and their links are read from
the CMakeLists.txt files of the tree. A bare name found in more than one
library goes to the including file's own library first, then to the
libraries its targets link (directly or through others); anything else is
reported as ambiguous and left alone.

    prefix_includes.py [--root DIR] [--check] [PATH ...]

Without --check, rewrites the include lines of the files under the given
paths (the whole tree by default) and keeps each run of quoted includes it
touched in the order clang-format gives them. Running it again changes
nothing. With --check, changes nothing and prints file:line of every bare
include of another library's header. The exit status is 1 when --check found
one or when an include is ambiguous, 2 on bad usage.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".c")
SKIPPED_FOLDERS = {".git"}
LIBRARY_COMMANDS = {"add_library"}
TARGET_COMMANDS = {"add_library", "add_executable"}
SCOPE_WORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "SYSTEM", "BEFORE", "AFTER"}
LINK_SCOPE_WORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES"}
INCLUDE_LINE = re.compile(r'^(\s*#\s*include\s*)"([^"]+)"(.*)$')
VARIABLE = re.compile(r"\$\{([A-Za-z0-9_]+)\}")


def skipped_folder(name, parent, root):
    """Hidden folders anywhere, and the build trees at the top (build/, build-*/), hold no sources."""
    return name in SKIPPED_FOLDERS or name.startswith(".") or (parent == root and name.startswith("build"))


# ---------------------------------------------------------------- CMake reading


def cmake_commands(text):
    """Yields (command name, argument list) of a CMakeLists.txt, quotes and comments removed."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "#":
            while i < n and text[i] != "\n":
                i += 1
            continue
        m = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(").match(text, i)
        if not m or (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            i += 1
            continue
        name = m.group(1).lower()
        i = m.end()
        args, word, depth, quoted = [], [], 1, False
        while i < n and depth > 0:
            c = text[i]
            if quoted:
                if c == "\\" and i + 1 < n:
                    word.append(text[i + 1])
                    i += 2
                    continue
                if c == '"':
                    quoted = False
                else:
                    word.append(c)
            elif c == '"':
                quoted = True
            elif c == "#":
                while i < n and text[i] != "\n":
                    i += 1
                continue
            elif c == "(":
                depth += 1
                word.append(c)
            elif c == ")":
                depth -= 1
                if depth > 0:
                    word.append(c)
            elif c.isspace():
                if word:
                    args.append("".join(word))
                    word = []
            else:
                word.append(c)
            i += 1
        if word:
            args.append("".join(word))
        yield name, args


class Target:
    def __init__(self, name, folder, is_library):
        self.name = name
        self.folder = folder  # folder of the CMakeLists.txt that declares it, relative to the root
        self.is_library = is_library
        self.public_dirs = []  # absolute, normalised
        self.links = set()


class Project:
    """The targets of a source tree as its CMakeLists.txt files declare them."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.targets = {}
        for folder, names, files in os.walk(self.root):
            names[:] = sorted(d for d in names if not skipped_folder(d, folder, self.root))
            if "CMakeLists.txt" in files:
                self._read(folder)
        self.library_folders = {t.folder for t in self.targets.values() if t.is_library}
        self.target_folders = {t.folder for t in self.targets.values()}

    def _expand(self, word, variables):
        def value(m):
            return variables.get(m.group(1), m.group(0))

        for _ in range(5):
            expanded = VARIABLE.sub(value, word)
            if expanded == word:
                break
            word = expanded
        return word

    def _read(self, folder):
        relative = os.path.relpath(folder, self.root)
        relative = "" if relative == "." else relative
        variables = {
            "CMAKE_SOURCE_DIR": self.root,
            "PROJECT_SOURCE_DIR": self.root,
            "CMAKE_CURRENT_SOURCE_DIR": folder,
            "CMAKE_CURRENT_LIST_DIR": folder,
        }
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for command, raw in cmake_commands(text):
            args = []
            for word in raw:
                args.extend(w for w in self._expand(word, variables).split(";") if w)
            if not args:
                continue
            if command == "set" and len(args) >= 1:
                values = [a for a in args[1:] if a not in ("CACHE", "PARENT_SCOPE")]
                variables[args[0]] = ";".join(values)
            elif command in TARGET_COMMANDS:
                if "IMPORTED" in args or "ALIAS" in args:
                    continue
                self.targets.setdefault(args[0], Target(args[0], relative, command in LIBRARY_COMMANDS))
            elif command == "vistrel_add_test":
                self._read_test(args, relative)
            elif command == "target_include_directories":
                self._read_includes(args, folder)
            elif command == "target_link_libraries":
                target = self.targets.get(args[0])
                if target:
                    target.links.update(a for a in args[1:] if a not in LINK_SCOPE_WORDS)

    def _read_test(self, args, relative):
        name, links, key = None, [], None
        for a in args:
            if a in ("NAME", "SOURCES", "LIBS", "LABELS"):
                key = a
            elif key == "NAME":
                name = a
            elif key == "LIBS":
                links.append(a)
        if name:
            target = self.targets.setdefault(name, Target(name, relative, False))
            target.links.update(links)

    def _read_includes(self, args, folder):
        target = self.targets.get(args[0])
        if not target:
            return
        scope = None
        for a in args[1:]:
            if a in SCOPE_WORDS:
                if a in ("PUBLIC", "PRIVATE", "INTERFACE"):
                    scope = a
                continue
            if scope not in ("PUBLIC", "INTERFACE"):
                continue
            m = re.fullmatch(r"\$<BUILD_INTERFACE:(.*)>", a)
            if m:
                a = m.group(1)
            if "$" in a:
                continue
            path = os.path.normpath(a if os.path.isabs(a) else os.path.join(folder, a))
            if path not in target.public_dirs:
                target.public_dirs.append(path)

    def link_closure(self, names):
        seen, todo = set(), list(names)
        while todo:
            name = todo.pop()
            if name in seen:
                continue
            seen.add(name)
            target = self.targets.get(name)
            if target:
                todo.extend(target.links)
        return seen


def spelling_base(include_dir):
    """Folder that the prefixed spelling of a header in include_dir is relative to."""
    if os.path.basename(include_dir) == "include":
        return include_dir
    return os.path.dirname(include_dir)


class Header:
    def __init__(self, path, owners, include_dir):
        self.path = path
        self.owners = owners
        self.owner = owners[0]
        self.include_dir = include_dir
        self.spelling = os.path.relpath(path, spelling_base(include_dir)).replace(os.sep, "/")


class IncludeMap:
    """Which library header a quoted include names, and how it is to be spelled."""

    def __init__(self, project):
        self.project = project
        self.root = project.root
        self.libraries = [t for t in project.targets.values() if t.is_library]
        self._headers = {}

    def _under(self, path, folder):
        return path == folder or path.startswith(folder + os.sep)

    def owners_of(self, path):
        """The libraries a header belongs to: those whose public folder holding it is deepest,
        preferring ones declared above the header (a library may also publish another's folder).
        Several libraries of one CMakeLists.txt often share a folder."""
        best_key, owners, include_dir = None, [], None
        for library in sorted(self.libraries, key=lambda t: t.name):
            folder = os.path.join(self.root, library.folder) if library.folder else self.root
            for d in library.public_dirs:
                if not self._under(path, d):
                    continue
                key = (self._under(path, folder), len(d))
                if best_key is None or key > best_key:
                    best_key, owners, include_dir = key, [library], d
                elif key == best_key and library not in owners:
                    owners.append(library)
        return owners, include_dir

    def header(self, path):
        if path not in self._headers:
            owners, include_dir = self.owners_of(path)
            self._headers[path] = Header(path, owners, include_dir) if owners else None
        return self._headers[path]

    def candidates(self, spelling):
        """Library headers that a bare spelling reaches through some library's public folder."""
        found = {}
        for library in self.libraries:
            for d in library.public_dirs:
                path = os.path.normpath(os.path.join(d, spelling))
                if os.path.isfile(path) and path not in found:
                    header = self.header(path)
                    if header:
                        found[path] = header
        return list(found.values())

    def reached_by(self, spelling):
        """Files a spelling reaches through the include folders of every library and their parents."""
        found = set()
        for library in self.libraries:
            for d in library.public_dirs:
                for base in (d, spelling_base(d)):
                    path = os.path.normpath(os.path.join(base, spelling))
                    if os.path.isfile(path):
                        found.add(path)
        return found

    def own_folder(self, source):
        """Folder of the library the source file belongs to ('' for none)."""
        return self._nearest(source, self.project.library_folders)

    def own_targets(self, source):
        folder = self._nearest(source, self.project.target_folders)
        if folder is None:
            return []
        return [t.name for t in self.project.targets.values() if t.folder == folder]

    def _nearest(self, source, folders):
        folder = os.path.dirname(os.path.relpath(source, self.root))
        while True:
            if folder in folders:
                return folder
            if not folder:
                return None
            folder = os.path.dirname(folder)


class Problem(Exception):
    pass


def resolve(include_map, source, spelling):
    """The spelling the include should have, or None when it is to stay as it is."""
    if os.path.isfile(os.path.join(os.path.dirname(source), spelling)):
        return None  # a file beside the includer: its own
    candidates = include_map.candidates(spelling)
    if not candidates:
        return None  # not a library header (system, generated, or a test folder's own)
    own = include_map.own_folder(source)
    if len(candidates) > 1:
        own_ones = [h for h in candidates if h.owner.folder == own]
        if own_ones:
            candidates = own_ones
        else:
            linked = include_map.project.link_closure(include_map.own_targets(source))
            linked_ones = [h for h in candidates if any(o.name in linked for o in h.owners)]
            if len(linked_ones) == 1:
                candidates = linked_ones
        if len(candidates) > 1:
            names = ", ".join(sorted(f"{h.owner.name} ({os.path.relpath(h.path, include_map.root)})" for h in candidates))
            raise Problem(f'"{spelling}" is ambiguous: {names}')
    header = candidates[0]
    if header.owner.folder == own:
        return None
    if header.spelling == spelling:
        return None
    others = include_map.reached_by(header.spelling) - {header.path}
    if others:
        names = ", ".join(sorted(os.path.relpath(p, include_map.root) for p in others))
        raise Problem(f'"{spelling}" would become "{header.spelling}", which also names {names}')
    if os.path.dirname(header.include_dir) == include_map.root and os.path.basename(header.include_dir) != "include":
        raise Problem(
            f'"{spelling}" is in {header.owner.name}, whose headers sit at the top of the tree; '
            "give that library an include/ folder to name them from elsewhere"
        )
    return header.spelling


# ---------------------------------------------------------------- rewriting


ANY_INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*([<"][^>"]+[>"])')


def is_main_include(source, spelling):
    """clang-format's test of the file's own header: the name's stem starts the file's stem,
    optionally followed by _test or -test, ignoring case; never for a header."""
    if source.endswith((".h", ".hpp")):
        return False
    stem = os.path.splitext(os.path.basename(source))[0]
    header_stem = os.path.splitext(os.path.basename(spelling))[0]
    return re.fullmatch(re.escape(header_stem) + r"([-_](test|unittest))?", stem, re.IGNORECASE) is not None


def include_priority(name):
    """Google's include categories, as the house .clang-format inherits them."""
    if re.match(r"^<ext/.*\.h>", name):
        return 2
    if re.match(r"^<.*\.h>", name):
        return 1
    if name.startswith("<"):
        return 2
    return 3


def sort_runs(source, lines, touched):
    """Sorts each block of consecutive include lines holding a touched line as clang-format 14
    does with SortIncludes CaseSensitive and IncludeBlocks Preserve: by Google's categories, then
    by name; the file's own header first when it is in the first block."""
    blocks, i = [], 0
    while i < len(lines):
        if not ANY_INCLUDE_LINE.match(lines[i]):
            i += 1
            continue
        j = i
        while j < len(lines) and ANY_INCLUDE_LINE.match(lines[j]):
            j += 1
        blocks.append((i, j))
        i = j
    for index, (i, j) in enumerate(blocks):
        if not any(k in touched for k in range(i, j)):
            continue
        main_found = False

        def key(line):
            nonlocal main_found
            name = ANY_INCLUDE_LINE.match(line).group(1)
            if index == 0 and not main_found and name.startswith('"') and is_main_include(source, name[1:-1]):
                main_found = True
                return (0, name)
            return (include_priority(name), name)

        keys = [key(line) for line in lines[i:j]]
        order = sorted(range(j - i), key=lambda k: keys[k])
        lines[i:j] = [lines[i + k] for k in order]


def source_files(root, paths):
    for path in paths:
        if os.path.isfile(path):
            if path.endswith(SOURCE_SUFFIXES):
                yield os.path.realpath(path)
            continue
        for folder, names, files in os.walk(path):
            names[:] = sorted(d for d in names if not skipped_folder(d, os.path.realpath(folder), root))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.realpath(os.path.join(folder, name))


def process(include_map, source, check, report):
    with open(source, encoding="utf-8", errors="surrogateescape", newline="") as f:
        text = f.read()
    lines = text.splitlines(keepends=True)
    touched, problems = set(), 0
    shown = os.path.relpath(source, include_map.root)
    for number, line in enumerate(lines):
        m = INCLUDE_LINE.match(line.rstrip("\r\n"))
        if not m:
            continue
        try:
            wanted = resolve(include_map, source, m.group(2))
        except Problem as problem:
            report(f"{shown}:{number + 1}: {problem}")
            problems += 1
            continue
        if wanted is None:
            continue
        if check:
            report(f'{shown}:{number + 1}: "{m.group(2)}" is another library\'s header: include "{wanted}"')
            problems += 1
            continue
        ending = line[len(line.rstrip("\r\n")) :]
        lines[number] = f'{m.group(1)}"{wanted}"{m.group(3)}{ending}'
        touched.add(number)
    if touched:
        sort_runs(source, lines, touched)
        with open(source, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
            f.write("".join(lines))
    return len(touched), problems


def main(argv):
    parser = argparse.ArgumentParser(description="Prefix includes of other libraries' headers with their folder.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--check", action="store_true", help="change nothing; list bare cross-library includes")
    parser.add_argument("paths", nargs="*", help="files or folders to treat (default: the whole tree)")
    options = parser.parse_args(argv)
    root = os.path.realpath(options.root)
    if not os.path.isfile(os.path.join(root, "CMakeLists.txt")):
        print(f"{root} holds no CMakeLists.txt", file=sys.stderr)
        return 2
    include_map = IncludeMap(Project(root))
    paths = options.paths or [root]
    for path in paths:
        if not os.path.exists(path):
            print(f"{path}: no such file or folder", file=sys.stderr)
            return 2
    changed = problems = files = 0
    for source in source_files(root, paths):
        count, found = process(include_map, source, options.check, print)
        changed += count
        problems += found
        files += 1 if count else 0
    if options.check:
        if problems:
            print(f"{problems} include(s) to fix: run tools/style/prefix_includes.py")
        else:
            print("every include of another library's header names its library")
    else:
        print(f"rewrote {changed} include(s) in {files} file(s); {problems} left ambiguous")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
