"""The logs and their sinks: the CSV tells a held value from a fresh one,
repeated variables keep keys of their own, files that are there are not
overwritten, a trace is text stamped when each frame went or came, and a sink
that stops taking output (a full disk, a FIFO without a reader or whose
reader stopped, standard output's reader) never stalls polling nor grows
fxhost's memory."""

import csv
import os
import subprocess
import threading
import time

import fx_e2e as e


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def case_csv_ages(work):
    """Each variable's age and stale flag beside its values: a block given up
    on its last turn shows its values held and stale, its age growing; a
    block read well is fresh. --csv onto a file that is there is refused
    unless --append (same header) or --force."""
    sim = e.Sim(work, "nak", "--nak", "40%", "--seed", "3")
    path = os.path.join(work, "cycles.csv")
    run = ["--port", sim.link, "--no-stdin", "--resync", "20", "--csv", path]
    screen = ["--retries", "0", "--cycles", "12", "D0:2", "M0:4"]
    # (arguments, exit, words of the message, rows after it: the header's and the cycles')
    again = [
        ([*screen], 2, "--csv " + path + ": the file exists; --append adds rows to it, --force replaces it", 13),
        (["--append", *screen], 0, "", 25),
        (["--append", "--cycles", "1", "D5"], 2, "its header is not this run's columns", 25),
        (["--force", "--retries", "9", "--cycles", "1", "D5"], 0, "", 2),
    ]
    try:
        rc, _, err = e.fxhost(*run, *screen)
        e.check(rc == 0, f"fxhost exit {rc}: {err}")
        rows = read_csv(path)
        for args, want_rc, words, want_rows in again:
            rc, _, err = e.fxhost(*run, *args)
            after = read_csv(path)
            e.check(rc == want_rc and words in err, f"--csv onto a file that is there, {args}: exit {rc}: {err}")
            e.check(len(after) == want_rows and after[0] == (rows[0] if want_rows > 2 else after[0]),
                    f"--csv {args}: {len(after)} rows, header {after[0]}")
            e.check(sum(1 for r in after if r[0] == "time") == 1, f"--csv {args}: a second header")
    finally:
        sim.stop()
    header, body = rows[0], rows[1:]
    e.check(header[5:] == ["D0", "D1", "D0:2 age_ms", "D0:2 stale", "M0", "M1", "M2", "M3", "M0:4 age_ms",
                           "M0:4 stale"], f"CSV header {header}")
    e.check(after[0][5:] == ["D5", "D5 age_ms", "D5 stale"], f"--force did not replace the file: {after}")
    cells = [dict(zip(header, r)) for r in body]
    held = [c for c in cells if c["D0:2 stale"] == "1" and c["D0"] != ""]
    fresh = [c for c in cells if c["D0:2 stale"] == "0"]
    e.check(held and fresh, f"no row with D0:2 held and stale, or none fresh: {body}")
    e.check(all(int(c["failed_blocks"]) > 0 for c in held), f"stale without a block given up: {held}")
    e.check(all(float(c["D0:2 age_ms"]) > float(c["cycle_ms"]) for c in held), f"held values not aged: {held}")
    e.check(all(c["D0:2 age_ms"] == "" and c["D0:2 stale"] == "1" for c in cells if c["D0"] == ""),
            "a variable never read shows an age or is not stale")


def case_repeated_vars(work):
    """The same register given twice and in another format: one warning at
    start naming them, and each kept apart under a key that carries its
    format, the same keys for values and ages, unique CSV columns."""
    sim = e.Sim(work, "plc", "--memory", e.memory_file(work, {"D0": 0xFFFE, "D1": 7}))
    path = os.path.join(work, "repeated.csv")
    try:
        rc, events, err = e.run_host_json(sim, "--cycles", "2", "--csv", path, "D0", "D0:2", "D0/h", "D0")
    finally:
        sim.stop()
    e.check(rc == 0, f"fxhost exit {rc}: {err}")
    warnings = [l for l in err.splitlines() if "more than once" in l]
    e.check(len(warnings) == 1 and "D0 and D0:2, D0 and D0/h" in warnings[0], f"warning: {err}")
    last = [c for c in events if "cycle" in c][-1]
    e.check(last["values"] == {"D0": -2, "D1": 7, "D0/h": "0xFFFE"}, f"values {last['values']}")
    e.check(set(last["ages_ms"]) == set(last["values"]), f"ages {last['ages_ms']} / values {last['values']}")
    header = read_csv(path)[0]
    e.check(len(set(header)) == len(header) and "D0 #2" in header and "D0/h" in header, f"CSV header {header}")


def case_trace_text(work):
    """A trace of replies with damaged sums is text, each reply stamped no
    earlier than its request, the damaged characters in hex."""
    sim = e.Sim(work, "noisy", "--corrupt", "30%", "--seed", "7")
    cmd = [*e.ARGS.emulator, e.ARGS.fxhost, "--port", sim.link, "--no-stdin", "--trace", "--cycles", "8",
           "--retries", "9", "--resync", "20", "D100"]
    try:
        p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    finally:
        sim.stop()
    e.check(p.returncode == 0, f"fxhost exit {p.returncode}")
    e.check(all(b == 0x0A or 0x20 <= b < 0x7F for b in p.stderr), "the trace holds bytes that are not text")
    lines = p.stderr.decode().splitlines()
    stamps = [int(l.split(" +", 1)[1].split(" ms", 1)[0]) for l in lines if " send: " in l or " recv: " in l]
    pairs = list(zip(stamps[0::2], stamps[1::2]))
    e.check(pairs and all(sent <= came for sent, came in pairs), f"replies stamped before requests: {pairs}")
    e.check(any(" bad (should be" in l for l in lines), "no damaged sum in the trace")


