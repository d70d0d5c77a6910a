#!/usr/bin/env bash
# Prints the link graph of the project's libraries (from `cmake --graphviz`)
# and fails when it has a cycle. Interface libraries count as nodes: links
# pass through them (gk_runtime is one).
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
