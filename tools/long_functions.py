#!/usr/bin/env python3
"""Prints the ten longest functions of the product code and fails when one
is longer than the limit without a line of its own in the allow-list.

    tools/long_functions.py [--limit N] [--allow FILE] [--top K]

The product code is the folders of the layer table (tools/layers.txt); tests,
tools, guest programs and generated code (which lives in the build tree) are
not part of it. Functions are found by universal-ctags; a lambda counts as
part of the function around it. The allow-list (tools/long_functions.txt by
default) names one function a line, qualified as printed here, with the
reason after a '#'.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp", ".mm", ".inc")


def product_folders():
    folders = []
    with open(os.path.join(SRC, "tools", "layers.txt")) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                folders.append(line.partition(":")[0].strip())
    return folders


def source_files(folders):
    files = []
    for top in folders:
        for root, dirs, names in os.walk(os.path.join(SRC, top)):
            dirs.sort()
            files.extend(os.path.relpath(os.path.join(root, n), SRC) for n in sorted(names) if n.endswith(SOURCES))
    return sorted(set(files))


def qualified(tag):
    # Anonymous namespaces and classes get names of hashed digits from
    # ctags; they are left out so that a name stays the same across runs.
    parts = [p for p in tag.get("scope", "").split("::") if p and not p.startswith("__anon")]
    return "::".join(parts + [tag["name"]])


def functions(files):
    ctags = shutil.which("ctags-universal") or shutil.which("ctags")
    if ctags is None:
        sys.exit("long_functions: universal-ctags is needed (bash tools/setup.sh)")
    cmd = [ctags, "--output-format=json", "--fields=+neKZ", "--languages=C,C++", "--language-force=C++",
           "--kinds-C++=f", "-o", "-", "-L", "-"]
    out = subprocess.run(cmd, input="\n".join(files), capture_output=True, text=True, cwd=SRC, check=True).stdout
    found = []
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or tag.get("kind") != "function" or "end" not in tag:
            continue
        if tag["name"].startswith("__anon"):
            continue  # a lambda: inside its function
        found.append((tag["end"] - tag["line"] + 1, qualified(tag), tag["path"], tag["line"]))
    found.sort(key=lambda f: (-f[0], f[1], f[2]))
    return found


def allowed_names(path):
    names = set()
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.add(line)
    return names


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--limit", type=int, default=150, help="longest allowed function, in lines (150)")
    ap.add_argument("--allow", default=os.path.join(SRC, "tools", "long_functions.txt"), help="the allow-list")
    ap.add_argument("--top", type=int, default=10, help="how many of the longest to print (10)")
    args = ap.parse_args()

    found = functions(source_files(product_folders()))
    allowed = allowed_names(args.allow)
    print(f"The {args.top} longest functions of the product code (limit {args.limit} lines):")
    for n, name, path, line in found[: args.top]:
        mark = " (allowed)" if n > args.limit and name in allowed else ""
        print(f"{n:6}  {name}  {path}:{line}{mark}")

    over = [f for f in found if f[0] > args.limit]
    bad = [f for f in over if f[1] not in allowed]
    still = {f[1] for f in over}
    for name in sorted(allowed - still):
        print(f"note: {name} is in the allow-list but no longer over {args.limit} lines")
    for n, name, path, line in bad:
        print(f"{path}:{line}: {name} has {n} lines, over the limit of {args.limit}", file=sys.stderr)
    if bad:
        print(f"long_functions: split them along their steps, or name them in {os.path.relpath(args.allow, SRC)}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