def rss_kb(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def rss_growth(proc, first_s, last_s):
    """fxhost's resident memory growth in kB from first_s to last_s after
    its start."""
    time.sleep(first_s)
    before = rss_kb(proc.pid)
    time.sleep(last_s - first_s)
    return rss_kb(proc.pid) - before


# Memory a stuck sink may take beside fxhost's own: the display's queue and
# the capture's, well below what a run of these seconds grew by unbounded.
RSS_GROWTH_KB = 3000
SCREEN = ["--max-units", "64", "D0:64", "M0:256"]


def stuck_stdout(work, sim):
    """Standard output's reader stops: memory stays bounded, and once it
    reads again the records dropped are counted."""
    cmd = [*e.ARGS.emulator, e.ARGS.fxhost, "--port", sim.link, "--no-stdin", "--json", "--duration", "9", *SCREEN]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e.memory_env())
    grown = rss_growth(proc, 4, 8)
    out, err = proc.communicate(timeout=60)
    events = e.json_lines(out.decode())
    dropped = [x for x in events if x.get("event") == "output_dropped"]
    s = e.summary(events)
    e.check(proc.returncode == 0, f"exit {proc.returncode}: {err}")
    e.check(grown < RSS_GROWTH_KB, f"memory grew {grown} kB while standard output was not read")
    e.check(dropped and s.get("output_dropped", 0) >= dropped[0]["dropped"] > 0, f"drops: {dropped} / {s}")


def stuck_fifo(work, sim):
    """A capture's reader that stops: polling goes on, cycles keep coming,
    the capture is declared incomplete at once, memory stays bounded."""
    fifo = os.path.join(work, "stops.fifo")
    os.mkfifo(fifo)
    release = threading.Event()

    def reader():
        with open(fifo, "rb") as f:
            f.read(4096)
            release.wait(60)

    # Opening a FIFO without blocking needs its reader there first.
    threading.Thread(target=reader, daemon=True).start()
    time.sleep(0.2)
    cmd = [*e.ARGS.emulator, e.ARGS.fxhost, "--port", sim.link, "--no-stdin", "--json", "--duration", "9",
           "--record", fifo, *SCREEN]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e.memory_env())
    lines = []
    pump = threading.Thread(target=lambda: lines.extend(proc.stdout), daemon=True)
    pump.start()
    grown = rss_growth(proc, 4, 8)
    proc.wait(timeout=60)
    pump.join(10)
    err = proc.stderr.read().decode()
    release.set()
    events = e.json_lines(b"".join(lines).decode())
    cycles = [x for x in events if "cycle" in x]
    said = [i for i, x in enumerate(events) if "the capture is incomplete" in x.get("text", "")]
    e.check(proc.returncode == 1 and "--record " + fifo in err, f"exit {proc.returncode}: {err}")
    e.check(said and len([x for x in events[said[0]:] if "cycle" in x]) > 20,
            f"polling did not go on past the full capture: {len(cycles)} cycles, said at {said}")
    e.check("incomplete" in e.summary(events).get("capture", ""), f"summary {e.summary(events)}")
    e.check(grown < RSS_GROWTH_KB, f"memory grew {grown} kB while the capture was not read")


# (what, fxhost's arguments past the port, exit, words of the message)
STUCK_FILES = [
    ("--csv onto a full device", ["--csv", "/dev/full"], 1,
     "--csv /dev/full: rows could not be written (No space left on device)"),
    ("--record onto a full device", ["--record", "/dev/full"], 1,
     "--record /dev/full: the capture could not be written (No space left on device"),
    ("--record into a FIFO no program reads", ["--record", "{fifo}"], 2,
     "--record {fifo}: no program reads this FIFO; start its reader first"),
    ("--csv into a FIFO no program reads", ["--csv", "{fifo}"], 2,
     "--csv {fifo}: no program reads this FIFO; start its reader first"),
]


def case_stuck_sinks(work):
    """Sinks that take nothing end the run with a message naming them, or
    are refused at start; sinks that stop taking never stall polling."""
    sim = e.Sim(work, "plc")
    fifo = os.path.join(work, "unread.fifo")
    os.mkfifo(fifo)
    try:
        for what, args, want_rc, words in STUCK_FILES:
            args = [a.format(fifo=fifo) for a in args]
            rc, _, err = e.fxhost("--port", sim.link, "--no-stdin", "--duration", "3", "D0", *args, timeout=30)
            e.check(rc == want_rc and words.format(fifo=fifo) in err, f"{what}: exit {rc}: {err}")
        stuck_stdout(work, sim)
        stuck_fifo(work, sim)
    finally:
        sim.stop()
