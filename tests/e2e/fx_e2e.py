#!/usr/bin/env python3
"""End-to-end tests: fxhost and the driver library against fxsim over a
pseudo-terminal, which both programs treat as a real serial line.

Each case is one CTest test: fx_e2e.py --case NAME plus the paths below.
Cases of one subject may live in a file of their own beside this one,
cases_SUBJECT.py: it does "import fx_e2e as e" and calls the helpers here
through e (e.ARGS is read when a case runs; it is None at import).
Standard library only.
"""

import argparse
import contextlib
import csv
import functools
import importlib
import json
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ARGS = None


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# ---- element names and memory dumps -------------------------------------------

def parse_dump(path):
    """fxsim --dump: NAME=VALUE lines of the non-zero elements."""
    mem = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, value = line.split("=", 1)
            mem[name.strip()] = int(value.strip(), 0)
    return mem


def signed_view(name, value):
    """A word or counter as fxhost shows it by default: signed, 16 or 32 bits
    (the simulator's dump holds the unsigned bits)."""
    if name.startswith("D_bit"):
        return value
    bits = 32 if name.startswith("32CV") else 16 if name.startswith(("D", "SD", "TV", "CV")) else 0
    if not bits:
        return value
    value &= (1 << bits) - 1
    return value - (1 << bits) if value >> (bits - 1) else value


def mem_value(mem, name):
    """The simulator's value of one element as fxhost names it and shows it."""
    if name.startswith("D_bit"):
        word, bit = name[len("D_bit"):].split(".")
        return (mem.get("D" + word, 0) >> int(bit)) & 1
    return signed_view(name, mem.get(name, 0))


def write_memory(path, values):
    with open(path, "w", encoding="utf-8") as f:
        f.write("# initial memory for the end-to-end tests\n")
        for k, v in values.items():
            f.write(f"{k}={v}\n")


# ---- processes ------------------------------------------------------------------

class Sim:
    """fxsim on a fresh pseudo-terminal, reachable through a symlink.

    Unpaced and taking blocks of up to 255 bytes unless the case asks for
    pacing at the line's baud rate (pace=True) or for another --max-bytes
    (max_bytes=None: fxsim's own, 64), so that a case runs as fast as the host
    can go."""

    def __init__(self, work, name, *extra, pace=False, max_bytes=255):
        self.link = os.path.join(work, name)
        self.dump = os.path.join(work, name + ".dump")
        line = ([] if pace else ["--no-pace"]) + ([] if max_bytes is None else ["--max-bytes", str(max_bytes)])
        cmd = [*ARGS.emulator, ARGS.fxsim, "--link", self.link, "--dump", self.dump, *line, *extra]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        check(ready, "fxsim did not start: " + " ".join(cmd))
        first = self.proc.stdout.readline().decode(errors="replace")
        check(first.startswith("fxsim: listening on "), f"fxsim's first line: {first!r}")
        deadline = time.time() + 5
        while not os.path.exists(self.link) and time.time() < deadline:
            time.sleep(0.01)
        check(os.path.exists(self.link), "fxsim made no link " + self.link)

    def stop(self):
        """Stops fxsim and returns its memory."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            _, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
            raise Failure("fxsim did not stop on SIGTERM")
        self.stderr = err.decode(errors="replace")
        check(self.proc.returncode == 0, f"fxsim exit {self.proc.returncode}: {self.stderr}")
        return parse_dump(self.dump)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


@functools.lru_cache(maxsize=None)
def address_sanitized():
    """fxhost is built with AddressSanitizer: it maps a shadow of terabytes,
    so no address-space limit fits, and it keeps freed memory in a
    quarantine, so its resident size says little of what it holds."""
    with open(ARGS.fxhost, "rb") as f:
        return b"__asan_init" in f.read()


def memory_env():
    """The environment for a run whose memory a case measures: under
    AddressSanitizer without the quarantine of freed blocks."""
    env = dict(os.environ)
    if address_sanitized():
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0",
                                                     "thread_local_quarantine_size_kb=0"]))
    return env


def fxhost(*args, stdin=subprocess.DEVNULL, timeout=60, input_text=None, env=None):
    cmd = [*ARGS.emulator, ARGS.fxhost, *args]
    try:
        p = subprocess.run(cmd, stdin=None if input_text is not None else stdin,
                           input=input_text.encode() if input_text is not None else None,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                           env=None if env is None else {**os.environ, **env})
    except subprocess.TimeoutExpired:
        raise Failure("fxhost hung: " + " ".join(cmd))
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def json_lines(out):
    events = []
    for line in out.splitlines():
        line = line.strip()
        if line:
            try:
                events.append(json.loads(line))
            except json.JSONDecodeError:
                raise Failure("not a JSON line: " + line)
    return events


def final_values(events):
    cycles = [e for e in events if "cycle" in e]
    check(cycles, "fxhost reported no poll cycle")
    return cycles[-1]["values"]


def summary(events):
    s = [e["summary"] for e in events if "summary" in e]
    check(len(s) == 1, "fxhost printed no summary")
    return s[0]


def writes(events):
    return [e for e in events if e.get("event") == "write"]


def compare_polled(values, mem, what):
    wrong = [(k, v, mem_value(mem, k)) for k, v in values.items() if v != mem_value(mem, k)]
    check(not wrong, f"{what}: polled values differ from the simulator's memory "
                     f"(element, polled, simulator): {wrong[:12]}")


TYPE_NAMES = ["D_bit", "32CV", "SM", "SD", "TV", "CV", "X", "Y", "M", "S", "T", "C", "D"]


def element_names(label):
    """The elements of a variable as fxhost names them: "X10:3" is X10 X11 X12;
    a pair by its first register: "D100:2/32" is D100 D102."""
    label, _, fmt = label.partition("/")
    step = 2 if fmt in ("32", "f") else 1
    first, _, count = label.partition(":")
    kind = next(t for t in TYPE_NAMES if first.startswith(t))
    number = first[len(kind):]
    n = int(count or 1)
    if kind in ("X", "Y"):
        return [f"{kind}{int(number, 8) + i:o}" for i in range(n)]
    if kind == "D_bit":
        word, bit = number.split(".")
        start = 16 * int(word) + int(bit)
        return [f"D_bit{(start + i) // 16}.{(start + i) % 16}" for i in range(n)]
    return [f"{kind}{int(number) + step * i}" for i in range(n)]


def compare_fresh(events, mem, what):
    """The last cycle against the simulator's memory, for the variables read
    well in that cycle: on a faulty line a block given up in it still shows
    its last good read, from before the last writes."""
    last = [e for e in events if "cycle" in e][-1]
    fresh = {key for key, age in last["ages_ms"].items() if age is not None and age <= last["wall_ms"]}
    check(fresh, f"{what}: no variable was read well in the last cycle: {last['ages_ms']}")
    compare_polled({key: last["values"][key] for key in fresh}, mem, what)


def check_writes_reached(ws, mem, allow_given_up, in_memory=True):
    """Every write is done and (in_memory) in the simulator, or (when allowed)
    reported given up; none is silently lost. in_memory=False where an
    element is written more than once, so that a later write decides it."""
    for w in ws:
        status = w.get("status")
        if status == "done":
            check(w["result"] == 1, f"done write with result {w['result']}: {w}")
            if not in_memory:
                continue
            for name, value in w["values"].items():
                got = mem_value(mem, name)
                want = signed_view(name, value)
                check(got == want, f"write {w['write']} reported done, simulator has {name}={got}, not {want}")
        elif status == "given up" and allow_given_up:
            check(w["result"] == 2, f"given-up write without result 2: {w}")
        else:
            raise Failure(f"write {w['write']} ended as {status!r}")


def run_host_json(sim, *args, timeout=90):
    rc, out, err = fxhost("--port", sim.link, "--json", "--no-stdin", *args, timeout=timeout)
    events = json_lines(out)
    return rc, events, err


def run_host_commands(sim, script, *args, timeout=60):
    """fxhost --json with the lines of script on standard input."""
    rc, out, err = fxhost("--port", sim.link, "--json", *args, input_text=script, timeout=timeout)
    return rc, json_lines(out), err


def write_args(ws):
    """--write VAR=VALUE for each write, in order."""
    return [arg for w in ws for arg in ("--write", w)]


@contextlib.contextmanager
def silent_line():
    """A pseudo-terminal nobody answers on: the path of its slave side."""
    master, slave = os.openpty()
    try:
        yield os.ttyname(slave)
    finally:
        os.close(slave)
        os.close(master)


@contextlib.contextmanager
def babbling_line():
    """A pseudo-terminal whose far side never stops sending: framed replies
    of every length but a good sum's, with noise between them."""
    master, slave = os.openpty()
    stop = threading.Event()

    def babble():
        frames = [b"\x02" + b"0" * (2 * n) + b"\x0300" for n in range(1, 40)]
        while not stop.is_set():
            for f in frames:
                try:
                    os.write(master, f + b"\x15?")
                except OSError:
                    return
            time.sleep(0.002)

    t = threading.Thread(target=babble, daemon=True)
    t.start()
    try:
        yield os.ttyname(slave)
    finally:
        stop.set()
        t.join(timeout=5)
        os.close(slave)
        os.close(master)


# ---- the screen -----------------------------------------------------------------

# The controller's timing told, where a case is about something else: nothing
# is learned (no read of the controller's scan times, no re-plan), and the
# run's time-outs are these all along.
TOLD_TIMING = ["--turnaround", "20", "--scan-ms", "0", "--scan-jitter", "0"]
# What a forecast without a line assumes for timings left to auto.
ASSUMED_TIMING = ["--turnaround", "100", "--scan-ms", "0", "--scan-jitter", "0"]


def sample_screen():
    return os.path.join(ARGS.samples, "screen_mixed.txt")


# Values at the two ends of every range, so a wrong device address or a wrong
# element numbering shows.
EDGE_VARS = ["X370:8", "Y370:8", "M7984:16", "SM8248:8", "S992:8", "T248:8", "C248:8",
             "D7996:4", "SD8252:4", "TV252:4", "CV196:4", "32CV254:2", "D_bit7999.12:4", "D_bit100.7:2"]

INITIAL = {
    "X0": 1, "X3": 1, "X7": 1, "X11": 1, "X17": 1, "X370": 1, "X377": 1,
    "Y2": 1, "Y5": 1, "Y371": 1, "Y376": 1,
    "M1": 1, "M8": 1, "M15": 1, "M7984": 1, "M7999": 1,
    "SM8000": 1, "SM8002": 1, "SM8011": 1, "SM8249": 1, "SM8255": 1,
    "S0": 1, "S6": 1, "S993": 1, "S999": 1,
    "T1": 1, "T3": 1, "T248": 1, "T255": 1,
    "C0": 1, "C2": 1, "C250": 1, "C255": 1,
    "D0": 1, "D1": 2, "D2": 65535, "D3": 0x8000, "D100": 0x0F00, "D101": 0x1234,
    "D7996": 7996, "D7999": 0xC003,
    "SD8000": 5, "SD8003": 8003, "SD8013": 42, "SD8252": 1, "SD8255": 0xFFFF,
    "TV0": 100, "TV1": 200, "TV252": 252, "TV255": 255,
    "CV0": 10, "CV1": 11, "CV196": 196, "CV199": 199,
    "32CV200": 100000, "32CV201": 4294967295, "32CV254": 0x12345678, "32CV255": 1,
}


def memory_file(work, values=INITIAL):
    path = os.path.join(work, "initial.mem")
    write_memory(path, values)
    return path


class WriteRun:
    """What a run of writes left: fxhost's events, write results and standard
    error, the simulator's memory and the dump file it was read from."""

    def __init__(self, events, results, err, mem, dump):
        self.events, self.results, self.err, self.mem, self.dump = events, results, err, mem, dump
        self.given_up = sum(1 for w in results if w["status"] == "given up")


def run_writes(work, name, ws, host_args, faults=(), memory=INITIAL, each_element_once=True):
    """fxhost polls host_args and writes ws while fxsim, seeded, injects the
    faults given. Every write is reported once: done, or under faults given
    up (result 2); the run ends with 0, or with 5 exactly when a write was
    given up; and where each element is written once, every write reported
    done is in fxsim's memory dump. On a clean line (no faults) every write
    is done and the run ends with 0."""
    sim = Sim(work, name, "--memory", memory_file(work, memory), "--seed", str(ARGS.seed), *faults)
    try:
        rc, events, err = run_host_json(sim, *host_args, *write_args(ws))
    finally:
        mem = sim.stop()
    check(rc in (0, 5), f"fxhost exit {rc}: {err}")
    results = writes(events)
    check(len(results) == len(ws), f"{len(results)} write results for {len(ws)} writes")
    check_writes_reached(results, mem, allow_given_up=bool(faults), in_memory=each_element_once)
    run = WriteRun(events, results, err, mem, sim.dump)
    check((rc == 5) == (run.given_up > 0), f"exit {rc} with {run.given_up} writes given up")
    return run


# ---- cases ----------------------------------------------------------------------

def case_poll_all_types(work):
    """Every register type polled through fxhost and the library; the values
    are the simulator's memory, element by element."""
    sim = Sim(work, "plc", "--memory", memory_file(work))
    try:
        rc, events, err = run_host_json(sim, "--vars-file", sample_screen(), *EDGE_VARS, "--cycles", "3")
    finally:
        mem = sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    values = final_values(events)
    for name in ["X0", "X17", "X377", "Y376", "M15", "M7999", "SM8002", "SM8255", "S999", "T255", "C255",
                 "D2", "D7999", "SD8013", "SD8255", "TV255", "CV199", "32CV201", "32CV255", "D_bit100.8",
                 "D_bit7999.15"]:
        check(name in values, f"{name} was not polled")
    compare_polled(values, mem, "poll")
    # The initial memory came through unchanged, bit patterns included.
    check(values["X377"] == 1 and values["X376"] == 0, "X370..X377 read wrongly")
    check(values["32CV201"] == -1 and values["32CV255"] == 1, "32-bit counters read wrongly")
    check(values["D_bit100.8"] == 1 and values["D_bit100.7"] == 0, "D_bit read wrongly")
    check(values["D_bit7999.15"] == 1 and values["D_bit7999.13"] == 0, "D_bit7999 read wrongly")
    s = summary(events)
    check(s["failed"] == 0 and s["cycles"] >= 3, f"summary: {s}")


WRITES = [
    "Y1=1", "Y377=1", "Y2=0", "M10=1", "M7999=1", "M1=0", "SM8005=1", "SM8255=1", "SM8000=0",
    "S5=1", "S999=1", "T2=1", "T255=1", "T1=0", "C3=1", "C255=1", "C0=0",
    "D10=1234", "D11=-1", "D7999=4660", "D12:3=1,2,3",
    "SD8001=9", "SD8255=65535", "TV5=300", "TV255=7", "CV5=500", "CV199=-2",
    "32CV202=123456789", "32CV255=-100",
    "D_bit100.3=1", "D_bit100.9=0",
]


def case_write_all_types(work):
    """Every writable type written through SetRegisterData on fxhost's second
    thread: each write is reported done by the callback and is in the
    simulator's memory; the poll that follows shows it."""
    run = run_writes(work, "plc", WRITES,
                     ["--vars-file", sample_screen(), *EDGE_VARS, "D10:6", "Y0:8", "S0:8", "TV5", "CV5", "32CV202",
                      "SD8001", "M10", "T0:4", "C0:4", "--cycles", "2"])
    mem = run.mem
    # Elements next to the written ones are untouched.
    check(mem.get("D15", 0) == 0 and mem_value(mem, "Y0") == 0 and mem.get("D101") == 0x1234,
          "a write changed a neighbouring element")
    compare_polled(final_values(run.events), mem, "after the writes")


def case_dbit_rmw(work):
    """D_bit writes read the register, change one bit and write it back: the
    other fifteen bits keep the controller's value."""
    init = dict(INITIAL)
    init.update({"D100": 0x0F00, "D101": 0xFFFF, "D102": 0, "D7999": 0x7FFF})
    bit_writes = ["D_bit100.3=1", "D_bit100.9=0", "D_bit101.0=0", "D_bit101.15=0", "D_bit102.15=1",
                  "D_bit7999.15=1", "D_bit100.3=1"]
    run = run_writes(work, "plc", bit_writes, ["D100:3", "D7999", "D_bit100.0:16", "--cycles", "2"], memory=init)
    mem = run.mem
    want = {"D100": 0x0D08, "D101": 0x7FFE, "D102": 0x8000, "D7999": 0xFFFF}
    for name, value in want.items():
        check(mem.get(name, 0) == value, f"{name} is {mem.get(name, 0):#06x}, not {value:#06x}")
    values = final_values(run.events)
    compare_polled(values, mem, "after the D_bit writes")
    check(values["D100"] == 0x0D08 and values["D_bit100.3"] == 1 and values["D_bit100.8"] == 1,
          f"poll after the D_bit writes: {values}")


