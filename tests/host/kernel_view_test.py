#!/usr/bin/env python3
"""The debugger view on a program stopped in a known state: gdb in batch
mode loads the extension, stops the scenario program in KernelViewStop and
runs the view's commands; their output is checked against the scenario and
against the values the program printed just before it stopped.

    kernel_view_test.py EXTENSION PROGRAM
"""

import os
import re
import subprocess
import sys
import tempfile

COMMANDS = ["kernel tasks", "kernel ready", "kernel events", "kernel flags", "kernel"]
MARK = "=== "

# What the scenario leaves each task doing: priority -> (name, state, waits on);
# the statistics and the idle task at the sizes' lowest priorities.
def tasks_at(lowest):
    return {
        0: ("-", "waiting, suspended", "sem #0"),
        1: ("-", "waiting", "flag group #1"),
        2: ("-", "running", "-"),
        lowest - 1: ("stat", "delayed", "-"),
        lowest: ("idle", "ready", "-"),
    }


def events_of(count):
    """Its semaphore and mailbox, then the free blocks."""
    return [
        r"^  sem #0 +count 0 +waiters: P0 \(id 0x0064\)$",
        r"^  mbox #1 +empty +waiters: none$",
    ] + [r"^  free #%d *$" % i for i in range(2, count)]


def ready_at(lowest):
    """The ready set, P2 and the idle task, with the bitmap's bytes."""
    rows = [0] * (lowest // 8 + 1)
    for prio in (2, lowest):
        rows[prio >> 3] |= 1 << (prio & 7)
    group = sum(1 << y for y, row in enumerate(rows) if row)
    return r"^Ready set: P2 P%d   \(OSRdyGrp 0x%02X, OSRdyTbl %s\)$" % (
        lowest, group, " ".join("0x%02X" % row for row in rows))


RUNNING = r"^  most urgent ready: P2   running: P2 \(id 0x0066\)   OSRunning 1"
FLAGS = ["Flag groups:", "  flag group #0    flags 0x0000  waiters: none",
         "  flag group #1    flags 0x0001  waiters: P1 (id 0x0065) for 0x0003 all set"]
ROW = re.compile(r"^ +(\d+)  0x([0-9A-F]{4})  (\S+) +(.+?) +(\d+)  (.+?) +0x([0-9a-f]+)$")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def main():
    extension, program = sys.argv[1], sys.argv[2]
    args = ["gdb", "-batch", "-nx", "-x", extension, "-ex", "break KernelViewStop", "-ex", "run"]
    for c in COMMANDS:
        args += ["-ex", "echo %s%s\\n" % (MARK, c), "-ex", c]
    out = subprocess.run(args + [program], capture_output=True, text=True, timeout=100,
                         check=False)
    text = out.stdout
    sections, current = {}, None
    expected = []
    sizes = []
    for line in text.splitlines():
        if line.startswith("expect sizes "):
            sizes = [int(v) for v in line.split()[2:]]
        elif line.startswith("expect task "):
            prio, tid, delay, sp = line.split()[2:]
            expected.append((int(prio), int(tid, 16), int(delay), int(sp, 16)))
        elif line.startswith(MARK):
            current = line[len(MARK):]
            sections[current] = []
        elif current is not None:
            sections[current].append(line)
    check(len(expected) == 5, "the program printed %d tasks, not 5" % len(expected))
    check(len(sizes) == 2, "the program printed no sizes")
    check(set(sections) == set(COMMANDS), "sections: %s" % sorted(sections))
    if failures:
        report(text, out.stderr)

    lowest, events_count = sizes
    tasks, events_wanted = tasks_at(lowest), events_of(events_count)
    rows = {}
    for line in sections["kernel tasks"]:
        m = ROW.match(line)
        if m:
            rows[int(m.group(1))] = (int(m.group(2), 16), m.group(3), m.group(4), int(m.group(5)),
                                     m.group(6).strip(), int(m.group(7), 16))
    check(sections["kernel tasks"][0].startswith("Tasks: 5   OSTime 3"),
          "task header: %r" % sections["kernel tasks"][0])
    check(sorted(rows) == sorted(tasks), "task rows for priorities %s" % sorted(rows))
    for prio, tid, delay, sp in expected:
        if prio not in rows:
            continue
        got = rows[prio]
        name, state, waits = tasks[prio]
        want = (tid, name, state, delay, waits, sp)
        check(got == want, "task P%d: shown %s, expected %s" % (prio, got, want))

    ready = sections["kernel ready"]
    check(len(ready) == 2 and re.match(ready_at(lowest), ready[0]) and re.match(RUNNING, ready[1]),
          "ready set: %s" % ready)
    events = sections["kernel events"]
    check(events[0] == "Events:" and len(events) == 1 + len(events_wanted), "events: %s" % events)
    for pattern, line in zip(events_wanted, events[1:]):
        check(re.match(pattern, line), "event line %r does not match %r" % (line, pattern))
    check(sections["kernel flags"] == FLAGS, "flags: %s" % sections["kernel flags"])
    wide = [line for line in sections["kernel tasks"] if len(line) > 80]
    check(not wide, "task lines wider than 80 columns: %s" % wide)
    whole = sum((sections[c] for c in COMMANDS[:-1]), [])
    check(sections["kernel"] == whole, "'kernel' is not the four views in order")
    check_without_debug_information(extension, program)
    if failures:
        report(text, out.stderr)
    print("kernel view: 5 tasks, the ready set, %d events and 2 flag groups as expected"
          % events_count)


def check_without_debug_information(extension, program):
    """The same program stripped of its debug information: the view says in
    one line what it needs, instead of a trace of Python."""
    with tempfile.TemporaryDirectory() as folder:
        stripped = os.path.join(folder, "stripped")
        subprocess.run(["objcopy", "--strip-debug", program, stripped], check=True)
        out = subprocess.run(["gdb", "-batch", "-nx", "-x", extension, "-ex", "break KernelViewStop",
                              "-ex", "run", "-ex", "kernel tasks", stripped],
                             capture_output=True, text=True, timeout=100, check=False)
    said = out.stdout + out.stderr
    check("needs the program's debug information" in said and "Traceback" not in said,
          "without debug information the view said: %s" % said[-600:])


def report(stdout, stderr):
    print(stdout)
    print(stderr, file=sys.stderr)
    for f in failures:
        print("FAIL: " + f)
    sys.exit(1)


if __name__ == "__main__":
    main()
