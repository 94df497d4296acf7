"""End-to-end cases of failed requests: what a poll block, a write or a get
given up tells (the fault that came back, what to check, what fits), a
write whose reply was lost, and the exit code when a write fails."""

import fx_e2e as e

# The controller's timing told, and one retry: each row runs in a second.
QUICK = [*e.TOLD_TIMING, "--retries", "1"]
SIXTEEN = ",".join(str(i) for i in range(1, 17))


def failed_line(out, start):
    """The one line of the plain output that starts so."""
    lines = [line for line in out.splitlines() if line.startswith(start)]
    e.check(len(lines) == 1, f"no one line starting {start!r}: {out!r}")
    return lines[0]


# (what, fxsim options, fxhost arguments, commands on standard input, exit
#  code and the last line of standard error, the event's kind and the start
#  of its line, the line's words after that start, the event's JSON fields)
NAK_ROWS = [
    ("a poll block of 32 bytes", ["--max-bytes", "16"], ["D0:16", "--cycles", "2"], None,
     (1, "fxhost: no poll block was answered in 2 cycle(s)"), "block", "poll block D0..D15 (D0:16) given up: ",
     "refused by the controller (NAK): a block of 32 bytes may be more than this controller takes: "
     "try --max-units 8, or check that D0..D15 exist on this controller (code 71)",
     {"status": "given up", "code": 71, "fault": "nak"}),
    # The get of D100 answered first: the controller answers, and the run
    # exits 5 for the get refused, whenever the poll had its first turn.
    ("a get of 32 bytes", ["--max-bytes", "16"], ["D100", "--max-units", "16"], "get D100\nget D0:16\nquit\n",
     (5, ""), "get", "get D0:16: ",
     "failed: refused by the controller (NAK) 2 times: a block of 32 bytes may be more than this controller "
     "takes: try --max-units 8, or check that D0..D15 exist on this controller (callback result 2, code 72)",
     {"status": "given up", "result": 2, "code": 72, "fault": "nak", "faults": {"nak": 2}}),
    ("a write of 32 bytes beside a poll answered", ["--max-bytes", "16"],
     ["D100", "--cycles", "1", "--max-units", "16", "--write", "D0:16=" + SIXTEEN], None,
     (5, ""), "write", f"write D0..D15 = {SIXTEEN}: ",
     "failed: refused by the controller (NAK) 2 times: a block of 32 bytes may be more than this controller "
     "takes: try --max-units 8, or check that D0..D15 exist on this controller (callback result 2, code 11)",
     {"status": "given up", "result": 2, "code": 11, "fault": "nak", "maybe_written": False}),
    # Nothing answered well: 1 wins over the failed write's 5 (fxhost --help).
    ("a write alone, every request refused", ["--nak", "100%"], ["--write", "D0=5"], None,
     (1, "fxhost: no request was answered well in 1 frame(s)"), "write", "write D0 = 5: ",
     "failed: refused by the controller (NAK) 2 times: check that D0 exists on this controller "
     "(callback result 2, code 11)",
     {"status": "given up", "result": 2, "code": 11, "fault": "nak", "faults": {"nak": 2}, "maybe_written": False}),
]


def run_both(sim, args, script):
    """The plain run and the JSON run of the same arguments: (exit code,
    output, standard error) of each."""
    runs = []
    for mode in ("--plain", "--json"):
        stdin = [] if script else ["--no-stdin"]
        runs.append(e.fxhost("--port", sim.link, mode, *stdin, *QUICK, *args, input_text=script, timeout=60))
    return runs


def check_told(what, runs, ends, kind, start, words, fields):
    (rc_plain, out, err), (rc_json, jout, jerr) = runs
    rc, last = ends
    e.check(rc_plain == rc and rc_json == rc, f"{what}: exit {rc_plain} and {rc_json}, not {rc}: {err} {jerr}")
    e.check(all(x.strip().rpartition("\n")[2] == last for x in (err, jerr)),
            f"{what}: standard error ends {err!r}, not {last!r}")
    line = failed_line(out, start)
    e.check(line == start + words, f"{what}: the line\n{line!r}\nnot\n{start + words!r}")
    events = [ev for ev in e.json_lines(jout) if ev.get("event") == kind and ev.get("status") != "done"]
    e.check(len(events) == 1, f"{what}: failed {kind} events {events}")
    ev = events[0]
    wrong = {k: ev.get(k) for k, v in fields.items() if ev.get(k) != v}
    e.check(not wrong, f"{what}: JSON {ev}: {wrong} not as {fields}")
    # The reason is the line's, without the driver's numbers.
    reason = words.removeprefix("failed: ").rsplit(" (", 1)[0]
    e.check(ev.get("reason") == reason, f"{what}: JSON reason {ev.get('reason')!r}, not {reason!r}")


def case_nak_advice(work):
    """A NAK to a block says what may fit (half its units in --max-units) or
    which registers to check, for a poll block, a get and a write alike, with
    the times it came; --max-units 8 then reads the block the controller
    refused at 16. A write alone that every request is refused for exits 1
    (nothing answered well), one beside a poll answered exits 5."""
    for what, faults, args, script, ends, kind, start, words, fields in NAK_ROWS:
        sim = e.Sim(work, "plc", *faults, "--memory", e.memory_file(work))
        try:
            runs = run_both(sim, args, script)
        finally:
            sim.stop()
        check_told(what, runs, ends, kind, start, words, fields)
    _, help_text, _ = e.fxhost("--help")
    e.check("Where 1 and 5 both apply, 1 wins" in help_text, f"--help says nothing of 1 and 5: {help_text}")

    sim = e.Sim(work, "plc", "--max-bytes", "16", "--memory", e.memory_file(work))
    try:
        rc, events, err = e.run_host_json(sim, *QUICK, "--max-units", "8", "D0:16", "--cycles", "2")
    finally:
        mem = sim.stop()
    e.check(rc == 0, f"--max-units 8: exit {rc}: {err}")
    e.compare_polled(e.final_values(events), mem, "D0:16 at --max-units 8")


def case_lost_ack(work):
    """A write whose every reply comes back garbled did reach the controller:
    fxhost says it failed with the fault words and that the value may have
    been written, and names the get that reads it back."""
    sim = e.Sim(work, "plc", "--corrupt", "100%", "--seed", "1")
    try:
        runs = run_both(sim, ["--write", "D0=5"], None)
    finally:
        mem = sim.stop()
    e.check(mem.get("D0") == 5, f"the write never reached fxsim: {mem}")
    words = ("failed: garbled replies (bad sum or framing) 2 times: check the line settings "
             "--baud/--parity/--data-bits/--stop-bits (now 9600 7E1) against the controller's; the value may "
             "have been written: read it back with get D0 (callback result 2, code 41)")
    nothing = (1, "fxhost: no request was answered well in 1 frame(s)")
    check_told("a lost acknowledgement", runs, nothing, "write", "write D0 = 5: ", words,
               {"status": "given up", "result": 2, "fault": "garbled", "maybe_written": True, "read_back": "get D0"})
