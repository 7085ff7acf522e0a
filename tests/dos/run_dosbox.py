#!/usr/bin/env python3
"""Runs a DOS program in DOSBox, headless, through RUNNER.COM, and returns
what the runner saw: exit status, vectors, timer, ticks and text screens.

As a module:

    import run_dosbox
    run = run_dosbox.run("HELLO.COM", runner="RUNNER.COM",
                         keys=[(18, "esc")], snaps=[14], limit=20)
    run["ok"], run["error"], run["result"]["exit_code"]
    screen = run["result"]["exit"]["screen"]
    screen["text"][0]            # row 0, 80 characters (code page 437)
    screen["attrs"][0][3]        # attribute of row 0, column 3

As a command (prints the run as JSON, exit status 0 when the runner
finished):

    run_dosbox.py HELLO.COM --runner RUNNER.COM --key 18:esc --snap 14

Ticks are DOS timer ticks (about 18.2 a second) counted by the runner from
just before the program starts. Keys are names (esc, enter, space, tab,
backspace, f1..f10, up, down, left, right), one character, or a BIOS key
word such as 0x011B (scan code high, character low).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEFAULT_LIMIT = 20.0
DOS_RATE_FLOOR = 62800   # the timer's highest count reads above this at DOS's rate
# Instructions per emulated millisecond: fixed, so that runs compare, and
# low enough that a slow machine keeps up with the emulated clock.
DEFAULT_CYCLES = 20000

_SCANS = {
    **{c: s for c, s in zip("1234567890-=", range(0x02, 0x0E))},
    **{c: s for c, s in zip("qwertyuiop[]", range(0x10, 0x1C))},
    **{c: s for c, s in zip("asdfghjkl;'`", range(0x1E, 0x2A))},
    **{c: s for c, s in zip("\\zxcvbnm,./", range(0x2B, 0x36))},
    " ": 0x39,
}
_SHIFTED = dict(zip('!@#$%^&*()_+{}:"~|<>?', "1234567890-=[];'`\\,./"))
_NAMED = {
    "esc": 0x011B, "enter": 0x1C0D, "space": 0x3920, "tab": 0x0F09,
    "backspace": 0x0E08, "up": 0x4800, "down": 0x5000, "left": 0x4B00,
    "right": 0x4D00, **{f"f{n}": (0x3A + n) << 8 for n in range(1, 11)},
}


def key_word(key):
    """The BIOS key word (scan code << 8 | character) of a key as written: a name, one character or a hex word."""
    if isinstance(key, int):
        return key
    if key.lower() in _NAMED:
        return _NAMED[key.lower()]
    if key.lower().startswith("0x") and len(key) > 2:
        return int(key, 16)
    if len(key) == 1:
        base = _SHIFTED.get(key, key.lower())
        if base in _SCANS:
            return _SCANS[base] << 8 | ord(key)
    raise ValueError(f"unknown key {key!r}")


def _config(folder, cycles, cputype, stdout):
    redirect = f" > {stdout}" if stdout else ""
    return f"""\
