"""fxsim as a site engineer uses it on a desk: a recording played back from
the file alone, a wrong baud rehearsed on a pseudo-terminal, captures that
are damaged or hostile, a flood of refused TCP clients, and its help."""

import os
import re
import resource
import signal
import struct
import subprocess

import fx_e2e as e

# The recorded line: paced at 19200 with a 10 ms scan and every reply fault
# but lateness, which the replay's timing case of fx_e2e covers.
SITE_SIM = ["--baud", "19200", "--scan-ms", "10", "--seed", "5", "--drop", "4%", "--corrupt", "4%",
            "--nak", "3%", "--truncate", "3%"]
SITE_HOST = ["--baud", "19200", "--scan-ms", "10", "--turnaround", "5", "--timeout", "150", "--resync", "300",
             "--retries", "1", "--cycles", "12", "--link-timeout", "20"]
# What fxhost's summary counts of the exchanges: the replay must give the same.
SUMMARY_COUNTS = ["frames", "bytes_sent", "bytes_received", "failed", "codes", "faults", "late_bytes",
                  "sync_reads"]


def start_bare_sim(*args):
    """fxsim with exactly these options: (process, the pseudo-terminal)."""
    cmd = [*e.ARGS.emulator, e.ARGS.fxsim, *args]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = proc.stdout.readline().decode(errors="replace").strip()
    if not first.startswith("fxsim: listening on /dev/"):
        proc.kill()
        raise e.Failure(f"{cmd}: first line {first!r}: {proc.communicate()[1].decode(errors='replace')}")
    return proc, first[len("fxsim: listening on "):]


def stop_bare_sim(proc):
    """Its exit status and stderr after SIGTERM."""
    proc.send_signal(signal.SIGTERM)
    try:
        _, err = proc.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise e.Failure("fxsim did not stop on SIGTERM")
    return proc.returncode, err.decode(errors="replace")


def host_summary(port, capture):
    rc, out, err = e.fxhost("--port", port, "--json", "--no-stdin", "--vars-file", e.sample_screen(), *SITE_HOST,
                            "--record", capture, timeout=120)
    s = e.summary(e.json_lines(out))
    return rc, {k: s[k] for k in SUMMARY_COUNTS}, err


def case_replay_from_the_file(work):
    """A faulty recording made at 19200 with a 10 ms scan replays with no
    other option: fxsim prints and runs the recorded line and scan, answers
    every recorded request and no other, and fxhost's counts against the
    replay are the recording's. A line option on the command line wins, and
    the printed line says so."""
    cap = e.capture_module()
    site = os.path.join(work, "site.pcap")
    sim = e.Sim(work, "site", "--memory", e.memory_file(work, e.INITIAL), *SITE_SIM, pace=True)
    try:
        _, recorded, _ = host_summary(sim.link, site)
    finally:
        sim.stop()
    requests = sum(1 for r in cap.read(site) if r.direction == cap.REQUEST)
    e.check(recorded["failed"] > 0, f"the recording has no failed exchange: {recorded}")

    proc, pty = start_bare_sim("--replay", site)
    try:
        _, replayed, _ = host_summary(pty, os.path.join(work, "desk.pcap"))
    finally:
        rc, err = stop_bare_sim(proc)
    e.check(rc == 0, f"fxsim --replay exit {rc}: {err}")
    e.check(f"replaying {site} (fxhost " in err and "line 19200 7E1, scan 10 ms + jitter 0 ms" in err,
            f"the recorded line was not printed: {err}")
    e.check(f"replay: {requests} frames: {requests} answered from the recording, 0 not in it" in err and
            " 0 recorded request(s) never asked" in err, f"{requests} recorded requests, fxsim says: {err}")
    e.check(replayed == recorded, f"fxhost's counts differ:\nrecorded {recorded}\nreplayed {replayed}")

    proc, _ = start_bare_sim("--replay", site, "--baud", "9600", "--scan-ms", "10")
    rc, err = stop_bare_sim(proc)
    e.check(rc == 0 and "line 9600 7E1" in err and
            "--baud 9600 from the command line over the recorded 19200" in err and "--scan-ms" not in err,
            f"an option given over the recording: exit {rc}: {err}")


FAST = "replies arrive faster than 9600 baud allows"
# fxhost at 9600 against fxsim at 19200 with each --baud-mismatch, and at 9600.
MISMATCH_ROWS = [
    # (fxsim's baud and options, fxhost's exit, what fxhost says, never says, what fxsim says)
    (["--baud", "19200"], 1, "garbled replies (bad sum or framing): check the line settings --baud/--parity/"
                             "--data-bits/--stop-bits (now 9600 7E1)", FAST, "replies are garbled as on a real line"),
    (["--baud", "19200", "--baud-mismatch", "both"], 1, "no reply: check the controller's power, the cable, the port",
     FAST, "requests and replies are garbled as on a real line"),
    (["--baud", "19200", "--baud-mismatch", "off"], 0,
     FAST + ": check that the controller's baud rate is 9600", "garbled", None),
    (["--baud", "9600"], 0, "cycles reached", FAST, None),
]


