#!/usr/bin/env python3
"""Compiler launcher that records what one compile costs.

    measure_cc.py LOG COMPILER ARGS...

Runs the compiler, then appends one line to LOG: user and system CPU
seconds, peak resident kilobytes, wall seconds and the source file. Exits
with the compiler's status.
"""
import os
import sys
import time


def main():
    log, cmd = sys.argv[1], sys.argv[2:]
    src = next((cmd[i + 1] for i, a in enumerate(cmd[:-1]) if a == "-c"), "?")
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(127)
    _, status, ru = os.wait4(pid, 0)
    wall = time.monotonic() - start
    with open(log, "a") as f:
        f.write("%.3f %.3f %d %.3f %s\n" % (ru.ru_utime, ru.ru_stime, ru.ru_maxrss, wall, src))
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
