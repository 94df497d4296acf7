#!/usr/bin/env python3
"""Every name a maintainer's page puts in backticks must exist in the tree.

A span that names a path (it has a slash) must exist, with {a,b} alternatives
expanded and a trailing "..." or "…" standing for any continuation. A span
that is one identifier, optionally qualified (fx::QueueFrame, ComInfo.cycleDone),
must appear as a word in the sources; a prefix ending in "…" (SaveBitTo…)
must begin a word. Spans with spaces or other punctuation are examples, not
names, and are passed over.

Usage: check_doc_names.py ROOT DOC...
"""
import glob
import os
import re
import sys

SOURCE_DIRS = ("src", "include", "tools", "sim", "tests", "bench", "fuzz", "scripts", "cmake")
SOURCE_EXT = (".h", ".cpp", ".py", ".sh", ".cmake", ".txt", ".map", ".lua")
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*((::|\.)[A-Za-z_][A-Za-z0-9_]*)*(\.\.\d+)?(…|\.\.\.)?$")


def source_text(root):
    parts = []
    for d in SOURCE_DIRS:
        for dirpath, _, files in os.walk(os.path.join(root, d)):
            for f in files:
                if f.endswith(SOURCE_EXT):
                    with open(os.path.join(dirpath, f), encoding="utf-8", errors="replace") as fh:
                        parts.append(fh.read())
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as fh:
        parts.append(fh.read())
    return "\n".join(parts)


def expand(path):
    m = re.search(r"\{([^}]*)\}", path)
    if not m:
        return [path]
    return [x for alt in m.group(1).split(",") for x in expand(path[:m.start()] + alt + path[m.end():])]


def path_exists(root, span):
    for p in expand(span.rstrip("/")):
        if p.endswith(("…", "...")):
            if glob.glob(os.path.join(root, p.rstrip(".…")) + "*"):
                continue
            return False
        if not os.path.exists(os.path.join(root, p)):
            return False
    return True


def main():
    root, docs = sys.argv[1], sys.argv[2:]
    text = source_text(root)
    words = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text))
    missing = []
    for doc in docs:
        with open(os.path.join(root, doc), encoding="utf-8") as fh:
            lines = fh.read().splitlines()
        for n, line in enumerate(lines, 1):
            for span in re.findall(r"`([^`]+)`", line):
                if "/" in span and " " not in span:
                    if not path_exists(root, span):
                        missing.append(f"{doc}:{n}: no path {span}")
                    continue
                if not IDENT.match(span):
                    continue
                name = re.sub(r"(\.\.\d+)?(…|\.\.\.)?$", "", span)
                last = re.split(r"::|\.", name)[-1]
                if span.endswith(("…", "...")):
                    ok = any(w.startswith(last) for w in words)
                else:
                    ok = last in words
                if not ok:
                    missing.append(f"{doc}:{n}: no name {span}")
    for m in missing:
        print(m)
    print(f"{len(missing)} name(s) not found" if missing else "every name found")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