def case_counters32(work):
    """32-bit counters: four bytes per counter, least significant first, the
    full unsigned range, neighbours merged into one block."""
    cw = ["32CV200=-5", "32CV201=2147483647", "32CV202=-2147483648", "32CV203=4294967295",
          "32CV254=305419896", "32CV255=65536"]
    run = run_writes(work, "plc", cw, ["32CV200:4", "32CV254:2", "CV199", "D0", "--cycles", "2", "--trace"])
    mem, err = run.mem, run.err
    want = {"32CV200": 4294967291, "32CV201": 2147483647, "32CV202": 2147483648, "32CV203": 4294967295,
            "32CV254": 305419896, "32CV255": 65536}
    for name, value in want.items():
        check(mem.get(name, 0) == value, f"{name} is {mem.get(name, 0)}, not {value}")
    values = final_values(run.events)
    compare_polled(values, mem, "32-bit counters")
    # Four counters in one request of 16 bytes, two in one of 8.
    check("block read 32CV200..32CV203 (address 0C00, 16 bytes)" in err, "32CV200:4 not read as one block")
    check("block read 32CV254..32CV255 (address 0CD8, 8 bytes)" in err, "32CV254:2 not read as one block")
    check("block write 32CV201 (address 0C04, 4 bytes), data FF FF FF 7F" in err, "32CV201 write frame")


def fault_writes():
    """Many writes, each to an element of its own, so the memory tells which
    arrived."""
    ws = []
    for i in range(12):
        ws.append(f"D{2000 + i}={1000 + i}")
        ws.append(f"M{3000 + i}=1")
    for i in range(4):
        ws += [f"Y{20 + i}=1", f"S{500 + i}=1", f"T{100 + i}=1", f"C{100 + i}=1", f"SM{8100 + i}=1",
               f"SD{8100 + i}={i + 1}", f"TV{100 + i}={i + 7}", f"CV{100 + i}={i + 9}",
               f"32CV{210 + i}={100000 * (i + 1)}", f"D_bit{2100 + i}.{i + 3}=1"]
    return ws


def fault_vars():
    return ["--vars-file", sample_screen(), "D2000:12", "M3000:12", "Y20:4", "S500:4", "T100:4", "C100:4",
            "SM8100:4", "SD8100:4", "TV100:4", "CV100:4", "32CV210:4", "D2100:4"]


def case_faults(work):
    """With drops, corrupted replies and NAKs, every write reached the
    simulator or was reported given up (callback result 2), none is lost or
    reported done falsely, and the last cycle equals the simulator's memory.
    Then without faults everything polled equals the memory."""
    ws = fault_writes()
    # One retry only: entries are given up now and then, so the failure
    # path is taken too.
    run = run_writes(work, "faulty", ws,
                     [*fault_vars(), "--cycles", "8", "--retries", "1", "--timeout", "100", "--resync", "100",
                      "--link-timeout", "20"],
                     faults=["--drop", "5%", "--corrupt", "2%", "--nak", "1%"])
    s = summary(run.events)
    check(s["failed"] > 0, "no fault was injected")
    check(s["writes_failed"] == run.given_up and s["writes_done"] == len(ws) - run.given_up, f"summary {s}")
    compare_fresh(run.events, run.mem, "last cycle with faults")
    print(f"faults phase: {s['frames']} frames, {s['failed']} failed replies, codes {s['codes']}, "
          f"{run.given_up} of {len(ws)} writes given up")

    sim = Sim(work, "clean", "--memory", run.dump)
    try:
        rc, events, err = run_host_json(sim, *fault_vars(), "--cycles", "3")
    finally:
        mem2 = sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    s = summary(events)
    check(s["failed"] == 0, f"failed replies without faults: {s}")
    compare_polled(final_values(events), mem2, "without faults")
    check(mem2 == run.mem, "the memory changed without writes")


def case_late_replies(work):
    """Replies that come after the time-out are drained before the next
    request, so none passes for the answer to another request: the writes
    arrive and the last cycle equals the memory."""
    run = run_writes(work, "late", fault_writes()[:24],
                     [*fault_vars(), "--cycles", "5", "--timeout", "30", "--turnaround", "100", "--resync", "100",
                      "--retries", "5"],
                     faults=["--late", "10%", "--late-ms", "60"])
    s = summary(run.events)
    check(s["codes"].get("0", 0) > 0, f"no late reply was seen: {s}")
    compare_fresh(run.events, run.mem, "last cycle with late replies")


def dbit_writes(word, bits, rounds):
    """Bit writes to one data register, each bit set and cleared in turn."""
    ws = []
    for r in range(rounds):
        ws += [f"D_bit{word}.{b}={1 - r % 2}" for b in bits]
    return ws


def bits_after(start, ws):
    """The register after the bit writes reported done; a bit whose last
    write was given up may hold either value (None)."""
    value, unknown = start, set()
    for w in ws:
        bit = int(w["write"].split("=")[0].split(".")[1])
        if w["status"] == "done":
            value = (value & ~(1 << bit)) | (int(w["write"].split("=")[1]) << bit)
            unknown.discard(bit)
        else:
            unknown.add(bit)
    return value, unknown


def case_late_dbit(work):
    """Replies later than the time-out, while data register bits are written
    by read-modify-write: a late poll reply of another register (or a stale
    one of the same) must never pass for the read half, so the fifteen other
    bits keep the controller's value and every bit written done is in it."""
    # --turnaround 40: replies are due within 60 ms, and 110 ms late ones
    # reach the next request's wait unless the line is resynchronised.
    # Without retries that request is another one. Each bit is written more
    # than once: the register is checked against the writes done, in order.
    run = run_writes(work, "late", dbit_writes(200, range(8, 16), 2),
                     ["D300", "D200", "--cycles", "2", "--turnaround", "40", "--retries", "0"],
                     faults=["--late", "30%", "--late-ms", "110"], memory={"D200": 0x00FF, "D300": 0x5A5A},
                     each_element_once=False)
    mem = run.mem
    check(mem.get("D300") == 0x5A5A, f"D300 is {mem.get('D300', 0):#06x}")
    want, unknown = bits_after(0x00FF, run.results)
    mask = 0xFFFF & ~sum(1 << b for b in unknown)
    got = mem.get("D200", 0)
    check(got & mask == want & mask, f"D200 is {got:#06x}, the writes reported done make {want:#06x}"
                                     f" (bits given up: {sorted(unknown)})")
    compare_fresh(run.events, mem, "last cycle with late replies")
    s = summary(run.events)
    check(s["late_bytes"] > 0, f"no late reply came: {s}")


def case_late_gets(work):
    """Gets of two blocks of equal length while 30 % of the replies come late:
    every get done shows its own block, never the other's late reply. Without
    retries a get whose reply is late is given up, and the next request is
    the other block's."""
    init = {f"D{i}": 0x1000 + 17 * i for i in range(64)}
    init["D300"] = 0x5A5A
    sim = Sim(work, "late", "--memory", memory_file(work, init), "--seed", str(ARGS.seed),
              "--late", "30%", "--late-ms", "300")
    script = "".join("get D0:32\nget D32:32\n" for _ in range(6)) + "quit\n"
    try:
        rc, events, err = run_host_commands(sim, script, "--turnaround", "70", "--retries", "0", "D300", timeout=90)
    finally:
        mem = sim.stop()
    gets = [e for e in events if e.get("event") == "get"]
    given_up = any(g.get("result") == 2 for g in gets)
    check(rc == (5 if given_up else 0), f"fxhost exit {rc} ({'a get' if given_up else 'no get'} given up): {err}")
    check(len(gets) == 12, f"{len(gets)} get results for 12 gets: {gets}")
    done = [g for g in gets if g.get("result") == 1]
    check(len(done) >= 4, f"only {len(done)} of 12 gets done")
    for g in done:
        first = int(g["var"][1:].split(":")[0])
        want = {f"D{first + i}": 0x1000 + 17 * (first + i) for i in range(32)}
        wrong = {k: v for k, v in g["values"].items() if v != want.get(k)}
        check(not wrong, f"get {g['var']} showed {len(wrong)} values of another block, e.g. "
                         f"{sorted(wrong.items())[:3]}")
    check(all(g["result"] in (1, 2) and g.get("status") == ("done" if g["result"] == 1 else "given up")
              for g in gets), f"gets: {gets}")
    s = summary(events)
    check(s["late_bytes"] > 0 and s["reason"] == "quit", f"summary {s}")


def case_late_beyond_resync(work):
    """Replies later than the time-out, with fxhost's default options: after
    each failure sync reads bring the line back in step, so that no late
    reply is taken for another request's, no bit nobody wrote changes, every
    bit is as its last write reported done, and no get shows another
    block."""
    # A controller answers in order: while a reply is late, every later one
    # waits behind it, so at 3 s a run can go long without a good reply.
    for late_ms, bits in (("1500", range(8, 16)), ("3000", range(8, 12))):
        run = run_writes(work, f"late{late_ms}", dbit_writes(200, bits, 1),
                         ["D300", "D200", "--cycles", "2", "--link-timeout", "60"],
                         faults=["--late", "30%", "--late-ms", late_ms], memory={"D200": 0x00FF, "D300": 0x5A5A},
                         each_element_once=False)
        mem = run.mem
        check(mem.get("D300") == 0x5A5A, f"late {late_ms}: D300 is {mem.get('D300', 0):#06x}")
        want, unknown = bits_after(0x00FF, run.results)
        got = mem.get("D200", 0)
        check(got & 0xFF == 0xFF, f"late {late_ms}: D200 is {got:#06x}: bits 0-7, never written, changed")
        mask = 0xFFFF & ~sum(1 << b for b in unknown)
        check(got & mask == want & mask, f"late {late_ms}: D200 is {got:#06x}, the writes reported done make "
                                         f"{want:#06x} (bits given up: {sorted(unknown)})")
        s = summary(run.events)
        check(s["sync_reads"] > 0, f"late {late_ms}: the line was never brought back in step: {s}")

    init = {f"D{i}": 0x1000 + 17 * i for i in range(64)}
    sim = Sim(work, "lategets", "--memory", memory_file(work, init), "--seed", str(ARGS.seed),
              "--late", "30%", "--late-ms", "1500")
    script = "".join("get D0:32\nget D32:32\n" for _ in range(4)) + "quit\n"
    try:
        rc, events, err = run_host_commands(sim, script, "--link-timeout", "60", timeout=150)
    finally:
        sim.stop()
    check(rc in (0, 5), f"gets: fxhost exit {rc}: {err}")
    gets = [e for e in events if e.get("event") == "get"]
    check(len(gets) == 8, f"{len(gets)} get results for 8 gets")
    for g in gets:
        if g.get("result") != 1:
            continue
        first = int(g["var"][1:].split(":")[0])
        wrong = {k: v for k, v in g["values"].items() if v != 0x1000 + 17 * int(k[1:])}
        check(not wrong, f"get {g['var']} showed values of another block: {sorted(wrong.items())[:3]}")
    check(sum(g.get("result") == 1 for g in gets) >= 4, f"too few gets done: {gets}")


# What fxhost says when a run ends with nothing of a kind answered well.
NOTHING_ANSWERED = ("no poll block was answered", "no request was answered")


def late_rows():
    """The (percentage, milliseconds) rows and the seeds of the late_in_step
    case: FX_LATE_ROWS ("30:1500,50:8000") and FX_LATE_SEEDS ("1,2,3") for
    scripts/late_matrix.sh, else two short rows and --seed."""
    rows = [tuple(r.split(":")) for r in os.environ.get("FX_LATE_ROWS", "30:1500,50:1500").split(",")]
    seeds = [int(x) for x in os.environ.get("FX_LATE_SEEDS", str(ARGS.seed)).split(",")]
    return [(pct, ms, seed) for pct, ms in rows for seed in seeds]


def case_late_in_step(work):
    """fxsim at 115200, paced, answering in order with replies held behind a
    late one, the genuine reply of a failed request late too: with fxhost's
    default options no late reply is taken for another request's. Bit
    writes beside a poll change no bit nobody wrote and leave every bit as
    its last write reported done; gets of two blocks beside a poll show
    their own block only; no polled cycle shows another block."""
    line = ["--baud", "115200"]
    for pct, ms, seed in late_rows():
        what = f"late {pct} % {ms} ms seed {seed}"
        faults = ["--seed", str(seed), "--late", pct + "%", "--late-ms", ms]
        sim = Sim(work, f"w{pct}_{ms}_{seed}", "--memory", memory_file(work, {"D200": 0x00FF, "D300": 0x5A5A}),
                  *line, *faults, pace=True, max_bytes=None)
        ws = dbit_writes(200, range(8, 16), 2)
        try:
            rc, events, err = run_host_json(sim, *line, "D300", "--cycles", "2", "--link-timeout", "600",
                                            *write_args(ws), timeout=900)
        finally:
            mem = sim.stop()
        # At these rates a run may see nothing answered at all (exit 1): what
        # matters is that nothing wrong was taken.
        check(rc in (0, 5) or (rc == 1 and any(w in err for w in NOTHING_ANSWERED)),
              f"{what}: writes: fxhost exit {rc}: {err}")
        results = writes(events)
        check(len(results) == len(ws), f"{what}: {len(results)} write results for {len(ws)} writes")
        want, unknown = bits_after(0x00FF, results)
        got = mem.get("D200", 0)
        check(got & 0xFF == 0xFF, f"{what}: D200 is {got:#06x}: bits 0-7, never written, changed")
        mask = 0xFFFF & ~sum(1 << b for b in unknown)
        check(got & mask == want & mask, f"{what}: D200 is {got:#06x}, the writes reported done make {want:#06x}")
        polled = [c["values"]["D300"] for c in events if "cycle" in c and c["values"].get("D300") is not None]
        check(all(v == 0x5A5A for v in polled), f"{what}: D300 polled as {sorted(set(polled))}")
        syncs = summary(events)["sync_reads"]

        init = {f"D{i}": 0x1000 + 17 * i for i in range(64)}
        init["D100"] = 0x2345
        sim = Sim(work, f"g{pct}_{ms}_{seed}", "--memory", memory_file(work, init), *line, *faults, pace=True,
                  max_bytes=None)
        script = "".join("get D0:32\nget D32:32\n" for _ in range(4)) + "quit\n"
        try:
            rc, events, err = run_host_commands(sim, script, *line, "D100", "--link-timeout", "600", timeout=900)
        finally:
            sim.stop()
        check(rc in (0, 5) or (rc == 1 and any(w in err for w in NOTHING_ANSWERED)),
              f"{what}: gets: fxhost exit {rc}: {err}")
        gets = [e for e in events if e.get("event") == "get"]
        check(len(gets) == 8, f"{what}: {len(gets)} get results for 8 gets")
        for g in gets:
            if g.get("result") == 1:
                wrong = {k: v for k, v in g["values"].items() if v != 0x1000 + 17 * int(k[1:])}
                check(not wrong, f"{what}: get {g['var']} showed another block: {sorted(wrong.items())[:3]}")
        polled = [c["values"]["D100"] for c in events if "cycle" in c and c["values"].get("D100") is not None]
        check(all(v == 0x2345 for v in polled), f"{what}: D100 polled as {sorted(set(polled))}")
        print(f"{what}: writes {sum(r['status'] == 'done' for r in results)} of {len(ws)} done, "
              f"gets {sum(g.get('result') == 1 for g in gets)} of 8 done, sync reads {syncs} + "
              f"{summary(events)['sync_reads']}: no late reply taken for another request's")


# Seventeen poll blocks: on this line seventeen good replies in a row are rare.
NOISY_VARS = ["D0", "D100", "D200", "D300", "D400", "D500", "M0:8", "M1000:8", "M2000:8", "Y0:8", "X0:8",
              "S0:8", "TV0", "TV100", "CV0", "CV100", "SD8000"]


