#!/usr/bin/env python3
"""A picture of a recorded line (fxhost --record): the poll cycle's time over
the run, the distribution of the controller's turnaround (the request's end
to the reply's first byte, as fxhost measured it) and where the faults fell,
titled with the file, the start time and the line's settings.

Usage: scripts/line_picture.py CAPTURE [-o PICTURE.png] [--title TEXT] [--clock]
--clock puts the time axes in clock time (local) instead of seconds from the
start. A damaged capture or session note is named with its packet, exit 2.
Needs Debian's python3-matplotlib (scripts/deps.sh installs it); run from
another interpreter, the script starts itself again under /usr/bin/python3.
"""

import argparse
import datetime
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fxcapture  # noqa: E402

BAD_INPUT = 2


def fail(text):
    print(f"line_picture: {text}", file=sys.stderr)
    sys.exit(BAD_INPUT)


def pyplot():
    """matplotlib's pyplot, drawing into files; asked for only once the
    capture has been read, so that a bad one is named without it."""
    try:
        import matplotlib
    except ImportError:
        if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and \
                os.path.exists("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
        sys.exit("line_picture: matplotlib is missing: install python3-matplotlib (scripts/deps.sh)")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt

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


def session_of(path, records):
    """The session note's JSON object, {} without a note; exits naming the
    packet for a note that is no JSON object or holds wrong kinds."""
    number, note = next(((n, r) for n, r in enumerate(records, 1)
                         if r.direction == fxcapture.NOTE and r.kind == 1), (0, None))
    if not note:
        return {}
    where = f"{path}: packet {number} (the session note)"
    try:
        s = json.loads(note.data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        fail(f"{where} is not JSON: {e}")
    if not isinstance(s, dict):
        fail(f"{where} is not a JSON object but {type(s).__name__}: {note.data[:60]!r}")
    for key, kind in (("line", dict), ("variables", list), ("writes", list)):
        if key in s and not isinstance(s[key], kind):
            fail(f"{where}: \"{key}\" is not a JSON {'object' if kind is dict else 'array'}")
    return s


def session_text(s):
    return f"{s.get('line', {}).get('text', '')}, {len(s.get('variables', []))} variable(s), " \
           f"{len(s.get('writes', []))} write(s)" if s else ""


def start_of(records):
    """The capture's first record's time, local, with its offset from UTC."""
    return datetime.datetime.fromtimestamp(records[0].time_us / 1e6).astimezone()


def heading(path, records):
    """The file, the start time and the line: "site.pcap, from 2027-01-04
    22:54:41 +0100, 19200 baud 7E1"."""
    r = records[0]
    line = f"{r.baud} baud {r.data_bits}{r.parity}{r.stop_bits}" if r.baud else "line settings not recorded"
    return f"{os.path.basename(path)}, from {start_of(records):%Y-%m-%d %H:%M:%S %z}, {line}"


class TimeAxis:
    """Seconds from the start, or with clock=True the local clock time."""

    def __init__(self, records, clock):
        self.start, self.clock = start_of(records), clock

    def of(self, seconds):
        if not self.clock:
            return list(seconds)
        return [self.start + datetime.timedelta(seconds=s) for s in seconds]

    def label(self, what):
        return f"{what} (clock time, {self.start:%Y-%m-%d %z})" if self.clock else f"{what} (s from the start)"

    def dress(self, ax, end):
        ax.set_xlim(*self.of([0, max(end, 1e-3)]))
        if self.clock:
            import matplotlib.dates as mdates
            from matplotlib.ticker import FuncFormatter
            # A short run's ticks fall within a second: tenths tell them apart.
            digits = 8 if end >= 20 else 10

            def text(x, _):
                return mdates.num2date(x, tz=self.start.tzinfo).strftime("%H:%M:%S.%f")[:digits]
            ax.xaxis.set_major_formatter(FuncFormatter(text))


def draw(path, records, session, out, title, clock):
    plt = pyplot()
    axis = TimeAxis(records, clock)
    cycles, turnarounds, faults = line_facts(records)
    fig, (ax_cycle, ax_turn, ax_fault) = plt.subplots(3, 1, figsize=(9, 9.5),
                                                     gridspec_kw={"height_ratios": [3, 3, 2.4]})
    fig.suptitle((title or "Line capture") + "\n" + heading(path, records), fontsize=12)
    if cycles:
        xs, ms = zip(*cycles)
        ax_cycle.plot(axis.of(xs), ms, marker="o", markersize=3, linewidth=1, color="tab:green")
        ax_cycle.axhline(statistics.median(ms), color="gray", linestyle="--", linewidth=0.8,
                         label=f"median {statistics.median(ms):.0f} ms")
        ax_cycle.legend(loc="upper right", fontsize=8)
    ax_cycle.set_ylabel("poll cycle (ms)")
    ax_cycle.set_xlabel(axis.label("end of the cycle"))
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
        ax_fault.scatter(axis.of(faults[name]), [y] * len(faults[name]), marker="|", s=200, color=colour)
    ax_fault.set_yticks(range(len(rows)), [f"{name} ({len(faults[name])})" for name, _ in rows])
    ax_fault.set_ylim(-0.7, max(len(rows), 1) - 0.3)
    ax_fault.invert_yaxis()
    end = (records[-1].time_us - records[0].time_us) / 1e6
    axis.dress(ax_fault, end)
    axis.dress(ax_cycle, end)
    ax_fault.set_xlabel(axis.label("time"))
    ax_fault.set_title("Where the faults fell" + ("" if rows else ": none"), fontsize=10)
    ax_fault.grid(axis="x", alpha=0.3)
    fig.text(0.01, 0.005, session_text(session), fontsize=8, color="gray")
    fig.tight_layout(rect=(0, 0.02, 1, 0.96))
    fig.savefig(out, dpi=100)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("capture")
    ap.add_argument("-o", "--output", help="the picture (default: CAPTURE with .png)")
    ap.add_argument("--title", default="", help="the picture's first title line (default: Line capture)")
    ap.add_argument("--clock", action="store_true", help="time axes in local clock time")
    args = ap.parse_args()
    try:
        records = fxcapture.read(args.capture)
    except OSError as e:
        fail(f"{args.capture}: {e.strerror}")
    except fxcapture.CaptureError as e:
        fail(str(e))
    if not records:
        fail(f"{args.capture} holds no record")
    session = session_of(args.capture, records)
    out = args.output or os.path.splitext(args.capture)[0] + ".png"
    draw(args.capture, records, session, out, args.title, args.clock)
    print(f"line_picture: {out}")


if __name__ == "__main__":
    main()
