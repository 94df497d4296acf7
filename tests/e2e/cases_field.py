"""The field tools on recordings and on damaged captures: the dissector shows
values as fxhost does and give-ups in fxhost's words; the dissector and the
scripts name what is wrong with a damaged record instead of failing."""

import os
import shutil
import struct
import subprocess
import sys

import fx_e2e as e

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")

# A value in each format: D1 holds 65000 (shown signed: -536), D20..D21 the
# float 3.25 and D36..D37 the pair -100000, low word first.
FIELD_MEMORY = {"D1": 65000, "D20": 0x0000, "D21": 0x4050, "D30": 0x001F, "D32": 0x1234, "D34": 65000,
                "D36": 0x7960, "D37": 0xFFFE}
FIELD_VARS = ["D1", "D20/f", "D30/h", "D32/b", "D34/u", "D36/32"]
# Wireshark's expert group of malformed items, as tshark prints it.
MALFORMED_GROUP = str(0x07000000)


def record(direction, kind, data=b"", args=(0, 0, 0), reg=b"D", exchange=1):
    cap = e.capture_module()
    return cap.HEADER.pack(cap.VERSION, direction, kind, 9600, 7, b"E", 1, exchange, *args, reg) + data


def write_pcap(path, packets, wire_lengths=None, cut=0):
    """A little-endian microsecond pcap of link type 147: each packet with
    its length on the wire (default: its own), cut bytes taken off the end."""
    cap = e.capture_module()
    blob = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, cap.LINK_TYPE)
    for i, p in enumerate(packets):
        wire = (wire_lengths or {}).get(i, len(p))
        blob += struct.pack("<IIII", 1800000000 + i, 0, len(p), wire) + p
    with open(path, "wb") as f:
        f.write(blob[:len(blob) - cut])
    return path


def tshark_fields(capture, *fields):
    """tshark's fields of every frame with the project's dissector."""
    return e.tshark_fields(capture, e.ARGS.dissector, list(fields))


def recorded_values(work):
    """A run polling FIELD_VARS with half the replies cut: fxhost's events
    and the dissector's rows of its recording."""
    capture = os.path.join(work, "values.pcap")
    sim = e.Sim(work, "plc", "--memory", e.memory_file(work, FIELD_MEMORY), "--seed", "5", "--truncate", "50%")
    try:
        rc, events, err = e.run_host_json(sim, *FIELD_VARS, "--cycles", "8", "--retries", "0", "--record", capture)
    finally:
        sim.stop()
    e.check(rc == 0, f"fxhost --record exit {rc}: {err}")
    rows = tshark_fields(capture, "fx_link.value", "fx_link.give_up", "_ws.expert.message")
    return events, rows


# Damaged records and what the dissector says of each.
SHORT_FRAMES = [
    ("a 7-byte block request", record(0, 1, b"\x0201000" + b"0", (6, 0, 1)),
     "Block read cut short: 7 bytes, 8 at least"),
    ("a 5-byte force", record(0, 3, b"\x027000", (1, 0, 1), b"M"), "Force on cut short: 5 bytes, 6 at least"),
    ("a block write short of its data", record(0, 3, b"\x021100004010203", (1, 0, 1)),
     "Block write cut short: 6 of 8 data characters"),
    ("a header cut short", record(0, 1)[:20], "Record header cut short: 20 of 36 bytes"),
    ("direction 3", record(3, 1), "Direction 3 unknown"),
    ("format version 2", b"\x02" + record(0, 1)[1:], "Format version 2: this dissector reads version 1"),
    ("a session note that is no JSON object", record(2, 1, b"[1, 2]"), "Session note not read (not a JSON object)"),
]


