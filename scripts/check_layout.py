#!/usr/bin/env python3
"""Checks that the tree keeps the shape of its floors.

Fails (exit status 1, one line per finding) when
  - a file includes a folder above its own in FLOORS (a folder's tests,
    benches and fuzz targets count as the folder; tests, benches and fuzz
    targets may also use the shared test helpers in tests/support, and
    through them only what those helpers include themselves);
  - a source folder holds more than MAX_FILES files;
  - a C/C++ file is longer than MAX_LINES lines;
  - a C/C++ file lies in a folder that has no place in FLOORS.
Seed corpora, test fixtures, the simulated platform and the public header
are left out of the size checks.

Usage: scripts/check_layout.py [ROOT]   (ROOT defaults to the checkout)
"""

import os
import re
import sys

# Bottom first: a folder may include only itself and the folders before it.
# A sub-folder counts as the deepest entry its path starts with, so the
# families inside net/p2p count as net/p2p and the engine inside
# media/player as media/player.
FLOORS = [
    "platform",
    "foundation",
    "standins/com",
    "standins/event",
    "standins/wave",
    "standins/wasapi",
    "standins/dsound",
    "standins/window",
    "standins/dwm",
    "standins/egl",
    "standins/d3d9",
    "standins/dxva",
    "standins/ddraw",
    "standins/mf",
    "net/quic",
    "net/aio",
    "net/gateway",
    "net/statistics",
    "net/npm",
    "net/p2p",
    "business/cloud",
    "media/frame",
    "media/audio",
    "media/formats",
    "media/render",
    "media/transport",
    "media/player",
    "business/media",
    "business/discover",
    "sdk",
    # The top: programs and test helpers that may use everything.
    "tests/support",
    "tests/sim",
    "examples",
    "demo",
]

TEST_SUPPORT = "tests/support"

# Lower folders may fill the public records, so any folder may include the
# public header for its types.
OPEN_TO_ALL = {"sdk/include/ZELCloudSDK.h"}

# Build helpers, not part of the library's order.
UNORDERED_DIRS = ("cmake/", "scripts/")
SELF = "scripts/check_layout.py"

MAX_FILES = 70
MAX_LINES = 1000

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx")
# Folders that hold no source of ours: build trees, and generated or
# recorded data.
SKIP_DIRS = {".git", "__pycache__", "seeds"}
SIZE_EXEMPT_DIRS = ("tests/sim",)
SIZE_EXEMPT_FILES = {"sdk/include/ZELCloudSDK.h"}

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def floor_of(path):
    """Index in FLOORS of the deepest entry path lies in, or None."""
    best = None
    for i, folder in enumerate(FLOORS):
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(FLOORS[best]):
                best = i
    return best


def is_test_side(path, floor):
    """True for a folder's tests, benches and fuzz targets."""
    rest = path[len(FLOORS[floor]) + 1:]
    parts = rest.split("/")
    return any(p in ("tests", "bench", "fuzz") for p in parts[:-1])


def is_fixture(path):
    name = os.path.basename(path)
    return "fixture" in name or "/fixtures/" in "/" + path


def walk(root):
    """Every file of the checkout as a path relative to root ('/'-separated),
    leaving build trees out (any folder that holds a CMakeCache.txt or is
    named build*)."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        rel_dir = "" if rel_dir == "." else rel_dir
        if "CMakeCache.txt" in filenames:
            dirnames[:] = []
            continue
        dirnames[:] = sorted(
            d for d in dirnames
            if d not in SKIP_DIRS and not (rel_dir == "" and d.startswith(("build", "out")))
        )
        yield rel_dir, sorted(filenames)


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def includes_of(text):
    # Commented-out includes and includes inside block comments are rare
    # enough in this tree that the simple scan is kept; a false finding
    # shows the line to look at.
    for m in INCLUDE_RE.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        yield line, m.group(1)


def support_reach(root, sources):
    """For each tests/support file: the floors it reaches through its own
    includes, followed within tests/support."""
    direct = {}
    for rel in sources:
        if rel.startswith(TEST_SUPPORT + "/"):
            inc = [target for _, target in includes_of(read_text(os.path.join(root, rel)))]
            direct[rel] = inc
    reach = {}
    for start in direct:
        # Followed afresh for each helper: the helpers are few, and helpers
        # that include each other would leave a memo half-filled.
        floors, seen, todo = {}, {start}, [start]
        while todo:
            for target in direct.get(todo.pop(), []):
                if target in OPEN_TO_ALL:
                    continue
                if target.startswith(TEST_SUPPORT + "/"):
                    if target not in seen:
                        seen.add(target)
                        todo.append(target)
                    continue
                f = floor_of(target)
                if f is not None:
                    floors.setdefault(f, target)
        reach[start] = floors
    return reach


def check(root):
    findings = []
    sources = []
    for rel_dir, filenames in walk(root):
        paths = [f"{rel_dir}/{n}" if rel_dir else n for n in filenames]
        sources.extend(p for p in paths if p.endswith(SOURCE_SUFFIXES))
        exempt = rel_dir.startswith(SIZE_EXEMPT_DIRS) or any(
            part == "fixtures" for part in rel_dir.split("/"))
        if floor_of(rel_dir) is not None and not exempt and len(filenames) > MAX_FILES:
            findings.append(f"{rel_dir}/: {len(filenames)} files (at most {MAX_FILES})")

    reach = support_reach(root, sources)
    for rel in sources:
        text = read_text(os.path.join(root, rel))
        exempt = (rel.startswith(SIZE_EXEMPT_DIRS) or rel in SIZE_EXEMPT_FILES
                  or is_fixture(rel))
        lines = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
        if not exempt and lines > MAX_LINES:
            findings.append(f"{rel}: {lines} lines (at most {MAX_LINES})")

        own = floor_of(rel)
        if own is None:
            # A new folder takes its place in FLOORS, or nothing checks it.
            if "/" in rel and not rel.startswith(UNORDERED_DIRS):
                findings.append(f"{rel}: its folder has no place in the order (FLOORS of {SELF})")
            continue
        test_side = is_test_side(rel, own)
        for line, target in includes_of(text):
            if target in OPEN_TO_ALL:
                continue
            if target.startswith(TEST_SUPPORT + "/") and FLOORS[own] != TEST_SUPPORT:
                if not test_side:
                    findings.append(f"{rel}:{line}: includes {target}, a test helper, outside tests")
                    continue
                for f, via in sorted(reach.get(target, {}).items()):
                    if f > own and f != floor_of(TEST_SUPPORT):
                        findings.append(
                            f"{rel}:{line}: includes {target}, which includes {via} "
                            f"({FLOORS[f]} is above {FLOORS[own]})")
                continue
            f = floor_of(target)
            if f is not None and f > own:
                findings.append(f"{rel}:{line}: includes {target} ({FLOORS[f]} is above {FLOORS[own]})")
    return findings


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    root = os.path.abspath(root)
    findings = check(root)
    for f in findings:
        print(f)
    if findings:
        print(f"layout check: {len(findings)} finding(s)")
        return 1
    print("layout check: the floors hold")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
