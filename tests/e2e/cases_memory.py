"""End-to-end cases of the memory transfers: a backup that fxsim --memory
plays back, a compare that names exactly what changed, a restore verified
against the simulator's own dump, on a clean line, a flaky one, a refusing
one, and one interrupted half-way."""

import json
import os
import re
import signal
import subprocess
import time

import fx_e2e as e

RANGES = ["D0..D999", "M0:512"]


def in_ranges(name):
    m = re.fullmatch(r"(D|M)(\d+)", name)
    return bool(m) and int(m.group(2)) < (1000 if m.group(1) == "D" else 512)


def seeded():
    """Words of every width and sign, bits in a pattern, and elements just
    outside the ranges that a backup must leave out."""
    mem = {f"D{i}": (i * 7919 + 13) % 65536 for i in range(0, 1000, 3)}
    mem.update({f"M{i}": 1 for i in range(0, 512, 5)})
    mem.update({"D1000": 77, "M512": 1, "D7999": 5, "Y7": 1})
    return mem


def in_file(path):
    """A memory file's elements, zeros included (a dump leaves them out)."""
    return e.parse_dump(path)


def nonzero(mem, pick=in_ranges):
    return {k: v for k, v in mem.items() if v and pick(k)}


def backup(sim, path, *extra):
    rc, out, err = e.fxhost("--port", sim.link, "--backup", path, *RANGES, *extra, timeout=120)
    e.check(rc == 0, f"backup exit {rc}: {out}{err}")
    return out


def spans_of(out, start):
    """The elements of the line "restore: START: D0..D31, M0..M7"."""
    names = set()
    for line in out.splitlines():
        if not line.startswith("restore: " + start + ": "):
            continue
        for span in line.split(": ", 2)[2].split(", "):
            first, _, last = span.partition("..")
            kind = re.match(r"[A-Z]+", first).group(0)
            lo = int(first[len(kind):])
            hi = int(last[len(kind):]) if last else lo
            names.update(f"{kind}{i}" for i in range(lo, hi + 1))
    return names


def case_memory_round_trip(work):
    """Backup equals the dump for its ranges; fxsim --memory serves it back;
    compare lists exactly what changed (text and JSON); a restore onto a
    blank controller leaves it as the original, verified."""
    seed = seeded()
    original = e.Sim(work, "plc", "--memory", e.memory_file(work, seed), max_bytes=None)
    path = os.path.join(work, "site.mem")
    try:
        out = backup(original, path, "--json")
    finally:
        dump = original.stop()
    records = e.json_lines(out)
    progress = [r for r in records if r.get("event") == "progress"]
    e.check(progress and progress[-1]["elements"] == progress[-1]["elements_total"] == 1512,
            f"no final progress record: {progress}")
    saved = in_file(path)
    e.check(len(saved) == 1512 and all(in_ranges(k) for k in saved), f"{len(saved)} elements saved")
    e.check(nonzero(saved) == nonzero(dump), "the backup differs from the dump for D0..D999, M0..M511")
    e.check(not os.path.exists(path + ".partial"), "the partial file was left")
    # An earlier backup is kept unless --force replaces it.
    rc, out, err = e.fxhost("--port", "/dev/null", "--backup", path, *RANGES)
    e.check(rc == 2 and "--force" in err and in_file(path) == saved, f"backup over a file: exit {rc}: {err}")

    # The file plays the controller: a backup from it is the same file's values.
    copy = e.Sim(work, "copy", "--memory", path, max_bytes=None)
    again = os.path.join(work, "again.mem")
    try:
        backup(copy, again)
    finally:
        copy.stop()
    e.check(in_file(again) == saved, "fxsim --memory of the backup serves other values")

    # (element, new value) changed on the controller: exactly these differ.
    changes = {"D0": 1, "D3": 0, "D999": 65535, "M5": 0, "M511": 1}
    changed = dict(seed)
    changed.update(changes)
    other = e.Sim(work, "changed", "--memory", e.memory_file(work, changed), max_bytes=None)
    try:
        rc, out, err = e.fxhost("--port", other.link, "--compare", path)
        e.check(rc == 1, f"compare exit {rc}: {err}")
        want = {f"{k}: file {saved[k]}, controller {v}" for k, v in changes.items()}
        got = {line for line in out.splitlines() if re.match(r"[A-Z]+\d+: file", line)}
        e.check(got == want, f"differences {sorted(got)}, want {sorted(want)}")
        e.check(f"compare: {len(changes)} of 1512 elements differ" in out, out)
        rc, out, _ = e.fxhost("--port", other.link, "--compare", path, "--json")
        diffs = {r["element"]: r["controller"] for r in e.json_lines(out) if r.get("event") == "difference"}
        e.check(rc == 1 and diffs == changes, f"JSON differences {diffs}")
    finally:
        other.stop()

    blank = e.Sim(work, "blank", max_bytes=None)
    try:
        rc, out, err = e.fxhost("--port", blank.link, "--restore", path, "--plain", timeout=120)
    finally:
        restored = blank.stop()
    e.check(rc == 0 and "restore: done: 1512 elements written and verified" in out, f"restore exit {rc}: {out}{err}")
    e.check(nonzero(restored) == nonzero(dump), "the restored controller's dump differs from the original")