[sdl]
fullscreen=false
output=surface
autolock=false
waitonerror=false
[dosbox]
machine=svga_s3
memsize=16
captures={folder}
[render]
frameskip=0
[cpu]
core=normal
cputype={cputype}
cycles=fixed {cycles}
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=true
ems=true
umb=true
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
@echo off
mount c "{folder}"
c:
cls
RUNNER.COM PLAN.TXT{redirect}
exit
"""


def _screen(fields, prefix):
    text, attrs = [], []
    for row in range(25):
        chars = bytes.fromhex(fields[f"{prefix}.chars.{row:02d}"])
        text.append(chars.decode("cp437"))
        attrs.append(list(bytes.fromhex(fields[f"{prefix}.attrs.{row:02d}"])))
    return {"text": text, "attrs": attrs}


def _memory(fields, prefix):
    """What the peeks and stack counts read under prefix: "peek" a list of
    bytes objects, "stack" a list of zero-word counts (empty when the
    program did not hold the timer then)."""
    found = {"peek": [], "stack": []}
    for kind in found:
        while f"{prefix}.{kind}.{len(found[kind])}" in fields:
            value = fields[f"{prefix}.{kind}.{len(found[kind])}"]
            found[kind].append(bytes.fromhex(value) if kind == "peek" else int(value))
    return found


def _snapshot(fields, prefix):
    snap = {key: fields[f"{prefix}.{key}"]
            for key in ("wanted", "tick", "bios_ticks", "pit0_max",
                        "vect08", "vect80", "vect81")}
    snap.update({key: fields.get(f"{prefix}.{key}") for key in ("vect1b", "vect23")})
    snap.update(_memory(fields, prefix))
    snap["screen"] = _screen(fields, prefix)
    return snap


def parse_result(text):
    """The runner's result file as a dict; None when it is incomplete."""
    fields = {}
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if not sep:
            continue
        screen_row = any(f".{part}." in key for part in ("text", "chars", "attrs"))
        peek = ".peek." in key
        fields[key] = int(value) if value.isdigit() and not screen_row and not peek else value
    if fields.get("end") != 1:
        return None
    result = {key: value for key, value in fields.items()
              if key.count(".") <= 1 and not key.startswith(("snap.", "exit."))}
    result["snaps"] = [_snapshot(fields, f"snap.{i}") for i in range(fields["snaps"])]
    result["exit"] = _snapshot(fields, "exit")
    result["takeover"] = {"tick": fields.get("takeover.tick"),
                          "bios_ticks": fields.get("takeover.bios_ticks"),
                          **_memory(fields, "takeover")}
    return result


