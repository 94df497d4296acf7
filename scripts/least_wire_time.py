#!/usr/bin/env python3
"""The least wire time of a backup or a restore of consecutive data registers
on a controller that answers at the end of its program scan, worked out from
the frames' characters alone (docs/wire-format.md), not from fxhost.

Frames: a block read of N bytes sends 11 characters and gets 2N + 4 back; a
block write of N bytes sends 11 + 2N and gets one ACK. A word is 2 bytes, and
the controller takes at most --max-bytes a frame (64 on every FX model).

The line: a character is its start bit, data bits, parity bit if any and stop
bits (10 for 7E1) at the baud. The host sends each request the moment the
previous reply's last character is in (no turnaround, no latency: the ideal
line).

The controller: scans run back to back, each --scan-ms long. A request counts
from the moment its last character has arrived, and its reply starts at the
end of the scan then in progress (a request landing on a scan end waits for
the next one). So a reply that starts at a scan end E, followed by the next
request, puts that next reply's start at E + S * (floor((P + R) c / S) + 1),
with P the reply's and R the next request's characters and c a character's
time. The first request lands at a phase nobody chose: its wait is taken as
the expected half scan.

The element set is cut into the fewest frames: full ones of --max-bytes and
one shorter at the end. A restore writes the set, then reads it back to
verify; the script gives the lesser of two orders: all writes then all reads,
or each write followed by its read. --fit also gives the least over every
frame size up to --max-bytes: a smaller frame that fits a whole exchange into
one scan can beat the fewest frames on a fast line.

Usage: least_wire_time.py --task backup|restore --baud B --scan-ms S
       [--words 8000] [--max-bytes 64] [--framing 7E1] [--fit] [--json]
"""
import argparse
import json
import math
import sys

READ_REQUEST = 11          # STX, command, 4 address, 2 count, ETX, 2 sum
READ_REPLY_OVERHEAD = 4    # STX, ETX, 2 sum
WRITE_REQUEST_OVERHEAD = 11
WRITE_REPLY = 1            # ACK


def bits_per_char(framing):
    """'7E1' -> 10: start, data, parity (unless N), stop."""
    if len(framing) != 3 or framing[1].upper() not in "NEO":
        raise ValueError(f"framing {framing!r}: write it as data bits, parity N/E/O, stop bits, e.g. 7E1")
    return 1 + int(framing[0]) + (0 if framing[1].upper() == "N" else 1) + int(framing[2])


def blocks(words, words_a_frame):
    """The frames' sizes in bytes: full ones, then the rest."""
    full, rest = divmod(words, words_a_frame)
    return [2 * words_a_frame] * full + ([2 * rest] if rest else [])


def read_frame(n):
    return (READ_REQUEST, 2 * n + READ_REPLY_OVERHEAD)


def write_frame(n):
    return (WRITE_REQUEST_OVERHEAD + 2 * n, WRITE_REPLY)


def exchanges(task, sizes, order):
    """(request, reply) characters of each frame, in the order sent."""
    if task == "backup":
        return [read_frame(n) for n in sizes]
    if order == "phases":
        return [write_frame(n) for n in sizes] + [read_frame(n) for n in sizes]
    return [f for n in sizes for f in (write_frame(n), read_frame(n))]


def play(frames, char_ms, scan_ms):
    """The least time from the first request's first character to the last
    reply's last, and its parts: characters on the wire and scan waits."""
    chars = sum(r + p for r, p in frames)
    start = frames[0][0] * char_ms + scan_ms / 2     # first reply's start
    for (_, reply), (request, _) in zip(frames, frames[1:]):
        start += scan_ms * (math.floor((reply + request) * char_ms / scan_ms) + 1)
    total = start + frames[-1][1] * char_ms
    wire = chars * char_ms
    return {"frames": len(frames), "characters": chars, "wire_ms": round(wire, 3),
            "scan_wait_ms": round(total - wire, 3), "least_ms": round(total, 3)}


def least(task, words, words_a_frame, char_ms, scan_ms):
    sizes = blocks(words, words_a_frame)
    orders = ["phases"] if task == "backup" else ["phases", "interleaved"]
    best = None
    for order in orders:
        r = play(exchanges(task, sizes, order), char_ms, scan_ms)
        r["order"] = order
        r["words_a_frame"] = words_a_frame
        if best is None or r["least_ms"] < best["least_ms"]:
            best = r
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--task", choices=["backup", "restore"], required=True)
    ap.add_argument("--baud", type=int, required=True)
    ap.add_argument("--scan-ms", type=float, required=True)
    ap.add_argument("--words", type=int, default=8000)
    ap.add_argument("--max-bytes", type=int, default=64)
    ap.add_argument("--framing", default="7E1")
    ap.add_argument("--fit", action="store_true")
    ap.add_argument("--json", action="store_true")
    a = ap.parse_args()
    if a.baud <= 0 or a.scan_ms <= 0 or a.words <= 0 or not 2 <= a.max_bytes <= 255:
        sys.exit("least_wire_time.py: --baud, --scan-ms and --words must be above 0, --max-bytes 2..255")
    try:
        char_ms = 1000.0 * bits_per_char(a.framing) / a.baud
    except ValueError as e:
        sys.exit(f"least_wire_time.py: {e}")
    out = {"task": a.task, "baud": a.baud, "scan_ms": a.scan_ms, "words": a.words, "framing": a.framing,
           "fewest": least(a.task, a.words, a.max_bytes // 2, char_ms, a.scan_ms)}
    if a.fit:
        out["fitted"] = min((least(a.task, a.words, w, char_ms, a.scan_ms) for w in range(1, a.max_bytes // 2 + 1)),
                            key=lambda r: r["least_ms"])
    if a.json:
        print(json.dumps(out))
        return
    for name in ["fewest"] + (["fitted"] if a.fit else []):
        r = out[name]
        print(f"{a.task} {a.words} words at {a.baud} {a.framing}, {a.scan_ms:g} ms scan, {name}: "
              f"{r['frames']} frames of up to {r['words_a_frame']} words ({r['order']}), {r['characters']} characters, "
              f"wire {r['wire_ms']:.1f} ms + scan waits {r['scan_wait_ms']:.1f} ms = {r['least_ms']:.1f} ms")


if __name__ == "__main__":
    main()
