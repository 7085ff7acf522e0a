#!/usr/bin/env python3
"""The trace of the demonstration's first 10 seconds, as a user gets it:
demo-trace run with OS_TRACE, the JSON parsed and its running intervals
checked against what the demonstration implies, the VCD parsed and read
back through GTKWave's own reader (vcd2fst, fst2vcd) with every change
intact, and the timeline script's picture made from the JSON.

    trace_demo_test.py DEMO_TRACE TIMELINE_SCRIPT
"""

import json
import os
import subprocess
import sys
import tempfile

TICK = 5966            # timer input clocks per tick at 200 Hz
PIT_HZ = 1193180
TICKS = 2000           # 10 s: the run stops before tick 2000 is taken

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def us(tick):
    return tick * TICK * 1000000 // PIT_HZ


# The ticks at which each task starts running, from the demonstration's
# rules: MyTask runs at the start, after OSStatInit's 2 and 200 ticks, then
# every 100 ticks; YouTask, created at tick 202, every 500; the statistics
# task at the start, after 400 ticks, then every 200 (it was ready at once).
EXPECTED_STARTS = {
    "MyTask P0": [0, 2] + list(range(202, TICKS, 100)),
    "YouTask P2": list(range(202, TICKS, 500)),
    "stat P3": [0] + list(range(400, TICKS, 200)),
}


def read_vcd(text):
    """Value changes per signal (scope.name): [(time, value)]."""
    words = text.split()
    codes, changes, scopes, time, i = {}, {}, [], 0, 0
    while i < len(words):
        w = words[i]
        if w in ("$comment", "$date", "$version", "$timescale"):
            i = words.index("$end", i)
        elif w == "$scope":
            scopes.append(words[i + 2])
            i += 3
        elif w == "$upscope":
            scopes.pop()
            i += 1
        elif w == "$var":
            codes[words[i + 3]] = ".".join(scopes + [words[i + 4]])
            i += 5
        elif w in ("$enddefinitions", "$dumpvars", "$end"):
            pass
        elif w.startswith("#"):
            time = int(w[1:])
        elif w[0] in "bBsSrR":
            i += 1
            changes.setdefault(codes[words[i]], []).append((time, normal(w)))
        elif w[0] in "01xzXZ":
            changes.setdefault(codes[w[1:]], []).append((time, w[0].lower()))
        else:
            raise ValueError("unexpected VCD text: " + w)
        i += 1
    return changes


def normal(value):
    """One spelling per value: GTKWave writes b10 as b10 and bz as bzz."""
    if value[0] in "bB":
        bits = value[1:].lower()
        return "z" if set(bits) == {"z"} else str(int(bits, 2))
    return value[1:]


def check_json(trace):
    events = trace["traceEvents"]
    check({e["pid"] for e in events} == {1}, "one run")
    names = {e["tid"]: e["args"]["name"] for e in events
             if e["ph"] == "M" and e["name"] == "thread_name"}
    check(sorted(names.values()) == sorted(["interrupts", "CPU halted", "MyTask P0", "YouTask P2",
                                            "stat P3", "idle P4"]), "tracks: %s" % names)
    slices = [e for e in events if e["ph"] == "X"]
    check(all(e["dur"] >= 1 for e in slices), "a slice without a width")
    for tid, name in names.items():
        own = sorted((e for e in slices if e["tid"] == tid), key=lambda e: e["ts"])
        if name != "interrupts":   # handlers nest; the rest follow one another
            check(all(a["ts"] + a["dur"] <= b["ts"] for a, b in zip(own, own[1:])),
                  "slices of %s overlap" % name)
    running = sorted((e for e in slices if e["name"] == "running"), key=lambda e: e["ts"])
    check(all(a["ts"] + a["dur"] <= b["ts"] for a, b in zip(running, running[1:])),
          "two tasks run at once")
    for task, ticks in EXPECTED_STARTS.items():
        tid = next((t for t, n in names.items() if n == task), None)
        runs = [e for e in running if e["tid"] == tid]
        got = [e["args"]["tick"] for e in runs]
        check(got == ticks, "%s starts running at ticks %s, expected %s" % (task, got, ticks))
        check([e["args"]["us"] for e in runs] == [us(t) for t in ticks],
              "%s: the simulated times are not those of its ticks" % task)
        readied = [e["args"].get("note") for e in slices if e["tid"] == tid and e["name"] == "ready"]
        first = "readied by start-up" if task != "YouTask P2" else "readied by MyTask P0"
        check(readied == [first] + ["readied by timer 0x08"] * (len(ticks) - 1),
              "%s readied by %s" % (task, readied))
    ticks = [e for e in events if e["ph"] == "i" and e["name"].startswith("tick ")]
    check([e["args"]["tick"] for e in ticks] == list(range(1, TICKS)), "ticks 1 to 1999")
    timers = [e for e in slices if e["name"] == "timer 0x08"]
    dos = [e for e in slices if e["name"] == "DOS timer 0x81"]
    check(len(timers) == TICKS - 1, "%d timer handlers" % len(timers))
    check(len(dos) == (TICKS - 1 + 10) // 11, "%d calls of DOS's handler, one in 11" % len(dos))
    return {n: sum(1 for e in running if e["tid"] == t) for t, n in names.items()}


def check_vcd(path, runs, tmp):
    with open(path, encoding="ascii") as f:
        mine = read_vcd(f.read())
    for task, count in runs.items():
        if task in ("interrupts", "CPU halted"):
            continue
        signal = "run1.%s.state" % task.replace(" ", "_")
        values = [v for _, v in mine.get(signal, [])]
        check(values.count("2") == count,
              "%s: %d changes to running in the VCD, %d running intervals in the JSON"
              % (signal, values.count("2"), count))
    check(len(mine["run1.cpu.tick"]) == 1 + 2 * (TICKS - 1), "a pulse per tick")
    fst, back = os.path.join(tmp, "demo.fst"), os.path.join(tmp, "back.vcd")
    subprocess.run(["vcd2fst", path, fst], check=True, capture_output=True)
    subprocess.run(["fst2vcd", "-o", back, fst], check=True, capture_output=True)
    with open(back, encoding="ascii") as f:
        theirs = read_vcd(f.read())
    check(set(theirs) == set(mine), "GTKWave's reader sees the signals %s" % sorted(theirs))
    for signal, changes in mine.items():
        check(theirs.get(signal) == changes, "GTKWave's reader sees other changes of " + signal)


def main():
    demo_trace, timeline = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        js, vcd, png = (os.path.join(tmp, n) for n in ("demo.json", "demo.vcd", "demo.png"))
        env = dict(os.environ, OS_TRACE="%s,%s" % (js, vcd))
        subprocess.run([demo_trace], env=env, check=True, timeout=120)
        with open(js, encoding="utf-8") as f:
            runs = check_json(json.load(f))
        check_vcd(vcd, runs, tmp)
        subprocess.run([timeline, js, png, "--end", "4", "--zoom", "1.01"], check=True, timeout=120)
        with open(png, "rb") as f:
            head = f.read(24)
        check(head[:8] == b"\x89PNG\r\n\x1a\n", "the picture is not a PNG")
        check(int.from_bytes(head[16:20], "big") == 1200, "the picture is not 1200 pixels wide")
    if failures:
        for f in failures:
            print("FAIL: " + f)
        sys.exit(1)
    print("demonstration trace: JSON, VCD (through GTKWave's reader) and picture as expected")


if __name__ == "__main__":
    main()
