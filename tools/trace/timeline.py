#!/usr/bin/python3
"""Renders a scheduling trace (the recorder's trace-event JSON) as a PNG
timeline: one lane per task (running in a solid colour, ready in a light
one), a lane of interrupt handlers coloured by vector, the CPU's halts, the ticks
and a small triangle where a task was created or deleted.

    timeline.py TRACE.json OUT.png [--run N] [--start S] [--end S]
                [--zoom S] [--zoom-width US] [--title TEXT]

--start and --end choose the window in seconds (the whole run by default);
--zoom adds a second panel, US microseconds wide from S seconds on, where
the steps of one instant are told apart (each event of an instant is drawn
1 us after the one before, as the trace records them).

Needs matplotlib (Debian: python3-matplotlib).
"""

import argparse
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend comes first)
from matplotlib.patches import Patch  # noqa: E402

RUNNING = "#1f77b4"
READY = "#aec7e8"
HALT = "#dddddd"
VECTOR_COLOURS = {8: "#d62728", 0x81: "#ff9896", 0x80: "#2ca02c"}
OTHER_VECTOR = "#9467bd"


def load(path, run):
    with open(path, encoding="utf-8") as f:
        trace = json.load(f)
    events = trace["traceEvents"]
    pids = sorted({e["pid"] for e in events})
    if not pids:
        sys.exit(f"{path}: no runs in the trace")
    pid = pids[-1] if run is None else run
    if pid not in pids:
        sys.exit(f"{path}: no run {pid}; the runs are {pids}")
    names, order = {}, {}
    for e in events:
        if e["pid"] != pid or e["ph"] != "M":
            continue
        if e["name"] == "thread_name":
            names[e["tid"]] = e["args"]["name"]
        elif e["name"] == "thread_sort_index":
            order[e["tid"]] = e["args"]["sort_index"]
    return [e for e in events if e["pid"] == pid and e["ph"] != "M"], names, order


def lanes(names, order):
    """Task lanes, most urgent at the top, then halts and interrupts."""
    tasks = [t for t in names if names[t] not in ("interrupts", "CPU halted")]
    tasks.sort(key=lambda t: order.get(t, t))
    by_name = {v: k for k, v in names.items()}
    return tasks, by_name.get("interrupts"), by_name.get("CPU halted")


def draw(ax, events, names, order, start, end, unit, min_width):
    """Draws [start, end) of the trace (display microseconds) on ax, with
    x in `unit` microseconds from `start` when unit is not 1e6."""
    tasks, interrupts, halted = lanes(names, order)
    rows = [names[t] for t in tasks] + ["CPU halted", "interrupts"]
    y_of = {t: len(rows) - 1 - i for i, t in enumerate(tasks)}
    y_halt, y_int = 1, 0

    def x(us):
        return (us - start) / unit

    def bar(y, ts, dur, colour, height=0.6, thin=1.0):
        """A bar; one narrower than min_width is a line `thin` points wide."""
        if ts + dur < start or ts > end:
            return
        if dur / unit < min_width:
            ax.vlines(x(ts), y - height / 2, y + height / 2, colors=colour, linewidth=thin)
        else:
            ax.broken_barh([(x(ts), dur / unit)], (y - height / 2, height), facecolors=colour,
                           linewidth=0)

    ticks = [e for e in events if e["ph"] == "i" and e["tid"] == interrupts
             and e["name"].startswith("tick ") and start <= e["ts"] <= end]
    # A line across the lanes for each tick, where they are few enough to tell apart.
    if len(ticks) <= 120:
        ax.vlines([x(e["ts"]) for e in ticks], -0.5, len(rows) - 0.5, colors="#000000",
                  alpha=0.12, linewidth=0.5)
    ax.plot([x(e["ts"]) for e in ticks], [-0.45] * len(ticks), linestyle="none", marker="|",
            color="#555555", markersize=4)

    for e in events:
        tid, ph = e["tid"], e["ph"]
        if ph == "X" and tid in y_of:
            if e["name"] == "running":
                bar(y_of[tid], e["ts"], e["dur"], RUNNING)
            elif e["name"] == "ready":
                bar(y_of[tid], e["ts"], e["dur"], READY, 0.3)
        elif ph == "X" and tid == halted:
            bar(y_halt, e["ts"], e["dur"], HALT, 0.4)
        elif ph == "X" and tid == interrupts:
            colour = VECTOR_COLOURS.get(e["args"].get("vector"), OTHER_VECTOR)
            bar(y_int, e["ts"], e["dur"], colour, 0.5, 0.4)
        elif ph == "i" and tid in y_of and start <= e["ts"] <= end:
            ax.plot([x(e["ts"])], [y_of[tid] + 0.38], marker="v", color="#333333", markersize=4)
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels(list(reversed(rows)))
    ax.set_ylim(-0.6, len(rows) - 0.4)
    ax.set_xlim(0, x(end))
    ax.grid(axis="x", alpha=0.3)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("trace")
    p.add_argument("out")
    p.add_argument("--run", type=int, help="the run (process) to draw; the last by default")
    p.add_argument("--start", type=float, default=0.0, help="seconds")
    p.add_argument("--end", type=float, help="seconds")
    p.add_argument("--zoom", type=float, help="seconds: where the zoomed panel starts")
    p.add_argument("--zoom-width", type=float, default=60.0, help="microseconds")
    p.add_argument("--title", default="Scheduling trace of the simulated PC")
    a = p.parse_args()

    events, names, order = load(a.trace, a.run)
    last = max((e["ts"] + e.get("dur", 0) for e in events), default=0)
    start = a.start * 1e6
    end = a.end * 1e6 if a.end is not None else last
    if end <= start:
        sys.exit("the window is empty: --end must be after --start")

    panels = 2 if a.zoom is not None else 1
    rows = len(names)
    fig, axes = plt.subplots(panels, 1, figsize=(12, (0.45 * rows + 1.4) * panels),
                             squeeze=False)
    width_px = fig.get_figwidth() * fig.dpi
    ax = axes[0][0]
    draw(ax, events, names, order, start, end, 1e6, 1.5 * (end - start) / 1e6 / width_px)
    ax.set_xlabel("simulated time, s (from %g s)" % a.start if a.start else "simulated time, s")
    ax.set_title(a.title)
    if a.zoom is not None:
        z0 = a.zoom * 1e6
        z1 = z0 + a.zoom_width
        zx = axes[1][0]
        draw(zx, events, names, order, z0, z1, 1.0, 0.0)
        zx.set_xlabel("display time, us from %g s (each event at least 1 us after the one before)"
                      % a.zoom)
        zx.set_title("Zoom: %g us from %g s" % (a.zoom_width, a.zoom))
        ax.axvspan(a.zoom - a.start, (z1 - start) / 1e6, color="#ffbb78", alpha=0.5)
    handles = [Patch(color=RUNNING, label="running"), Patch(color=READY, label="ready"),
               Patch(color=HALT, label="CPU halted"),
               Patch(color=VECTOR_COLOURS[8], label="timer 0x08"),
               Patch(color=VECTOR_COLOURS[0x81], label="DOS timer 0x81"),
               Patch(color=VECTOR_COLOURS[0x80], label="switch trap 0x80")]
    fig.legend(handles=handles, loc="lower center", ncol=len(handles), frameon=False)
    fig.tight_layout(rect=(0, 0.05, 1, 1))
    fig.savefig(a.out, dpi=fig.dpi)
    print(f"{a.out}: {len(events)} events drawn")


if __name__ == "__main__":
    main()
