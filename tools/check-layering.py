#!/usr/bin/env python3
"""Checks that the program's includes run only from a later stage to an
earlier one, in the order docs/DESIGN.md gives, and that what a stage keeps
behind its detail/ folder is included from that stage alone.

Usage: tools/check-layering.py [REPO]   (exit 1 and one line per wrong include)
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
design = open(os.path.join(root, "docs", "DESIGN.md"), encoding="utf-8").read()
order_text = re.search(r"in the order of the table \(([^)]*)\)", design, re.S)
if order_text is None:
    sys.exit("check-layering: docs/DESIGN.md gives no stage order (\"in the order of the table (...)\")")
stages = [s.strip() for s in order_text.group(1).replace("\n", " ").split(",")]
rank = {s: i for i, s in enumerate(stages)}
lib = os.path.join(root, "fractallevelset")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def included(path, line):
    """The fractallevelset/ file a quoted include names, as the compiler finds
    it (beside the including file first, then from the repository's root), or
    None for a file outside it."""
    m = include.match(line)
    if m is None:
        return None
    name = m.group(1)
    beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
    target = beside if os.path.exists(beside) else os.path.normpath(os.path.join(root, name))
    if not target.startswith(lib + os.sep):
        return None
    return os.path.relpath(target, lib).replace(os.sep, "/")


wrong = []
for stage in stages:
    top = os.path.join(lib, stage)
    if not os.path.isdir(top):
        wrong.append(f"docs/DESIGN.md names stage {stage}, which fractallevelset/ does not have")
        continue
    for folder, _, files in os.walk(top):
        for name in sorted(files):
            if not name.endswith((".cpp", ".cu", ".hpp", ".h")):
                continue
            path = os.path.join(folder, name)
            shown = os.path.relpath(path, root)
            for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                target = included(path, line)
                if target is None:
                    continue
                parts = target.split("/")
                if len(parts) == 1:
                    continue  # the reference units at the root
                to = parts[0]
                if to not in rank:
                    wrong.append(f"{shown}:{number}: includes {target}, in no stage of docs/DESIGN.md")
                elif rank[to] > rank[stage]:
                    wrong.append(f"{shown}:{number}: stage {stage} includes {target} of the later stage {to}")
                elif "detail" in parts[1:-1] and to != stage:
                    wrong.append(f"{shown}:{number}: stage {stage} includes {target}, kept behind {to}'s detail/")
# The reference units include no stage but through main, the program's entry point.
for name in sorted(os.listdir(lib)):
    path = os.path.join(lib, name)
    if not os.path.isfile(path) or name.startswith("main.") or not name.endswith((".cpp", ".cu", ".hpp")):
        continue
    for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
        target = included(path, line)
        if target is not None and "/" in target:
            wrong.append(f"fractallevelset/{name}:{number}: a reference unit includes the stage file {target}")

for w in wrong:
    print("check-layering: " + w)
sys.exit(1 if wrong else 0)
