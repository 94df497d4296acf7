#!/usr/bin/env python3
"""A picture of a recorded line (fxhost --record): the poll cycle's time over
the run, the distribution of the controller's turnaround (the request's end
to the reply's first byte, as fxhost measured it) and where the faults fell.

Usage: scripts/line_picture.py CAPTURE [-o PICTURE.png] [--title TEXT]
Needs Debian's python3-matplotlib (scripts/deps.sh installs it); run from
another interpreter, the script starts itself again under /usr/bin/python3.
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fxcapture  # noqa: E402

try:
    import matplotlib
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    sys.exit("line_picture: matplotlib is missing: install python3-matplotlib (scripts/deps.sh)")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# Rows of the fault panel, top to bottom, with their colours.
FAULT_ROWS = [("no reply", "tab:red"), ("nak", "tab:orange"), ("bad sum", "tab:purple"),
              ("ETX missing", "tab:purple"), ("cut", "tab:brown"), ("late", "tab:blue"), ("stale", "tab:cyan"),
              ("lost", "black"), ("given up", "tab:gray")]


def line_facts(records):
    """Cycle ends and lengths, turnarounds and faults, times in seconds
    from the first record."""
    t0 = records[0].time_us
    sec = lambda r: (r.time_us - t0) / 1e6  # noqa: E731
    first_request = next((sec(r) for r in records if r.direction == fxcapture.REQUEST), 0.0)
    ends = [sec(r) for r in records if r.direction == fxcapture.NOTE and r.kind == 4]
    starts = [first_request] + ends[:-1]
    cycles = [(end, (end - start) * 1000) for start, end in zip(starts, ends)]
    turnarounds = [r.arg1 / 1000 for r in records
                   if r.direction == fxcapture.REPLY and r.kind in (1, 3) and r.arg1 >= 0]
    faults = {}
    for r in records:
        fault = fxcapture.fault_of(r)
        if fault:
            faults.setdefault(fault, []).append(sec(r))
        if r.direction == fxcapture.REPLY and r.kind != 4 and r.arg2 not in (0, 1, 100):
            faults.setdefault("given up", []).append(sec(r))
    return cycles, turnarounds, faults


def session_text(records):
    note = next((r for r in records if r.direction == fxcapture.NOTE and r.kind == 1), None)
    if not note:
        return ""
    import json
    s = json.loads(note.data.decode("utf-8", "replace"))
    return f"{s.get('line', {}).get('text', '')}, {len(s.get('variables', []))} variable(s), " \
           f"{len(s.get('writes', []))} write(s)"


def draw(records, out, title):
    cycles, turnarounds, faults = line_facts(records)
    fig, (ax_cycle, ax_turn, ax_fault) = plt.subplots(3, 1, figsize=(9, 9.5),
                                                     gridspec_kw={"height_ratios": [3, 3, 2.4]})
    fig.suptitle(title or "Line capture", fontsize=13)
    if cycles:
        xs, ms = zip(*cycles)
        ax_cycle.plot(xs, ms, marker="o", markersize=3, linewidth=1, color="tab:green")
        ax_cycle.axhline(statistics.median(ms), color="gray", linestyle="--", linewidth=0.8,
                         label=f"median {statistics.median(ms):.0f} ms")
        ax_cycle.legend(loc="upper right", fontsize=8)
    ax_cycle.set_ylabel("poll cycle (ms)")
    ax_cycle.set_xlabel("end of the cycle (s from the start)")
    ax_cycle.set_title(f"Cycle time: {len(cycles)} cycle(s)", fontsize=10)
    ax_cycle.grid(alpha=0.3)

    if turnarounds:
        ax_turn.hist(turnarounds, bins=min(40, max(5, len(set(turnarounds)))), color="tab:blue", alpha=0.8)
        ax_turn.axvline(statistics.median(turnarounds), color="black", linestyle="--", linewidth=0.8,
                        label=f"median {statistics.median(turnarounds):.1f} ms, "
                              f"max {max(turnarounds):.1f} ms")
        ax_turn.legend(loc="upper right", fontsize=8)
    ax_turn.set_xlabel("turnaround (ms, request's end to the reply's first byte)")
    ax_turn.set_ylabel("replies")
    ax_turn.set_title(f"Controller turnaround: {len(turnarounds)} replies", fontsize=10)
    ax_turn.grid(alpha=0.3)

    rows = [(name, colour) for name, colour in FAULT_ROWS if name in faults]
    for y, (name, colour) in enumerate(rows):
        ax_fault.scatter(faults[name], [y] * len(faults[name]), marker="|", s=200, color=colour)
    ax_fault.set_yticks(range(len(rows)), [f"{name} ({len(faults[name])})" for name, _ in rows])
    ax_fault.set_ylim(-0.7, max(len(rows), 1) - 0.3)
    ax_fault.invert_yaxis()
    end = (records[-1].time_us - records[0].time_us) / 1e6
    ax_fault.set_xlim(0, max(end, 1e-3))
    ax_cycle.set_xlim(0, max(end, 1e-3))
    ax_fault.set_xlabel("time (s from the start)")
    ax_fault.set_title("Where the faults fell" + ("" if rows else ": none"), fontsize=10)
    ax_fault.grid(axis="x", alpha=0.3)
    fig.text(0.01, 0.005, session_text(records), fontsize=8, color="gray")
    fig.tight_layout(rect=(0, 0.02, 1, 0.97))
    fig.savefig(out, dpi=100)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("capture")
    ap.add_argument("-o", "--output", help="the picture (default: CAPTURE with .png)")
    ap.add_argument("--title", default="")
    args = ap.parse_args()
    try:
        records = fxcapture.read(args.capture)
    except (OSError, fxcapture.CaptureError) as e:
        sys.exit(f"line_picture: {e}")
    if not records:
        sys.exit(f"line_picture: {args.capture} holds no record")
    out = args.output or os.path.splitext(args.capture)[0] + ".png"
    draw(records, out, args.title)
    print(f"line_picture: {out}")


if __name__ == "__main__":
    main()
