#!/usr/bin/env python3
"""What the example programs' screens must show, for their tests in the
terminal (examples_tmux.sh) and in DOSBox (tests/dos/test_examples.py)
alike. Each rule takes the screen as a list of rows and returns what is
wrong with it: an empty list when it holds.

As a command, for the terminal test: the screen on standard input, a rule
and its arguments; exit status 0 when it holds, else 1 with the problems:

    example_screens.py queue 15 < screen.txt
"""

import re
import sys

QUEUE_BLOCKS = 6


def _numbers(row):
    return [int(n) for n in re.findall(r"-?\d+", row)]


def _find(rows, pattern):
    """The first row that matches pattern, or None."""
    return next((row for row in rows if re.search(pattern, row)), None)


def queue(rows, min_taken):
    """The producer outran the blocks and waited, nothing was lost or taken
    out of order, and every block is free, in the queue or in the
    consumer's hands."""
    made = _find(rows, r"^made ")
    taken = _find(rows, r"^taken ")
    free = _find(rows, r"^free blocks ")
    held = _find(rows, r"^in queue ")
    if None in (made, taken, free, held):
        return ["the counts are not all on the screen"]
    n_made, n_waits = _numbers(made)
    n_taken, n_order, n_lost = _numbers(taken)
    n_free, n_held = _numbers(free)[0], _numbers(held)[0]
    problems = []
    if n_taken < min_taken:
        problems.append(f"only {n_taken} readings taken, not {min_taken}")
    if n_waits == 0:
        problems.append("the producer never waited for a free block")
    if n_order or n_lost:
        problems.append(f"{n_order} out of order, {n_lost} lost")
    if n_made - n_taken - n_held not in (0, 1) or n_free + n_held > QUEUE_BLOCKS:
        problems.append(f"blocks unaccounted for: made {n_made}, taken {n_taken}, "
                        f"{n_held} in the queue, {n_free} free")
    return problems


MUTEX_ROUND_COLUMNS = 64


def _rounds(rows):
    """(kind, timeline, wait) of each round drawn to its end."""
    found = []
    for row in rows:
        m = re.match(r"^(mutex|semaphore) +([lLHM.\-]+) +(\d+)$", row.rstrip())
        if m and len(m.group(2)) == MUTEX_ROUND_COLUMNS:
            found.append((m.group(1), m.group(2), int(m.group(3))))
    return found


def mutex(rows):
    """In a round under the mutex, L runs raised while H waits, so H comes
    before M; under the semaphore M comes between, never raising L, and H
    waits longer."""
    rounds = _rounds(rows)
    kinds = {kind for kind, _, _ in rounds}
    if kinds != {"mutex", "semaphore"}:
        return [f"no complete round of each kind yet: {sorted(kinds)}"]
    problems = []
    waits = {"mutex": [], "semaphore": []}
    for kind, line, wait in rounds:
        waits[kind].append(wait)
        h, m = line.find("H"), line.find("M")
        if kind == "mutex" and ("L" not in line or not 0 <= h < m):
            problems.append(f"mutex round without L raised before H, H before M: {line}")
        if kind == "semaphore" and ("L" in line or not 0 <= m < h):
            problems.append(f"semaphore round with L raised, or H before M: {line}")
    if max(waits["mutex"]) >= min(waits["semaphore"]):
        problems.append(f"H waited no less under the mutex: {waits}")
    if _find(rows, r"^L runs at priority") is None:
        problems.append("no line with L's priority")
    return problems


def isr(rows, min_received, min_refused):
    """The task received every sample the handler posted, and every sample
    it did not receive was refused by the full mailbox."""
    handler = _find(rows, r"^handler ")
    task = _find(rows, r"^task ")
    if handler is None or task is None:
        return ["the counts are not on the screen"]
    ticks, posted, refused = _numbers(handler)
    received, number, _age = _numbers(task)
    problems = []
    if received < min_received:
        problems.append(f"only {received} samples received, not {min_received}")
    if refused < min_refused:
        problems.append(f"{refused} posts refused, not {min_refused} or more")
    if posted - received not in (0, 1):
        problems.append(f"{posted} posted but {received} received")
    if number - received - refused not in (0, 1):
        problems.append(f"the newest sample is number {number}: {received} received and "
                        f"{refused} refused do not account for it")
    if ticks < 10 * number:
        problems.append(f"sample {number} after only {ticks} ticks")
    return problems


FLAGS_STAGES = {
    "start": ["door:    open", "start:   -", "machine: waiting for door shut, oven warm, start"],
    "shut": ["door:    shut", "machine: waiting for oven warm, start"],
    "warm": ["door:    shut", "flags:   0x0003", "machine: waiting for start"],
    "running": ["start:   -", "machine: cycle 1 running, while the door stays shut"],
    "done": ["machine: waiting for start", "last:    cycle 1 done"],
    "stopped": ["door:    open", "flags:   0x0002", "machine: waiting for door shut, start",
                "last:    cycle 2 stopped: the door opened"],
}


def flags(rows, stage):
    """The rows that the machine's stage shows, each as it stands."""
    shown = [row.rstrip() for row in rows]
    return [f"no row '{line}'" for line in FLAGS_STAGES[stage] if line not in shown]


RULES = {"queue": (queue, int), "mutex": (mutex,), "isr": (isr, int, int), "flags": (flags, str)}


def main(argv):
    if not argv or argv[0] not in RULES or len(argv) != len(RULES[argv[0]]):
        print(f"usage: example_screens.py {{{'|'.join(RULES)}}} ARGS... < SCREEN", file=sys.stderr)
        return 2
    rule, *kinds = RULES[argv[0]]
    problems = rule(sys.stdin.read().split("\n"), *(k(a) for k, a in zip(kinds, argv[1:])))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