def case_noisy_cycles(work):
    """At 30 % dropped replies cycles still complete: each poll block is tried
    once per cycle, answered or given up, and the failed ones are counted."""
    sim = Sim(work, "noisy", "--memory", memory_file(work), "--seed", str(ARGS.seed), "--drop", "30%")
    t0 = time.time()
    try:
        # --duration only bounds a run that fails the test.
        rc, events, err = run_host_json(sim, *NOISY_VARS, "--cycles", "3",
                                        "--retries", "1", "--timeout", "40", *TOLD_TIMING,
                                        "--duration", "20", timeout=60)
    finally:
        mem = sim.stop()
    took = time.time() - t0
    check(rc == 0, f"fxhost exit {rc}: {err}")
    s = summary(events)
    check(s["reason"] == "cycles reached" and s["cycles"] == 3, f"summary {s}")
    cycles = [e for e in events if "cycle" in e]
    check([c["cycle"] for c in cycles] == [1, 2, 3], f"cycles shown: {[c['cycle'] for c in cycles]}")
    check(sum(c["failed_blocks"] for c in cycles) > 0, "no poll block failed at 30 % drops")
    for c in cycles:
        check(c["blocks"] == len(NOISY_VARS) and 0 <= c["failed_blocks"] <= c["blocks"], f"cycle {c}")
        check(c["degraded"] == (c["failed_blocks"] > 0), f"cycle {c}")
        check(c["frames"] >= c["blocks"] and c["writes"]["frames"] == 0 and c["gets"]["frames"] == 0, f"cycle {c}")
        check(set(c["ages_ms"]) == {n for v in NOISY_VARS for n in element_names(v)}, f"ages {c['ages_ms']}")
    # Values held are the controller's: a failed block keeps its last good read.
    compare_polled(final_values(events), mem, "noisy line")
    print(f"3 cycles in {took:.1f} s, {sum(c['failed_blocks'] for c in cycles)} blocks failed")


def case_full_once_list(work):
    """A get that cannot fit into the driver's once-read list (1024 pieces)
    fails at once and is never waited for: one of more pieces than the list
    holds, and one made while the list is full of a get nobody answers."""
    sim = Sim(work, "plc", "--memory", memory_file(work))
    try:
        rc, events, err = run_host_commands(sim, "get D0:2000\nget D0:4\nquit\n", "--max-units", "1", "D300",
                                            *TOLD_TIMING, timeout=30)
    finally:
        sim.stop()
    # A get not queued fails the run as a write not queued does.
    check(rc == 5, f"fxhost exit {rc}: {err}")
    gets = [e for e in events if e.get("event") == "get"]
    check([g["var"] for g in gets] == ["D0:2000", "D0:4"], f"gets: {gets}")
    check(gets[0]["result"] == 0 and gets[0]["status"] == "not queued", f"get D0:2000: {gets[0]}")
    check(gets[1].get("values") == {"D0": 1, "D1": 2, "D2": -1, "D3": -0x8000}, f"get D0:4: {gets[1]}")
    s = summary(events)
    check(s["reason"] == "quit" and s["gets_failed"] == 1 and s["gets_done"] == 1, f"summary {s}")

    # Nobody answers: 1024 one-word pieces fill the list and stay in it.
    with silent_line() as path:
        rc, out, err = fxhost("--port", path, "--json", "--max-units", "1", "--timeout", "50",
                              "--turnaround", "10", "--scan-ms", "0", "--scan-jitter", "0", "--link-timeout", "2", "D300",
                              input_text="get D0:1024\nget D2000\nquit\n", timeout=30)
    check(rc == 1 and "no good reply" in err, f"fxhost exit {rc}: {err}")
    events = json_lines(out)
    gets = {e["var"]: e for e in events if e.get("event") == "get"}
    check(gets.get("D2000", {}).get("status") == "not queued", f"get D2000: {gets}")
    check(gets.get("D0:1024", {}).get("status") == "unfinished", f"get D0:1024: {gets}")
    check(summary(events)["gets_failed"] == 1, f"summary {summary(events)}")


def case_write_not_queued(work):
    """A write the driver did not queue (SetRegisterData returned 0, as for a
    full write list) is reported failed at once, never done, and the run ends
    with exit code 5; the writes around it go on."""
    sim = Sim(work, "plc", "--memory", memory_file(work))
    env = {"FX_SHIM_DRIVER": ARGS.driver, "FX_SHIM_FULL": "D:500"}
    ws = ["D100=11", "D500=7", "D501=8", "D496:6=1,2,3,4,5,6"]
    args = ["--lib", ARGS.shim, "--max-units", "4", "D496:8", "D100", "--cycles", "2", *write_args(ws)]
    try:
        rc, out, err = fxhost("--port", sim.link, "--json", "--no-stdin", *args, env=env, timeout=30)
    finally:
        mem = sim.stop()
    check(rc == 5, f"fxhost exit {rc}, not 5: {err}")
    events = json_lines(out)
    status = {w["write"]: w["status"] for w in writes(events)}
    check(status == {"D100 = 11": "done", "D500 = 7": "not queued", "D501 = 8": "done",
                     "D496..D501 = 1,2,3,4,5,6": "not queued"},
          f"write results: {status}")
    check(mem.get("D100") == 11 and mem.get("D501") == 8 and mem.get("D500", 0) == 0, f"memory: {mem}")
    # The piece before the refused one went out; the write is failed all the same.
    check([mem.get(f"D{496 + i}", 0) for i in range(4)] == [1, 2, 3, 4], f"memory: {mem}")
    s = summary(events)
    check(s["writes_done"] == 2 and s["writes_failed"] == 2, f"summary {s}")


def case_request_faults(work):
    """Requests lost or damaged on the way to the controller, replies lost,
    NAKed, cut or late on the way back: every write reported done is in the
    controller's memory, the others are reported given up, and the bits
    around the data register bits written keep their values."""
    init = dict(INITIAL)
    init.update({f"D{2100 + i}": 0x5A5A for i in range(4)})
    ws = fault_writes()
    run = run_writes(work, "both", ws,
                     [*fault_vars(), "--cycles", "3", "--retries", "1", "--timeout", "40", "--turnaround", "20",
                      "--link-timeout", "20"],
                     faults=["--drop-request", "4%", "--corrupt-request", "4%", "--drop", "3%", "--nak", "2%",
                             "--truncate", "2%", "--late", "3%", "--late-ms", "80"],
                     memory=init)
    for i in range(4):
        # D_bit2100+i.(i+3) was set; the other bits of 0x5A5A stay.
        want = 0x5A5A | (1 << (i + 3))
        got = run.mem.get(f"D{2100 + i}", 0)
        check(got in (want, 0x5A5A), f"D{2100 + i} is {got:#06x}, not {want:#06x} (or 0x5a5a if given up)")
    compare_fresh(run.events, run.mem, "last cycle with faults both ways")
    s = summary(run.events)
    check(s["failed"] > 0, "no fault was injected")
    print(f"{s['frames']} frames, {s['failed']} failed replies, {s['late_bytes']} late bytes, "
          f"{run.given_up} of {len(ws)} writes given up")


def case_interactive(work):
    """Commands on standard input: set goes through SetRegisterData, get reads
    once from the controller, quit ends the run after them."""
    sim = Sim(work, "plc", "--memory", memory_file(work))
    script = "\n".join([
        "set D300 4321",
        "set M100 1",
        "set 32CV220=-3",
        "get D300",
        "get M99:3",
        "get 32CV220",
        "get X370:8",
        "set X0 1",
        "set D300",
        "get Q1",
        "frobnicate",
        "quit",
        "",
    ])
    try:
        rc, events, err = run_host_commands(sim, script, "D0")
    finally:
        mem = sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    check_writes_reached(writes(events), mem, allow_given_up=False)
    check(mem.get("D300") == 4321 and mem.get("M100") == 1 and mem.get("32CV220") == 4294967293,
          "set did not reach the simulator")
    gets = {e["var"]: e for e in events if e.get("event") == "get"}
    check(gets.get("D300", {}).get("values") == {"D300": 4321}, f"get D300: {gets.get('D300')}")
    check(gets.get("M99:3", {}).get("values") == {"M99": 0, "M100": 1, "M101": 0}, f"get M99:3: {gets}")
    check(gets.get("32CV220", {}).get("values") == {"32CV220": -3}, f"get 32CV220: {gets}")
    check(gets.get("X370:8", {}).get("values", {}).get("X377") == 1, f"get X370:8: {gets}")
    notes = " | ".join(e["text"] for e in events if e.get("event") == "message")
    for part in ["inputs cannot be written", "set: usage", "unknown register type", "unknown command"]:
        check(part in notes, f"no message about {part!r}: {notes}")
    check(summary(events)["reason"] == "quit", "the run did not end with quit")


def case_trace(work):
    """--trace puts every frame into words on standard error."""
    sim = Sim(work, "plc", "--memory", memory_file(work))
    try:
        rc, out, err = fxhost("--port", sim.link, "--no-stdin", "--trace", "--verbose", "--cycles", "1", "D100", "X0:8",
                              "--write", "M10=1", "--write", "D_bit101.4=0")
    finally:
        sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    for part in ["send: force on M10 (bit address 080A), sum 13 good",
                 "recv: ACK",
                 "send: block read X0..X7 (address 0080, 1 byte)",
                 "send: block read D100 (address 10C8, 2 bytes), sum 71 good",
                 "recv: data 2 bytes: 00 0F = 3840",
                 "send: block write D101 (address 10CA, 2 bytes), data 24 12 = 4644"]:
        check(part in err, f"trace lacks {part!r}:\n{err}")
    check("cycle 1:" in out, "no cycle line on a pipe")
    check(f"{sim.link} is a pseudo-terminal" in err, "--verbose said nothing about the pseudo-terminal's framing")


# The reason a failed block gives, by what the controller sent back.
NO_REPLY = "no reply: check the controller's power, the cable, the port ("
LINE_WORDS = "--baud/--parity/--data-bits/--stop-bits (now 9600 7E1)"
REASON_ROWS = [
    # (what, fxsim faults, fxhost arguments, fault key, the reason's words)
    ("dropped", ["--drop", "100%"], ["D100"], "no_reply", [NO_REPLY, LINE_WORDS]),
    ("garbled", ["--corrupt", "100%"], ["D100"], "garbled",
     ["garbled replies (bad sum or framing): check the line settings " + LINE_WORDS]),
    ("cut off", ["--truncate", "100%"], ["D100:8"], "cut_off", ["reply cut off (", "check --timeout"]),
    ("refused", ["--nak", "100%"], ["D100"], "nak", ["refused by the controller (NAK)"]),
    ("too large", [], ["--max-units", "127", "D0:100"], "nak",
     ["refused by the controller (NAK): a block of 200 bytes is more than most controllers take, "
      "try --max-units 32"]),
]
FAILING = ["--no-stdin", "--cycles", "2", "--retries", "1", "--timeout", "50", "--resync", "20",
           "--link-timeout", "30"]
ISO_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")


def check_reason_outputs(what, port, args, key, words):
    """The plain lines and JSON of a run whose every block fails name the
    fault and what to check, and call the line down."""
    rc, out, err = fxhost("--port", port, "--plain", *FAILING, *args, timeout=30)
    check(rc == 1, f"{what}: plain exit {rc}: {err}")
    blocks = [l for l in out.splitlines() if l.startswith("poll block ")]
    check(blocks and all(w in blocks[0] for w in words), f"{what}: block line {blocks}")
    check("(line down); " + words[0] in out, f"{what}: no cycle line with the line down and why: {out!r}")
    rc, out, err = fxhost("--port", port, "--json", *FAILING, *args, timeout=30)
    check(rc == 1, f"{what}: JSON exit {rc}: {err}")
    events = json_lines(out)
    told = [e for e in events if e.get("event") == "block"]
    check(told and told[0]["fault"] == key and all(w in told[0]["reason"] for w in words),
          f"{what}: block event {told}")
    cycles = [e for e in events if "cycle" in e]
    check(cycles and all(c["line"] == "down" and c["degraded"] and words[0] in c["reason"] for c in cycles),
          f"{what}: cycles {cycles}")
    check(summary(events)["faults"].get(key, 0) > 0, f"{what}: summary faults {summary(events)}")


def case_reasons(work):
    """Every failing block says what came back and what to check, in the
    plain lines and in JSON: no reply (a silent line, replies dropped), a
    garbled or cut reply, a NAK, and a block too large for the controller."""
    with silent_line() as path:
        check_reason_outputs("silent line", path, ["D100"], "no_reply", [NO_REPLY + path, LINE_WORDS])
    for what, faults, args, key, words in REASON_ROWS:
        sim = Sim(work, "plc", *faults, max_bytes=64)
        try:
            check_reason_outputs(what, sim.link, args, key, words)
        finally:
            sim.stop()
    # A NAK to a block of 64 bytes or less may still be its size, or a
    # register the controller lacks: both are named.
    sim = Sim(work, "plc", "--nak", "100%", max_bytes=64)
    try:
        rc, out, err = fxhost("--port", sim.link, "--plain", *FAILING, "D0:32", timeout=30)
    finally:
        sim.stop()
    check("refused by the controller (NAK): a block of 64 bytes may be more than this controller takes: "
          "try --max-units 16, or check that D0..D31 exist on this controller" in out, f"a 64-byte block: {out!r}")


def case_records(work):
    """JSON records each carry the time and the milliseconds since the
    start; values never read are null in JSON and '-' in the plain lines;
    --csv writes a header and one row per cycle; --trace shows every frame's
    bytes beside its words; a write to SM or SD says once per type that the
    controller drives those devices."""
    sim = Sim(work, "plc", "--memory", memory_file(work), max_bytes=64)
    csv_path = os.path.join(work, "cycles.csv")
    args = ["--max-units", "127", "--retries", "1", "--resync", "20", "--cycles", "4", "D0:100", "M0:8", "D7996",
            "--write", "SM8005=1", "--write", "SM8006=1", "--write", "SD8001=9"]
    try:
        rc, events, err = run_host_json(sim, "--csv", csv_path, *args)
        rc2, text, _ = fxhost("--port", sim.link, "--plain", "--no-stdin", *args)
    finally:
        sim.stop()
    sim = Sim(work, "noisy", "--memory", memory_file(work), "--corrupt", "30%", "--seed", "7")
    try:
        rc3, _, trace = fxhost("--port", sim.link, "--no-stdin", "--trace", "--cycles", "6", "--retries", "9",
                               "--resync", "20", "D100")
    finally:
        sim.stop()
    check(rc == 0 and rc2 == 0 and rc3 == 0, f"exit {rc} {rc2} {rc3}: {err}")
    check(all(ISO_TIME.match(e.get("time", "")) and isinstance(e.get("t_ms"), int) for e in events),
          f"a record without its time: {events}")
    stamps = [e["t_ms"] for e in events]
    check(stamps == sorted(stamps), f"t_ms goes back: {stamps}")
    cycles = [e for e in events if "cycle" in e]
    check(all(c["values"]["D0"] is None and c["ages_ms"]["D0"] is None for c in cycles), "D0 not null")
    check(cycles[-1]["values"]["D7996"] == 7996, f"D7996 {cycles[-1]['values']}")
    check("D0:100=- (never read)" in text and "(0 ms)" not in text.split("D0:100=")[1][:20], f"plain: {text!r}")
    notes = [e["text"] for e in events if e.get("event") == "message"]
    driven = [n for n in notes if "driven by the controller itself" in n]
    check(len(driven) == 2 and driven[0].startswith("SM ") and driven[1].startswith("SD "), f"notes {notes}")

    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    values_header = [h for h in header if not h.endswith((" age_ms", " stale"))]
    check(header[:5] == ["time", "t_ms", "cycle", "cycle_ms", "failed_blocks"] and header[5] == "D0"
          and values_header[-9:] == ["M0", "M1", "M2", "M3", "M4", "M5", "M6", "M7", "D7996"]
          and header[-2:] == ["D7996 age_ms", "D7996 stale"], f"CSV header {header}")
    check(len(body) == len(cycles) and all(len(r) == len(header) for r in body), f"CSV rows {body}")
    for row, c in zip(body, cycles):
        cell = dict(zip(header, row))
        check(ISO_TIME.match(cell["time"]) and int(cell["cycle"]) == c["cycle"], f"CSV row {row}")
        check(cell["D0"] == "" and cell["D7996"] == str(c["values"]["D7996"]), f"CSV values {row} / {c}")
        check(int(cell["failed_blocks"]) == c["failed_blocks"], f"CSV failed blocks {row} / {c}")

    lines = [l for l in trace.splitlines() if "send: " in l or "recv: " in l]
    check(lines and all(re.match(r"^fxhost: \d{4}-\d\d-\d\dT[\d:.]+[+-]\d\d:\d\d \+\d+ ms ", l) for l in lines),
          f"trace lines without the time: {lines}")
    check(any("block read D100" in l and l.endswith("| 02 30 31 30 43 38 30 32 03 37 31 | .010C802.71")
              for l in lines), f"no request bytes in the trace: {lines}")
    bad = [l for l in lines if "recv: " in l and "bad" in l]
    check(bad and all(re.search(r"\| 02( [0-9A-F]{2})+ \| \.", l) for l in bad), f"corrupt replies' bytes: {bad}")



