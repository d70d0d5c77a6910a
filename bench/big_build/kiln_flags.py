#!/usr/bin/env python3
"""Compile flags of the generated units, measured both ways: what they cost
to compile on a cartridge of full-game size, and how fast the code they
produce runs.

    kiln_flags.py --source DIR --work DIR --rom IMAGE --elf ELF --bios IMAGE
                  --nm ARM_NM [--jobs 8] [--sample 8] [-D VAR=VALUE ...]
                  [--flags "SET" ...]

For each flag set (a value of GK_KILN_UNIT_FLAGS; the build type's flags
come first) the project is configured in WORK/flags_N with the big
cartridge as the program's ROM, a sample of its generated units is compiled
through measure_cc.py (CPU seconds and peak memory, scaled up to all units
by their size), and codegen_bench, whose translated cartridge is compiled
with the same flags, is run three times for the speed of the code.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

import big_build

HERE = os.path.dirname(os.path.abspath(__file__))
KILN = big_build.KILN
DEFAULT_SETS = ["", "-g0", "-O1;-g0", "-Os;-g0"]


def describe(flags):
    return "build type only" if not flags else " ".join(flags.split(";"))


def main():
    ap = argparse.ArgumentParser()
    for a in ("--source", "--work", "--rom", "--elf", "--bios", "--nm"):
        ap.add_argument(a, required=True)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--sample", type=int, default=8)
    ap.add_argument("--flags", action="append")
    ap.add_argument("-D", dest="defs", action="append", default=[])
    args = ap.parse_args()
    for a in ("source", "rom", "elf", "bios"):
        setattr(args, a, os.path.abspath(getattr(args, a)))
    sets = args.flags or DEFAULT_SETS
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    config = os.path.join(work, "big.toml")
    big_build.write_config(config, big_build.symbols(args.nm, args.elf))

    results = []
    for n, flags in enumerate(sets):
        tree = os.path.join(work, "flags_%d" % n)
        log = os.path.join(work, "compiles_%d.log" % n)
        launcher = "%s;%s;%s" % (sys.executable, os.path.join(HERE, "measure_cc.py"), log)
        print("kiln_flags: %s (%s)" % (describe(flags), tree))
        big_build.run(["cmake", "-S", args.source, "-B", tree, "-G", "Ninja", "-DGK_ROM=" + args.rom,
                       "-DGK_BIOS=" + args.bios, "-DGK_KILN_CONFIG=" + config, "-DGK_KILN_UNIT_FLAGS=" + flags,
                       "-DCMAKE_C_COMPILER_LAUNCHER=" + launcher] + ["-D" + d for d in args.defs],
                      stdout=subprocess.DEVNULL)
        b = big_build.Build(tree, args.jobs, log)
        b.ninja([KILN + "_generate"], show=False)
        kiln_dir = os.path.join(tree, KILN)
        units = [u for u in sorted(os.listdir(kiln_dir)) if u.startswith("unit_")]
        sizes = {u: os.path.getsize(os.path.join(kiln_dir, u)) for u in units}
        filled = [u for u in units if sizes[u] > 1000]
        step = max(1, len(filled) // args.sample)
        sample = filled[::step][:args.sample]
        objs = ["CMakeFiles/%s.dir/%s/%s.o" % (KILN, KILN, u) for u in sample]
        for o in objs:
            p = os.path.join(tree, o)
            if os.path.exists(p):
                os.remove(p)
        b.ninja(objs, show=False)
        rows = b.compiles()
        cpu = sum(r[0] for r in rows)
        scale = sum(sizes[u] for u in filled) / float(sum(sizes[u] for u in sample))
        rss = max(r[1] for r in rows) / 1024.0
        b.ninja(["codegen_bench"], show=False)
        best = None
        for _ in range(3):
            out = big_build.run([os.path.join(tree, "bench", "codegen", "codegen_bench")], capture_output=True,
                                text=True).stdout
            m = re.search(r"generated:\s+\d+ instr, [\d.]+ s, ([\d.]+) Minstr/s", out)
            if m:
                best = max(best or 0.0, float(m.group(1)))
        results.append((flags, cpu, cpu * scale, rss, best, len(sample)))
        shutil.rmtree(kiln_dir, ignore_errors=True)

    print("\n==== generated-unit compile flags (sample of %d units of the full-size cartridge; speed from "
          "codegen_bench, best of 3)" % args.sample)
    print("  %-18s %14s %18s %16s %18s" % ("flags", "sample CPU s", "all units CPU s", "peak compiler", "generated code"))
    for flags, cpu, total, rss, speed, _ in results:
        print("  %-18s %14.1f %18.0f %12.0f MiB %12s Minstr/s" %
              (describe(flags), cpu, total, rss, "%.1f" % speed if speed else "?"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
