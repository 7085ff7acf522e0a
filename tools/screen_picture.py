#!/usr/bin/python3
"""A picture of a DOS program's text screen, from a real run in DOSBox.

    tools/screen_picture.py PROGRAM.COM RUNNER.COM SECONDS OUT.png

Runs PROGRAM through the DOS tests' runner without a window, copies its
text screen after SECONDS, types Escape, and draws the 80 x 25 cells in
their colours. Fails when the program ended before SECONDS.
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "dos"))

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.patches import Rectangle  # noqa: E402

import run_dosbox  # noqa: E402

# The text mode's sixteen colours.
PALETTE = ["#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500",
           "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff",
           "#ffff55", "#ffffff"]
COLUMNS, ROWS = 80, 25
CELL_W, CELL_H = 0.6, 1.0   # a cell's shape, in the units of one row


def draw(screen, out, title):
    fig = plt.figure(figsize=(COLUMNS * CELL_W * 0.125, ROWS * CELL_H * 0.125 + 0.3), dpi=120)
    ax = fig.add_axes([0, 0, 1, ROWS / (ROWS + 2.4)])
    ax.set_xlim(0, COLUMNS * CELL_W)
    ax.set_ylim(ROWS * CELL_H, 0)
    ax.axis("off")
    ax.add_patch(Rectangle((0, 0), COLUMNS * CELL_W, ROWS * CELL_H, color=PALETTE[0]))
    for y, (text, attrs) in enumerate(zip(screen["text"], screen["attrs"])):
        for x, (char, attr) in enumerate(zip(text, attrs)):
            if attr >> 4 & 7:
                ax.add_patch(Rectangle((x * CELL_W, y * CELL_H), CELL_W, CELL_H,
                                       color=PALETTE[attr >> 4 & 7]))
            if char != " ":
                ax.text(x * CELL_W + CELL_W / 2, y * CELL_H + CELL_H / 2, char,
                        color=PALETTE[attr & 15], family="DejaVu Sans Mono", fontsize=7.5,
                        ha="center", va="center")
    fig.suptitle(title, fontsize=8, y=0.985)
    fig.savefig(out, facecolor="white")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", help="the .COM program")
    parser.add_argument("runner", help="the DOS tests' RUNNER.COM")
    parser.add_argument("seconds", type=int, help="when to copy the screen")
    parser.add_argument("out", help="the PNG to write")
    args = parser.parse_args()
    program, runner, seconds, out = args.program, args.runner, args.seconds, args.out
    at = round(seconds * run_dosbox.TICKS_PER_S)
    outcome = run_dosbox.run(program, runner=runner, snaps=[at], keys=[(at + 2, "esc")],
                             stop=at + 60, limit=seconds + 40)
    result = outcome["result"]
    if result is None or not result["snaps"]:
        sys.exit(f"screen_picture: no screen at {seconds} s: {outcome['error'] or 'it ended before'}")
    draw(result["snaps"][0]["screen"], out,
         f"{Path(program).name} in DOSBox after {seconds} s")


if __name__ == "__main__":
    main()
