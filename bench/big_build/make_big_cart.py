#!/usr/bin/env python3
"""Writes the C sources of a cartridge of full-game size.

    make_big_cart.py OUT_DIR [--functions N] [--files F] [--seed S]

Every function is distinct: a loop over a table, a dense switch (a jump
table in the compiled code), calls to lower-numbered functions bounded by a
depth argument, stores to work RAM and, in some, a call through a table of
function pointers. Two files in three are Thumb code, one in three ARM code
(*.arm.c); a few dozen small ARM functions run from internal work RAM
(.iwram, copied there by the start-up code). main() calls every function
through group functions, round after round, folding the results into a
checksum in external work RAM, and never returns.

The same arguments always write the same text, and a file is rewritten only
when its text changes.
"""
import argparse
import os
import random

IWRAM_FUNCS = 48


def const32(rng):
    """A random word outside 0x00000000-0x0FFFFFFF, so that no constant reads
    as an address of guest memory (a function finder may take a literal that
    points into the cartridge for a code pointer)."""
    while True:
        v = rng.getrandbits(32)
        if v >> 28:
            return v


def fname(i):
    return "f%05d" % i


def iwname(i):
    return "iw%03d" % i


def body(rng, i, nfuncs):
    """C text of function i: calls only functions below i, so the call graph
    has no cycles, and every call passes depth - 1 so a call tree ends."""
    lines = []
    k1, k2, k3 = (const32(rng) for _ in range(3))
    lines.append("int %s(int a, int d) {" % fname(i))
    lines.append("  uint32_t acc = (uint32_t)a ^ 0x%08Xu;" % k1)
    shape = rng.randrange(4)
    n = 4 + rng.randrange(12)
    if shape == 0:
        lines.append("  for (int k = 0; k < %d + (a & 3); ++k) {" % n)
        lines.append("    acc = acc * 0x%08Xu + g_tab[(acc >> %d) & 255];" % (k2 | 1, rng.randrange(24)))
        lines.append("    if (acc & 0x%Xu) acc ^= acc >> %d;" % (1 << rng.randrange(16), 1 + rng.randrange(15)))
        lines.append("  }")
    elif shape == 1:
        lines.append("  for (int k = 0; k < %d; ++k) {" % n)
        lines.append("    g_work[(acc + k) & 1023] += acc ^ 0x%08Xu;" % k2)
        lines.append("    acc = (acc << %d) | (acc >> %d);" % (r := 1 + rng.randrange(30), 32 - r))
        lines.append("  }")
    elif shape == 2:
        lines.append("  int k = %d;" % n)
        lines.append("  while (k-- > 0 && (acc & 0x%Xu) != 0x%Xu) {" % (7 << 4, 3 << 4))
        lines.append("    acc += (uint32_t)k * 0x%08Xu;" % k2)
        lines.append("    acc ^= g_tab[k & 255];")
        lines.append("  }")
    else:
        lines.append("  for (int k = 0; k < %d; k += 2) {" % n)
        lines.append("    uint32_t t = g_work[k & 1023];")
        lines.append("    g_work[k & 1023] = t + (acc >> %d);" % rng.randrange(20))
        lines.append("    acc = acc * %du + t;" % (3 + 2 * rng.randrange(100)))
        lines.append("  }")

    ncases = 5 + rng.randrange(6)
    lines.append("  switch ((acc >> %d) %% %du) {" % (rng.randrange(20), ncases))
    for c in range(ncases):
        lines.append("    case %d:" % c)
        kind = rng.randrange(5)
        if kind <= 1 and i > 0:
            callee = rng.randrange(max(0, i - 400), i)
            lines.append("      if (d > 0) acc += (uint32_t)%s((int)acc, d - 1);" % fname(callee))
        elif kind == 2:
            lines.append("      acc = (acc ^ 0x%08Xu) * %du;" % (const32(rng), 5 + 2 * rng.randrange(50)))
        elif kind == 3:
            lines.append("      g_work[(acc >> %d) & 1023] = acc + %du;" % (rng.randrange(22), rng.randrange(1000)))
            lines.append("      acc -= 0x%Xu;" % rng.getrandbits(20))
        else:
            lines.append("      acc = (acc >> %d) + g_tab[(acc + %du) & 255];" % (1 + rng.randrange(8), c))
        lines.append("      break;")
    lines.append("    default:")
    lines.append("      acc = ~acc;")
    lines.append("      break;")
    lines.append("  }")
    if i >= 64 and rng.randrange(4) == 0:
        lines.append("  if (d > 0) acc ^= (uint32_t)g_ptrs[%d][acc & 15]((int)acc, d - 1);" % rng.randrange(i // 64))
    if rng.randrange(8) == 0:
        lines.append("  if (d > 0) acc += (uint32_t)%s((int)acc, d);" % iwname(rng.randrange(IWRAM_FUNCS)))
    lines.append("  return (int)(acc ^ 0x%08Xu);" % k3)
    lines.append("}")
    return "\n".join(lines) + "\n\n"


def iwram_body(rng, i):
    lines = ["IWRAM_CODE int %s(int a, int d) {" % iwname(i)]
    lines.append("  uint32_t acc = (uint32_t)a + 0x%08Xu;" % const32(rng))
    lines.append("  for (int k = 0; k < %d; ++k) acc = acc * 0x%08Xu + g_tab[(acc + k) & 255];" %
                 (3 + rng.randrange(6), const32(rng) | 1))
    lines.append("  return (int)(acc ^ (uint32_t)d);")
    lines.append("}")
    return "\n".join(lines) + "\n\n"


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--functions", type=int, default=6400)
    ap.add_argument("--files", type=int, default=48)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    n, nfiles = args.functions, args.files
    if n < 64 or n % 64 or nfiles < 3 or nfiles % 3:
        ap.error("--functions must be a multiple of 64 and --files a multiple of 3")
    os.makedirs(args.out, exist_ok=True)
    groups = n // 64

    hdr = ["/* Generated by make_big_cart.py. */", "#ifndef BIG_CART_H", "#define BIG_CART_H", "#include <stdint.h>",
           "typedef int (*big_fn)(int, int);", "extern uint32_t g_work[1024];", "extern const uint32_t g_tab[256];",
           "extern const big_fn g_ptrs[%d][16];" % groups,
           "#define IWRAM_CODE __attribute__((section(\".iwram\"), long_call, noinline))"]
    hdr += ["int %s(int a, int d);" % fname(i) for i in range(n)]
    hdr += ["__attribute__((long_call)) int %s(int a, int d);" % iwname(i) for i in range(IWRAM_FUNCS)]
    hdr += ["int group%03d(int a);" % g for g in range(groups)]
    hdr.append("#endif")
    write_if_changed(os.path.join(args.out, "big_cart.h"), "\n".join(hdr) + "\n")

    # Functions by file: file j holds a consecutive run; every third file is ARM.
    per_file = (n + nfiles - 1) // nfiles
    names = []
    for j in range(nfiles):
        name = "big_%02d%s" % (j, ".arm.c" if j % 3 == 2 else ".c")
        names.append(name)
        text = ["/* Generated by make_big_cart.py. */", "#include \"big_cart.h\"", ""]
        for i in range(j * per_file, min(n, (j + 1) * per_file)):
            text.append(body(random.Random(args.seed * 1000003 + i), i, n))
        write_if_changed(os.path.join(args.out, name), "\n".join(text))

    rng = random.Random(args.seed * 7919)
    iw = ["/* Generated by make_big_cart.py. */", "#include \"big_cart.h\"", ""]
    iw += [iwram_body(rng, i) for i in range(IWRAM_FUNCS)]
    write_if_changed(os.path.join(args.out, "big_iwram.arm.c"), "\n".join(iw))

    main_c = ["/* Generated by make_big_cart.py. */", "#include \"big_cart.h\"", "",
              "uint32_t g_work[1024] __attribute__((section(\".ewram\")));",
              "volatile uint32_t g_checksum __attribute__((section(\".ewram\")));",
              "volatile uint32_t g_rounds __attribute__((section(\".ewram\")));", ""]
    main_c.append("const uint32_t g_tab[256] = {")
    main_c += ["  0x%08Xu," % const32(rng) for _ in range(256)]
    main_c.append("};")
    main_c.append("const big_fn g_ptrs[%d][16] = {" % groups)
    for g in range(groups):
        main_c.append("  {" + ", ".join(fname(g * 64 + rng.randrange(64)) for _ in range(16)) + "},")
    main_c.append("};")
    for g in range(groups):
        main_c.append("int group%03d(int a) {" % g)
        main_c.append("  uint32_t s = (uint32_t)a;")
        for i in range(g * 64, g * 64 + 64):
            main_c.append("  s = s * 31u + (uint32_t)%s((int)s, 2);" % fname(i))
        main_c.append("  return (int)s;")
        main_c.append("}")
    main_c.append("int main(void) {")
    main_c.append("  uint32_t s = 1u;")
    main_c.append("  for (;;) {")
    for g in range(groups):
        main_c.append("    s ^= (uint32_t)group%03d((int)s);" % g)
    main_c.append("    g_checksum = s;")
    main_c.append("    g_rounds = g_rounds + 1u;")
    main_c.append("  }")
    main_c.append("}")
    write_if_changed(os.path.join(args.out, "big_main.c"), "\n".join(main_c) + "\n")
    names += ["big_iwram.arm.c", "big_main.c"]
    write_if_changed(os.path.join(args.out, "sources.txt"), "\n".join(names) + "\n")


if __name__ == "__main__":
    main()