def run(program, *, runner, keys=(), snaps=(), raises=(), shim=False, peeks=(),
        stacks=(), stop=None, limit=DEFAULT_LIMIT, cycles=DEFAULT_CYCLES, cputype="auto",
        keep=None, dosbox=None, stdout=None):
    """Runs program (a .COM file) in DOSBox through runner (RUNNER.COM).

    keys: (tick, key) pairs; snaps: ticks at which to copy the screen
    (at most 4); raises: (tick, vector) pairs, interrupts raised from the
    runner's tick hook; shim: run the program under the runner's shim,
    which behaves as a real DOS does in its calls (runner_isr.S); peeks:
    (offset, bytes) of the program's segment read with each snapshot and at
    the takeover of the timer, stacks: (offset, words) whose leading zero
    words are counted likewise (at most 4 of each, while the program holds
    the timer); stop: a tick from which the runner ends a program still
    running (result "stopped", its exit_code then 255); limit: seconds of
    real time before DOSBox is killed;
    cputype: the processor DOSBox emulates ("auto", "386", "486_slow", ...);
    keep: a folder to run in and leave behind (else a temporary one);
    stdout: a DOS file name that COMMAND.COM redirects the runner's standard
    output to ("RUNNER.COM PLAN.TXT > OUT.TXT"), which the program inherits.

    Returns a dict: ok (the runner finished and started the program), error
    (why not, or None), timed_out, elapsed (seconds), result (the runner's
    findings, see parse_result), log (DOSBox's own output), stdout (the
    bytes of the redirected standard output, or None).
    """
    program, runner = Path(program), Path(runner)
    dosbox = dosbox or os.environ.get("DOSBOX") or shutil.which("dosbox")
    if not dosbox:
        return _failure("dosbox is not installed", 0.0)
    if len(snaps) > 4 or len(peeks) > 4 or len(stacks) > 4:
        raise ValueError("the runner takes at most 4 snapshots, peeks and stacks")
    name = program.name.upper()
    if "." not in name or len(name.split(".")[0]) > 8:
        raise ValueError(f"{program.name}: not a DOS 8.3 name")

    with tempfile.TemporaryDirectory(prefix="dosbox-") as scratch:
        folder = Path(keep) if keep else Path(scratch)
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(program, folder / name)
        shutil.copyfile(runner, folder / "RUNNER.COM")
        plan = [f"program {name}", "result RESULT.TXT"]
        plan += [f"key {int(t)} {key_word(k):04X}" for t, k in sorted(keys, key=lambda e: e[0])]
        plan += [f"snap {int(t)}" for t in sorted(snaps)]
        plan += [f"raise {int(t)} {int(v):02X}" for t, v in sorted(raises)]
        plan += ["shim"] if shim else []
        plan += [f"stop {int(stop)}"] if stop is not None else []
        plan += [f"peek {int(o):04X} {int(n)}" for o, n in peeks]
        plan += [f"stack {int(o):04X} {int(n)}" for o, n in stacks]
        (folder / "PLAN.TXT").write_text("\r\n".join(plan) + "\r\n")
        (folder / "dosbox.conf").write_text(_config(folder.resolve(), cycles, cputype, stdout))
        result_file = folder / "RESULT.TXT"
        result_file.unlink(missing_ok=True)

        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   HOME=str(folder.resolve()))
        start = time.monotonic()
        proc = subprocess.Popen([dosbox, "-conf", str(folder / "dosbox.conf")],
                                cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                start_new_session=True)
        timed_out = False
        try:
            log, _ = proc.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            timed_out = True
            os.killpg(proc.pid, signal.SIGKILL)
            log, _ = proc.communicate()
        elapsed = time.monotonic() - start
        log = log.decode(errors="replace")

        result = parse_result(result_file.read_text(encoding="latin-1")) \
            if result_file.exists() else None
        out_file = folder / stdout if stdout else None
        out = out_file.read_bytes() if out_file and out_file.exists() else None
        if timed_out:
            error = (f"{name} did not end within {limit:g} s: DOSBox was killed "
                     "and the runner wrote no result")
        elif result is None:
            error = (f"DOSBox ended (status {proc.returncode}) without a complete "
                     "result from the runner")
        elif result["exec_error"]:
            error = f"DOS could not start {name} (error {result['exec_error']})"
        else:
            error = None
        return {"ok": error is None, "error": error, "timed_out": timed_out,
                "elapsed": round(elapsed, 3), "result": result, "log": log, "stdout": out}


TICKS_PER_S = 1193180 / 65536   # DOS's timer ticks a second
HEADLESS_GRACE_S = 3            # after the Escape, before the runner ends the program
STOPPED_STATUS = 124            # a headless run's status when the runner ended the program


def headless(program, runner, seconds, keys=()):
    """A run as scripts/dos-run.sh --headless makes it: keys, (seconds, key)
    pairs, typed at their times, Escape at `seconds`, and a program still
    running HEADLESS_GRACE_S later ended by the runner. Returns (report,
    status): the last text screen worth seeing with a line on how the
    program ended, and its exit status (STOPPED_STATUS when the runner ended
    it; 1 when it could not be run)."""
    name = Path(program).name

    def tick(s):
        return max(1, round(s * TICKS_PER_S))

    end = tick(seconds)
    typed = [(tick(s), key) for s, key in keys]
    outcome = run(program, runner=runner, snaps=[end], keys=typed + [(end + 2, "esc")],
                  stop=end + tick(HEADLESS_GRACE_S), limit=seconds + HEADLESS_GRACE_S + 30)
    result = outcome["result"]
    if result is None or result["exec_error"]:
        log = outcome["log"].strip()
        return f"dos-run: {outcome['error']}" + (f"\nDOSBox said:\n{log}" if log else ""), 1
    status, ran = result["exit_code"], result["ticks"] / TICKS_PER_S
    if result["stopped"]:
        how = (f"it was still running {HEADLESS_GRACE_S} s after the Escape at {seconds} s: "
               f"the runner ended it at {ran:.1f} s")
        status = STOPPED_STATUS
    elif result["snaps"]:
        how = f"Escape at {seconds} s ended it with status {status}"
    else:
        how = f"it ended by itself after {ran:.1f} s, with status {status}"
    if result["keys_sent"] < len(typed):
        how += f"; {result['keys_sent']} of the {len(typed)} keys were typed"
    # A program ended by Escape may clear the screen on its way out: then the
    # one before the Escape is the last worth seeing.
    escaped = result["snaps"] and not result["stopped"]
    screen = (result["snaps"][0] if escaped else result["exit"])["screen"]
    when = f"at {seconds} s, before the Escape" if escaped else "as it left it"
    rule = "-" * 80
    lines = [f"dos-run: {name}'s text screen in DOSBox without a window, {when}:", rule,
             *(row.rstrip() for row in screen["text"]), rule, f"dos-run: {how}"]
    return "\n".join(lines), status


