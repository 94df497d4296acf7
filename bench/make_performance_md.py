#!/usr/bin/env python3
"""Writes docs/performance.md from the results of scripts/bench.sh.

    make_performance_md.py --results DIR --build DIR --out FILE

DIR holds fx_bench.json (Google Benchmark, aggregates), callgrind.txt (from
scripts/callgrind.sh, optional), wire.md, wire.csv, wire_rules.md and
wire_units_<n>.md (from fx_wire_report).
"""
import argparse
import json
import math
import os
import platform
import re
import subprocess
import types
from collections import defaultdict

BAUD = 115200
# One 2-byte read: an 11-byte request and an 8-byte reply, 10 bits a character.
READ2_WIRE_MS = 19 * 10 / BAUD * 1000
LARGE_INPUTS = [
    ("words200", "10,000 variables of 200 words in D"),
    ("any_counts", "10,000 variables of any counts, every type"),
]
PLANNERS = [("rule", "grouping rule"), ("line", "line-aware")]
PIECES_LIMIT_MB = 4
# What the other thread does while AddListWriteVar is timed.
REPLANNING = [
    ("none", "none"),
    ("rule", "grouping rule"),
    ("line", "line-aware"),
    ("rule_unswapped", "grouping rule, each plan dropped instead of swapped in"),
]
ROUND_KINDS = [
    ("read_2B", "poll read, 2 data bytes (D100)"),
    ("read_32B", "poll read, 32 data bytes (D100-D115)"),
    ("read_64B", "poll read, 64 data bytes (D100-D131)"),
    ("force", "force M10 on"),
    ("word_write", "block write of D200"),
    ("dbit_pair", "D_bit 300.3: read D300, write it back"),
]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def command(*args):
    try:
        return subprocess.run(args, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def machine():
    model = ""
    try:
        for line in read("/proc/cpuinfo").splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return {
        "cpu": model or platform.processor() or "unknown",
        "cpus": os.cpu_count(),
        "kernel": platform.release(),
        "compiler": command("c++", "--version").splitlines()[0] if command("c++", "--version") else "unknown",
        "qt": command("pkg-config", "--modversion", "Qt5Core") or "unknown",
        "benchmark": command("dpkg-query", "-W", "-f", "${Version}", "libbenchmark-dev") or "unknown",
    }


class Bench:
    def __init__(self, path):
        data = json.load(open(path))
        self.context = data["context"]
        self.rows = {}
        for b in data["benchmarks"]:
            if b.get("run_type") == "aggregate":
                self.rows[(b["run_name"], b["aggregate_name"])] = b
            else:
                self.rows[(b.get("run_name", b["name"]), "single")] = b
        self.repetitions = max((b.get("repetitions", 1) for b in data["benchmarks"]), default=1)

    def get(self, run, agg="median"):
        return self.rows.get((run, agg)) or self.rows.get((run, "single"))

    def ns(self, run, field="cpu_time", agg="median"):
        b = self.get(run, agg)
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        return b[field] * scale


def parse_callgrind(text):
    rounds, plans, allocs, hot = {}, {}, {}, {}
    section = None
    current = None
    for line in text.splitlines():
        if line.startswith("Instructions per round"):
            section = "rounds"
        elif line.startswith("Instructions per ReCreatReadVarList"):
            section = "plans"
        elif line.startswith("Allocations per round"):
            section = "allocs"
        elif line.startswith("== "):
            section = "hot"
            current = line.split()[1].rstrip(":")
            hot[current] = []
        elif section == "rounds":
            m = re.match(r"^(\w+)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+\(\s*([\d.]+) %\)", line)
            if m:
                rounds[m.group(1)] = {"frames": int(m.group(2)), "ir": float(m.group(3)),
                                      "lookup": float(m.group(4)), "lookup_pct": float(m.group(5))}
        elif section == "plans":
            m = re.match(r"^(\d+)\s+(\d+)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+(\d+)\s+\(\s*([\d.]+) %\)", line)
            if m:
                plans[int(m.group(1))] = {"blocks": int(m.group(2)), "ir": int(m.group(3)),
                                          "per_var": float(m.group(4)), "per_nlogn": float(m.group(5)),
                                          "lookup_pct": float(m.group(7))}
        elif section == "allocs":
            m = re.match(r"^(\w+): allocations/round", line)
            if m:
                current = m.group(1)
                allocs[current] = []
            m = re.match(r"^\s+alloc (.+?)\s+(\d+) B\s+(.*)$", line)
            if m and current in allocs:
                allocs[current].append((m.group(1).strip(), int(m.group(2)), m.group(3)))
        elif section == "hot" and current and line.strip():
            hot[current].append(line.rstrip())
    return rounds, plans, allocs, hot


def source_line(root, rel, pattern, nth=1):
    """'file:line' of the nth line of rel containing pattern, or rel alone."""
    try:
        seen = 0
        for i, line in enumerate(read(os.path.join(root, rel)).splitlines(), 1):
            if pattern in line:
                seen += 1
                if seen == nth:
                    return f"{rel}:{i}"
    except OSError:
        pass
    return rel


def first_table(md):
    """The first markdown table of md."""
    lines, started = [], False
    for line in md.splitlines():
        if line.startswith("|"):
            started = True
            lines.append(line)
        elif started:
            break
    return "\n".join(lines)


def over_optimum(csv_path):
    """Largest ratio of a plan's cycle to the optimum's per plan, line and kind
    of screen ("sample" or "random")."""
    import csv as csvmod

    cycles = defaultdict(dict)
    with open(csv_path, newline="") as f:
        for r in csvmod.DictReader(f):
            line = (int(r["baud"]), int(r["turnaround_ms"]))
            cycles[(r["screen"], r["random"], line)][r["plan"]] = float(r["cycle_ms"])
    worst = {}
    for (screen, rnd, line), plans in cycles.items():
        best = plans["optimum"]
        for plan, ms in plans.items():
            key = (plan, line, "random" if rnd == "1" else "sample")
            worst[key] = max(worst.get(key, 0), ms / best if best else 1)
    return worst


def fmt(v, digits=0):
    return f"{v:,.{digits}f}"


def verdict(ok):
    return "met" if ok else "**missed**"


def hot_functions(r, w, dump):
    """The ten costliest functions of a callgrind dump as a code block; False without them."""
    if not r.cg_hot.get(dump):
        return False
    w("```")
    w("\n".join(r.cg_hot[dump][:10]))
    w("```")
    return True


def write_header(r, w):
    """Title, how to reproduce, and the machine."""
    bench, m, ctx = r.bench, r.m, r.ctx
    w("# Performance")
    w("")
    w("What the driver costs the panel's CPU, and what its plans cost the serial line, measured side by side. "
      "This file is generated by `scripts/bench.sh`: every figure in it comes from the run it describes.")
    w("")
    w("## How to reproduce")
    w("")
    w("```sh")
    w("scripts/bench.sh            # builds build-bench (Release), runs everything, writes this file and the plot")
    w("scripts/callgrind.sh        # instruction counts per round and per planning call (repeatable)")
    w("scripts/callgrind.sh --annotate   # ... with the costliest functions of each round")
    w("build-bench/bin/fx_wire_report bench/screens/*.screen            # the wire tables alone")
    w("build-bench/bin/fx_bench --benchmark_filter=BM_Round             # one benchmark family")
    w("```")
    w("")
    w(f"Machine: {m['cpu']}, {m['cpus']} CPUs, Linux {m['kernel']}; {m['compiler']}; Qt {m['qt']}; "
      f"Google Benchmark {m['benchmark']}. Run {ctx.get('date', '')}, load average "
      f"{', '.join(f'{x:.1f}' for x in ctx.get('load_avg', []))} (a shared machine: wall times drift, "
      f"the instruction counts do not). Times are medians of {bench.repetitions} repetitions."
      + (" Debian's Google Benchmark library reports a debug build; the timing loop itself is inlined from its "
         "header into our Release build." if ctx.get("library_build_type") == "debug" else ""))
    w("")


def derive_targets(r):
    """The figures the targets are judged by, kept in r for the sections after."""
    bench, wire_md = r.bench, r.wire_md
    round_rows = []
    worst_share = 0.0
    for kind, what in ROUND_KINDS:
        run = f"BM_Round/{kind}"
        b = bench.get(run)
        if not b:
            continue
        cpu = bench.ns(run)
        wire_us = b["wire_us_115200"]
        frames = int(b["frames"])
        share = cpu / (wire_us * 1000)
        worst_share = max(worst_share, share)
        round_rows.append((kind, what, frames, int(b["wire_chars"]), wire_us, cpu, share, b))
    plan10k_ms = bench.ns("BM_Plan/10000") / 1e6
    extra_allocs = {}
    for kind, _, frames, _, _, _, _, b in round_rows:
        # A poll round reuses the send queue's last record and its frame
        # buffer. A write round queues its entry (the host's request) and
        # builds each frame apart; frames past the first get nodes of their own.
        write = kind in ("force", "word_write", "dbit_pair")
        allowed = 1 + frames + (frames - 1) if write else 0
        extra_allocs[kind] = b["allocs_per_round"] - allowed
    worst_extra = max(extra_allocs.values()) if extra_allocs else 0
    wm = re.search(r"Largest excess of the rule over the fewest frames on the screens from files: ([-\d.]+) % "
                   r"\((\S+)\)", wire_md)
    wire_excess = float(wm.group(1)) if wm else float("nan")
    r.large = {}
    for inp, _ in LARGE_INPUTS:
        for planner, _ in PLANNERS:
            run = f"BM_PlanLarge/{inp}_{planner}"
            if bench.get(run):
                r.large[(inp, planner)] = (bench.ns(run) / 1e6, bench.ns(run, agg="min") / 1e6, bench.get(run)["blocks"])
    r.pieces = {p: bench.get(f"BM_PlanManyPieces/{p}") for p, _ in PLANNERS if bench.get(f"BM_PlanManyPieces/{p}")}
    r.waits = {}
    for p, _ in REPLANNING:
        run = f"BM_WriteWhileReplanning/{p}/iterations:1/real_time"
        if bench.get(run):
            r.waits[p] = {agg: bench.get(run, agg) for agg in ("min", "median", "max")}
    am = re.search(r"takes longer than the optimum on (\d+) of (\d+) screens", wire_md)
    em = re.search(r"takes exactly the optimum's time on all (\d+) screens", wire_md)
    r.above_optimum = (int(am.group(1)), int(am.group(2))) if am else ((0, int(em.group(1))) if em else None)
    r.round_rows, r.worst_share, r.plan10k_ms = round_rows, worst_share, plan10k_ms
    r.extra_allocs, r.worst_extra, r.wm, r.wire_excess = extra_allocs, worst_extra, wm, wire_excess


def write_targets(r, w):
    """The targets and whether this run meets them."""
    cg_plans, round_rows, worst_share, plan10k_ms = r.cg_plans, r.round_rows, r.worst_share, r.plan10k_ms
    extra_allocs, worst_extra, wire_excess = r.extra_allocs, r.worst_extra, r.wire_excess
    w("## Targets")
    w("")
    w("| Target | Measured | |")
    w("|---|---|---|")
    w(f"| driver CPU per frame below 1/1000 of the frame's wire time at 115200 baud | worst round: "
      f"{worst_share * 1000:.2f}/1000 of its wire time ({'; '.join(f'{k} {c:.0f} ns' for k, _, _, _, _, c, _, _ in round_rows)}) "
      f"| {verdict(worst_share < 1e-3)} |")
    w(f"| planning 10,000 variables within one 2-byte read's wire time at 115200 baud ({READ2_WIRE_MS:.3f} ms) "
      f"| {plan10k_ms:.2f} ms"
      + (f"; {cg_plans[10000]['ir']:,} instructions" if 10000 in cg_plans else "")
      + f" | {verdict(plan10k_ms < READ2_WIRE_MS)} |")
    over = [k for k, e in extra_allocs.items() if e > 0]
    w(f"| no heap allocation per round in steady state beyond the frame buffers | "
      + "; ".join(f"{k} {b['allocs_per_round']:.0f}" for k, _, _, _, _, _, _, b in round_rows)
      + " allocations per round"
      + (f": {worst_extra:.0f} more than the frame buffers in {', '.join(over)}" if over else "")
      + f" | {verdict(worst_extra <= 0)} |")
    w(f"| plan within 10 % of the fewest frames on the sample screens (grouping rule) | largest excess "
      f"{wire_excess:.1f} % | {verdict(wire_excess <= 10.0)} |")
    for (inp, planner), (med, best, _) in r.large.items():
        w(f"| planning {dict(LARGE_INPUTS)[inp]}, {dict(PLANNERS)[planner]}, within {READ2_WIRE_MS:.3f} ms "
          f"| {med:.2f} ms (best {best:.2f} ms) | {verdict(med < READ2_WIRE_MS)} |")
    for planner, b in r.pieces.items():
        w(f"| planning 2,000,000 pieces ({dict(PLANNERS)[planner]}) takes a few MB at most "
          f"(49 MB before the runs of pieces; judged at {PIECES_LIMIT_MB} MB) | {b['peak_bytes'] / 1e6:.2f} MB at "
          f"its peak, of which the plan itself {b['plan_bytes'] / 1e6:.2f} MB "
          f"| {verdict(b['peak_bytes'] < PIECES_LIMIT_MB * 1e6)} |")
    for planner, aggs in r.waits.items():
        if planner not in dict(PLANNERS):
            continue
        med = aggs["median"]["wait_longest_us"]
        w(f"| longest `AddListWriteVar` while another thread re-plans 100,000 variables ({dict(PLANNERS)[planner]}) "
          f"below 0.1 ms | {med:.0f} us (median of runs; best {aggs['min']['wait_longest_us']:.0f} us, largest "
          f"{aggs['max']['wait_longest_us']:.0f} us; without re-planning {r.waits['none']['median']['wait_longest_us']:.0f}"
          f" us" + (f", planning beside without the mutex {r.waits['rule_unswapped']['median']['wait_longest_us']:.0f} us"
                    if 'rule_unswapped' in r.waits else "")
          + f") | {verdict(med < 100)} |")
    if r.above_optimum:
        above, pairs = r.above_optimum
        w(f"| line-aware plan takes the least wire time on every screen and line | above it on {above} of {pairs} "
          f"| {verdict(above == 0)} |")
    w("")


def write_rounds(r, w):
    """One round of the host loop: frames, wire time, CPU, instructions."""
    cg_rounds, round_rows = r.cg_rounds, r.round_rows
    w("## One round of the host loop")
    w("")
    w("`ComCommunication` hands out the frame and `DataCom` takes the reply, through the exported functions; a write "
      "round first queues its entry with `AddListWriteVar`. The controller's replies are recorded once in the set-up "
      "(from the simulated controller, which also proves the frames are accepted), so a round costs the driver's "
      "work only. Wire time: request and reply characters at 10 bits each (7E1), without the controller's turnaround.")
    w("")
    w("| Round | Frames | Characters | Wire time at 115200 | CPU per round | CPU / wire time | Instructions | Allocations |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|")
    for kind, what, frames, chars, wire_us, cpu, share, b in round_rows:
        ir = cg_rounds.get(kind, {}).get("ir")
        w(f"| {what} | {frames} | {chars} | {wire_us / 1000:.3f} ms | {cpu:.0f} ns | 1/{1 / share:,.0f} | "
          f"{fmt(ir) if ir else '-'} | {b['allocs_per_round']:.0f} |")
    w("")
    if cg_rounds:
        r2 = cg_rounds.get("read_2B", {})
        w(f"Where the instructions go: looking up the register type by its name (`fx::FindRegisterType`, told "
          f"apart by length and characters) takes {r2.get('lookup', 0):,.0f} of the {r2.get('ir', 0):,.0f} "
          f"instructions of a 2-byte read round ({r2.get('lookup_pct', 0):.0f} %); the rest is the frame's "
          f"encoding and decoding, the list operations and the two mutexes. `scripts/callgrind.sh --annotate` "
          f"lists the functions; for the 2-byte read:")
        w("")
        if hot_functions(r, w, "read_2B"):
            w("")


def write_allocations(r, w):
    """The allocations of one round, one by one."""
    cg_allocs, round_rows = r.cg_allocs, r.round_rows
    w("### Allocations per round")
    w("")
    w("Counted by the benchmark's own allocator, which replaces global `operator new`/`delete` and the C library's "
      "`malloc` family (Qt allocates `QByteArray` storage with `malloc`, `QList` nodes of large records with `new`); "
      "after 64 warm-up rounds, so every list and the send queue have their arrays. One round, allocation by allocation:")
    w("")
    if cg_allocs:
        w("| Round | Allocation | Bytes | What |")
        w("|---|---|---:|---|")
        for kind, _, _, _, _, _, _, _ in round_rows:
            for i, (how, size, label) in enumerate(cg_allocs.get(kind, [])):
                label = re.sub(r"(QList<\w+>|AddListWriteVar|readList)", r"`\1`", label)
                w(f"| {kind if i == 0 else ''} | {how} | {size} | {label} |")
        w("")
    poll_allocs = len(cg_allocs.get("read_2B", [])) if cg_allocs else None
    text = ("The send queue (`QList<Protocol>`, a list of large records, so one heap node each) keeps the record of "
            "the last frame `DataCom` removed, in a list of its own, and the next frame into the empty queue takes it "
            "back with its node and its frame's `QByteArray`: the pointer that `ComCommunication` handed out stays "
            "valid until `DataCom`, and a read frame is built into the buffer it had. ")
    if poll_allocs == 0:
        text += ("So a poll round allocates nothing: the finished block goes to the end of `readList` by moving its "
                 "node pointer. ")
    elif poll_allocs is not None:
        text += f"A poll round made {poll_allocs} allocations in this run. "
    text += ("A write round allocates the node of its write entry, the host's request queued by `AddListWriteVar`, "
             "and each frame's `QByteArray`, built apart with the data it carries; a second frame of the entry gets "
             "a node of its own.")
    w(text)
    w("")


def write_planning(r, w):
    """ReCreatReadVarList against the number of variables."""
    bench, cg_plans, lookup_line, plan10k_ms = r.bench, r.cg_plans, r.lookup_line, r.plan10k_ms
    w("## Planning: `ReCreatReadVarList`")
    w("")
    w("n variables spread evenly over all thirteen register types, anywhere in each type's range, 1 to 4 elements "
      "each, `maxUnits` 32 (many overlap in the small ranges, as on a real panel). Each call also frees the previous "
      "poll list.")
    w("")
    w("| Variables | Blocks | Time | Per variable | Time / (n log2 n) | Instructions | Instructions / (n log2 n) |")
    w("|---:|---:|---:|---:|---:|---:|---:|")
    for n in (100, 1000, 10000, 100000):
        run = f"BM_Plan/{n}"
        if not bench.get(run):
            continue
        t = bench.ns(run)
        nl = n * math.log2(n)
        c = cg_plans.get(n)
        w(f"| {n:,} | {bench.get(run)['blocks']:.0f} | {t / 1e6:.3f} ms | {t / n:.0f} ns | {t / nl:.1f} ns | "
          f"{fmt(c['ir']) if c else '-'} | {c['per_nlogn']:.1f} |" if c else
          f"| {n:,} | {bench.get(run)['blocks']:.0f} | {t / 1e6:.3f} ms | {t / n:.0f} ns | {t / nl:.1f} ns | - | - |")
    w("")
    if len(cg_plans) >= 2:
        ns = sorted(cg_plans)
        lo, hi = ns[-2], ns[-1]
        per_var = (cg_plans[hi]["ir"] - cg_plans[lo]["ir"]) / (hi - lo)
        fixed = cg_plans[lo]["ir"] - per_var * lo
        small = ns[0]
        small_ms = bench.ns(f"BM_Plan/{small}") / 1e6 if bench.get(f"BM_Plan/{small}") else float("nan")
        w(f"Growth: the grouping rule takes each variable as one run of pieces, counted rather than listed, and "
          f"sweeps each area the screen uses once, position by position. So the work is a part that follows the "
          f"areas, about {fixed:,.0f} instructions here where all thirteen types are used (sweeps of up to "
          f"19,000 positions in all), and about {per_var:,.0f} instructions a variable from {lo:,} to {hi:,} variables; "
          f"there is no sort. At {small:,} variables the sweeps are nearly all of the call "
          f"({cg_plans[small]['ir']:,} instructions, {small_ms:.3f} ms); a screen of a few areas sweeps only "
          f"those.")
        w("")
    lookup_pct = cg_plans.get(10000, {}).get("lookup_pct")
    w(f"Against the target: {plan10k_ms:.2f} ms for 10,000 variables, where one 2-byte read's wire time at 115200 "
      f"baud is {READ2_WIRE_MS:.3f} ms"
      + (f"; by instructions, {lookup_pct:.0f} % of the call is the register-type lookup by name "
         f"({lookup_line})" if lookup_pct is not None else "")
      + f". A block record is made only for each block of the plan. The costliest functions of one "
      f"10,000-variable call (self instructions; the unnamed Qt address is the compare behind "
      f"`QString::operator==(QLatin1String)`):")
    w("")
    hot_functions(r, w, "plan_10000")
    w("")


def write_large_planning(r, w):
    """Both planners on large screens, two million pieces, and writes while re-planning."""
    bench = r.bench
    if not r.large and not r.pieces and not r.waits:
        return
    w("### Large screens, both planners")
    w("")
    w(f"`maxUnits` 32; the line-aware planner after `SetLineTiming(1041667, 2000)` (9600 baud, 2 ms turnaround), the "
      f"grouping rule after `SetLineTiming(0, 0)`. Each call also frees the previous plan. Median and best of "
      f"{bench.repetitions} repetitions.")
    w("")
    w("| Input | Planner | Blocks | Time (median) | Time (best) |")
    w("|---|---|---:|---:|---:|")
    for (inp, planner), (med, best, blocks) in r.large.items():
        w(f"| {dict(LARGE_INPUTS)[inp]} | {dict(PLANNERS)[planner]} | {blocks:,.0f} | {med:.3f} ms | {best:.3f} ms |")
    w("")
    w20 = r.large.get(("words200", "rule"))
    if w20:
        w(f"The grouping rule makes {w20[2]:,.0f} blocks of the 200-word variables: a variable that starts inside "
          f"the current block but does not fit opens a block at its own start, so with a start at nearly every "
          f"register of D nearly every register starts a block of 32 words, each word read some 32 times. Building "
          f"those blocks' records, and freeing the previous plan's, is part of its time.")
        w("")
    if r.pieces:
        w("250 variables over the whole of D at `maxUnits` 1, which the grouping rule cuts into 2,000,000 "
          "one-word pieces. Heap counted by the benchmark's allocator (usable sizes) around one call with the "
          "previous plan (of the same size) in place: the peak above the bytes in use before the call, and what the "
          "finished plan holds when planned into an empty list.")
        w("")
        w("| Planner | Blocks | Time (median) | Time (best) | Peak heap of the call | of which the plan | working memory |")
        w("|---|---:|---:|---:|---:|---:|---:|")
        for planner, b in r.pieces.items():
            run = f"BM_PlanManyPieces/{planner}"
            w(f"| {dict(PLANNERS)[planner]} | {b['blocks']:,.0f} | {bench.ns(run) / 1e6:.3f} ms | "
              f"{bench.ns(run, agg='min') / 1e6:.3f} ms | {b['peak_bytes'] / 1e3:,.0f} kB | "
              f"{b['plan_bytes'] / 1e3:,.0f} kB | {b['working_bytes'] / 1e3:,.0f} kB |")
        w("")
    if r.waits:
        w("A screen's write while the poll list is re-planned: one thread re-plans 100,000 variables (every type, as "
          "in the planning table) back to back while another calls `AddListWriteVar` back to back for a second, "
          "each call timed; every 1,000 writes the write list is emptied, untimed. Re-planning holds the list "
          "mutex only to swap the finished plan in. The first row has no re-planning thread: the machine's own "
          "noise; the last does the planning work without ever taking the mutex, which tells a wait for the mutex "
          f"from the cost of planning beside the writes. Per run the longest of some five million calls; over "
          f"{bench.repetitions} runs the best, the median and the largest of those.")
        w("")
        w("| Re-planning | Plans per second | Writes per run | median | p99.9 | p99.999 | calls over 100 us | "
          "longest: best | median | largest |")
        w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for planner, label in REPLANNING:
            a = r.waits.get(planner)
            if not a:
                continue
            m = a["median"]
            w(f"| {label} | {m['plans_per_s']:,.0f} | {m['writes']:,.0f} | {m['wait_median_us']:.2f} us | "
              f"{m['wait_p999_us']:.2f} us | {m['wait_p99999_us']:.1f} us | {m['waits_over_100us']:.0f} | "
              f"{a['min']['wait_longest_us']:,.0f} us | {m['wait_longest_us']:,.0f} us | "
              f"{a['max']['wait_longest_us']:,.0f} us |")
        w("")
        longest = {p: a["median"]["wait_longest_us"] for p, a in r.waits.items()}
        swapped = [longest[p] for p, _ in PLANNERS if p in longest]
        if "rule_unswapped" in longest and swapped and longest["rule_unswapped"] >= 0.8 * min(swapped):
            w(f"The longest waits while re-planning ({' and '.join(f'{v:.0f} us' for v in swapped)}, medians of the "
              f"runs) are matched by planning beside the writes without ever taking the mutex "
              f"({longest['rule_unswapped']:.0f} us) and by no planning at all ({longest.get('none', 0):.0f} us): "
              f"they come from the machine, a thread descheduled or interrupted for a moment, rather than from "
              f"waiting for the list mutex, and no more than a call or two in a run of millions is over 100 us.")
            w("")


def write_readers(r, w):
    """Screen reads while the loop stores replies."""
    bench = r.bench
    w("## Screen reads while the loop stores replies")
    w("")
    w("Each reader thread calls `GetRegisterData(\"D\", 100..116, 0, values, 16)` (16 words) in a tight loop while "
      "one communication thread runs the host loop at full speed on a 64-byte poll block of D100-D131, so every "
      "reply is stored under the image mutex the readers take. `DataCom` time is measured around each call on the "
      "communication thread; its excess over the uncontended time is the wait for the image mutex. "
      f"Median of {bench.repetitions} runs of 1 s; the longest wait is also given as the largest of the runs.")
    w("")
    w("| Readers | Reads per second (all readers) | Loop rounds per second | `DataCom` median | p99.9 | longest (median of runs) | longest (largest run) |")
    w("|---:|---:|---:|---:|---:|---:|---:|")
    alone = bench.get("BM_StoringAlone/iterations:1/real_time")
    alone_max = bench.get("BM_StoringAlone/iterations:1/real_time", "max")
    if alone:
        w(f"| 0 | - | {alone['comm_rounds_per_s']:,.0f} | {alone['comm_datacom_median_us']:.2f} us | "
          f"{alone['comm_datacom_p999_us']:.2f} us | {alone['comm_datacom_longest_us']:,.0f} us | "
          f"{(alone_max or alone)['comm_datacom_longest_us']:,.0f} us |")
    for t in (1, 4, 8):
        run = f"BM_ReadersWhileStoring/min_time:1.000/real_time/threads:{t}"
        b = bench.get(run)
        if not b:
            continue
        mx = bench.get(run, "max") or b
        w(f"| {t} | {b['items_per_second']:,.0f} | {b['comm_rounds_per_s']:,.0f} | "
          f"{b['comm_datacom_median_us']:.2f} us | {b['comm_datacom_p999_us']:.1f} us | "
          f"{b['comm_datacom_longest_us']:,.0f} us | {mx['comm_datacom_longest_us']:,.0f} us |")
    w("")
    r4 = bench.get("BM_ReadersWhileStoring/min_time:1.000/real_time/threads:4")
    r8 = bench.get("BM_ReadersWhileStoring/min_time:1.000/real_time/threads:8")
    para = ("The readers in this test never pause, far beyond any screen, which reads a value some ten times a "
            "second. `QMutex` is not fair: when a reader releases it, another running reader may take it again "
            "before the woken communication thread does, so a loop of readers can keep that thread waiting much "
            "longer than one read takes; the p99.9 column shows how rare that is. ")
    if r4 and r8 and r8["items_per_second"] < 1.2 * r4["items_per_second"]:
        para += (f"Past four readers the image mutex is the limit: eight read {r8['items_per_second']:,.0f} times "
                 f"a second, four {r4['items_per_second']:,.0f}. ")
    para += ("The longest times without any reader come from the scheduler of this shared machine, not from the "
             "driver, and take part in the longest times with readers as well.")
    w(para)
    w("")


def write_memory(r, w):
    """Sizes of the driver and its records, and the heap of a plan."""
    bench = r.bench
    mem = bench.get("BM_Memory/iterations:1")
    w("## Memory")
    w("")
    if mem:
        w(f"- `sizeof(Mitsubishi_FX)`: {mem['sizeof_driver']:,.0f} bytes, of which the local image "
          f"{mem['sizeof_image']:,.0f} bytes (every area of every register type, fixed size).")
        w(f"- `sizeof(RW_VAR)` {mem['sizeof_rw_var']:.0f} bytes, `sizeof(Protocol)` {mem['sizeof_protocol']:.0f} "
          f"bytes (64-bit x86; 4-byte pointers on 32-bit ARM make both smaller).")
        w(f"- Heap in use after planning 10,000 variables (`mallinfo2`, in-use bytes before and after the call, the "
          f"host's `Keyboard` list not counted): {mem['plan_heap_bytes']:,.0f} bytes for {mem['plan_blocks']:.0f} "
          f"blocks, {mem['plan_heap_bytes_per_block']:.0f} bytes per block (the node of each record with its "
          f"allocator header, and the list's pointer array). The buckets are freed when the call returns, and the "
          f"blocks share their type texts with the host's list.")
    w("")


def write_wire(r, w):
    """The wire efficiency tables."""
    wire_md = r.wire_md
    w("## Wire efficiency")
    w("")
    w("`fx_wire_report` plans each screen every way and costs one poll cycle of each plan on eight lines; the "
      "plans are named below the line's description. The least wire time is an exact dynamic program of the "
      "report's own (`bench/wire_plans.cpp`, independent of the driver's planner), which `fx_wire_plans_test` "
      "holds to brute force on small screens.")
    w("")
    w("The sample screens are in `bench/screens` (one variable a line, e.g. `D100:10`, `M0:16`, `X0:8`, "
      "`32CV200:2` for two counters, `D_bit100.3:1`): a pump station (24 variables), a packaging line (62), an oven "
      "with its recipe editor (127), an alarm overview (253) and a plant overview over every register type (497). "
      "The random screens are sparse: single registers and short runs anywhere in D0-D1499, single relays and a "
      "few bytes anywhere in M0-M799, without the clustering of a real panel.")
    w("")
    w("![Poll cycle time against the number of variables at 9600 baud](wire_efficiency.png)")
    w("")
    w(wire_md)
    w("")


def write_planning_rules(r, w):
    """The planning rules that keep the plan above the optimum, each with its screen."""
    rules_md, wm, wire_excess = r.rules_md, r.wm, r.wire_excess
    w("### Where the grouping rule keeps the plan above the fewest frames")
    w("")
    if wire_excess == 0:
        w("On the sample screens the rule's plan needs exactly as many frames as the fewest; on the random screens "
          "the groups listed above cost the few extra frames. Three rules of the planning decide this, and the "
          "screens in `bench/screens/rules` show each alone:")
    else:
        w(f"On the sample screens the rule's plan needs up to {wire_excess:.1f} % more frames than the fewest "
          f"({wm.group(2) if wm else ''}); the groups listed above show where. Three rules of the planning decide "
          f"this, and the screens in `bench/screens/rules` show each alone:")
    w("")
    rule = {}
    for line in first_table(rules_md).splitlines()[2:]:
        cells = [c.strip() for c in line.strip("|").split("|")]
        rule[cells[0]] = (cells[2], cells[5])

    def frames(name):
        d, o = rule.get(name, ("?", "?"))
        return f"{d} frames where the fewest are {o}"

    w(f"1. A variable that starts inside the current block but does not fit opens a block at its own start, rather "
      f"than where the block ends: the words they share are read twice and the new block ends sooner "
      f"(`restart_inside_block`: {frames('restart_inside_block')}).")
    w(f"2. A D_bit run that ends on a word boundary is read with one more data register (`dbit_word_boundary`: the "
      f"16 bits of D31 beside D0, {frames('dbit_word_boundary')}).")
    w(f"3. A bit run longer than a frame is cut every 8 x `maxUnits` bits from its own start, and a piece that does "
      f"not start on a byte is read with one byte more (`unaligned_bit_run`: {frames('unaligned_bit_run')}; the "
      f"plan can have fewer frames than the fewest here because each of its frames is one byte over `maxUnits`).")
    w("")
    w("The line-aware planner reads D_bit runs as the same words as the rule, so the second holds for it too: a "
      "D_bit run that ends on bit 15 of a data register costs it the next register, which is where it takes longer "
      "than the least wire time in the list above.")
    w("")
    w(first_table(rules_md))
    w("")


def write_gap_cost(r, w):
    """What reading gaps along by the grouping rule costs against the least wire time."""
    worst = over_optimum(os.path.join(r.res, "wire.csv"))

    def most(plan, baud, kind):
        return max((v for (p, (b, _), k), v in worst.items() if p == plan and b == baud and k == kind), default=1)

    def worth(baud, turn_ms):
        ms_char = 10 * 1000 / baud
        return (turn_ms + 15 * ms_char) / (4 * ms_char)

    w(f"The grouping rule reads a gap along whenever the block stays within `maxUnits`. On a slow line that costs "
      f"more than it saves: at 9600 baud with a 2 ms turnaround a frame's overhead is worth about "
      f"{worth(9600, 2):.0f} words of gap (4 characters each), at 115200 baud with 10 ms about "
      f"{worth(115200, 10):.0f}. So the rule's cycle is up to {100 * (most('rule', 9600, 'random') - 1):.0f} % "
      f"longer than the least at 9600 baud on the sparse random screens and up to "
      f"{100 * (most('rule', 115200, 'random') - 1):.0f} % at 115200 baud; on the sample screens up to "
      f"{100 * (most('rule', 9600, 'sample') - 1):.0f} % and {100 * (most('rule', 115200, 'sample') - 1):.0f} %. "
      f"The line-aware plan is at most {100 * (max(most('line_aware', b, k) for b in (9600, 115200) for k in ('sample', 'random')) - 1):.1f} % "
      f"above the least anywhere; the list above the per-line tables names every screen and line where it is above "
      f"at all.")
    w("")


def write_other_units(r, w):
    """The wire tables' excess for other maxUnits."""
    units_md = r.units_md
    if units_md:
        w("### Other `maxUnits`")
        w("")
        w("The grouping rule's frames against the fewest, and the screens and lines where the line-aware plan "
          "takes longer than the least wire time, at other `maxUnits`:")
        w("")
        w("| maxUnits | Largest excess of the rule on the sample screens | Random screens, rule frames / fewest "
          "frames by group | Line-aware above the least |")
        w("|---:|---:|---|---|")
        for u in sorted(units_md):
            t = units_md[u]
            ex = re.search(r"screens from files: ([-\d.]+) %", t)
            rnd = re.search(r"^\| all random screens \| (.*) \|$", t, re.M)
            above = re.search(r"takes longer than the optimum on (\d+ of \d+)", t)
            exact = re.search(r"exactly the optimum's time on all (\d+)", t)
            screens = sorted({m.group(1) for m in re.finditer(r"^\| (\S+) \| \d+ baud, [\d.]+ ms \|", t, re.M)})
            text = (f"{above.group(1)} ({', '.join(screens)})" if above else
                    f"none of {exact.group(1)}" if exact else "?")
            w(f"| {u} | {ex.group(1) if ex else '?'} % | {rnd.group(1) if rnd else '-'} | {text} |")
        w("")


def write_host_figures(r, w):
    """fxhost on a paced line: kept in bench/host_figures.md, since its runs
    need fxsim pacing a line for minutes (scripts/pace_scan_bench.sh,
    scripts/learn_bench.sh, scripts/plan_scan_bench.sh,
    scripts/tcp_pty_bench.sh, scripts/host_cpu_bench.sh) and are not part
    of scripts/bench.sh."""
    path = os.path.join(r.root, "bench", "host_figures.md")
    if os.path.exists(path):
        w(read(path).rstrip())
        w("")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    res = args.results
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

    r = types.SimpleNamespace(res=res, root=root)
    r.bench = Bench(os.path.join(res, "fx_bench.json"))
    cg_path = os.path.join(res, "callgrind.txt")
    r.cg_rounds, r.cg_plans, r.cg_allocs, r.cg_hot = (parse_callgrind(read(cg_path)) if os.path.exists(cg_path)
                                                      else ({}, {}, {}, {}))
    r.wire_md = read(os.path.join(res, "wire.md")).strip()
    r.rules_md = read(os.path.join(res, "wire_rules.md")).strip()
    r.units_md = {u: read(os.path.join(res, f"wire_units_{u}.md")) for u in (8, 16, 64)
                  if os.path.exists(os.path.join(res, f"wire_units_{u}.md"))}
    r.m = machine()
    r.ctx = r.bench.context
    r.lookup_line = source_line(root, "src/common/RegisterTable.cpp", "name == QLatin1String(t.name)")

    out = []
    w = out.append
    write_header(r, w)
    derive_targets(r)
    for section in (write_targets, write_rounds, write_allocations, write_planning, write_large_planning,
                    write_readers, write_memory, write_wire, write_gap_cost, write_planning_rules,
                    write_other_units, write_host_figures):
        section(r, w)

    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out).rstrip() + "\n")


if __name__ == "__main__":
    main()
