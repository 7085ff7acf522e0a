"""Runs a board program in QEMU's mps2-an385 for the board's tests: UART0 on
a pipe, decoded as the screen as it goes, keys sent when the screen or the
output says so, and the program's exit status through semihosting.

As a test of its own (ctest):
    board_qemu.py PROGRAM.elf [--status N] [--expect REGEX]...
passes when the program ends with status N (0 by default) and its output
matches every REGEX.
"""

import argparse
import os
import re
import select
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "board"))
import ansi_screen  # noqa: E402

QEMU = os.environ.get("BOARD_QEMU", "qemu-system-arm")
# Guest time runs from the instruction count, 64 ns an instruction, as fast
# as the host goes: runs are repeatable and a second of the board's takes
# a fraction of one.
ICOUNT = "shift=6,sleep=off"


def command(program):
    return [QEMU, "-M", "mps2-an385", "-nographic", "-monitor", "none", "-serial", "stdio",
            "-semihosting-config", "enable=on,target=native", "-icount", ICOUNT,
            "-kernel", str(program)]


class Run:
    """status is None when the program was still running at the limit."""

    def __init__(self, status, output, screen, snaps):
        self.status = status
        self.output = output
        self.screen = screen
        self.snaps = snaps
        self.text = output.decode(errors="replace")


def run(program, steps=(), limit=20.0):
    """steps: (condition, keys) in order; condition(screen) is tested as
    output comes, and when it holds the screen's text and attributes are
    kept as a snapshot and keys (bytes, may be empty) are sent."""
    proc = subprocess.Popen(command(program), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    screen = ansi_screen.Screen()
    output = bytearray()
    snaps = []
    steps = list(steps)
    deadline = time.monotonic() + limit
    status = None
    try:
        while True:
            while steps and steps[0][0](screen):
                _, keys = steps.pop(0)
                snaps.append({"text": screen.rows(), "attrs": [list(r) for r in screen.attrs]})
                if keys:
                    proc.stdin.write(keys)
                    proc.stdin.flush()
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([proc.stdout], [], [], min(left, 0.5))
            if ready:
                data = os.read(proc.stdout.fileno(), 65536)
                if not data:
                    status = proc.wait()
                    break
                output += data
                screen.feed(data)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return Run(status, bytes(output), screen, snaps)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--limit", type=float, default=20.0)
    args = parser.parse_args()
    result = run(args.program, limit=args.limit)
    sys.stdout.write(result.text)
    failed = []
    if result.status != args.status:
        failed.append(f"status {result.status}, expected {args.status}")
    for pattern in args.expect:
        if re.search(pattern, result.text, re.MULTILINE) is None:
            failed.append(f"no match for {pattern!r} in the output")
    for line in failed:
        print(f"FAILED: {Path(args.program).name}: {line}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
