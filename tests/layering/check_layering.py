#!/usr/bin/env python3
"""Checks the include layering of src/, npki/ and cli/ from their #include "..." lines.

A folder may include itself and any folder below it; the public headers in
include/ may be included from anywhere but npki/, which includes only itself,
and res/ only from dialog/. Headers must not include each other in a cycle, nor
in the tool the files of one concept (name.h and name.cpp) those of another
in a cycle.
Prints one line per violation and exits 1 when there is any.
"""
import os
import re
import sys

# Lower rank is lower in the stack; folders of the same rank do not include each other.
RANKS = {
    "platform": 0,
    "der": 1,
    "charset": 1,
    "cert": 2,
    "token": 3,
    # The user's side, above token/ so that no layer under api/ shows a dialog.
    "dialog": 4,
    "api": 5,
    # The tool's rooms, on top of the library: the NPKI readers, then the
    # tool's core, then import and demo, then the commands.
    "npki": 6,
    "cli/core": 7,
    "cli/import": 8,
    "cli/demo": 8,
    "cli": 9,
}
# Layers that include nothing but themselves: the NPKI readers stand on OpenSSL alone.
ISOLATED = {"npki"}
# Data folders and the only layers that may read them.
DATA = {"res": {"dialog"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")


def layer_of(root, path):
    rel = os.path.relpath(path, root).split(os.sep)
    if rel[0] == "src" and len(rel) > 2:
        return rel[1]
    if rel[0] == "cli" and len(rel) > 2:
        return "cli/" + rel[1]
    return rel[0]


def resolve(root, including, name):
    """The file an include names, or None when it is not one of ours."""
    candidates = [os.path.join(os.path.dirname(including), name),
                  os.path.join(root, "src", name),
                  os.path.join(root, name),
                  os.path.join(root, "include", name)]
    for c in candidates:
        if os.path.isfile(c):
            return os.path.normpath(c)
    return None


def allowed(src, dst):
    if src in ISOLATED:
        return src == dst
    if src == dst or dst == "include":
        return True
    if dst in DATA:
        return src in DATA[dst]
    if src in RANKS and dst in RANKS:
        return RANKS[dst] < RANKS[src]
    return False


def sources(root):
    for top in ("src", "npki", "cli", "res"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if f.endswith(SUFFIXES):
                    yield os.path.join(dirpath, f)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    problems = []
    graph = {}
    for path in sorted(sources(root)):
        src_layer = layer_of(root, path)
        edges = graph.setdefault(path, [])
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                target = resolve(root, path, name)
                where = f"{os.path.relpath(path, root)}:{number}"
                if target is None:
                    # Generated files (the type table, headers CMake makes from
                    # cmake/NAME.in, tables a layer's gen/make_NAME.cmake writes)
                    # are not in the tree.
                    stem = os.path.splitext(os.path.basename(name))[0]
                    generated = (os.path.isfile(os.path.join(root, "cmake", name + ".in")) or
                                 os.path.isfile(os.path.join(os.path.dirname(path), "gen", f"make_{stem}.cmake")))
                    if not generated and not os.path.basename(name).startswith("pkix_asn1_tab"):
                        problems.append(f"{where} includes {name} (no such file in the tree)")
                    continue
                edges.append(target)
                dst_layer = layer_of(root, target)
                if not allowed(src_layer, dst_layer):
                    problems.append(f"{where} includes {name} (layer {src_layer} may not include layer {dst_layer})")

    # Include cycles between headers.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                problems.append("include cycle: " + " -> ".join(os.path.relpath(c, root) for c in cycle))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)

    # Cycles between the tool's concepts: name.h and name.cpp are one node.
    def tool(path):
        return os.path.relpath(path, root).split(os.sep)[0] in ("npki", "cli")

    def concept(path):
        return os.path.splitext(path)[0]

    concepts = {}
    for node, targets in graph.items():
        if not tool(node):
            continue
        concepts.setdefault(concept(node), set()).update(concept(t) for t in targets if concept(t) != concept(node))
    state = {}
    stack = []

    def visit_concept(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(concepts.get(node, ())):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                problems.append("concept cycle: " + " -> ".join(os.path.relpath(c, root) for c in cycle))
            elif nxt not in state:
                visit_concept(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(concepts):
        if node not in state:
            visit_concept(node)

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print("include layering: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
