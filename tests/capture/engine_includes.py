#!/usr/bin/env python3
"""Keeps the engine's one door: code outside platform/media/ includes only the
public headers (capture/*.h, platform/media/*.h), and the include graph of
the headers has no circle between folders.

  tests/capture/engine_includes.py [SOURCE_DIR]

Prints each breach and exits 1; exits 0 when there is none.
"""

import os
import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp"}
INTERNAL_DIRS = ("platform/media/linux", "platform/media/stream")
PUBLIC_DIRS = ("capture", "platform/media")
# White-box tests of one internal piece include it; nothing else outside
# the media layer may.
WHITE_BOX_TESTS = (
    "tests/stream/",
    "tests/capture/camera_watch_test.cpp",
    "tests/capture/formats_test.cpp",
    "tests/capture/v4l2_helpers_test.cpp",
)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = Path(dirpath).relative_to(root)
        # Build trees and Git's own files are no sources.
        dirnames[:] = [
            d for d in dirnames if not d.startswith(".") and not (rel_dir == Path(".") and d.startswith("build"))
        ]
        for name in filenames:
            if Path(name).suffix in SOURCE_SUFFIXES:
                yield (rel_dir / name).as_posix()


def folder(path):
    return os.path.dirname(path) or "."


def in_dir(path, directory):
    return path.startswith(directory + "/")


def is_internal(path):
    return any(in_dir(path, d) for d in INTERNAL_DIRS)


def is_public_header(path):
    return path.endswith(".h") and folder(path) in PUBLIC_DIRS


def resolve(root, includer, name, internal_names):
    """The included file as a path from the root; None for a file outside the
    tree (Qt, the system, generated headers)."""
    beside = os.path.normpath(os.path.join(folder(includer), name))
    if (root / beside).is_file():
        return beside
    if (root / name).is_file():
        return os.path.normpath(name)
    # A bare name reaches an internal header only through an include path
    # into the engine's insides.
    return internal_names.get(os.path.basename(name))


def find_cycle(edges):
    """A circle in the folder graph as a list of folders, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
    files = sorted(sources(root))
    internal_names = {os.path.basename(f): f for f in files if is_internal(f) and f.endswith(".h")}
    breaches = []
    folder_edges = {}
    edge_example = {}

    for path in files:
        text = (root / path).read_text(encoding="utf-8", errors="replace")
        for name in INCLUDE.findall(text):
            target = resolve(root, path, name, internal_names)
            if target is None:
                continue
            if is_internal(target):
                if in_dir(path, "platform/media"):
                    if in_dir(path, "platform/media/stream") and in_dir(target, "platform/media/linux"):
                        breaches.append(f"{path}: the stream layer includes the device layer: {name}")
                    elif is_public_header(path):
                        breaches.append(f"{path}: a public header includes an internal one: {name}")
                elif not path.startswith(WHITE_BOX_TESTS):
                    breaches.append(f"{path}: includes the engine's internal {name}")
            if path.endswith(".h") and target.endswith(".h") and folder(path) != folder(target):
                folder_edges.setdefault(folder(path), set()).add(folder(target))
                edge_example.setdefault((folder(path), folder(target)), f"{path} -> {target}")

    cycle = find_cycle(folder_edges)
    if cycle:
        breaches.append("headers include each other across folders: " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            breaches.append(f"  {edge_example[(a, b)]}")

    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