def tmux(*args):
    return subprocess.run(["tmux", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10,
                          check=False).stdout.decode(errors="replace")


def screen_until(session, what, want, timeout=15):
    """The screen of the tmux session once want(screen) holds; each line as
    shown, a line that wrapped joined to what it wrapped onto."""
    deadline = time.time() + timeout
    screen = ""
    while time.time() < deadline:
        screen = tmux("capture-pane", "-p", "-J", "-t", session)
        if want(screen):
            return screen
        time.sleep(0.2)
    raise Failure(f"{what}: the screen never showed it:\n{screen}")


@contextlib.contextmanager
def table_on_terminal(work, name, port, *args, cols=80, rows=24, stderr_on_terminal=False):
    """fxhost's table in a tmux terminal of cols x rows, its standard error
    in a file unless stderr_on_terminal; after fxhost ends, the terminal's
    settings are saved to stty_file. tmux is a terminal emulator: what it
    captures is the screen as a user sees it, cursor moves and all, which a
    raw byte stream of a pseudo-terminal is not."""
    session = f"fx_e2e_{os.getpid()}_{name}"
    stty_file = os.path.join(work, name + ".stty")
    pid_file = os.path.join(work, name + ".pid")
    cmd = " ".join(["exec", *ARGS.emulator, ARGS.fxhost, "--port", port, *args])
    err_file = os.path.join(work, name + ".err")
    redirect = "" if stderr_on_terminal else f" 2>{err_file}"
    shell = f"sh -c 'echo $$ > {pid_file}; {cmd}{redirect}'; stty -a > {stty_file}; sleep 60"
    subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", str(cols), "-y", str(rows),
                    "sh", "-c", shell], check=True, timeout=10)
    try:
        yield session, stty_file, pid_file
    finally:
        tmux("kill-session", "-t", session)


def terminal_restored(stty_file, what):
    deadline = time.time() + 10
    while time.time() < deadline and not (os.path.exists(stty_file) and os.path.getsize(stty_file)):
        time.sleep(0.1)
    with open(stty_file, encoding="utf-8") as f:
        words = f.read().split()
    check("icanon" in words and "echo" in words, f"{what}: the terminal was left as {words}")


def cycle_of(screen):
    """The cycle the table's status shows; -1 while none is on screen (a
    capture in the middle of a redraw)."""
    m = re.search(r"^cycle (\d+)", screen, re.M)
    return int(m.group(1)) if m else -1


def typed_line_kept(session, text, screen):
    """text typed on the command line stays there across three redraws."""
    tmux("send-keys", "-t", session, "-l", text)
    cycle = cycle_of(screen)
    typed = screen_until(session, "the typed line after redraws",
                         lambda s: "> " + text in s and cycle_of(s) >= cycle + 3)
    check(typed.rstrip().split("\n")[-1] == "> " + text, f"typed line lost:\n{typed}")


def quit_table(session, stty_file, what, keys=("-l", "quit"), reason="quit"):
    """quit typed (or the keys given) ends the run with its summary, for the
    reason given, and gives the terminal back."""
    tmux("send-keys", "-t", session, *keys)
    if keys == ("-l", "quit"):
        tmux("send-keys", "-t", session, "Enter")
    screen_until(session, "the summary", lambda s: "summary:" in s and "; " + reason in s)
    terminal_restored(stty_file, what)


def stop_table(pid_file, stty_file, what):
    """SIGTERM to fxhost gives the terminal back."""
    with open(pid_file, encoding="utf-8") as f:
        os.kill(int(f.read()), signal.SIGTERM)
    terminal_restored(stty_file, what)


def case_table(work):
    """The live table in a real terminal of 80x24: with 40 variables the
    status lines stay on screen and the table scrolls below them, no line is
    wider than the terminal, a command typed in part stays on screen across
    redraws and goes to the command handler on Enter; a dead controller
    reads as the line down; the terminal is given back on quit and on
    SIGTERM."""
    sim = Sim(work, "plc", "--memory", memory_file(work))
    names = [f"D{100 + i}" for i in range(39)] + ["M0:40"]
    try:
        with table_on_terminal(work, "live", sim.link, "--interval", "200", *names) as (session, stty_file, _):
            first = screen_until(session, "a cycle", lambda s: re.search(r"^cycle \d+", s, re.M))
            lines = first.split("\n")
            check(lines[0].startswith("fxhost ") and max(len(l) for l in lines) <= 80, f"too wide:\n{first}")
            check(re.search(r"rows 1-\d+ of 42", first) and "line good" in first, f"no scroll state:\n{first}")
            typed_line_kept(session, "set D101 77", first)
            tmux("send-keys", "-t", session, "Enter")
            screen_until(session, "the write", lambda s: "write D101 = 77: done" in s)
            # Escape pressed alone, then a command typed a moment later.
            tmux("send-keys", "-t", session, "Escape")
            time.sleep(0.5)
            tmux("send-keys", "-t", session, "-l", "set D102 5")
            tmux("send-keys", "-t", session, "Enter")
            screen_until(session, "the write after Escape", lambda s: "write D102 = 5: done" in s)
            tmux("send-keys", "-t", session, "NPage")
            screen_until(session, "the next page", lambda s: re.search(r"rows 1[0-9]-\d+ of 42", s) and "D100 " not in s)
            tmux("send-keys", "-t", session, "End")
            screen_until(session, "the last page", lambda s: "M32..M39" in s and "rows 1-" not in s)
            quit_table(session, stty_file, "quit")
    finally:
        mem = sim.stop()
    check(mem.get("D101") == 77, f"set D101 77 from the table did not reach the controller: {mem.get('D101')}")
    check(mem.get("D102") == 5, f"set D102 5 typed after Escape did not reach the controller: {mem.get('D102')}")

    # A trace on the table's own terminal: its lines go among the table's
    # messages, not over the screen, and stay in the terminal once it ends.
    sim = Sim(work, "traced", "--memory", memory_file(work))
    try:
        with table_on_terminal(work, "traced", sim.link, "--no-stdin", "--trace", "--interval", "200", "D100", "M0:8",
                               stderr_on_terminal=True) as (session, stty_file, pid_file):
            shown = screen_until(session, "the trace among the messages",
                                 lambda s: re.search(r"^cycle [3-9]", s, re.M) and "send: block read D100" in s)
            lines = shown.split("\n")
            check(lines[0].startswith("fxhost ") and re.search(r"^D100 ", "\n".join(l[2:] for l in lines), re.M)
                  and max(len(l) for l in lines) <= 80, f"the trace wrote over the table:\n{shown}")
            stop_table(pid_file, stty_file, "SIGTERM with a trace")
            after = screen_until(session, "the trace given back", lambda s: "summary:" in s)
            check("send: block read D100" in after.split("summary:")[0], f"the trace was not given back:\n{after}")
    finally:
        sim.stop()

    sim = Sim(work, "dead", "--drop", "100%")
    try:
        with table_on_terminal(work, "dead", sim.link, "--no-stdin", "--timeout", "50", "--resync", "50",
                               "--link-timeout", "60", "D100", "M0:8") as (session, stty_file, pid_file):
            down = screen_until(session, "line down", lambda s: "line down: all 2 poll blocks failed" in s)
            check(re.search(r"^! D100 +- +never read", down, re.M), f"no failing row marked:\n{down}")
            stop_table(pid_file, stty_file, "SIGTERM")
    finally:
        sim.stop()


SGR_BOLD = re.compile(r"\x1b\[(?:[0-9;]*;)?1(?:;[0-9;]*)?m")


def case_table_wide(work):
    """The table in a terminal of 120x50 against a controller whose values
    move: the status lines on screen, no line over the width, values in each
    format as the lines and JSON show them, a value that changed since the
    last cycle highlighted and one that did not plain, and a command typed in
    part kept across redraws."""
    sim = Sim(work, "plc", "--scan", "--memory", memory_file(work, dict(INITIAL, **FORMAT_WORDS)))
    formats = ["D5/s", "D100/32", "D200/f", "D300/h", "D302/b"]
    try:
        with table_on_terminal(work, "wide", sim.link, "--interval", "200", "TV0", "D1", "X0:8", "D200:20", *formats,
                               cols=120, rows=50) as (session, stty_file, _):
            first = screen_until(session, "a cycle", lambda s: re.search(r"^cycle [2-9]", s, re.M))
            # The formats as the lines and JSON show them (case formats).
            for name, text in [("D5", "-2"), ("D100", "-100000"), ("D200", "1.5"), ("D300", "0x001F"),
                               ("D302", "1234")]:
                check(re.search(rf"^  {name} +{re.escape(text)} ", first, re.M), f"{name} is not {text}:\n{first}")
            lines = first.split("\n")
            check(len(lines) >= 50 and max(len(l) for l in lines) <= 120, f"the screen is not 120x50:\n{first}")
            check(lines[0].startswith("fxhost ") and re.search(r"^line good", first, re.M),
                  f"no status lines:\n{first}")
            coloured = tmux("capture-pane", "-p", "-e", "-J", "-t", session).split("\n")
            row = {name: next((l for l in coloured if re.search(r"\s" + name + r"(\x1b\[[0-9;]*m|\s)", l)), "")
                   for name in ("TV0", "D1")}
            check(SGR_BOLD.search(row["TV0"]), f"TV0, counting every cycle, is not highlighted: {row['TV0']!r}")
            check(row["D1"] and not SGR_BOLD.search(row["D1"]), f"D1, unchanged, is highlighted: {row['D1']!r}")
            typed_line_kept(session, "get D20", first)
            tmux("send-keys", "-t", session, "-l", "0")
            tmux("send-keys", "-t", session, "Enter")
            screen_until(session, "the get", lambda s: "get D200 = 0" in s)
            quit_table(session, stty_file, "quit at 120x50")
        # Ctrl-D on an empty command line ends the input, and the run once
        # the write typed before it is reported.
        with table_on_terminal(work, "ctrl_d", sim.link, "--interval", "200", "D7",
                               cols=120, rows=50) as (session, stty_file, _):
            screen_until(session, "a cycle", lambda s: cycle_of(s) >= 1)
            tmux("send-keys", "-t", session, "-l", "set D7 3")
            tmux("send-keys", "-t", session, "Enter")
            quit_table(session, stty_file, "Ctrl-D", keys=("C-d",), reason="end of input")
            summary_line = screen_until(session, "the summary", lambda s: "summary:" in s)
            check("writes: 1 done, 0 failed" in summary_line, f"the write before Ctrl-D:\n{summary_line}")
    finally:
        mem = sim.stop()
    check(mem.get("D7") == 3, f"set D7 3 before Ctrl-D did not reach the controller: {mem.get('D7')}")


def one_line_error(rc, out, err, want_rc, want_text, what):
    lines = err.splitlines()
    check(rc == want_rc, f"{what}: exit {rc}, not {want_rc} ({err.strip()})")
    check(len(lines) == 1, f"{what}: {len(lines)} lines on stderr: {err!r}")
    check(lines[0].startswith("fxhost: ") and want_text in lines[0], f"{what}: message {lines[0]!r}")
    check(out == "", f"{what}: output on stdout: {out!r}")


def bad_input_rows(work):
    """(arguments, exit code, text in the message) of bad command lines, with
    the files they name made in work."""
    notty = os.devnull
    empty = os.path.join(work, "empty.txt")
    comments = os.path.join(work, "comments.txt")
    nul = os.path.join(work, "nul.txt")
    nul_later = os.path.join(work, "nul_later.txt")
    # A site's screen with a byte-order mark and a letter O typed for a zero
    # on line 12.
    typo = os.path.join(work, "typo.txt")
    site = (b"\xef\xbb\xbf# line 3 pumps\nD0 pump1_speed\nD1 pump2_speed\n\nM0:16  # run bits\nX0:8\nY0:8\n"
            b"SD8000\nTV0:2\n32CV200\nD_bit100.3\nD1O0 flow\nD200:4\n")
    for path, data in [(empty, b""), (comments, b"# nothing here\n\n"), (nul, b"\0D100\n"),
                       (nul_later, b"D100\nM0\0\n"), (typo, site)]:
        with open(path, "wb") as f:
            f.write(data)
    return [
        (["--port", notty, "--vars-file", work], 2, "is a directory, not a variables file: no variables"),
        (["--port", notty, "--vars-file", os.devnull], 2, f"no variables to poll ({os.devnull} holds none)"),
        (["--port", notty, "--vars-file", empty], 2, f"no variables to poll ({empty} holds none)"),
        (["--port", notty, "--vars-file", comments], 2, "no variables to poll"),
        (["--port", notty, "--vars-file", nul], 2, f"{nul}: starts with a NUL byte"),
        (["--port", notty, "--vars-file", nul_later], 2, f"{nul_later}: line 2 holds a NUL byte"),
        (["--port", notty, "--vars-file", typo], 2, f"{typo}:12: D1O0: Address Format:dddd, range:0~7999"),
        (["--port", notty], 2, "no variables to poll (name them on the command line or in --vars-file)"),
        (["--port", notty, "--write", "D100=1,", "D0"], 2, "D100=1,: \"\" is not a number"),
        (["--port", notty, "--write", "D100=,,", "D0"], 2, "D100=,,: \"\" is not a number"),
        (["--port", notty, "--write", "D100=1,,2", "D0"], 2, "D100=1,,2: \"\" is not a number"),
        (["--port", notty, "--resync", "0", "D0"], 2, "--resync"),
        (["--forecast", "--port", notty, "D0"], 2, "--forecast opens no port"),
        (["--check", "--port", notty, "D0"], 2, "--check opens no port"),
        (["--forecast", "--check", "D0"], 2, "two runs"),
        (["--check"], 2, "--check: nothing to check"),
        (["--check", "--vars-file", os.devnull], 2, "--check: nothing to check"),
        (["--forecast", ""], 2, "an empty argument"),
        (["--port", "tcp:127.0.0.1:x", "D0"], 2, "--port \"tcp:127.0.0.1:x\": expected tcp:HOST:PORT"),
        (["--port", "tcp:nohost", "D0"], 2, "expected tcp:HOST:PORT"),
        (["--port", notty, "--duration", " 5", "D0"], 2, "--duration"),
        (["--port", notty, "--link-timeout", "+3", "D0"], 2, "--link-timeout"),
        (["--port", notty, "--duration", "1e3", "D0"], 2, "--duration"),
        # (arguments, exit code, text in the message)
        (["--port", notty, "D12x"], 2, "D12x: Address Format:dddd, range:0~7999"),
        (["--port", notty, "Q5"], 2, "Q5: unknown register type \"Q\" (Didn't have this register!)"),
        (["--port", notty, "d100"], 2, "unknown register type"),
        (["--port", notty, "D8000"], 2, "D8000: Address Format:dddd, range:0~7999"),
        (["--port", notty, "D7999:2"], 2, "range:0~7999"),
        (["--port", notty, "X400"], 2, "Address Format:ooo, range:0~377"),
        (["--port", notty, "X8"], 2, "Address Format:ooo, range:0~377"),
        (["--port", notty, "SM7999"], 2, "range:8000~8255"),
        (["--port", notty, "32CV199"], 2, "range:200~255"),
        (["--port", notty, "32CV255:2"], 2, "range:200~255"),
        (["--port", notty, "CV200"], 2, "range:0~199"),
        (["--port", notty, "D_bit100.16"], 2, "range:0.0~7999.15"),
        (["--port", notty, "D_bit100"], 2, "range:0.0~7999.15"),
        (["--port", notty, "D"], 2, "The register address can not be null!"),
        (["--port", notty, "D100:0"], 2, "D100:0: the count"),
        (["--port", notty, "--write", "X0=1"], 2, "inputs (X) cannot be written"),
        (["--port", notty, "--write", "D100=70000"], 2, "-32768..65535"),
        (["--port", notty, "--write", "M0=2"], 2, "a bit takes 0 or 1"),
        (["--port", notty, "--write", "D100"], 2, "VARIABLE=VALUE"),
        (["--port", notty, "--write", "D100=abc"], 2, "not a number"),
        (["--port", notty, "--vars-file", os.path.join(work, "missing.txt")], 2, "cannot read"),
        (["--port", notty, "--baud", "12345", "D0"], 2, "--baud"),
        (["--port", notty, "--parity", "X", "D0"], 2, "--parity"),
        (["--port", notty, "--cycles", "-1", "D0"], 2, "--cycles"),
        (["--port", notty, "--max-units", "0", "D0"], 2, "--max-units"),
        (["--port", notty, "--frobnicate"], 2, "unknown option --frobnicate"),
        (["--port"], 2, "--port needs a value"),
        (["D0"], 2, "no --port given"),
        (["--port", "/dev/fx-no-such-port", "D0"], 3, "/dev/fx-no-such-port: cannot open the port"),
        (["--port", notty, "D0"], 3, "not a terminal device"),
        (["--port", work, "D0"], 3, "cannot open the port"),
        (["--lib", ARGS.qtcore, "--port", notty, "D0"], 4, "does not export 'SetComInfo'"),
        (["--lib", os.path.join(work, "nothing.so"), "--port", notty, "D0"], 4, "cannot load the driver library"),
    ]


