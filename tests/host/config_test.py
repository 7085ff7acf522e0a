#!/usr/bin/env python3
"""The checks of an application's sizes: os.hpp compiled with os_cfg.hpp
changed in one setting at a time must fail with a message that names the
setting, or compile at the edges of the limits. Each case is one compile of
os.hpp alone, with the host port's header or with the real-mode port's, or
of the PC services' pc.hpp, which adds the PC timer's limit.

    config_test.py COMPILER SOURCE_ROOT
"""

import re
import subprocess
import sys
import tempfile
from pathlib import Path

HOST = ["-std=c++20", "-fsyntax-only"]
PC = list(HOST)
ASSERT = "static assertion failed: %s"
REAL = ["-std=c++20", "-fsyntax-only", "-m16", "-march=i386", "-ffreestanding"]

# (what, setting, its new text or None to leave it out, flags, what the
# compiler's messages must hold, or None where it must compile). A limit's
# check names its setting first; the compiler names a setting left out, and
# shows the line of a value its type cannot hold.
CASES = [
    ("the specified sizes", None, None, HOST, None),
    ("the specified sizes, real mode", None, None, REAL, None),
    ("one priority", "CFG_LOWEST_PRIO", "{1}", HOST, ASSERT % "CFG_LOWEST_PRIO"),
    ("65 priorities", "CFG_LOWEST_PRIO", "{64}", HOST, ASSERT % "CFG_LOWEST_PRIO"),
    ("no application task", "CFG_MAX_TASKS", "{0}", HOST, ASSERT % "CFG_MAX_TASKS"),
    ("more tasks than priorities", "CFG_MAX_TASKS", "{5}", HOST, ASSERT % "CFG_MAX_TASKS"),
    ("no event block", "CFG_MAX_EVENTS", "{0}", HOST, ASSERT % "CFG_MAX_EVENTS"),
    ("more event blocks than the type holds", "CFG_MAX_EVENTS", "{256}", HOST, "CFG_MAX_EVENTS"),
    ("no queue block", "CFG_MAX_QS", "{0}", HOST, ASSERT % "CFG_MAX_QS"),
    ("more queues than event blocks", "CFG_MAX_QS", "{3}", HOST, ASSERT % "CFG_MAX_QS"),
    ("no flag group", "CFG_MAX_FLAGS", "{0}", HOST, ASSERT % "CFG_MAX_FLAGS"),
    ("no partition", "CFG_MAX_MEM_PART", "{0}", HOST, ASSERT % "CFG_MAX_MEM_PART"),
    ("no tick", "CFG_TICKS_PER_SEC", "{0}", HOST, ASSERT % "CFG_TICKS_PER_SEC"),
    ("a tick rate past 32-bit delays", "CFG_TICKS_PER_SEC", "{4661}", HOST,
     ASSERT % "CFG_TICKS_PER_SEC"),
    ("the fastest tick rate", "CFG_TICKS_PER_SEC", "{4660}", HOST, None),
    ("a tick rate the PC's timer cannot run", "CFG_TICKS_PER_SEC", "{18}", PC,
     ASSERT % "CFG_TICKS_PER_SEC"),
    ("the PC timer's slowest rate", "CFG_TICKS_PER_SEC", "{19}", PC, None),
    ("an idle stack below the host's frame", "CFG_IDLE_STK_SIZE", "{1}", HOST,
     ASSERT % "CFG_IDLE_STK_SIZE"),
    ("an idle stack past a 16-bit byte count", "CFG_IDLE_STK_SIZE", "{32768}", HOST,
     ASSERT % "CFG_IDLE_STK_SIZE"),
    ("the largest stacks", "CFG_STAT_STK_SIZE", "{32767}", HOST, None),
    ("a statistics stack below the real-mode minimum", "CFG_STAT_STK_SIZE", "{293}", REAL,
     ASSERT % "CFG_STAT_STK_SIZE"),
    ("the smallest real-mode stack", "CFG_STAT_STK_SIZE", "{294}", REAL, None),
    ("a setting of another type", "CFG_MAX_FLAGS", "int CFG_MAX_FLAGS = 5;", HOST,
     ASSERT % "CFG_MAX_FLAGS"),
    ("a setting left out", "CFG_MAX_MEM_PART", None, HOST,
     "'CFG_MAX_MEM_PART' was not declared"),
]


def configuration(default, setting, text):
    """The default os_cfg.hpp with the line of one setting replaced."""
    out = []
    for line in default.splitlines():
        m = re.match(r"inline constexpr (\w+) (\w+)(\{\d+\});$", line)
        if m and m.group(2) == setting:
            if text is None:
                continue
            line = ("inline constexpr " + text if not text.startswith("{")
                    else "inline constexpr %s %s%s;" % (m.group(1), setting, text))
        out.append(line)
    return "\n".join(out) + "\n"


def main():
    compiler, root = sys.argv[1], Path(sys.argv[2])
    default = (root / "kernel/config/os_cfg.hpp").read_text()
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        cfg = Path(folder) / "os_cfg.hpp"
        for what, setting, text, flags, named in CASES:
            cfg.write_text(configuration(default, setting, text) if setting else default)
            port = root / ("ports/x86-real" if flags is REAL else "ports/host")
            header = "pc.hpp" if flags is PC else "os.hpp"
            out = subprocess.run(
                [compiler, *flags, "-I", folder, "-I", str(root / "kernel/include"),
                 "-I", str(port), "-I", str(root / "pc"), "-I", str(root / "platforms/host"),
                 "-x", "c++", "-"],
                input="#include <%s>\n" % header, capture_output=True, text=True, timeout=60,
                check=False)
            if named is None and out.returncode != 0:
                failures.append("%s: does not compile:\n%s" % (what, out.stderr))
            elif named is not None and out.returncode == 0:
                failures.append("%s: compiles" % what)
            elif named is not None and named not in out.stderr.replace("\u2018", "'").replace(
                    "\u2019", "'"):
                failures.append("%s: no %r in the messages:\n%s" % (what, named, out.stderr))
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print("sizes: %d cases as expected" % len(CASES))


if __name__ == "__main__":
    main()
