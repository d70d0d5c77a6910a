#!/usr/bin/env python3
"""Builds the program over a cartridge of full-game size and prints what it
costs: translation, compile CPU and wall time, peak compiler memory, the
same for a rebuild after one changed function, and whether the program runs
the cartridge in translated mode exactly as under forced interpretation.

    big_build.py --source DIR --work DIR --rom IMAGE --elf ELF --bios IMAGE
                 --nm ARM_NM [--jobs 8] [--frames 20] [-D VAR=VALUE ...]

The program is configured in WORK/tree from the project's sources with the
cartridge as its ROM (the -D values are passed on to CMake). Everything the
program needs besides its translated code is built first and not counted;
then the translated code is removed and the program built again, timed, with
every C compile run through measure_cc.py. For the rebuild one instruction
of one function is changed in place (a constant of the same size), so only
that function's text changes. The figures are printed, targets met or not;
the exit status says only whether the builds and runs worked.
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

from big_config import symbols, write_config

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = "ThornwickEmberfallKiln"
KILN = PROGRAM + "_kiln"

# What a full-size game must stay under on a machine of 8 cores.
TARGET_FIRST_WALL_S = 600.0
TARGET_COMPILER_RSS_MIB = 4096.0
TARGET_REBUILD_WALL_S = 60.0


def fail(msg):
    print("big_build: " + msg, file=sys.stderr)
    sys.exit(1)


def run(cmd, **kw):
    r = subprocess.run(cmd, **kw)
    if r.returncode != 0:
        fail("failed (%d): %s" % (r.returncode, " ".join(cmd)))
    return r


def patch_one_function(rom_path, syms, name):
    """Changes the constant of the first Thumb 'movs rd, #imm8' in the
    function: same size, same extent, different text."""
    addr = syms[name][0] & ~1
    with open(rom_path, "r+b") as f:
        f.seek(addr - 0x08000000)
        code = f.read(256)
        for off in range(0, len(code) - 1, 2):
            hw = code[off] | code[off + 1] << 8
            if hw >> 11 == 0b00100:  # movs rd, #imm8
                f.seek(addr - 0x08000000 + off)
                f.write(bytes([code[off] ^ 0x01]))
                return addr + off
    fail("no movs rd, #imm8 in " + name)


class Build:
    def __init__(self, tree, jobs, log):
        self.tree, self.jobs, self.log = tree, jobs, log

    def ninja(self, targets, show=True):
        """Runs ninja, passing its output through; returns (wall s, CPU s of
        every process it ran, gba_kiln's summary line or None)."""
        if os.path.exists(self.log):
            os.remove(self.log)
        before = os.times()
        start = time.monotonic()
        p = subprocess.Popen(["ninja", "-C", self.tree, "-j", str(self.jobs)] + targets, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, bufsize=1)
        summary = None
        tail = []
        for line in p.stdout:
            if show:
                sys.stdout.write("  | " + line)
                sys.stdout.flush()
            else:
                tail = (tail + [line])[-40:]
            if line.startswith("gba_kiln: translated "):
                summary = line.strip()
        if p.wait() != 0:
            sys.stdout.write("".join("  | " + t for t in tail))
            fail("ninja failed in " + self.tree)
        wall = time.monotonic() - start
        after = os.times()
        cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
        return wall, cpu, summary

    def compiles(self):
        rows = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                for line in f:
                    u, s, rss, wall, src = line.split(None, 4)
                    rows.append((float(u) + float(s), int(rss), float(wall), src.strip()))
        return rows


def report(title, wall, cpu, summary, rows, jobs):
    print("\n%s" % title)
    m = None
    if summary:
        m = re.search(r"translated (\d+) instructions \((\d+) game and (\d+) BIOS dispatch rows\) into ([\d.]+) MB "
                      r"of C in (\d+) units \((\d+) of them empty\) in ([\d.]+) s, peak memory (\d+) MiB", summary)
        if m:
            print("  instructions found:        %s (%s game, %s BIOS)" % m.group(1, 2, 3))
            print("  generated C:               %s MB" % m.group(4))
            print("  units:                     %d filled of %s" % (int(m.group(5)) - int(m.group(6)), m.group(5)))
            print("  translation:               %s s, gba_kiln peak memory %s MiB" % (m.group(7), m.group(8)))
    else:
        print("  translation:               not run (nothing it reads changed)")
    c_cpu = sum(r[0] for r in rows)
    big = max(rows, key=lambda r: r[1]) if rows else None
    slow = max(rows, key=lambda r: r[0]) if rows else None
    print("  C compiles:                %d, %.1f CPU s" % (len(rows), c_cpu))
    if big:
        print("  largest compiler process:  %.0f MiB (%s)" % (big[1] / 1024.0, os.path.basename(big[3])))
        print("  longest compile:           %.1f CPU s (%s)" % (slow[0], os.path.basename(slow[3])))
    print("  whole build:               %.1f s wall, %.1f CPU s (translation, compiles, link)" % (wall, cpu))
    if rows and jobs:
        # The machine may be shared: the wall time the compiles would take on
        # `jobs` free cores, each compile given its measured CPU time, in the
        # order they ran.
        workers = [0.0] * jobs
        for r in rows:
            workers[workers.index(min(workers))] += r[0]
        translation = float(m.group(7)) if summary and m else 0.0
        print("  on %d free cores:          about %.0f s (translation, then the compiles spread over %d workers)" %
              (jobs, translation + max(workers), jobs))
    return (big[1] / 1024.0) if big else 0.0


class Debugger:
    """The program in headless debugging mode, driven over its TCP service."""

    def __init__(self, exe, rom, bios, workdir, env):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        os.makedirs(workdir, exist_ok=True)
        self.proc = subprocess.Popen([exe, "--rom", rom, "--bios", bios, "--no-window", "--tcp", str(port), "--save",
                                      os.path.join(workdir, "big.sav")], cwd=workdir, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The ready line sits in a pipe's buffer, so wait for the port.
        deadline = time.monotonic() + 120
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=600)
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    fail("the program's debugging service did not come up")
                time.sleep(0.1)
        self.reader = self.sock.makefile("r")

    def ask(self, request):
        self.sock.sendall((json.dumps(request) + "\n").encode())
        return json.loads(self.reader.readline())

    def close(self):
        try:
            self.ask({"cmd": "quit"})
        finally:
            self.sock.close()
            self.proc.wait(timeout=60)


def state_after(exe, rom, bios, workdir, frames, interpret):
    env = dict(os.environ)
    env.pop("GBAKILN_FORCE_INTERP", None)
    if interpret:
        env["GBAKILN_FORCE_INTERP"] = "1"
    start = time.monotonic()
    d = Debugger(exe, rom, bios, workdir, env)
    try:
        ran = d.ask({"cmd": "run_frames", "n": frames})
        if not ran.get("ok"):
            fail("run_frames failed: %s" % ran)
        state = {"registers": d.ask({"cmd": "registers"}), "memory and cycles": d.ask({"cmd": "state_hash"})}
        misses = d.ask({"cmd": "misses"})
    finally:
        d.close()
    return state, misses, time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    for a in ("--source", "--work", "--rom", "--elf", "--bios", "--nm"):
        ap.add_argument(a, required=True)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--frames", type=int, default=20)
    ap.add_argument("--changed-function", default="f02000")
    ap.add_argument("-D", dest="defs", action="append", default=[])
    args = ap.parse_args()
    for a in ("source", "rom", "elf", "bios"):
        setattr(args, a, os.path.abspath(getattr(args, a)))

    work = os.path.abspath(args.work)
    tree = os.path.join(work, "tree")
    os.makedirs(work, exist_ok=True)
    rom = os.path.join(work, "big.gba")
    shutil.copyfile(args.rom, rom)
    syms = symbols(args.nm, args.elf)
    config = os.path.join(work, "big.toml")
    write_config(config, syms)
    log = os.path.join(work, "compiles.log")

    cc_launcher = "%s;%s;%s" % (sys.executable, os.path.join(HERE, "measure_cc.py"), log)
    configure = ["cmake", "-S", args.source, "-B", tree, "-G", "Ninja", "-DGK_ROM=" + rom, "-DGK_BIOS=" + args.bios,
                 "-DGK_KILN_CONFIG=" + config, "-DGK_BUILD_TESTS=OFF", "-DGK_BUILD_BENCH=OFF",
                 "-DCMAKE_C_COMPILER_LAUNCHER=" + cc_launcher] + ["-D" + d for d in args.defs]
    print("big_build: configuring %s" % tree)
    run(configure, stdout=subprocess.DEVNULL)

    b = Build(tree, args.jobs, log)
    # Everything but the translated code, not counted.
    inputs = run(["ninja", "-C", tree, "-t", "inputs", PROGRAM], capture_output=True, text=True).stdout.split()
    prereq = [p for p in inputs if (p.endswith(".a") or os.path.basename(p) == "gba_kiln") and KILN not in p]
    print("big_build: building what the program needs besides its translated code (%d targets, not counted)" %
          len(prereq))
    b.ninja(prereq, show=False)

    for p in (os.path.join(tree, KILN), os.path.join(tree, "CMakeFiles", KILN + ".dir")):
        shutil.rmtree(p, ignore_errors=True)
    for p in (os.path.join(tree, KILN + ".stamp"), os.path.join(tree, PROGRAM)):
        if os.path.exists(p):
            os.remove(p)
    print("big_build: translating the cartridge and compiling the program over it, %d jobs" % args.jobs)
    first = b.ninja([PROGRAM])
    first_rows = b.compiles()
    kiln_dir = os.path.join(tree, KILN)
    units = sorted(n for n in os.listdir(kiln_dir) if n.startswith("unit_"))
    sizes = sorted(os.path.getsize(os.path.join(kiln_dir, n)) for n in units)

    exe = os.path.join(tree, PROGRAM)
    frames = args.frames
    print("big_build: running %d frames with generated code and with forced interpretation" % frames)
    gen_state, gen_misses, gen_s = state_after(exe, rom, args.bios, os.path.join(work, "run_gen"), frames, False)
    int_state, _, int_s = state_after(exe, rom, args.bios, os.path.join(work, "run_interp"), frames, True)

    changed_at = patch_one_function(rom, syms, args.changed_function)
    print("big_build: changed the instruction at 0x%08X in %s; rebuilding" % (changed_at, args.changed_function))
    second = b.ninja([PROGRAM])
    second_rows = b.compiles()
    # Put the cartridge back, so the tree matches it for the next run.
    shutil.copyfile(args.rom, rom)

    print("\n==== full-size build (%d jobs)" % args.jobs)
    flags = [d for d in args.defs if d.startswith("GK_KILN_UNIT_FLAGS=")]
    print("  generated units compiled with the build type's flags and %s" % (flags[0] if flags else "no extra flags"))
    rss1 = report("first build", first[0], first[1], first[2], first_rows, args.jobs)
    print("  unit sizes:                smallest filled %.2f MB, median %.2f MB, largest %.2f MB" %
          (min(s for s in sizes if s > 1000) / 1e6, sizes[len(sizes) // 2] / 1e6, sizes[-1] / 1e6))
    rss2 = report("rebuild after one changed function", second[0], second[1], second[2], second_rows, args.jobs)
    rebuilt = [os.path.basename(r[3]) for r in second_rows]
    print("  recompiled C files:        %s" % (", ".join(rebuilt) if rebuilt else "none"))

    same = gen_state == int_state
    print("\nrun of %d frames: generated code %.1f s, forced interpretation %.1f s" % (frames, gen_s, int_s))
    for k in gen_state:
        print("  %-18s %s" % (k + ":", "equal" if gen_state[k] == int_state[k] else "DIFFERENT"))
        if gen_state[k] != int_state[k]:
            print("    generated:      %s\n    interpretation: %s" % (gen_state[k], int_state[k]))
    print("  with generated code: %s distinct dispatch misses, %s instructions interpreted" %
          (gen_misses.get("distinct_misses", "?"), gen_misses.get("interpreted_insns", "?")))

    print("\ntargets")
    checks = [("first build under 10 min wall", first[0] < TARGET_FIRST_WALL_S, "%.0f s" % first[0]),
              ("peak compiler memory under 4 GB", max(rss1, rss2) < TARGET_COMPILER_RSS_MIB, "%.0f MiB" % max(rss1, rss2)),
              ("rebuild under 1 min", second[0] < TARGET_REBUILD_WALL_S, "%.1f s" % second[0]),
              ("translated run equal to interpretation", same, "registers, memory, cycles")]
    for what, ok, figure in checks:
        print("  %-40s %-6s %s" % (what, "met" if ok else "MISSED", figure))
    return 0


if __name__ == "__main__":
    sys.exit(main())