def check_long_command_lines(work):
    """Standard input without line ends: a line is cut at 4096 bytes, the
    rest of it dropped, and the commands after it still run."""
    sim = Sim(work, "plc", "--memory", memory_file(work))
    script = "x" * 300000 + "\n" + "set D300 77\n" + "y" * 5000 + "\nget D300\nquit\n"
    try:
        rc, events, err = run_host_commands(sim, script, "D0", *TOLD_TIMING, timeout=30)
    finally:
        mem = sim.stop()
    check(rc == 0, f"long input line: exit {rc}: {err}")
    notes = [e["text"] for e in events if e.get("event") == "message"]
    check(notes == ["input line longer than 4096 bytes: dropped up to its end"] * 2, f"messages: {notes}")
    gets = [e for e in events if e.get("event") == "get"]
    check(len(gets) == 1 and gets[0].get("values") == {"D300": 77} and mem.get("D300") == 77, f"gets: {gets}")
    check(summary(events)["reason"] == "quit", "the run did not end with quit")


def case_bad_input(work):
    """Bad input of every kind: one line naming what was wrong, a documented
    non-zero exit, no hang."""
    for args, want_rc, text in bad_input_rows(work):
        rc, out, err = fxhost(*args, timeout=20)
        one_line_error(rc, out, err, want_rc, text, " ".join(args))
    check_long_command_lines(work)


def case_vars_file(work):
    """A variables file with a byte-order mark, tags and comments polls its
    variables; every bad line of a file is reported as FILE:LINE in one run;
    a file that cannot be read is reported with the reason."""
    good = os.path.join(work, "good.txt")
    with open(good, "wb") as f:
        f.write(b"\xef\xbb\xbfD0 line_speed_sp  # set point\n# a comment line\nD1:2 M1\nD100/32 total_count\n")
    rc, out, err = fxhost("--check", "--vars-file", good, timeout=20)
    check(rc == 0 and err == "", f"--check of {good}: exit {rc}: {err}")
    for line in ["D0: D0, one signed 16-bit value, tag line_speed_sp\n", "D1:2: D1..D2, two signed 16-bit values\n",
                 "M1: M1, one bit\n", "D100/32: D100..D101, one signed 32-bit value, tag total_count\n"]:
        check(line in out, f"--check of {good} lacks {line!r}:\n{out}")
    sim = Sim(work, "plc", "--memory", memory_file(work))
    try:
        csv_path = os.path.join(work, "good.csv")
        rc, events, err = run_host_json(sim, "--vars-file", good, "--cycles", "1", "--csv", csv_path)
    finally:
        mem = sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    values = final_values(events)
    check(sorted(values) == ["D0", "D1", "D100/32", "D2", "M1"], f"values polled from {good}: {values}")
    check(values["D2"] == -1 and values["D100/32"] == 0x1234 * 65536 + 0x0F00, f"values: {values}")
    # Tags name their variables beside the addresses, in JSON and in the CSV header.
    tags = [e for e in events if "cycle" in e][-1].get("tags")
    check(tags == {"line_speed_sp": values["D0"], "total_count": values["D100/32"]}, f"tags: {tags}")
    with open(csv_path, newline="") as f:
        rows = list(csv.reader(f))
    check([c for c in rows[0][5:] if not c.endswith((" age_ms", " stale"))] ==
          ["line_speed_sp (D0)", "D1", "D2", "M1", "total_count (D100/32)"] and len(rows) == 2, f"csv: {rows}")
    check(int(rows[1][rows[0].index("total_count (D100/32)")]) == values["D100/32"], f"csv row: {rows}")
    compare_polled({k: values[k] for k in ("D0", "D1", "D2", "M1")}, mem, "variables file")

    bad = os.path.join(work, "bad.txt")
    with open(bad, "wb") as f:
        f.write(b"\xef\xbb\xbfD0 speed\nD8000   # meant SD8000\nD1:2\nD2 speed\nM0 M1\n")
    rc, out, err = fxhost("--port", os.devnull, "--vars-file", bad, timeout=20)
    lines = err.splitlines()
    check(rc == 2 and out == "", f"bad file: exit {rc}, stdout {out!r}")
    check(lines == [f"fxhost: {bad}:2: D8000: Address Format:dddd, range:0~7999; use SD8000 "
                    "(the special data registers SD8000..SD8255)",
                    f"fxhost: {bad}:4: the tag speed is given already, at {bad}:1"],
          f"bad file: stderr {lines}")

    plain = os.path.join(work, "plain.txt")
    with open(plain, "w") as f:
        f.write("D0\n")
    unreadable = [(os.path.join(work, "missing.txt"), "No such file or directory"),
                  (plain + "/x", "Not a directory")]
    if os.geteuid() != 0:
        locked = os.path.join(work, "locked.txt")
        with open(locked, "w") as f:
            f.write("D0\n")
        os.chmod(locked, 0)
        unreadable.append((locked, "Permission denied"))
    for path, reason in unreadable:
        rc, out, err = fxhost("--port", os.devnull, "--vars-file", path, timeout=20)
        one_line_error(rc, out, err, 2, f"{path}: cannot read the variables file: {reason}", path)


# (variable, the driver's text, the hint after it)
ADDRESS_HINTS = [
    ("D8000", "Address Format:dddd, range:0~7999", "use SD8000 (the special data registers SD8000..SD8255)"),
    ("D8255", "range:0~7999", "use SD8255"),
    ("M8000", "range:0~7999", "use SM8000 (the special relays SM8000..SM8255)"),
    ("CV200", "range:0~199", "use 32CV200 (the 32-bit counters 32CV200..32CV255)"),
    ("CV255:1", "range:0~199", "use 32CV255"),
    ("X8", "Address Format:ooo, range:0~377", "X and Y addresses are octal: X7 is followed by X10"),
    ("Y179", "range:0~377", "X and Y addresses are octal: Y7 is followed by Y10"),
    ("d100", "unknown register type \"d\"", "write D100 (type names are case-sensitive)"),
    ("sm8002", "unknown register type", "write SM8002"),
    ("Q5", "unknown register type \"Q\" (Didn't have this register!)",
     "the register types are X Y M SM S T C D SD TV CV 32CV D_bit"),
    ("D7999/32", "range:0~7999", "a /32 value takes two registers"),
]

# (variable, the one-line refusal of its format)
FORMAT_REFUSALS = [
    ("M0/h", "M0/h: a bit takes no format (/s /u /h /b /32 /f are for words)"),
    ("TV5/32", "TV5/32: /32 is a pair of data registers: D and SD only"),
    ("32CV200/f", "/f is a pair of data registers: D and SD only (32CV counters are 32-bit already"),
    ("D100/q", "D100/q: \"/q\" is not a format (/s /u /h /b /32 /f)"),
]


def case_address_hints(work):
    """A refused address keeps the driver's text and gets a hint after it;
    a format a type does not take is refused: one line, exit 2."""
    for text, driver, hint in ADDRESS_HINTS:
        rc, out, err = fxhost("--check", text, timeout=20)
        one_line_error(rc, out, err, 2, f"{text}: ", text)
        check(driver in err and f"; {hint}" in err, f"{text}: {err!r}")
    for text, message in FORMAT_REFUSALS:
        rc, out, err = fxhost("--check", text, timeout=20)
        one_line_error(rc, out, err, 2, message, text)


FORMAT_WRITES = ["D5=-2", "D100/32=-100000", "D200/f=1.5", "D300/h=1F", "D301=H8000", "D302/b=1234",
                 "D303=K100", "D400:2/32=1,-2", "32CV200=-100000"]

# The words fxsim holds after FORMAT_WRITES (its dump is unsigned).
FORMAT_WORDS = {"D5": 65534, "D100": 0x7960, "D101": 0xFFFE, "D200": 0, "D201": 0x3FC0, "D300": 0x1F,
                "D301": 0x8000, "D302": 0x1234, "D303": 100, "D400": 1, "D401": 0, "D402": 0xFFFE,
                "D403": 0xFFFF, "32CV200": 4294867296}


def case_formats(work):
    """Value formats end to end: writes in every format reach fxsim as the
    words the controller keeps (pairs low word first), read back as written,
    in JSON, plain lines, the write echo and the trace alike."""
    sim = Sim(work, "plc")
    polled = ["D5", "D100/32", "D200/f", "D300/h", "D302/b", "D400:2/32", "32CV200"]
    try:
        rc, events, err = run_host_json(sim, *polled, "--cycles", "2", *write_args(FORMAT_WRITES))
        check(rc == 0, f"fxhost exit {rc}: {err}")
        rc, out, err = fxhost("--port", sim.link, "--no-stdin", "--trace", "--cycles", "1", *polled, timeout=60)
        check(rc == 0, f"plain run: exit {rc}: {err}")
        rc2, events2, err2 = run_host_commands(sim, "set D310/h 0x2A\nset D312/f -0.25\nget D312/f\n"
                                                    "get D310:2\nquit\n")
        check(rc2 == 0, f"commands: exit {rc2}: {err2}")
    finally:
        mem = sim.stop()
    wrong = {k: (mem.get(k, 0), v) for k, v in FORMAT_WORDS.items() if mem.get(k, 0) != v}
    check(not wrong, f"fxsim's words after the writes (name: (held, wanted)): {wrong}")
    ws = {w["write"]: w for w in writes(events)}
    check(sorted(ws) == sorted(["D5 = -2", "D100..D101 = -100000", "D200..D201 = 1.5", "D300 = 0x001F",
                                "D301 = -32768", "D302 = 1234", "D303 = 100", "D400..D403 = 1,-2",
                                "32CV200 = -100000"]), f"echo: {sorted(ws)}")
    check(all(w["status"] == "done" for w in ws.values()), f"writes: {ws}")
    check(ws["D400..D403 = 1,-2"]["values"] == {"D400": 1, "D402": -2}, f"pair echo: {ws['D400..D403 = 1,-2']}")
    want = {"D5": -2, "D100/32": -100000, "D200/f": 1.5, "D300/h": "0x001F", "D302/b": 1234, "D400/32": 1,
            "D402/32": -2, "32CV200": -100000}
    check(final_values(events) == want, f"JSON values {final_values(events)}, not {want}")
    for part in ["D5=-2", "D100/32=-100000", "D200/f=1.5", "D300/h=0x001F", "D302/b=1234", "D400:2/32=1,-2",
                 "32CV200=-100000"]:
        check(f" {part} (" in out, f"plain line lacks {part!r}: {out}")
    for part in ["recv: data 4 bytes: 60 79 FE FF = -100000", "recv: data 2 bytes: FE FF = -2",
                 "block read D100..D101 (address 10C8, 4 bytes)"]:
        check(part in err, f"trace lacks {part!r}:\n{err}")
    check(mem.get("D310") == 0x2A and mem.get("D312", 0) == 0 and mem.get("D313") == 0xBE80,
          f"set: D310={mem.get('D310')}, D312..D313={mem.get('D312', 0)},{mem.get('D313')}")
    gets = {e["var"]: e.get("values") for e in events2 if e.get("event") == "get"}
    check(gets == {"D312/f": {"D312": -0.25}, "D310:2": {"D310": 42, "D311": 0}}, f"gets: {gets}")


# Every spelling the serial line takes.
LINE_OPTIONS = ([("--baud", b) for b in ("300", "600", "1200", "1800", "2400", "4800", "9600", "19200", "38400",
                                         "57600", "115200", "230400")] +
                [("--parity", p) for p in ("N", "e", "O", "none", "EVEN", "Odd")] +
                [("--data-bits", "7"), ("--data-bits", "8"), ("--stop-bits", "1"), ("--stop-bits", "2")])

BAD_LINE_OPTIONS = [
    # (option, value, text in the message)
    ("--baud", "12345", "--baud: 12345 is not one of 300 600 1200 1800 2400 4800 9600"),
    ("--baud", "fast", "--baud: \"fast\" is not a whole number from 1 to 4000000"),
    ("--parity", "mark", "--parity: \"mark\" is not N, E or O (none, even, odd)"),
    ("--data-bits", "6", "--data-bits: \"6\" is not a whole number from 7 to 8"),
    ("--stop-bits", "1.5", "--stop-bits: \"1.5\" is not a whole number from 1 to 2"),
]


def case_line_options(work):
    """The line options take every rate of the baud table, parity as N, E, O
    or none, even, odd in any case, 7 or 8 data bits and 1 or 2 stop bits;
    anything else is a usage error that names the option. A pseudo-terminal
    run at 1800 baud 8N2 polls well."""
    for opt, value in LINE_OPTIONS:
        rc, out, err = fxhost("--check", f"{opt}={value}", "D0", timeout=20)
        check(rc == 0 and err == "", f"{opt}={value}: exit {rc}: {err}")
    for opt, value, text in BAD_LINE_OPTIONS:
        rc, out, err = fxhost("--check", opt, value, "D0", timeout=20)
        one_line_error(rc, out, err, 2, text, f"{opt} {value}")
    sim = Sim(work, "plc", "--memory", memory_file(work))
    try:
        rc, events, err = run_host_json(sim, "--baud", "1800", "--parity", "n", "--data-bits", "8",
                                        "--stop-bits", "2", "--verbose", "D0:4", "--cycles", "2")
    finally:
        mem = sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    check(f"{sim.link} is a pseudo-terminal" in err and "1800 8N2" in err, f"--verbose: {err}")
    compare_polled(final_values(events), mem, "at 1800 baud 8N2")


def case_no_reply(work):
    """A line where nobody answers: fxhost gives up after --link-timeout with
    one line and exit 1; it never hangs."""
    with silent_line() as path:
        t0 = time.time()
        # Blocks given up make cycles too: the bound is one the link time-out
        # comes before.
        rc, out, err = fxhost("--port", path, "--no-stdin", "--cycles", "1000", "--timeout", "50", "--resync", "50",
                              "--link-timeout", "1", "D100", timeout=30)
        took = time.time() - t0
    check(rc == 1, f"exit {rc}: {err}")
    check(err.strip().endswith("no good reply from the controller for 1 s"), f"message {err!r}")
    check(len(err.splitlines()) == 1, f"stderr: {err!r}")
    check("summary:" in out and re.search(r"no reply \d+", out), f"summary: {out!r}")
    check(took < 10, f"took {took:.1f} s")

    # Cycles of given-up blocks end a bounded run, but not as a success.
    with silent_line() as path:
        rc, out, err = fxhost("--port", path, "--no-stdin", "--cycles", "2", "--timeout", "50",
                              "--resync", "50", "--link-timeout", "30", "D100", timeout=30)
    check(rc == 1, f"cycles of failed blocks: exit {rc}: {err}")
    check(err.strip().endswith("no poll block was answered in 2 cycle(s)"), f"message {err!r}")


