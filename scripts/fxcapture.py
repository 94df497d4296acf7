#!/usr/bin/env python3
"""The line captures of fxhost --record, read with the standard library.

Usage: scripts/fxcapture.py CAPTURE  lists the records one a line; a damaged
file is named with its first damaged packet, exit 2.

The file is pcap (24-byte global header, 16-byte record headers) of link type
147 (DLT_USER0); each packet is a 36-byte header of ours, big-endian, then the
line's bytes. tools/capture/FxCapture.h describes the fields; this module,
the C++ reader there and tools/wireshark/fx_link.lua read the same layout.
"""

import struct
import sys
from dataclasses import dataclass

LINK_TYPE = 147
VERSION = 1
HEADER = struct.Struct(">BBBxIBcBxIiii8s")

REQUEST, REPLY, NOTE = 0, 1, 2
DIRECTIONS = {REQUEST: "host to controller", REPLY: "controller to host", NOTE: "note"}
REQUEST_KINDS = {1: "poll", 2: "once-read", 3: "write", 4: "D_bit read half", 5: "sync read"}
REPLY_KINDS = {1: "reply", 2: "no reply", 3: "cut", 4: "late", 5: "stale", 6: "lost"}
NOTE_KINDS = {1: "session", 2: "plan", 3: "callback", 4: "cycle end"}
LATE_PLACES = {1: "before the request", 2: "while resynchronising", 3: "while getting back in step"}


class CaptureError(Exception):
    pass


@dataclass
class Record:
    time_us: int
    direction: int
    kind: int
    baud: int
    data_bits: int
    parity: str
    stop_bits: int
    exchange: int
    arg1: int
    arg2: int
    arg3: int
    reg_type: str
    data: bytes

    @property
    def kind_name(self):
        return {REQUEST: REQUEST_KINDS, REPLY: REPLY_KINDS, NOTE: NOTE_KINDS}[self.direction].get(self.kind, "?")

    def char_s(self):
        """One character's time on the wire, in seconds."""
        bits = 1 + self.data_bits + (0 if self.parity == "N" else 1) + self.stop_bits
        return bits / self.baud if self.baud else 0.0


def read(path):
    """Every record of the file, in order; CaptureError for a damaged one."""
    with open(path, "rb") as f:
        blob = f.read()
    if len(blob) < 24:
        raise CaptureError(f"{path}: no pcap header")
    magic = blob[:4]
    if magic == b"\xd4\xc3\xb2\xa1":
        end = "<"
    elif magic == b"\xa1\xb2\xc3\xd4":
        end = ">"
    else:
        raise CaptureError(f"{path}: not a microsecond pcap file")
    link = struct.unpack(end + "I", blob[20:24])[0] & 0x0FFFFFFF
    if link != LINK_TYPE:
        raise CaptureError(f"{path}: link type {link}, not a line capture ({LINK_TYPE})")
    records, at = [], 24
    while at < len(blob):
        if at + 16 > len(blob):
            raise CaptureError(f"{path}: packet {len(records) + 1} cut short in its header")
        sec, usec, caplen, wirelen = struct.unpack(end + "IIII", blob[at:at + 16])
        where = f"{path}: packet {len(records) + 1} (byte {at})"
        packet = blob[at + 16:at + 16 + caplen]
        if len(packet) < caplen:
            raise CaptureError(f"{where}: its length field says {caplen} bytes, the file holds {len(packet)} more")
        if wirelen != caplen:
            raise CaptureError(f"{where}: {caplen} bytes kept of {wirelen}: fxhost keeps whole records, "
                               "this one was cut or its length is wrong")
        if caplen < HEADER.size or packet[0] != VERSION:
            raise CaptureError(f"{where}: not a line record ({caplen} bytes, format version "
                               f"{packet[0] if packet else 'none'}; {HEADER.size} bytes at least, version {VERSION})")
        (_, direction, kind, baud, data_bits, parity, stop_bits, exchange,
         a1, a2, a3, reg) = HEADER.unpack(packet[:HEADER.size])
        if direction not in DIRECTIONS:
            raise CaptureError(f"{where}: direction {direction} unknown (" +
                               ", ".join(f"{d} {name}" for d, name in DIRECTIONS.items()) + ")")
        records.append(Record(sec * 1000000 + usec, direction, kind, baud, data_bits, parity.decode("latin-1"),
                              stop_bits, exchange, a1, a2, a3, reg.rstrip(b"\0").decode("latin-1"),
                              packet[HEADER.size:]))
        at += 16 + caplen
    return records


def sum_good(reply):
    """A whole data reply's sum, by the frame layout alone: the ETX third
    from the end, the sum of the bytes after the STX up to it."""
    etx = len(reply) - 3
    return etx > 0 and reply[etx] == 3 and reply[etx + 1:] == b"%02X" % (sum(reply[1:etx + 1]) & 0xFF)


def fault_of(record):
    """What was wrong with a reply record: "nak", "bad sum", "ETX missing",
    "cut", "no reply", "late", "stale", "lost"; None for a good one or
    another record."""
    if record.direction != REPLY:
        return None
    if record.kind != 1:
        return REPLY_KINDS.get(record.kind)
    data = record.data
    if data == b"\x15":
        return "nak"
    if len(data) > 4 and not sum_good(data):
        return "bad sum" if data[-3] == 3 else "ETX missing"
    return None


def describe(record):
    """One line for a record: time, direction, kind, exchange, the header's
    arguments and the bytes."""
    return (f"{record.time_us / 1e6:.6f} {DIRECTIONS[record.direction]}: {record.kind_name} "
            f"#{record.exchange} {record.arg1} {record.arg2} {record.arg3} {record.reg_type or '-'} "
            f"{record.data!r}")


def main(argv):
    if len(argv) != 2 or argv[1].startswith("-"):
        print("usage: fxcapture.py CAPTURE", file=sys.stderr)
        return 2
    try:
        records = read(argv[1])
    except OSError as e:
        print(f"fxcapture: {argv[1]}: {e.strerror}", file=sys.stderr)
        return 2
    except CaptureError as e:
        print(f"fxcapture: {e}", file=sys.stderr)
        return 2
    for r in records:
        print(describe(r))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