def pc_not_given_back(result):
    """What the program took and left changed at its end: vector 0x08 and
    the timer's rate (which the runner then repaired), vectors 1Bh and 23h.
    Empty when it gave everything back."""
    left = []
    if result["vect08.after"] != result["vect08.before"] or result["repaired_vect08"]:
        left.append(f"vector 08 {result['vect08.after']}")
    if result["pit0_max.after"] <= DOS_RATE_FLOOR or result["repaired_pit"]:
        left.append(f"timer reload about {result['pit0_max.after']}")
    for vect in ("vect1b", "vect23"):
        if result[f"{vect}.after"] != result[f"{vect}.before"]:
            left.append(f"vector {vect[4:]} {result[f'{vect}.after']}")
    return left


def symbols(elf, nm="nm"):
    """{name: address} of a program's ELF image (beside its .COM), for the
    runner's peeks and stack counts."""
    listing = subprocess.run([nm, str(elf)], check=True, capture_output=True, text=True).stdout
    found = {}
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3:
            found[fields[2]] = int(fields[0], 16)
    return found


def _failure(error, elapsed):
    return {"ok": False, "error": error, "timed_out": False, "elapsed": elapsed,
            "result": None, "log": "", "stdout": None}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", help="the .COM program to run")
    parser.add_argument("--runner", required=True, help="RUNNER.COM")
    parser.add_argument("--key", action="append", default=[], metavar="TICK:KEY",
                        help="type KEY at DOS tick TICK (repeatable)")
    parser.add_argument("--snap", action="append", type=int, default=[], metavar="TICK",
                        help="copy the text screen at DOS tick TICK (repeatable, 4 at most)")
    parser.add_argument("--limit", type=float, default=DEFAULT_LIMIT,
                        help="seconds before DOSBox is killed (default %(default)s)")
    parser.add_argument("--cycles", type=int, default=DEFAULT_CYCLES)
    parser.add_argument("--keep", help="run in this folder and leave it there")
    parser.add_argument("--screen", action="store_true",
                        help="print the screens as text instead of JSON")
    args = parser.parse_args(argv)

    keys = []
    for given in args.key:
        tick, sep, key = given.partition(":")
        if not sep or not tick.isdigit():
            parser.error(f"--key {given}: expected TICK:KEY")
        keys.append((int(tick), key))
    outcome = run(args.program, runner=args.runner, keys=keys, snaps=args.snap,
                  limit=args.limit, cycles=args.cycles, keep=args.keep)
    if args.screen and outcome["result"]:
        for snap in outcome["result"]["snaps"] + [outcome["result"]["exit"]]:
            print(f"--- tick {snap['tick']}")
            print("\n".join(row.rstrip() for row in snap["screen"]["text"]))
    else:
        print(json.dumps(outcome, indent=1))
    if outcome["error"]:
        print(outcome["error"], file=sys.stderr)
    return 0 if outcome["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