def case_dead_controller(work):
    """A controller that never answers, or stops answering mid-run, ends the
    run with exit 1 within --link-timeout and one cycle, whatever bound was
    given: pauses between cycles are silence of the controller too."""
    sim = Sim(work, "dead", "--drop", "100%")
    try:
        t0 = time.time()
        rc, out, err = fxhost("--port", sim.link, "--no-stdin", "--plain", "--interval", "500", "--duration", "15",
                              "--link-timeout", "2", "--timeout", "50", "--resync", "50", "D100", timeout=30)
        took = time.time() - t0
    finally:
        sim.stop()
    check(rc == 1, f"dead controller with --interval: exit {rc}: {err}")
    check("no good reply from the controller for 2 s" in err, f"message {err!r}")
    check(took < 2 + 0.5 + 1.5, f"dead controller: ended after {took:.1f} s")

    sim = Sim(work, "frozen", "--memory", memory_file(work))
    try:
        proc, out = start_host("--port", sim.link, "--plain", "--interval", "200", "--duration", "30",
                               "--link-timeout", "2", "--timeout", "50", "--resync", "50", "D100")
        time.sleep(1.0)
        check(proc.poll() is None, "fxhost ended before the controller froze")
        sim.proc.send_signal(signal.SIGSTOP)
        frozen = time.time()
        try:
            rc, text, err = finish_host(proc, out, "controller frozen")
            took = time.time() - frozen
        finally:
            sim.proc.send_signal(signal.SIGCONT)
    finally:
        sim.stop()
    check(rc == 1, f"frozen controller: exit {rc}: {err}")
    check("no good reply from the controller for 2 s" in err, f"message {err!r}")
    check(took < 2 + 0.2 + 1.5, f"frozen controller: ended {took:.1f} s after the freeze")
    check("cycle 1:" in text, f"no cycle polled before the freeze: {text!r}")


def case_babbling_line(work):
    """A line that never stops sending bytes, none of them a reply: fxhost
    never takes one for an answer and ends with exit 1 at --link-timeout."""
    with babbling_line() as path:
        t0 = time.time()
        rc, out, err = fxhost("--port", path, "--json", "--no-stdin", "--link-timeout", "2", "--timeout", "50",
                              "D100", timeout=30)
        took = time.time() - t0
    check(rc == 1 and "no good reply from the controller for 2 s" in err, f"babbling line: exit {rc}: {err}")
    check(took < 2 + 1.5, f"babbling line: ended after {took:.1f} s")
    events = json_lines(out)
    check(all(c["values"].get("D100") is None for c in events if "cycle" in c), "a value was taken from babble")
    s = summary(events)
    check(s["sync_reads"] > 0 and s["late_bytes"] > 0, f"summary {s}")


def case_requests_only(work):
    """Without poll variables fxhost writes or reads what it is asked and
    ends: --write alone lands in the controller and exits 0, a get piped on
    standard input is printed and quit ends the run with 0."""
    sim = Sim(work, "plc", "--memory", memory_file(work))
    try:
        rc, out, err = fxhost("--port", sim.link, "--no-stdin", "--write", "D200=4321", "--write", "M7=1",
                              "--cycles", "1", timeout=30)
    finally:
        mem = sim.stop()
    check(rc == 0, f"write-only session: exit {rc}: {err} {out}")
    check(mem.get("D200") == 4321 and mem.get("M7") == 1, f"write-only session: D200={mem.get('D200')}, "
                                                          f"M7={mem.get('M7')}")
    check("write D200 = 4321: done" in out, f"write-only session: {out!r}")

    sim = Sim(work, "plc2", "--memory", memory_file(work))
    try:
        rc, out, err = fxhost("--port", sim.link, "--plain", input_text="get D100\nquit\n", timeout=30)
    finally:
        sim.stop()
    check(rc == 0, f"get-only session: exit {rc}: {err} {out}")
    check(f"get D100 = {INITIAL['D100']}" in out, f"get-only session: {out!r}")
    check("; quit" in out, f"get-only session did not end with quit: {out!r}")

    # Nothing at all to do is still a usage error.
    rc, out, err = fxhost("--port", sim.link, "--no-stdin", timeout=30)
    check(rc == 2 and "no variables to poll" in err, f"nothing to do: exit {rc}: {err}")


