"""The dissector's device map, which the build writes from the driver's
register table: every register type named as the user writes it, from the
device addresses of the link protocol (written here independently)."""

import os
import shutil
import sys

import fx_e2e as e
from cases_field import record, write_pcap

STX, ETX = b"\x02", b"\x03"
POLL_BLOCK, WRITE = 1, 3


def framed(body):
    """STX, the body, ETX and the sum of the body and ETX in hex."""
    return STX + body + ETX + b"%02X" % ((sum(body) + ETX[0]) % 256)


def block_read(address, nbytes):
    return framed(b"0%04X%02X" % (address, nbytes))


def force_on(bit_address):
    return framed(b"7%02X%02X" % (bit_address & 0xFF, bit_address >> 8))


# (the entry's register type, the request, the devices as the user writes
# them). Ranges start and end inside each device's area, octal for X and Y,
# from the written offset for SM, SD and 32CV; the last rows take a device's
# last element, so that a size one short loses it.
DEVICE_ROWS = [
    ("X", block_read(0x0080 + 2, 2), "X20..X37"),
    ("Y", block_read(0x00A0 + 1, 1), "Y10..Y17"),
    ("M", block_read(0x0100 + 1, 2), "M8..M23"),
    ("SM", block_read(0x01E0, 1), "SM8000..SM8007"),
    ("S", block_read(0x0000 + 1, 1), "S8..S15"),
    ("T", block_read(0x00C0, 1), "T0..T7"),
    ("C", block_read(0x01C0 + 1, 1), "C8..C15"),
    ("D", block_read(0x1000 + 2 * 100, 2), "D100"),
    ("SD", block_read(0x0E00 + 2 * 5, 4), "SD8005..SD8006"),
    ("TV", block_read(0x0800 + 2 * 7, 2), "TV7"),
    ("CV", block_read(0x0A00 + 2 * 10, 4), "CV10..CV11"),
    ("32CV", block_read(0x0C00 + 4, 8), "32CV201..32CV202"),
    ("Y", force_on(0x0500 + 0o15), "Y15"),
    ("M", force_on(0x0800 + 8), "M8"),
    ("SM", force_on(0x0F00 + 100), "SM8100"),
    ("S", force_on(0x0000 + 7), "S7"),
    ("T", force_on(0x0600 + 3), "T3"),
    ("C", force_on(0x0E00 + 3), "C3"),
    ("D_bit", block_read(0x1000 + 2 * 7999, 2), "D7999"),
    ("M", block_read(0x0100 + 999, 1), "M7992..M7999"),
    ("X", block_read(0x0080 + 31, 1), "X370..X377"),
    ("CV", block_read(0x0A00 + 2 * 199, 2), "CV199"),
    ("32CV", block_read(0x0C00 + 4 * 55, 4), "32CV255"),
    ("SD", block_read(0x0E00 + 2 * 255, 2), "SD8255"),
    # An entry of another type: the narrowest device that holds the address.
    ("D", block_read(0x01E0, 1), "SM8000..SM8007"),
]


def case_dissector_devices(work):
    """tshark with the build folder's dissector names a request of every
    register type as the user writes the device."""
    if not shutil.which("tshark"):
        print("SKIP dissector_devices: tshark is not installed (scripts/deps.sh installs it)")
        sys.exit(77)
    packets = [record(0, WRITE if frame[1:2] == b"7" else POLL_BLOCK, frame, (0, 1, 0), reg.encode(), i + 1)
               for i, (reg, frame, _) in enumerate(DEVICE_ROWS)]
    capture = write_pcap(os.path.join(work, "devices.pcap"), packets)
    rows = e.tshark_fields(capture, e.ARGS.dissector, ["fx_link.device", "fx_link.sum_good", "_ws.col.Info"])
    e.check(len(rows) == len(DEVICE_ROWS), f"tshark shows {len(rows)} frames of {len(DEVICE_ROWS)}")
    wrong = [f"{reg} {frame!r}: {row['fx_link.device']!r}, not {want!r} ({row['_ws.col.Info']})"
             for (reg, frame, want), row in zip(DEVICE_ROWS, rows)
             if row["fx_link.device"] != want or row["fx_link.sum_good"] != "1"]
    e.check(not wrong, "devices not named as written:\n  " + "\n  ".join(wrong))
