#!/usr/bin/env python3
"""Fails when an include points up a floor of the house plan.

The floors are read from the table in the plan (docs/ARCHITECTURE.md): each
row gives a floor number and, in backticks, the folders on it. A source file
in a folder of floor f may include files of its own folder and of folders on
floors below f; an include of a folder on floor f or above is a fault.
Folders the table does not name (tests/, bench/, scripts/) are not checked.

    scripts/check-layers.py [--root DIR] [--plan FILE]

Exit status: 0 clean, 1 an include points up, 2 the plan has no floors.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
FOLDER = re.compile(r"`([A-Za-z0-9_-]+)/`")


def read_floors(plan_path):
    """Folder name -> floor, from the rows of the plan's table."""
    floors = {}
    with open(plan_path, encoding="utf-8") as plan:
        for line in plan:
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if len(cells) < 2 or not cells[0].isdigit():
                continue
            for folder in FOLDER.findall(cells[1]):
                floors[folder] = int(cells[0])
    return floors


def upward_includes(root, floors):
    """(file, line number, include, its floor, the target's floor) per fault."""
    faults = []
    for folder in sorted(floors):
        top = os.path.join(root, folder)
        for directory, subdirectories, files in os.walk(top):
            subdirectories.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, text in enumerate(source, 1):
                        match = INCLUDE.match(text)
                        if match is None:
                            continue
                        target = match.group(1).split("/", 1)[0]
                        if "/" not in match.group(1) or target == folder or target not in floors:
                            continue
                        if floors[target] >= floors[folder]:
                            faults.append((os.path.relpath(path, root), number, match.group(1),
                                           floors[folder], floors[target]))
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="source root (default: this checkout)")
    parser.add_argument("--plan", help="the house plan (default: ROOT/docs/ARCHITECTURE.md)")
    options = parser.parse_args()
    plan = options.plan or os.path.join(options.root, "docs", "ARCHITECTURE.md")
    floors = read_floors(plan)
    if not floors:
        print(f"{plan}: no table of floors found", file=sys.stderr)
        return 2
    faults = upward_includes(options.root, floors)
    for path, number, include, floor, target_floor in faults:
        print(f"{path}:{number}: includes \"{include}\" (floor {target_floor}) from floor {floor}")
    if faults:
        print(f"{len(faults)} include(s) point up a floor of {plan}")
        return 1
    print(f"{len(floors)} folders on their floors: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