def case_hangup(work):
    """The controller's side of the line goes away mid-run: a clear message,
    exit 1."""
    sim = Sim(work, "plc")
    proc = subprocess.Popen([*ARGS.emulator, ARGS.fxhost, "--port", sim.link, "--no-stdin", "--plain", "--interval", "20", "D0:4"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    time.sleep(1)
    sim.stop()
    try:
        out, err = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failure("fxhost did not notice the hang-up")
    err = err.decode()
    check(proc.returncode == 1, f"exit {proc.returncode}: {err}")
    check("hung up" in err, f"message {err!r}")


def case_interrupt(work):
    """Ctrl-C (SIGINT) stops an unbounded run cleanly, with the summary."""
    sim = Sim(work, "plc", "--scan")
    # A file, not a pipe: a full pipe would hold fxhost up.
    out_path = os.path.join(work, "fxhost.out")
    with open(out_path, "wb") as out_file:
        proc = subprocess.Popen([*ARGS.emulator, ARGS.fxhost, "--port", sim.link, "--json", "X0:8", "TV0", "32CV200"],
                                stdout=out_file, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        time.sleep(1.5)
        proc.send_signal(signal.SIGINT)
        try:
            _, err = proc.communicate(timeout=20)
        finally:
            sim.stop()
    check(proc.returncode == 0, f"exit {proc.returncode}: {err.decode()}")
    with open(out_path, encoding="utf-8") as f:
        events = json_lines(f.read())
    s = summary(events)
    check(s["reason"] == "interrupted" and s["cycles"] > 10, f"summary {s}")
    # The simulator's scan moves the timer: the screen is live.
    tv = {e["values"]["TV0"] for e in events if "cycle" in e}
    check(len(tv) > 1, "TV0 never changed under --scan")


# ---- cycles, plans, the forecast and device servers -----------------------------

THREE_BLOCKS = ["D0:10", "M0:16", "X0:8"]


def forecast_json(*args, env=None):
    rc, out, err = fxhost("--forecast", "--json", *args, env=env, timeout=30)
    check(rc == 0, f"--forecast exit {rc}: {err}")
    return json_lines(out)[0]["forecast"]


def case_reconnect_link_timeout(work):
    """A device server that accepts and closes at once: with --reconnect
    fxhost connects again and again, but the link time-out counts from the
    last good reply across reconnections and ends the run with exit 1."""
    import socket
    import threading
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    server.settimeout(0.2)
    accepted = []
    done = threading.Event()

    def serve():
        while not done.is_set():
            try:
                conn, _ = server.accept()
            except OSError:
                continue
            accepted.append(1)
            conn.close()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        t0 = time.time()
        rc, out, err = fxhost("--port", f"tcp:127.0.0.1:{server.getsockname()[1]}", "--no-stdin", "--plain",
                              "--reconnect", "--link-timeout", "3", "--duration", "60", "D0", timeout=60)
        took = time.time() - t0
    finally:
        done.set()
        thread.join()
        server.close()
    check(rc == 1 and "no good reply from the controller for 3 s" in err, f"exit {rc}: {err}")
    check(len(accepted) >= 2, f"{len(accepted)} connection(s): fxhost did not reconnect")
    # The link time-out and at most one back-off of the reconnection.
    check(took < 3 + 5 + 2, f"ended after {took:.1f} s")


def case_cycle_accounting(work):
    """A cycle is every poll block answered once: on a clean line a 3-block
    screen takes 3 poll frames a cycle, and its bytes are those of the frames
    the forecast's dry run found; writes run beside the cycles, not in them,
    and every frame of the run is in a cycle or beside one."""
    f = forecast_json(*THREE_BLOCKS)
    check(f["blocks"] == 3 and len(f["frames"]) == 3, f"forecast of {THREE_BLOCKS}: {f}")
    sim = Sim(work, "plc", "--memory", memory_file(work))
    ws = ["D200=1", "D201:2=2,3", "M100=1", "D_bit300.2=1"]
    try:
        rc, events, err = run_host_json(sim, *THREE_BLOCKS, "--cycles", "6", *write_args(ws), *ASSUMED_TIMING)
    finally:
        mem = sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    check_writes_reached(writes(events), mem, allow_given_up=False)
    cycles = [e for e in events if "cycle" in e]
    for c in cycles:
        check((c["blocks"], c["frames"], c["bytes"], c["failed"]) == (3, 3, f["characters"], 0),
              f"cycle {c['cycle']}: {c['frames']} frames, {c['bytes']} bytes, not 3 and {f['characters']}")
    # A D_bit write reads its register first: five write frames in all.
    beside = sum(c["writes"]["frames"] for c in cycles)
    check(beside == 5, f"{beside} write frames beside the cycles, not 5")
    s = summary(events)
    polled = sum(c["frames"] for c in cycles)
    check(s["frames"] == polled + beside, f"summary frames {s['frames']}, cycles {polled}, beside {beside}")
    check(s["forecast_cycle_ms"] == round(f["cycle_ms"], 3), f"summary forecast {s}, --forecast {f['cycle_ms']}")


def case_planner(work):
    """The driver plans for the line fxhost runs (SetLineTiming from --baud,
    the framing and --turnaround), by its grouping rule with --plan rule, and
    by the rule with a library that lacks the extension; --verbose says which."""
    old = {"FX_SHIM_DRIVER": ARGS.driver}
    rows = [
        ([], None, "planned for least wire time (line cost 1041667 ns a character, 100000 us turnaround"),
        (["--baud", "19200", "--data-bits", "8", "--parity", "N", "--turnaround", "30"], None,
         "line cost 520833 ns a character, 30000 us turnaround"),
        (["--plan", "rule"], None, "planned by the grouping rule (--plan rule)"),
        (["--lib", ARGS.shim], old, "planned by the grouping rule: the driver library has no SetLineTiming"),
    ]
    for args, env, want in rows:
        rc, out, err = fxhost("--forecast", "--verbose", *args, "--vars-file", sample_screen(), env=env)
        check(rc == 0 and want in err, f"{args}: exit {rc}, no {want!r} in {err!r}")
    # The older library still polls.
    sim = Sim(work, "plc", "--memory", memory_file(work))
    try:
        rc, out, err = fxhost("--port", sim.link, "--json", "--no-stdin", "--verbose", "--lib", ARGS.shim,
                              "--vars-file", sample_screen(), "--cycles", "2", env=old)
    finally:
        mem = sim.stop()
    check(rc == 0 and "no SetLineTiming" in err, f"older library: exit {rc}: {err}")
    compare_polled(final_values(json_lines(out)), mem, "older library")


TABLE_BAUDS = ["9600", "19200", "38400", "57600", "115200"]


def case_forecast(work):
    """--forecast on the sample screen, with no port: the frames of one cycle,
    their characters, the cycle time at the line's speed and at the table's
    speeds; a run on the line polls exactly those frames a cycle."""
    rc, out, err = fxhost("--forecast", "--vars-file", sample_screen())
    check(rc == 0, f"--forecast exit {rc}: {err}")
    f = forecast_json("--vars-file", sample_screen())
    lines = out.splitlines()
    check(f"per cycle: {len(f['frames'])} frame(s), {f['characters']} characters" in lines, out)
    check(any(l.startswith(f"cycle time at 9600 7E1: {f['cycle_ms']:.1f} ms") for l in lines), out)
    rows = {l.split()[0]: float(l.split()[1]) for l in lines if l.split() and l.split()[0] in TABLE_BAUDS}
    check(sorted(rows) == sorted(TABLE_BAUDS), f"baud table: {out}")
    check(f["characters"] == sum(x["request"] + x["reply"] for x in f["frames"]), f"characters: {f}")
    for baud, ms in f["by_baud"].items():
        want = f["characters"] * 10 * 1000 / int(baud) + 100 * len(f["frames"])
        check(abs(ms - want) < 0.01 and abs(rows[baud] - ms) < 0.06, f"{baud} baud: {ms}, {rows[baud]}, not {want}")
    check(f["cycle_ms"] == f["by_baud"]["9600"], f"9600 7E1: {f}")
    # Told no scan, it says so and has no spread; a scan given a jitter with
    # no scan changes nothing.
    check(f["scan_ms"] == 0 and f["cycle_min_ms"] == f["cycle_ms"] == f["cycle_max_ms"], f"no scan: {f}")
    check(f["assumed"] in lines and f["assumed"].startswith("assumed: no program scan"), out)
    unscanned = forecast_json("--vars-file", sample_screen(), "--scan-jitter", "10")
    check((unscanned["by_baud"], unscanned["cycle_ms"]) == (f["by_baud"], f["cycle_ms"]), f"jitter alone: {unscanned}")
    # Told a scan, every frame waits for a scan end after its request, at
    # most the longest scan; a faster line is never slower. Cycles spread
    # with jitter or when each starts after a pause (the sample screen's
    # cycle at 9600 is 0.4-0.5 s); an interval shorter than the cycle leaves
    # them back to back.
    back_to_back = None
    for scan, jitter, interval, spread in ((10, 0, 0, False), (10, 0, 250, False), (20, 0, 1000, True),
                                           (10, 10, 0, True)):
        args = ["--vars-file", sample_screen(), "--turnaround", "0", "--scan-ms", str(scan),
                "--scan-jitter", str(jitter), "--interval", str(interval)]
        rc, text, err = fxhost("--forecast", *args)
        check(rc == 0, f"--forecast exit {rc}: {err}")
        s = forecast_json(*args)
        case = f"scan {scan}, jitter {jitter}, interval {interval}: {s}"
        text_lines = text.splitlines()
        check(s["assumed"] in text_lines and f"a {scan} ms scan" in s["assumed"], f"{case}\n{text}")
        check((s["scan_ms"], s["scan_jitter_ms"]) == (scan, jitter), case)
        check(any(l.startswith(f"cycle time at 9600 7E1: {s['cycle_ms']:.1f} ms") for l in text_lines), text)
        wire_ms = s["characters"] * 10 * 1000 / 9600
        longest = len(s["frames"]) * (scan + jitter + 1)
        check(wire_ms < s["cycle_min_ms"] <= s["cycle_ms"] <= s["cycle_max_ms"] <= wire_ms + longest, case)
        check((s["cycle_min_ms"] != s["cycle_max_ms"]) == spread, case)
        if (scan, jitter) == (10, 0):
            back_to_back = back_to_back or s["cycle_ms"]
            check(s["cycle_ms"] == back_to_back, f"{case}: not {back_to_back}")
        by_baud = [s["by_baud"][b] for b in TABLE_BAUDS]
        check(all(a >= b for a, b in zip(by_baud, by_baud[1:])) and s["by_baud"]["9600"] == s["cycle_ms"], case)
    sim = Sim(work, "plc")
    try:
        rc, events, err = run_host_json(sim, "--vars-file", sample_screen(), "--cycles", "3")
    finally:
        sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    for c in (e for e in events if "cycle" in e):
        check((c["frames"], c["bytes"]) == (len(f["frames"]), f["characters"]), f"cycle {c}")


def case_paced_forecast(work):
    """On a paced line whose controller takes the turnaround fxhost is told,
    the measured poll cycle is the forecast one, within a few percent; one
    answering at the end of its scan is waited for."""
    sim = Sim(work, "plc", "--delay", "20", pace=True)
    try:
        rc, events, err = run_host_json(sim, *THREE_BLOCKS, "--turnaround", "20", "--cycles", "4")
    finally:
        sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    s = summary(events)
    # Not a speed target (scripts/pace_bench.sh measures that): a paced line is
    # never faster than the forecast, and a wait cut short (a reply taken for
    # lost and resent) would show as several times it. Load only slows a run.
    check(0.97 <= s["measured_over_forecast"] <= 2.0, f"measured / forecast {s['measured_over_forecast']}: {s}")
    # A controller answering at the end of a jittering scan: fxhost told the
    # scan waits out the longest one and takes no reply for lost.
    scan = ["--scan-ms", "20", "--scan-jitter", "10"]
    sim = Sim(work, "scanned", *scan, pace=True)
    try:
        rc, events, err = run_host_json(sim, *THREE_BLOCKS, *scan, "--turnaround", "0", "--cycles", "4")
    finally:
        sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    s = summary(events)
    check(s["failed"] == 0 and s["resyncs"] == 0 and s["late_bytes"] == 0, f"scanned: {s}")
    check(0.8 <= s["measured_over_forecast"] <= 2.0, f"scanned: measured / forecast {s['measured_over_forecast']}: {s}")


def case_learned_timing(work):
    """With no timing options fxhost learns a scanning controller's timing:
    the scan it reads from SD8011/SD8012 and sees in the replies, a plan
    made again for it (counted and said), a forecast that holds for the
    cycles after it and no reply taken for lost. A turnaround told wrong
    gets what the replies show; the true timing told gets no advice."""
    sim = Sim(work, "scanned", "--scan-ms", "10", "--scan-jitter", "5", "--baud", "115200", pace=True)
    try:
        runs = {}
        for name, told in (("learned", []), ("wrong", ["--turnaround", "20"]),
                           ("right", ["--turnaround", "0", "--scan-ms", "10", "--scan-jitter", "5"])):
            rc, events, err = run_host_json(sim, "--baud", "115200", "--vars-file", sample_screen(), *told,
                                            "--cycles", "30")
            check(rc == 0, f"{name}: fxhost exit {rc}: {err}")
            runs[name] = (summary(events), [e for e in events if e.get("event") == "message"])
    finally:
        sim.stop()
    s, messages = runs["learned"]
    t = s.get("line_timing", {})
    # A jittering scan's spread shows over some hundred replies, 13 a cycle;
    # how many cycles the estimates take to agree is the machine's (a
    # sanitizer's build takes more), so the bound only leaves cycles after it.
    check(t.get("learning") and t.get("learned") and 0 < t["learned_at_cycle"] <= 20, f"learned: {t}")
    check(t.get("controller_scans_ms", {}).get("shortest", 0) >= 10 and
          t["controller_scans_ms"]["longest"] <= 15, f"learned: controller scans {t}")
    # The scan as fxsim runs it: 10 to 15 ms.
    check(8.5 <= t["scan_ms"] <= 11.5 and 8.5 <= t["scan_ms"] + t["scan_jitter_ms"] <= 16.5 and
          t["turnaround_ms"] < 3, f"learned: {t}")
    check(t["replans"] >= 1 and any("planned again" in m.get("text", "") for m in messages),
          f"learned: re-plan not said: {t}, {messages}")
    check(s["failed"] == 0 and t["measured_from_cycle"] > t["learned_at_cycle"], f"learned: {s}")
    # Not a speed target (scripts/learn_bench.sh measures that): a forecast
    # for the timing assumed before learning would be several times off.
    check(0.8 <= s["measured_over_forecast"] <= 1.25, f"learned: measured / forecast: {s}")
    check("advice" not in t, f"learned: {t}")
    wrong = runs["wrong"][0].get("line_timing", {})
    check("--turnaround" in wrong.get("advice", "") and wrong.get("learned"), f"wrong turnaround: {wrong}")
    right = runs["right"][0].get("line_timing", {})
    check(not right.get("learning") and "advice" not in right and right.get("text", "").endswith("as told"),
          f"right: {right}")


def case_scan_registers(work):
    """fxsim with a program scan keeps the last, shortest and longest scan in
    SD8010..SD8012 (0.1 ms) from its own scans, over their --memory values:
    gets of SD8010:3 against a 20 + 0..10 ms scan show 200..300 with
    shortest <= last <= longest, the shortest never growing and the longest
    never shrinking. Without a scan (--scan alone moves other values) they
    keep the memory's values."""
    init = {"SD8010": 7, "SD8011": 8, "SD8012": 9}
    script = "get SD8010:3\n" * 3
    for name, sim_args in (("scanned", ["--scan-ms", "20", "--scan-jitter", "10"]), ("unscanned", ["--scan"])):
        sim = Sim(work, name, "--memory", memory_file(work, init), *sim_args)
        try:
            rc, events, err = run_host_commands(sim, script)
        finally:
            sim.stop()
        gets = [e for e in events if e.get("event") == "get"]
        check(rc == 0 and len(gets) == 3 and all(g.get("result") == 1 for g in gets),
              f"{name}: fxhost exit {rc}, gets {gets}: {err}")
        seen = [tuple(g["values"][f"SD{8010 + i}"] for i in range(3)) for g in gets]
        if name == "unscanned":
            check(all(v == (7, 8, 9) for v in seen), f"{name}: SD8010..SD8012 {seen}, not the memory's (7, 8, 9)")
            continue
        for last, shortest, longest in seen:
            check(200 <= shortest <= last <= longest <= 300, f"{name}: SD8010..SD8012 {seen}")
        check(all(a[1] >= b[1] and a[2] <= b[2] for a, b in zip(seen, seen[1:])),
              f"{name}: the shortest grew or the longest shrank: {seen}")


def case_paced_large_block(work):
    """The largest block a controller takes (64 bytes), read at 9600 baud on
    a paced line, is answered within fxhost's default time-out."""
    init = {f"D{i}": 1000 + i for i in range(32)}
    sim = Sim(work, "plc", "--memory", memory_file(work, init), pace=True, max_bytes=None)
    try:
        rc, events, err = run_host_json(sim, "--max-units", "32", "D0:32", "--cycles", "2")
    finally:
        mem = sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    s = summary(events)
    check(s["failed"] == 0 and s["resyncs"] == 0, f"summary: {s}")
    compare_polled(final_values(events), mem, "64-byte block")


def case_oversized_block(work):
    """A block larger than the controller takes is refused with a NAK; the
    driver repeats it, gives it up, and fxhost shows the code, the failed
    block and the degraded line while the other blocks go on."""
    sim = Sim(work, "plc", "--memory", memory_file(work), max_bytes=64)
    args = ["--max-units", "127", "--retries", "1", "--resync", "20", "D0:100", "M0:8", "--cycles", "2"]
    try:
        rc, events, err = run_host_json(sim, *args)
        rc2, out, err2 = fxhost("--port", sim.link, "--plain", "--no-stdin", *args)
    finally:
        mem = sim.stop()
    check(rc == 0 and rc2 == 0, f"fxhost exit {rc}, {rc2}: {err} {err2}")
    cycles = [e for e in events if "cycle" in e]
    # One refusal repeated (0), then given up as a reply of the wrong length.
    check(cycles[-1]["codes"] == {"0": 2, "71": 2}, f"codes: {cycles[-1]['codes']}")
    for c in cycles:
        check(c["failed_blocks"] == 1 and c["degraded"] and c["failed"] == 2, f"cycle {c}")
    check(cycles[-1]["ages_ms"]["D0"] is None and cycles[-1]["ages_ms"]["M0"] is not None, f"ages {cycles[-1]}")
    compare_polled({k: v for k, v in cycles[-1]["values"].items() if k.startswith("M")}, mem, "M0:8")
    told = [e for e in events if e.get("event") == "block"]
    check(len(told) == 1 and told[0]["code"] == 71 and told[0]["status"] == "given up", f"block events {told}")
    for want in ["blocks failed 1 of 2 (line degraded)", "retried 2, wrong length 2",
                 "poll block D0..D99 (D0:100) given up: refused by the controller (NAK): a block of 200 bytes is "
                 "more than most controllers take, try --max-units 32 (code 71)"]:
        check(want in out, f"no {want!r} in the text output {out!r}")


class TcpSim:
    """fxsim serving TCP clients on 127.0.0.1 (a serial device server), on a
    free port or on the one given."""

    def __init__(self, work, name, *extra, port=0):
        self.dump = os.path.join(work, name + ".dump")
        cmd = [*ARGS.emulator, ARGS.fxsim, "--listen", f"tcp:127.0.0.1:{port}", "--dump", self.dump, "--no-pace",
               "--max-bytes", "255", *extra]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        check(ready, "fxsim did not start: " + " ".join(cmd))
        first = self.proc.stdout.readline().decode(errors="replace").strip()
        check(first.startswith("fxsim: listening on tcp:"), f"fxsim's first line: {first!r}")
        self.address = first[len("fxsim: listening on "):]
        self.port = int(self.address.rsplit(":", 1)[1])

    stop = Sim.stop
    kill = Sim.kill


def case_tcp(work):
    """Through a serial device server: every register type polled and
    written, as on a serial line."""
    sim = TcpSim(work, "plc", "--memory", memory_file(work))
    try:
        rc, out, err = fxhost("--port", sim.address, "--json", "--no-stdin", "--vars-file", sample_screen(),
                              *EDGE_VARS, "D10:6", "M10", "TV5", "CV5", "32CV202", "--cycles", "2",
                              *write_args(WRITES), timeout=90)
    finally:
        mem = sim.stop()
    check(rc == 0, f"fxhost exit {rc}: {err}")
    events = json_lines(out)
    check_writes_reached(writes(events), mem, allow_given_up=False)
    check(len(writes(events)) == len(WRITES), f"{len(writes(events))} write results")
    compare_polled(final_values(events), mem, "tcp")


def start_host(*args):
    out = tempfile.TemporaryFile()
    proc = subprocess.Popen([*ARGS.emulator, ARGS.fxhost, "--no-stdin", *args], stdout=out, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    return proc, out


def finish_host(proc, out, what):
    try:
        _, err = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failure(f"fxhost did not stop: {what}")
    out.seek(0)
    return proc.returncode, out.read().decode(errors="replace"), err.decode(errors="replace")


def case_tcp_drop(work):
    """The device server goes away: exit 1 with the hang-up message, as for a
    vanished serial device; with --reconnect fxhost connects again once the
    server is back on its port and polls on."""
    sim = TcpSim(work, "plc")
    proc, out = start_host("--port", sim.address, "--json", "--interval", "20", "D0:4")
    time.sleep(1)
    sim.stop()
    rc, _, err = finish_host(proc, out, "after the server went")
    check(rc == 1 and "hung up" in err and sim.address in err, f"exit {rc}: {err!r}")

    sim = TcpSim(work, "plc")
    port = sim.port
    proc, out = start_host("--port", sim.address, "--json", "--interval", "20", "--reconnect", "D0:4")
    try:
        time.sleep(1)
        sim.stop()
        time.sleep(0.5)
        sim = TcpSim(work, "plc", "--memory", memory_file(work, {"D2": 77}), port=port)
        deadline = time.time() + 10
        while time.time() < deadline:
            out.seek(0)
            if b'"D2":77' in out.read():
                break
            time.sleep(0.1)
        proc.send_signal(signal.SIGINT)
        rc, text, err = finish_host(proc, out, "with --reconnect")
    finally:
        sim.kill()
    check(rc == 0, f"--reconnect: exit {rc}: {err}")
    events = json_lines(text)
    s = summary(events)
    check(s["reconnects"] == 1, f"summary {s}")
    notes = [e["text"] for e in events if e.get("event") == "message"]
    check(any("connection lost" in n for n in notes) and any("reconnected" in n for n in notes), f"messages {notes}")
    check(final_values(events)["D2"] == 77, "no cycle read the server that came back")


import random  # noqa: E402  (kept beside the TCP cases that use them)
import socket  # noqa: E402
import struct  # noqa: E402


class ListenSim:
    """fxsim serving TCP clients as told by --listen, with the options given
    (paced unless they say --no-pace)."""

    def __init__(self, work, name, listen, *extra):
        self.dump = os.path.join(work, name + ".dump")
        cmd = [*ARGS.emulator, ARGS.fxsim, "--listen", listen, "--dump", self.dump, *extra]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        check(ready, "fxsim did not start: " + " ".join(cmd))
        self.first = self.proc.stdout.readline().decode(errors="replace").strip()
        check(self.first.startswith("fxsim: listening on tcp:"), f"fxsim's first line: {self.first!r}")
        self.address = self.first[len("fxsim: listening on "):]
        self.port = int(self.address.rsplit(":", 1)[1])

    def connect(self):
        c = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return c

    stop = Sim.stop
    kill = Sim.kill


def read_frame_d0():
    """A block read of D0 (2 bytes): STX '0' address count ETX sum."""
    body = b"0" + b"1000" + b"02" + b"\x03"
    return b"\x02" + body + b"%02X" % (sum(body) & 0xFF)


def d0_reply(value):
    """The controller's answer to read_frame_d0 for D0 = value."""
    body = b"%02X%02X" % (value & 0xFF, value >> 8) + b"\x03"
    return b"\x02" + body + b"%02X" % (sum(body) & 0xFF)


def ask_d0(c, value, what, timeout=3):
    """Sends the read of D0 on c and checks the answer, within timeout s."""
    c.sendall(read_frame_d0())
    want = d0_reply(value)
    got = b""
    deadline = time.time() + timeout
    while len(got) < len(want) and time.time() < deadline:
        c.settimeout(max(0.01, deadline - time.time()))
        try:
            part = c.recv(len(want) - len(got))
        except socket.timeout:
            break
        if not part:
            raise Failure(f"{what}: the connection was closed (after {got!r})")
        got += part
    check(got == want, f"{what}: answer {got!r} within {timeout} s, not {want!r}")


def closed_by_server(c, what, timeout=5):
    """The server ends c within timeout s and sends nothing on it first."""
    c.settimeout(timeout)
    try:
        got = c.recv(100)
    except socket.timeout:
        raise Failure(f"{what}: still open after {timeout} s")
    except ConnectionResetError:
        got = b""
    check(got == b"", f"{what}: got {got!r} instead of the end of the connection")


def case_tcp_gone_client_leaves_nothing(work):
    """A paced fxsim with a program scan takes 1 MB of garbage from a client
    (ending inside a request) that then leaves: its bytes' time on the line,
    its request in part and the refusals owed to it go with it, and the next
    client is answered at once, by hand and by fxhost."""
    sim = ListenSim(work, "plc", "tcp:127.0.0.1:0", "--scan-ms", "10", "--memory", memory_file(work, {"D0": 0x1234}))
    try:
        first = sim.connect()
        first.sendall(random.Random(7).randbytes(1 << 20) + b"\x020100")
        first.shutdown(socket.SHUT_WR)
        first.settimeout(60)
        # fxsim lets the client's unread bytes go: the end may be a reset.
        with contextlib.suppress(ConnectionResetError):
            while first.recv(65536):
                pass
        first.close()

        second = sim.connect()
        second.settimeout(0.5)
        try:
            stale = second.recv(100)
        except socket.timeout:
            stale = b""
        check(stale == b"", f"the next client got {stale[:40]!r}, owed to the one before")
        ask_d0(second, 0x1234, "the next client")
        second.close()

        started = time.time()
        rc, out, err = fxhost("--port", sim.address, "--json", "--no-stdin", "--cycles", "1", "D0", timeout=30)
        took = time.time() - started
    finally:
        sim.kill()
    check(rc == 0 and took < 5, f"fxhost after the garbage: exit {rc} after {took:.1f} s: {err}")
    check(final_values(json_lines(out))["D0"] == 0x1234, f"fxhost read {out!r}")


def case_tcp_one_client(work):
    """While a client is connected a new one is accepted and closed at once
    (fxsim says so on stderr) and the first is still answered; once it has
    gone the next one is served. With --takeover the new one replaces the
    old. --client-timeout ends a client that falls silent, not one that
    talks."""
    sim = ListenSim(work, "plc", "tcp:127.0.0.1:0", "--no-pace", "--memory", memory_file(work, {"D0": 0x0102}))
    try:
        first = sim.connect()
        ask_d0(first, 0x0102, "the first client")
        intruder = sim.connect()
        closed_by_server(intruder, "a second client while the first is connected")
        ask_d0(first, 0x0102, "the first client after the second was refused")
        first.close()
        third = sim.connect()
        ask_d0(third, 0x0102, "a client after the first left")
        third.close()
    finally:
        sim.stop()
    check("refused" in sim.stderr and "--takeover" in sim.stderr, f"fxsim's stderr: {sim.stderr!r}")

    sim = ListenSim(work, "plc", "tcp:127.0.0.1:0", "--no-pace", "--takeover",
                    "--memory", memory_file(work, {"D0": 0x0102}))
    try:
        first = sim.connect()
        ask_d0(first, 0x0102, "--takeover: the first client")
        second = sim.connect()
        ask_d0(second, 0x0102, "--takeover: the second client")
        closed_by_server(first, "--takeover: the replaced client")
    finally:
        sim.stop()

    sim = ListenSim(work, "plc", "tcp:127.0.0.1:0", "--no-pace", "--client-timeout", "1",
                    "--memory", memory_file(work, {"D0": 0x0102}))
    try:
        talker = sim.connect()
        for i in range(6):
            ask_d0(talker, 0x0102, f"--client-timeout 1: request {i} of a client asking every 0.4 s")
            time.sleep(0.4)
        closed_by_server(talker, "--client-timeout 1: a client silent after its requests")
    finally:
        sim.stop()
    check("--client-timeout" in sim.stderr, f"fxsim's stderr: {sim.stderr!r}")


def read_frame_d(element):
    """A block read of one data register: STX '0' address count ETX sum."""
    body = b"0" + b"%04X" % (0x1000 + 2 * element) + b"02" + b"\x03"
    return b"\x02" + body + b"%02X" % (sum(body) & 0xFF)


def segments_in(c):
    """Segments the socket has received (Linux's tcp_info.tcpi_segs_in)."""
    info = c.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256)
    return struct.unpack_from("I", info, 140)[0]


def case_tcp_reply_pieces(work):
    """A paced reply to a TCP client comes in a few segments, not one a byte:
    a client that holds its acknowledgements back while it waits for the
    rest would otherwise stall on a full congestion window. A 32-register
    block read (132 bytes) at 115200 baud."""
    init = {f"D{i}": 1000 + i for i in range(32)}
    sim = ListenSim(work, "plc", "tcp:127.0.0.1:0", "--baud", "115200", "--memory", memory_file(work, init))
    try:
        c = sim.connect()
        body = b"0" + b"1000" + b"40" + b"\x03"
        frame = b"\x02" + body + b"%02X" % (sum(body) & 0xFF)
        for _ in range(3):
            before = segments_in(c)
            c.sendall(frame)
            got = b""
            while len(got) < 132:
                part = c.recv(4096)
                check(part, f"the connection closed after {got!r}")
                got += part
            check(got[:1] == b"\x02" and len(got) == 132, f"reply {got!r}")
            # The first byte alone, the rest in three; an acknowledgement of
            # the request may come as a segment of its own.
            check(segments_in(c) - before <= 5, f"{segments_in(c) - before} segments for one reply")
        c.close()
    finally:
        sim.stop()


def case_tcp_late_in_order(work):
    """Replies go out in the order their requests came: one on time waits
    behind a late one, and is due no sooner, so that --client-timeout does
    not drop a client owed the late reply because a reply queued behind it
    was due long before."""
    late_s = 2.5
    # Seed 8 makes the first reply late and the two after it on time.
    sim = ListenSim(work, "plc", "tcp:127.0.0.1:0", "--no-pace", "--client-timeout", "1", "--seed", "8",
                    "--late", "50%", "--late-ms", str(int(late_s * 1000)),
                    "--memory", memory_file(work, {"D0": 0x0102, "D1": 0x0304}))
    try:
        c = sim.connect()
        started = time.time()
        c.sendall(read_frame_d(0))
        time.sleep(0.3)
        c.sendall(read_frame_d(1))
        want = d0_reply(0x0102) + d0_reply(0x0304)  # a one-register reply is the same for any register
        got = b""
        c.settimeout(late_s + 5)
        while len(got) < len(want):
            part = c.recv(len(want) - len(got))
            check(part, f"closed {time.time() - started:.1f} s after the first request, a late reply owed, "
                        f"after {got!r}")
            got += part
        took = time.time() - started
        check(got == want, f"answers {got!r}, not {want!r} in the order asked")
        check(took >= late_s - 0.1, f"the first reply came after {took:.2f} s: it was not late")
        ask_d0(c, 0x0102, "a client kept through the late reply")
    finally:
        sim.stop()
    check(" 1 late," in sim.stderr, f"not exactly the first reply late: {sim.stderr!r}")


def case_tcp_listen_address(work):
    """--listen tcp:PORT serves this machine only; a host given is kept."""
    for listen, want in (("tcp:0", "tcp:127.0.0.1:"), ("tcp:0.0.0.0:0", "tcp:0.0.0.0:"),
                         ("tcp:localhost:0", "tcp:localhost:")):
        sim = ListenSim(work, "plc", listen, "--no-pace")
        try:
            check(sim.address.startswith(want), f"--listen {listen}: {sim.first!r}")
            c = sim.connect()
            ask_d0(c, 0, f"--listen {listen}")
            c.close()
        finally:
            sim.stop()


def case_sim_bad_numbers(work):
    """fxsim reads its numbers as fxhost does: digits alone, no sign or
    spaces; a bad one is a usage error that names the option."""
    for args, text in [
        (["--scan-ms", " 3"], "--scan-ms"),
        (["--scan-ms", "3 "], "--scan-ms"),
        (["--seed", "+4"], "--seed"),
        (["--delay", "-0"], "--delay"),
        (["--client-timeout", "-1"], "--client-timeout"),
        (["--baud", "+9600"], "--baud"),
        (["--drop", " 5%"], "--drop"),
        (["--drop", "+0.1"], "--drop"),
        (["--drop", "1e-2"], "--drop"),
        (["--listen", "tcp:127.0.0.1: 4001"], "--listen"),
        (["--listen", "tcp:+4001"], "--listen"),
    ]:
        try:
            p = subprocess.run([*ARGS.emulator, ARGS.fxsim, *args], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure(f"fxsim {args}: took the number and ran")
        err = p.stderr.decode(errors="replace")
        lines = err.splitlines()
        check(p.returncode == 2 and len(lines) == 1 and lines[0].startswith("fxsim: " + text),
              f"fxsim {args}: exit {p.returncode}: {err!r}")


# ---- recording, replay and the dissector ------------------------------------------

def capture_module():
    """scripts/fxcapture.py, the standard-library reader of line captures."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
    import fxcapture
    return fxcapture


# Writes whose frames no poll block of the sample screen repeats: each is
# its own request, and fxhost queues each before the request that follows
# the previous write's callback, so both runs ask in the same order.
RECORD_WRITES = ["D100=1234", "M8=1", "Y15=1", "SM8100=1", "32CV201=70000", "D_bit300.5=1", "SD8005=9",
                 "C3=1", "S7=1", "TV7=77"]
# fxsim's faults, and a seed that brings every kind into a short run.
RECORD_FAULTS = ["--seed", "11", "--drop", "4%", "--nak", "4%", "--corrupt", "4%", "--truncate", "3%",
                 "--late", "4%", "--late-ms", "250"]


def record_args(capture, *extra, cycles=6):
    """A short faulty run. Late replies come while fxhost resynchronises,
    and the time-out leaves room for a loaded machine: a replayed reply that
    missed it would change what the driver sees."""
    return ["--vars-file", sample_screen(), *extra, "--cycles", str(cycles), "--retries", "1", "--timeout", "150",
            "--turnaround", "5", "--scan-ms", "0", "--scan-jitter", "0", "--resync", "300", "--link-timeout", "20",
            *write_args(RECORD_WRITES),
            "--record", capture]


def recorded_run(work, name, sim_args, capture, *extra, cycles=6):
    """fxhost --record against fxsim with sim_args: (exit, events, fxsim's stderr)."""
    sim = Sim(work, name, "--memory", memory_file(work, INITIAL), *sim_args)
    try:
        rc, events, err = run_host_json(sim, *record_args(capture, *extra, cycles=cycles))
    finally:
        sim.stop()
    check(rc in (0, 5), f"fxhost --record exit {rc}: {err}")
    check(os.path.getsize(capture) > 24, f"{capture}: nothing recorded")
    return rc, events, sim.stderr


def callbacks_of(records, cap):
    return [(r.arg1, r.arg2, r.arg3) for r in records if r.direction == cap.NOTE and r.kind_name == "callback"]


def given_up_of(records, cap):
    """The entries given up: their request's bytes and DataCom's code."""
    requests = {r.exchange: r.data for r in records if r.direction == cap.REQUEST}
    return sorted((requests[r.exchange], r.arg2) for r in records
                  if r.direction == cap.REPLY and r.kind_name != "late" and r.arg2 not in (0, 1))


def sync_reads_of(records):
    """The sync reads a recording holds, each with whether its reply came."""
    sent = {r.exchange: r.data for r in records if r.direction == 0 and r.kind_name == "sync read"}
    return [(sent[r.exchange], r.arg2) for r in records
            if r.direction == 1 and r.exchange in sent and r.kind_name in ("reply", "no reply")]


def reply_faults(records, cap):
    """How many replies of each fault the recording holds (a damaged ETX
    counts with the bad sums)."""
    seen = {"nak": 0, "bad sum": 0, "cut": 0, "no reply": 0, "late": 0}
    for r in records:
        fault = {"ETX missing": "bad sum"}.get(cap.fault_of(r), cap.fault_of(r))
        if fault in seen:
            seen[fault] += 1
    return seen


def case_record_replay(work):
    """A faulty run recorded and replayed by fxsim --replay to a second fxhost
    gives the same callbacks in the same order, the same entries given up,
    the same write results and the same last image; every request is
    answered from the recording. A run that asks for more is answered from
    the memory and named by fxsim."""
    rc, _, err = fxhost("--port", os.path.join(work, "no-such-line"), "--record",
                        os.path.join(work, "no-such-folder", "x.pcap"), "D0")
    check(rc == 2 and "--record" in err, f"a capture that cannot be made: exit {rc}: {err}")
    cap = capture_module()
    first = os.path.join(work, "first.pcap")
    _, events1, _ = recorded_run(work, "recorded", RECORD_FAULTS, first)
    rec1 = cap.read(first)
    faults = reply_faults(rec1, cap)
    check(all(faults.values()), f"not every fault was recorded: {faults}")
    print(f"recorded: {len(rec1)} records, faults {faults}, {len(given_up_of(rec1, cap))} entries given up")

    second = os.path.join(work, "second.pcap")
    _, events2, sim_err = recorded_run(work, "replayed", ["--replay", first], second)
    rec2 = cap.read(second)
    check("0 not in it" in sim_err and " 0 recorded request(s) never asked" in sim_err,
          f"the replay did not answer exactly the recorded requests: {sim_err}")
    check(callbacks_of(rec1, cap) == callbacks_of(rec2, cap),
          f"callbacks differ:\n{callbacks_of(rec1, cap)}\n{callbacks_of(rec2, cap)}")
    check(len(callbacks_of(rec1, cap)) == len(RECORD_WRITES), f"callbacks: {callbacks_of(rec1, cap)}")
    check(given_up_of(rec1, cap) == given_up_of(rec2, cap),
          f"given-up entries differ:\n{given_up_of(rec1, cap)}\n{given_up_of(rec2, cap)}")
    check(given_up_of(rec1, cap), "nothing was given up: the failure path was not replayed")
    check([(w["write"], w["status"]) for w in writes(events1)] == [(w["write"], w["status"]) for w in writes(events2)],
          "write results differ")
    check(final_values(events1) == final_values(events2), "the last image differs")
    check(reply_faults(rec2, cap) == faults, f"faults seen: recorded {faults}, replayed {reply_faults(rec2, cap)}")
    syncs = [sync_reads_of(rec) for rec in (rec1, rec2)]
    check(syncs[0] and syncs[0] == syncs[1], f"sync reads differ:\n{syncs[0]}\n{syncs[1]}")

    third = os.path.join(work, "third.pcap")
    _, _, sim_err = recorded_run(work, "changed", ["--replay", first], third, "D400:2", cycles=1)
    check("is not in the recording" in sim_err and "0 not in it" not in sim_err,
          f"a request the recording does not hold was not reported: {sim_err}")


def tshark_fields(capture, lua, fields, two_pass=False):
    """tshark's fields of every frame with the dissector lua: a dict a frame;
    any complaint on stderr fails the case."""
    cmd = ["tshark", *(["-2"] if two_pass else []), "-X", "lua_script:" + lua, "-r", capture, "-T", "fields",
           "-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=;"]
    for name in fields:
        cmd += ["-e", name]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    err = p.stderr.decode(errors="replace")
    # As root tshark warns that it runs as root; anything else is a failure.
    problems = [l for l in err.splitlines() if l.strip() and not l.startswith("Running as user")]
    check(p.returncode == 0 and not problems, f"tshark exit {p.returncode}: {err}")
    return [dict(zip(fields, line.split("|"))) for line in p.stdout.decode().splitlines()]


def tshark_rows(capture, lua):
    return tshark_fields(capture, lua, ["frame.number", "fx_link.direction", "fx_link.reply_kind", "fx_link.device",
                                        "fx_link.sum_good", "fx_link.request_in", "fx_link.response_in",
                                        "fx_link.exchange", "_ws.expert.message", "_ws.col.Info"], two_pass=True)


def case_wireshark(work):
    """tshark with the project's dissector decodes every frame of a faulty
    recording: requests named as the user writes the devices, NAKs, bad sums,
    cut replies, time-outs and late bytes marked, each reply linked to its
    request and back."""
    if ARGS.emulator:
        print("SKIP wireshark: a cross build's recording is decoded on the build machine's own run")
        sys.exit(77)
    if not shutil.which("tshark"):
        print("SKIP wireshark: tshark is not installed (scripts/deps.sh installs it)")
        sys.exit(77)
    cap = capture_module()
    capture = os.path.join(work, "line.pcap")
    recorded_run(work, "dissected", RECORD_FAULTS, capture)
    records = cap.read(capture)
    rows = tshark_rows(capture, ARGS.dissector)
    check(len(rows) == len(records), f"tshark shows {len(rows)} frames of {len(records)}")
    check(all(row["fx_link.direction"] for row in rows), "a frame was not decoded by the dissector")
    requests = {}
    for number, (row, r) in enumerate(zip(rows, records), 1):
        if r.direction == cap.REQUEST:
            requests[r.exchange] = number
            check(row["fx_link.device"] and row["fx_link.response_in"], f"request {number}: {row}")
            check((r.kind_name == "sync read") == row["_ws.col.Info"].startswith("-> sync read"),
                  f"request {number} ({r.kind_name}) named {row['_ws.col.Info']!r}")
        if r.direction != cap.REPLY:
            continue
        marks = row["_ws.expert.message"]
        fault = cap.fault_of(r)
        expected = {"no reply": "No reply", "cut": "cut short", "late": "Late bytes", "nak": "refused",
                    "bad sum": "Bad sum", "ETX missing": "ETX missing"}.get(fault)
        if fault in ("bad sum", "ETX missing"):
            check(row["fx_link.sum_good"] == "0", f"frame {number}: a bad sum shown good: {row}")
        check(expected is None or expected in marks, f"frame {number} ({r.kind_name}) not marked {expected!r}: {row}")
        check(r.kind_name == "late" or row["fx_link.request_in"] == str(requests[r.exchange]),
              f"reply {number} not linked to request {requests.get(r.exchange)}: {row}")
    check(any(r.kind_name == "sync read" for r in records), "no sync read in the recording")
    devices = {d for row in rows for d in row["fx_link.device"].split(";") if d}
    written = {"D100", "M8", "Y15", "SM8100", "32CV201", "D300", "SD8005", "C3", "S7", "TV7", "X0..X17",
               "SM8000..SM8015", "32CV200..32CV201"}
    check(written <= devices, f"device names not as written: missing {sorted(written - devices)} in {sorted(devices)}")


def cases_of(namespace):
    return {name[len("case_"):]: fn for name, fn in namespace.items() if name.startswith("case_")}


# The case files import this module by name: as the script it runs as
# __main__, and they must get this one, with its ARGS, not a second copy.
sys.modules.setdefault("fx_e2e", sys.modules[__name__])
sys.dont_write_bytecode = True
CASES = cases_of(globals())
for _path in sorted(pathlib.Path(__file__).resolve().parent.glob("cases_*.py")):
    for _name, _fn in cases_of(vars(importlib.import_module(_path.stem))).items():
        if _name in CASES:
            raise SystemExit(f"{_path.name}: case {_name} is defined twice")
        CASES[_name] = _fn


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--fxhost", required=True)
    ap.add_argument("--fxsim", required=True)
    ap.add_argument("--samples", required=True)
    ap.add_argument("--qtcore", required=True)
    ap.add_argument("--shim", required=True, help="the driver shim that refuses chosen writes")
    ap.add_argument("--driver", required=True, help="the driver library the shim forwards to")
    ap.add_argument("--emulator", action="append", default=[],
                    help="a word of the command that runs fxhost and fxsim in a cross build, e.g. qemu-arm")
    ap.add_argument("--dissector", required=True,
                    help="the build folder's fx_link.lua, beside the device map the build writes")
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    ap.add_argument("--seed", type=int, default=4242, help="fault seed of the faults case")
    ARGS = ap.parse_args()
    work = tempfile.mkdtemp(prefix="fx_e2e_")
    try:
        CASES[ARGS.case](work)
    except Failure as f:
        print(f"FAIL {ARGS.case}: {f}")
        print(f"(files kept in {work})")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print(f"PASS {ARGS.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
