#!/usr/bin/env python3
"""The gba_kiln configuration of the full-size benchmark cartridge: where its
start-up code copies the IWRAM code from, read from the cartridge's symbols.

    big_config.py --nm ARM_NM --elf ELF --out FILE
"""
import argparse
import subprocess
import sys


def symbols(nm, elf):
    r = subprocess.run([nm, elf], capture_output=True, text=True)
    if r.returncode != 0:
        print("big_config: %s %s failed (%d)" % (nm, elf, r.returncode), file=sys.stderr)
        sys.exit(1)
    syms = {}
    for line in r.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = (int(parts[0], 16), parts[1])
    return syms


def write_config(path, syms):
    """Tells gba_kiln where the start-up code copies the IWRAM code from."""
    start, end, load = (syms[n][0] for n in ("__iwram_start", "__iwram_end", "__iwram_load"))
    if end == start:
        text = "# No code is copied to IWRAM.\n"
    else:
        text = ("# The start-up code copies .iwram from ROM to IWRAM.\n[[code_copy]]\nrom_offset = 0x%08X\n"
                "dest = 0x%08X\nlength = 0x%X\nname = \"iwram code\"\n" % (load - 0x08000000, start, end - start))
    with open(path, "w") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm", required=True)
    ap.add_argument("--elf", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    write_config(args.out, symbols(args.nm, args.elf))


if __name__ == "__main__":
    main()
