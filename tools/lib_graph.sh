#!/usr/bin/env bash
# Prints the link graph of the project's libraries (from `cmake --graphviz`)
# and fails when it has a cycle. Interface libraries count as nodes: links
# pass through them (gk_runtime is one). Then checks the includes of the
# product folders against the layer order of tools/layers.txt and fails on
# an include that reaches up or sideways (a folder the table does not give).
#
#   tools/lib_graph.sh [build-dir]
#
# Without a build directory the project is configured into a scratch
# directory of its own, so no build in progress is disturbed.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
scratch=""
if [[ $# -ge 1 ]]; then
  build="$1"
else
  scratch="$(mktemp -d)"
  build="$scratch/build"
fi
out="$(mktemp -d)"
trap 'rm -rf "$out" ${scratch:+"$scratch"}' EXIT
if [[ -n "$scratch" ]]; then
  cmake -S "$src" -B "$build" -G Ninja -DGK_BUILD_BENCH=OFF --graphviz="$out/graph.dot" >/dev/null
else
  cmake "$build" --graphviz="$out/graph.dot" >/dev/null
fi
python3 - "$out/graph.dot" <<'PY'
import re
import sys

text = open(sys.argv[1]).read()
labels = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)", shape = (?:octagon|diamond|pentagon)', text))
edges = {name: set() for name in labels.values()}
for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
    if a in labels and b in labels:
        edges[labels[a]].add(labels[b])
ours = sorted(n for n in edges if n.startswith("gk_"))
for n in ours:
    deps = sorted(d for d in edges[n] if d.startswith("gk_"))
    print(f"{n} -> {' '.join(deps) if deps else '(nothing of ours)'}")

# Depth-first search over every library; a back edge is a cycle.
state = {}
cycle = []
def visit(n, path):
    state[n] = 1
    path.append(n)
    for d in sorted(edges[n]):
        if state.get(d) == 1:
            cycle.extend(path[path.index(d):] + [d])
            return True
        if d not in state and visit(d, path):
            return True
    path.pop()
    state[n] = 2
    return False
for n in sorted(edges):
    if n not in state and visit(n, []):
        print("cycle: " + " -> ".join(cycle), file=sys.stderr)
        sys.exit(1)
print(f"{len(edges)} libraries, no cycle")
PY
python3 - "$src" <<'PY'
import os
import re
import sys

src = sys.argv[1]
# The table: folder -> what it may include (folders or single headers).
order = []
allowed = {}
bad_table = []
for n, line in enumerate(open(os.path.join(src, "tools/layers.txt")), 1):
    line = line.split("#", 1)[0].strip()
    if not line:
        continue
    folder, _, rest = line.partition(":")
    folder = folder.strip()
    entries = rest.split()
    for e in entries:
        owner = e if e in allowed else os.path.dirname(e)
        if owner not in allowed:
            bad_table.append(f"tools/layers.txt:{n}: {folder} may include {e}, which is not on an earlier line")
    order.append(folder)
    allowed[folder] = set(entries)
if bad_table:
    print("\n".join(bad_table), file=sys.stderr)
    sys.exit(1)

def folder_of(path):
    best = None
    for f in order:
        if (path == f or path.startswith(f + "/")) and (best is None or len(f) > len(best)):
            best = f
    return best

include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
sources = (".h", ".hpp", ".c", ".cc", ".cpp", ".mm", ".inc")
upward = []
checked = 0
for top in order:
    for root, dirs, files in os.walk(os.path.join(src, top)):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(sources):
                continue
            path = os.path.relpath(os.path.join(root, name), src)
            mine = folder_of(path)
            if mine != top:
                continue  # a nested folder of its own is walked on its own line
            checked += 1
            with open(os.path.join(src, path), errors="replace") as f:
                for n, line in enumerate(f, 1):
                    m = include.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    theirs = folder_of(target)
                    if theirs is None or theirs == mine:
                        continue
                    if theirs in allowed[mine] or target in allowed[mine]:
                        continue
                    upward.append(f"{path}:{n}: {mine} includes {target}")
for u in upward:
    print("include against the layer order: " + u, file=sys.stderr)
if upward:
    sys.exit(1)
print(f"{checked} files of {len(order)} folders, every include in the layer order")
PY