# (what, fxsim faults, what must hold of the outcome)
FLAKY_ROWS = [
    ("5 % lost and corrupted both ways",
     ["--drop-request", "5%", "--corrupt-request", "5%", "--drop", "5%", "--corrupt", "5%"], "verified"),
    ("every reply refused", ["--nak", "100%"], "refused"),
]


# How a restore names the elements it did not write.
NOT_WRITTEN = ["given up by the driver, not written", "under way when the run ended, may be written",
               "not written (the line failed)"]


def case_memory_flaky_restore(work):
    """On a flaky line exit 0 means every element reads back as written (the
    dump says so); a controller that refuses every write is named element by
    element, exit non-zero and never "done"."""
    path = os.path.join(work, "restore.mem")
    values = {f"D{i}": (i * 31 + 1) % 65536 for i in range(200)}
    values.update({f"M{i}": i % 2 for i in range(32)})
    e.write_memory(path, values)
    for what, faults, outcome in FLAKY_ROWS:
        sim = e.Sim(work, "flaky", "--baud", "115200", "--seed", "7", *faults, max_bytes=None)
        try:
            rc, out, err = e.fxhost("--port", sim.link, "--baud", "115200", "--restore", path, "--retries", "5",
                                    "--link-timeout", "2", *e.TOLD_TIMING, timeout=150)
        finally:
            mem = sim.stop()
        reached = {k: v for k, v in values.items() if mem.get(k, 0) == v}
        if outcome == "verified":
            e.check(rc != 0 or reached == values, f"{what}: exit 0 but the dump differs: {out}")
            e.check(rc == 0 or "restore: done" not in out, f"{what}: exit {rc} and done: {out}")
            e.check(rc != 0 or "restore: done: 232 elements written and verified" in out, f"{what}: {out}{err}")
        else:
            # The sync reads are refused as well: the link times out, and
            # what was not yet tried is named with what was given up.
            e.check(rc == 5 and "restore: done" not in out, f"{what}: exit {rc}: {out}{err}")
            named = [spans_of(out, start) for start in NOT_WRITTEN]
            e.check(set().union(*named) == set(values) and not reached.keys() - {f"M{i}" for i in range(0, 32, 2)},
                    f"{what}: the elements not written are not all named: {out}")