def case_wrong_baud_rehearsed(work):
    """fxsim at 19200 on a pseudo-terminal that fxhost runs at 9600: fxsim
    reads the host's speed from the pseudo-terminal, says once that the two
    sides differ and garbles its replies as the slower UART reads them;
    fxhost ends with garbled replies, its line-settings advice and exit 1.
    Both directions garbled lose the requests too: no reply. Without the
    rehearsal the clean replies come faster than 9600 allows, and fxhost
    says so; it does not on a line paced at its own baud."""
    for sim_args, want_rc, host_says, never, sim_says in MISMATCH_ROWS:
        sim = e.Sim(work, "plc", *sim_args, pace=True)
        try:
            rc, out, err = e.fxhost("--port", sim.link, "--baud", "9600", "--no-stdin", "--cycles", "3",
                                    "--retries", "1", "--timeout", "200", "D0:20", timeout=120)
        finally:
            sim.stop()
        row = f"fxsim {sim_args}"
        e.check(rc == want_rc, f"{row}: fxhost exit {rc}, not {want_rc}: {out[-600:]} {err}")
        e.check(host_says in out + err and never not in out + err,
                f"{row}: fxhost did not say {host_says!r}, or said {never!r}: {out[-800:]} {err}")
        told = sim.stderr.count("the host's side of the line is 9600 7E1, fxsim's 19200 7E1")
        e.check(told == (1 if sim_says else 0) and (sim_says is None or sim_says in sim.stderr),
                f"{row}: fxsim's stderr: {sim.stderr}")


# ---- hostile captures -----------------------------------------------------------

REQ, REP, NOTE = 0, 1, 2
LATE, IN_RESYNC, CYCLE_END = 4, 2, 4
READ_D0 = b"\x02" + b"0100002" + b"\x03" + b"55"


def packet(direction, kind, exchange=1, baud=19200, arg1=0, arg2=0, data=b""):
    body = struct.pack(">BBBxIBcBxIiii8s", 1, direction, kind, baud, 7, b"E", 1, exchange, arg1, arg2, 0,
                       b"D") + data
    return struct.pack("<IIII", 1760000000, 0, len(body), len(body)) + body


def write_capture(path, packets, cut=0):
    blob = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147) + b"".join(packets)
    with open(path, "wb") as f:
        f.write(blob[:len(blob) - cut])


def offset_of(packets, index):
    """Where packet `index` (from 1) starts in the file."""
    return 24 + sum(len(p) for p in packets[:index - 1])


REQUEST = packet(REQ, 1, data=READ_D0)
MAX_PACKETS = 1 << 20
# (name, packets, bytes cut off the end, the packet refused, what is said)
HOSTILE = [
    ("too many packets", [packet(NOTE, CYCLE_END)] * (MAX_PACKETS + 1), 0, MAX_PACKETS + 1,
     "more than 1048576 packets"),
    ("10^8 late bytes a record", [REQUEST] + [packet(REP, LATE, arg1=10 ** 8, arg2=IN_RESYNC)] * 30, 0, 2,
     "100000000 bytes discarded"),
    ("2^31-1 late bytes", [REQUEST, packet(REP, LATE, arg1=2 ** 31 - 1, arg2=IN_RESYNC)], 0, 2,
     "2147483647 bytes discarded"),
    ("baud 1", [packet(REQ, 1, baud=1, data=READ_D0), packet(REP, LATE, baud=1, arg1=2 ** 31 - 1,
                                                             arg2=IN_RESYNC)], 0, 1, "baud 1 is not one of"),
    ("truncated", [REQUEST, packet(REP, 1, arg1=500, data=b"\x02" + b"0000" + b"\x03" + b"C3")], 5, 2,
     "truncated"),
]


def case_hostile_captures(work):
    """Captures that ask for more than fxsim replays, or are cut, are refused
    at load with the packet and its offset named, exit 2, in bounded memory:
    no crash, no hang, no allocation of what the file claims."""
    path = os.path.join(work, "hostile.pcap")
    for name, packets, cut, index, says in HOSTILE:
        write_capture(path, packets, cut)
        try:
            p = subprocess.run([*e.ARGS.emulator, e.ARGS.fxsim, "--replay", path], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=120)
        except subprocess.TimeoutExpired:
            raise e.Failure(f"{name}: fxsim --replay still running after 120 s")
        err = p.stderr.decode(errors="replace")
        where = f"packet {index} at offset {offset_of(packets, index)}: "
        e.check(p.returncode == 2 and len(err.splitlines()) == 1 and err.startswith("fxsim: --replay " + path),
                f"{name}: exit {p.returncode}: {err!r}")
        e.check(where in err and says in err, f"{name}: not {where!r} and {says!r}: {err!r}")
    os.remove(path)
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    e.check(peak_mb < 512, f"fxsim took {peak_mb:.0f} MB on a hostile capture")


def case_sim_refusals_and_help(work):
    """A client that reconnects at once while another is connected gets its
    first refusals told one by one, the rest counted, every one accounted
    for; fxsim's help fits 79 columns."""
    sim = e.ListenSim(work, "plc", "tcp:127.0.0.1:0", "--no-pace")
    refused = 40
    try:
        first = sim.connect()
        for i in range(refused):
            e.closed_by_server(sim.connect(), f"refused client {i + 1}")
        first.close()
    finally:
        sim.stop()
    lines = [l for l in sim.stderr.splitlines() if "refused" in l]
    one_by_one = [l for l in lines if " refused: " in l]
    counted = [int(m.group(1)) for l in lines for m in [re.search(r"(\d+) more client\(s\) refused", l)] if m]
    e.check(len(one_by_one) == 3 and len(one_by_one) + sum(counted) == refused and len(lines) <= 3 + 2,
            f"{refused} refusals told as: {lines}")

    p = subprocess.run([*e.ARGS.emulator, e.ARGS.fxsim, "--help"], stdout=subprocess.PIPE, timeout=10)
    wide = [l for l in p.stdout.decode().splitlines() if len(l) > 79]
    e.check(p.returncode == 0 and not wide, f"fxsim --help: lines over 79 columns: {wide}")