def case_field_dissector(work):
    """tshark with the dissector: a value in each format (a signed word, a
    float pair, hex, BCD, unsigned, a 32-bit pair) shown as fxhost shows it,
    a give-up named in fxhost's words; short and damaged records marked
    malformed, never a Lua error."""
    if e.ARGS.emulator:
        print("SKIP field_dissector: a cross build's recording is decoded on the build machine's own run")
        sys.exit(77)
    if not shutil.which("tshark"):
        print("SKIP field_dissector: tshark is not installed (scripts/deps.sh installs it)")
        sys.exit(77)
    events, rows = recorded_values(work)
    shown = next((ev["values"] for ev in events if "cycle" in ev and ev.get("values", {}).get("D20/f") is not None),
                 None)
    e.check(shown == {"D1": -536, "D20/f": 3.25, "D30/h": "0x001F", "D32/b": 1234, "D34/u": 65000,
                      "D36/32": -100000}, f"fxhost shows {shown}")
    values = {v for row in rows for v in row["fx_link.value"].split(";")}
    # fxhost's keys carry the format; the dissector names the element.
    for key, value in shown.items():
        name = key.split("/")[0]
        e.check(f"{name}={value}" in values, f"the dissector shows no {name}={value}: {sorted(values)}")
    given_up = {ev["code"]: ev["text"] for ev in events if ev.get("status") == "given up" and "code" in ev}
    e.check(given_up, f"no entry was given up: {events}")
    marks = {m for row in rows for m in row["_ws.expert.message"].split(";")}
    for code, words in given_up.items():
        e.check(f"Entry given up: DataCom {code}, {words}" in marks,
                f"give-up {code} not named as fxhost names it ({words!r}): {sorted(marks)}")

    capture = write_pcap(os.path.join(work, "short.pcap"), [packet for _, packet, _ in SHORT_FRAMES])
    rows = tshark_fields(capture, "_ws.expert.message", "_ws.expert.group", "_ws.col.Info")
    e.check(len(rows) == len(SHORT_FRAMES), f"tshark shows {len(rows)} frames of {len(SHORT_FRAMES)}")
    for (what, _, want), row in zip(SHORT_FRAMES, rows):
        e.check(want in row["_ws.expert.message"] and "not decoded" not in row["_ws.col.Info"],
                f"{what}: {row}, not {want!r}")
        e.check(MALFORMED_GROUP in row["_ws.expert.group"].split(";"), f"{what}: not a malformed item: {row}")


def run_script(name, *args):
    p = subprocess.run([sys.executable, os.path.join(SCRIPTS, name), *args], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


GOOD = [record(2, 1, b'{"line": {"text": "9600 7E1"}, "variables": ["D1"], "writes": []}'),
        record(0, 1, b"\x0200E1406\x0373", (16, 10, 3)), record(1, 1, b"\x02000000000000\x0343", (300, 1, 16))]

# (what, the file's packets, wire lengths, bytes cut off the end, script,
# exit, message on stderr).
SCRIPT_ROWS = [
    ("direction 3", GOOD[:1] + [record(3, 1)], None, 0, "fxcapture.py", 2,
     "packet 2 (byte 141): direction 3 unknown (0 host to controller, 1 controller to host, 2 note)"),
    ("direction 255", GOOD + [record(255, 1)], None, 0, "fxcapture.py", 2, "packet 4 (byte "),
    ("a length on the wire beyond the bytes kept", GOOD, {1: 200}, 0, "fxcapture.py", 2,
     "packet 2 (byte 141): 47 bytes kept of 200: fxhost keeps whole records, this one was cut"),
    ("a length field beyond the file's end", GOOD, None, 5, "fxcapture.py", 2,
     "packet 3 (byte 204): its length field says 52 bytes, the file holds 47 more"),
    ("a session note that is a JSON array", [record(2, 1, b"[1, 2]")] + GOOD[1:], None, 0, "line_picture.py", 2,
     "packet 1 (the session note) is not a JSON object but list"),
    ("a session note that is no JSON", [record(2, 1, b"{line")] + GOOD[1:], None, 0, "line_picture.py", 2,
     "packet 1 (the session note) is not JSON: "),
    ("a session note whose line is no object", [record(2, 1, b'{"line": 5}')] + GOOD[1:], None, 0,
     "line_picture.py", 2, "packet 1 (the session note): \"line\" is not a JSON object"),
    ("direction 3 to the picture", GOOD[:1] + [record(3, 1)], None, 0, "line_picture.py", 2,
     "packet 2 (byte 141): direction 3 unknown"),
]


def case_field_scripts(work):
    """fxcapture.py and line_picture.py name the damaged record, exit 2, no
    traceback; fxcapture.py lists a good capture and the picture's heading
    says the file, the start and the line."""
    for i, (what, packets, wire, cut, script, want_rc, want) in enumerate(SCRIPT_ROWS):
        path = write_pcap(os.path.join(work, f"bad{i}.pcap"), packets, wire, cut)
        rc, out, err = run_script(script, path)
        e.check(rc == want_rc and f"{path}: {want}" in err and "Traceback" not in err,
                f"{script} on {what}: exit {rc}, stderr {err!r}; wanted exit {want_rc} and {want!r}")
    good = write_pcap(os.path.join(work, "good.pcap"), GOOD)
    rc, out, err = run_script("fxcapture.py", good)
    lines = out.splitlines()
    e.check(rc == 0 and len(lines) == len(GOOD) and "controller to host: reply #1 300 1 16 D" in lines[2],
            f"fxcapture.py on a good capture: exit {rc}, {out!r} {err!r}")
    sys.path.insert(0, SCRIPTS)
    import line_picture
    cap = e.capture_module()
    heading = line_picture.heading(good, cap.read(good))
    start = line_picture.datetime.datetime.fromtimestamp(1800000000).astimezone()
    e.check(heading == f"good.pcap, from {start:%Y-%m-%d %H:%M:%S %z}, 9600 baud 7E1", f"heading {heading!r}")