def case_memory_interrupted_restore(work):
    """SIGINT half-way through a restore at 9600 with a 10 ms scan: what it
    says was written and verified is in the controller, and no "done"."""
    path = os.path.join(work, "big.mem")
    values = {f"D{i}": i + 1 for i in range(2000)}
    e.write_memory(path, values)
    sim = e.Sim(work, "slow", "--scan-ms", "10", pace=True, max_bytes=None)
    out_path = os.path.join(work, "restore.out")
    try:
        with open(out_path, "wb") as out_file:
            proc = subprocess.Popen([*e.ARGS.emulator, e.ARGS.fxhost, "--port", sim.link, "--restore", path, "--yes"],
                                    stdout=out_file, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            time.sleep(2)
            proc.send_signal(signal.SIGINT)
            try:
                _, err = proc.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                raise e.Failure("fxhost did not end after SIGINT")
    finally:
        mem = sim.stop()
    with open(out_path, encoding="utf-8") as f:
        out = f.read()
    e.check(proc.returncode == 130 and "restore: done" not in out, f"exit {proc.returncode}: {out}{err.decode()}")
    verified = spans_of(out, "written and verified")
    left = spans_of(out, "not written (interrupted)")
    maybe = spans_of(out, "under way when the run ended, may be written")
    e.check(verified and left, f"no ranges written and left named: {out}")
    e.check(all(mem.get(k, 0) == values[k] for k in verified), "an element said verified differs from the dump")
    e.check(not verified & (left | maybe) and verified | left | maybe == set(values),
            f"the spans do not cover the file: {out}")


def case_memory_refusals(work):
    """What a transfer refuses before a port is opened, each with its reason:
    options that do not go together, a bad range, a bad or missing file, a
    file with nothing a host may write."""
    bad = os.path.join(work, "bad.mem")
    with open(bad, "w", encoding="utf-8") as f:
        f.write("D0=1\nD0=2\nM5=2\nD100\n")
    inputs = os.path.join(work, "inputs.mem")
    e.write_memory(inputs, {"X0": 1, "X7": 0})
    rows = [
        (["--yes"], "--yes go with --restore"),
        (["--backup", "a.mem", "--compare", "b.mem"], "runs of their own: give one"),
        (["--backup", "a.mem", "--port", "/dev/null", "D100..D10"], "a range runs upwards"),
        (["--backup", "a.mem", "--backup-all", "D0"], "give ranges or --backup-all, not both"),
        (["--compare", os.path.join(work, "none.mem"), "--port", "/dev/null"], "none.mem: "),
        (["--restore", bad, "--check"], "line 3: M5=2: a bit takes 0 or 1"),
        (["--restore", bad, "--check"], "fxhost: " + bad + ": D0: given more than once"),
        (["--restore", bad, "--check"], "line 4: D100: expected DEVICE=VALUE"),
        (["--restore", inputs, "--check"], "nothing in it to write"),
        (["--restore", inputs, "--run-mode", "0"], "leave out --run-mode"),
    ]
    for args, says in rows:
        rc, out, err = e.fxhost(*args)
        e.check(rc == 2 and says in err, f"{args}: exit {rc}, {err!r}, want {says!r}")
    rc, out, _ = e.fxhost("--restore", inputs, "--check", "--restore-contacts")
    e.check("restore: not written: 2 elements of X (inputs: the controller's own)" in out, out)


def case_memory_unread(work):
    """Elements the controller refuses to give are listed in the backup as
    comments and make the exit 5; the rest is saved and loads in fxsim."""
    sim = e.Sim(work, "small", "--memory", e.memory_file(work, {"D100": 9, "D0": 4}), max_bytes=16)
    path = os.path.join(work, "part.mem")
    try:
        rc, out, err = e.fxhost("--port", sim.link, "--backup", path, "D0:32", "D100:8", "--retries", "1",
                                *e.TOLD_TIMING)
    finally:
        sim.stop()
    e.check(rc == 5 and "not read: D0..D31" in out, f"exit {rc}: {out}{err}")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    e.check("# not read: D0..D31\n" in text, text)
    e.check(in_file(path) == {f"D{i}": 9 if i == 100 else 0 for i in range(100, 108)}, text)
    again = e.Sim(work, "again", "--memory", path)
    again.stop()


# (fxsim's line, fxhost's timing, frames of a D0:800 backup). A controller
# with a 10 ms scan keeps it in SD8010..SD8012, and fxhost left to learn reads
# it and takes 23 words a frame at 115200, which fit one scan; with no scan
# kept, or none told, the largest frames, 32 words.
SCAN_FRAMES = [
    (["--baud", "115200", "--scan-ms", "10"], [], 35),
    (["--baud", "115200", "--scan-ms", "10"], ["--scan-ms", "0", "--scan-jitter", "0"], 25),
    (["--baud", "115200"], [], 25),
]


def case_memory_frames_by_scan(work):
    """A backup whose scan is left to learn sizes its frames by the scan times
    the controller keeps; the read of them is fxhost's own, not in the
    backup's summary."""
    for i, (sim_line, timing, frames) in enumerate(SCAN_FRAMES):
        sim = e.Sim(work, f"scan{i}", *sim_line, pace=True, max_bytes=None)
        path = os.path.join(work, f"scan{i}.txt")
        try:
            rc, out, err = e.fxhost("--port", sim.link, "--baud", "115200", "--json", "--no-stdin", *timing,
                                    "--backup", path, "D0:800", timeout=60)
        finally:
            sim.stop()
        summaries = [ev["summary"] for ev in e.json_lines(out) if "summary" in ev and "frames" in ev["summary"]]
        e.check(rc == 0 and [s["frames"] for s in summaries] == [frames],
                f"{sim_line} {timing}: exit {rc}, frames {[s['frames'] for s in summaries]}, not [{frames}]: {err}")
