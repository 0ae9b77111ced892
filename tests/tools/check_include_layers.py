#!/usr/bin/env python3
"""Checks every #include "…" in src/ against the layers README.md draws, and
that each folder's code lives in the namespace of its folder.

check_include_layers.py README.md SRC_DIR

The README's table under "## Layers" names each folder of src/ (one static
library each) and the folders it builds on directly. A file may include its
own folder and any folder below it along those edges. The check fails, naming
each offending line, when an include reaches any other folder of src/, when
the table and the folders of src/ differ, or when the table has a cycle.
Includes whose first component is no folder of src/ (the standard library,
other libraries, generated headers such as "generated/…") are not its concern.

A file in folder x may open namespace quillon::x (also as quillon::inline x)
and, inside it, namespaces of its own (quillon::x::detail, an anonymous one);
any other namespace it opens fails the check, naming the line. A namespace
is taken to end at the brace commented "// namespace …", as every file here
closes them.
"""

import re
import sys
from pathlib import Path

TABLE_HEADING = "## Layers"
FOLDER_CELL = re.compile(r"^`([a-z_]+)`$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".cpp", ".in"}
NAMESPACE_OPEN = re.compile(r"^\s*namespace\s+((?:inline\s+)?[A-Za-z_][\w:]*(?:::inline\s+\w+)?)?\s*\{")
NAMESPACE_CLOSE = re.compile(r"^\s*\}\s*//\s*namespace\b")


def read_layers(readme):
    """The folders of the table and the folders each builds on directly."""
    lines = readme.read_text(encoding="utf-8").splitlines()
    try:
        start = lines.index(TABLE_HEADING)
    except ValueError:
        sys.exit(f"{readme}: no section '{TABLE_HEADING}'")
    layers = {}
    in_table = False
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if not line.startswith("|"):
            if in_table:
                break
            continue
        in_table = True
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        folder = FOLDER_CELL.match(cells[0])
        if not folder:
            continue  # the header row and its rule
        below = re.findall(r"`([a-z_]+)`", cells[-1])
        layers[folder.group(1)] = set(below)
    if not layers:
        sys.exit(f"{readme}: the section '{TABLE_HEADING}' has no table of folders")
    return layers


def reachable(layers):
    """For each folder, every folder below it, or the cycle that prevents it."""
    below = {}

    def visit(folder, path):
        if folder in path:
            cycle = " -> ".join(path[path.index(folder):] + [folder])
            sys.exit(f"the layers have a cycle: {cycle}")
        if folder not in below:
            found = set()
            for lower in layers.get(folder, ()):
                found |= {lower} | visit(lower, path + [folder])
            below[folder] = found
        return below[folder]

    for folder in layers:
        visit(folder, [])
    return below


def namespace_problems(path, folder, shown_path):
    """The namespaces path opens outside quillon::folder, one line each."""
    own = f"quillon::{folder}"
    problems = []
    open_names = []  # the namespaces open at this line, outermost first
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        opened = NAMESPACE_OPEN.match(line)
        if opened:
            name = re.sub(r"\binline\s+", "", opened.group(1) or "")
            inside_own = any(n == own or n.startswith(own + "::") for n in open_names)
            if name.startswith("quillon"):
                fine = name == own or name.startswith(own + "::")
            else:
                fine = inside_own  # a nested or anonymous namespace within the folder's own
            if not fine:
                shown = name or "an anonymous namespace"
                problems.append(f"{shown_path}:{number}: opens {shown} outside {own}")
            open_names.append(name)
        elif NAMESPACE_CLOSE.match(line) and open_names:
            open_names.pop()
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    readme, src = Path(sys.argv[1]), Path(sys.argv[2])
    layers = read_layers(readme)
    folders = {entry.name for entry in src.iterdir() if entry.is_dir()}

    problems = []
    for folder in sorted(folders - set(layers)):
        problems.append(f"src/{folder}/ is not in the layers of {readme.name}")
    for folder in sorted(set(layers) - folders):
        problems.append(f"{readme.name} names {folder}, which is no folder of src/")
    for folder, lower in sorted(layers.items()):
        for name in sorted(lower - set(layers)):
            problems.append(f"{readme.name}: {folder} builds on {name}, which is not in the table")
    below = reachable(layers)

    checked = 0
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        problems.extend(namespace_problems(path, folder, path.relative_to(src.parent)))
        allowed = {folder} | below.get(folder, set())
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            checked += 1
            target = match.group(1).split("/")[0]
            if target in folders and target not in allowed:
                shown = ", ".join(sorted(allowed - {folder})) or "nothing"
                problems.append(f"{path.relative_to(src.parent)}:{number}: #include \"{match.group(1)}\": "
                                f"{folder} may not include {target} ({folder} builds on {shown})")

    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) with the layers of {readme.name}")
        return 1
    print(f"{checked} includes in {len(folders)} folders follow the layers of {readme.name}, "
          "and each folder's code is in its own namespace")
    return 0


if __name__ == "__main__":
    sys.exit(main())
