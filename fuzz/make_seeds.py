#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a host scenario in the targets' input encoding (fuzz_support.h:
Input), built from the example frames, replies and addresses of the driver's
documentation and tests: the D100 read and its reply, the X and 32CV
replies, the data register bit write pair, NAK and empty replies, the
editor's address examples and the poll-planning examples, by the grouping
rule and with line timings (a host's lines, extreme values, and values of
zero or less that plan by the rule), and the lines of fxhost's sync
exchange (each fate of a reply, and the host giving owed replies up).

    fuzz/make_seeds.py [TARGET...]   (rewrites the corpora, or the named
                                      ones; run from anywhere)
"""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TYPES = ["X", "Y", "M", "SM", "S", "T", "C", "D", "SD", "TV", "CV", "32CV", "D_bit", "d", "Q", "D_BIT"]


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def byte(v):
    return bytes([v & 0xFF])


def bit(b):
    return byte(1 if b else 0)


def rng(v, lo):
    """Range(lo, hi) reads a U32 and takes lo + u % span."""
    return u32(v - lo)


def data(bs, max_len):
    assert len(bs) <= max_len
    return rng(len(bs), 0) + bytes(bs)


def typ(name):
    return byte(TYPES.index(name))


def number(v):
    if 0 <= v < 256:
        return byte(5) + byte(v)
    if 256 <= v < 65536:
        return byte(4) + u16(v)
    if -255 <= v < 0:
        return byte(1) + byte(-v)
    return byte(0) + u32(v)


def count(v):
    if 0 <= v < 80:
        return byte(3) + byte(v)
    if 80 <= v < 65536:
        return byte(2) + u16(v)
    return byte(0) + u32(v)


def keyboards(keys):
    """A screen's poll variables, (type, address, count) each, after their number."""
    return byte(len(keys)) + b"".join(typ(t) + number(addr) + count(cnt) for t, addr, cnt in keys)


def framed(body):
    """STX body ETX and the two upper-case sum characters."""
    total = sum(body) + 0x03
    return bytes([0x02]) + body + bytes([0x03]) + ("%02X" % (total & 0xFF)).encode()


# ---- replies ---------------------------------------------------------------

class Replies:
    def __init__(self, max_units=32, retry=2, run_mode=2):
        self.b = bit(1) + rng(max_units, 1) + rng(retry, 0)
        self.b += byte(1 if run_mode == 2 else 0) + bit(0) + byte(0)
        # 16 controller bytes: D100 = 0x1234, D101 = 0x0F00, X0..X17 = A5 0F
        pokes = [(0x10C8, 0x34), (0x10C9, 0x12), (0x10CA, 0x00), (0x10CB, 0x0F), (0x0080, 0xA5), (0x0081, 0x0F)]
        pokes += [(0x0C04 + i, [0x78, 0x56, 0x34, 0x12][i]) for i in range(4)]
        pokes += [(0xFFFF, 0)] * (16 - len(pokes))
        for at, v in pokes:
            self.b += u16(at) + byte(v)

    def var(self, t, addr, cnt, payload=(), access=0):
        return typ(t) + number(addr) + count(cnt) + byte(0) + byte(access) + data(list(payload), 12)

    def write(self, t, addr, cnt, payload, owner_kind=5):
        self.b += byte(0) + self.var(t, addr, cnt, payload, 1) + byte(owner_kind)
        return self

    def once(self, t, addr, cnt, owner_kind=2):
        self.b += byte(1) + self.var(t, addr, cnt) + byte(owner_kind)
        return self

    def plan(self, keys):
        self.b += byte(2) + keyboards(keys)
        return self

    def set_values(self, t, addr, cnt, payload):
        self.b += byte(3) + typ(t) + number(addr) + count(cnt) + data(list(payload), 16) + byte(0)
        return self

    def poll_block(self, t, addr, cnt):
        self.b += byte(4) + self.var(t, addr, cnt)
        return self

    def stray(self, reply):
        self.b += byte(5) + data(list(reply), 20)
        return self

    def exchange(self, how, extra=b""):
        kinds = {"empty": 0, "ack": 1, "nak": 2, "raw": 3, "earlier": 4, "mutate": 5, "framed": 6,
                 "null": 7, "right": 8}
        self.b += byte(6) + byte(kinds[how]) + extra
        return self

    def raw(self, reply):
        return self.exchange("raw", data(list(reply), 64))


def replies_seeds():
    s = {}
    s["d100_poll_cycle"] = (Replies().plan([("D", 100, 10), ("M", 0, 16), ("32CV", 0, 4)])
                            .exchange("right").exchange("right").exchange("right").exchange("right"))
    s["d100_reply_1234"] = Replies().poll_block("D", 100, 1).raw(bytes.fromhex("0233343132034344"))
    s["d100_reply_short"] = (Replies().poll_block("D", 100, 1).raw(bytes.fromhex("02333431320343"))
                             .raw(bytes.fromhex("02333431320343")).raw(bytes.fromhex("02333431320343")))
    s["x_reply_a50f"] = Replies().poll_block("X", 0, 2).raw(bytes.fromhex("0241353046034546"))
    s["cv32_reply_12345678"] = Replies().poll_block("32CV", 1, 2).raw(framed(b"78563412"))
    s["check_examples"] = (Replies().poll_block("D", 0, 1)
                           .raw(bytes.fromhex("023132033636")).raw(bytes.fromhex("024646033846"))
                           .raw(bytes.fromhex("024646033866")).raw(framed(b"12345678"))
                           .raw(bytes.fromhex("0203") + b"03").raw(bytes.fromhex("023132033636") + b"0"))
    s["dbit_write_pair"] = (Replies().write("D_bit", 1603, 1, [1]).raw(bytes.fromhex("0233343132034344"))
                            .exchange("ack"))
    s["dbit_write_clear"] = (Replies().write("D_bit", 1604, 1, [0]).raw(bytes.fromhex("0233343132034344"))
                             .exchange("nak").exchange("ack"))
    s["dbit_write_second_abandoned"] = (Replies(retry=1).write("D_bit", 1603, 1, [1]).exchange("right")
                                        .exchange("nak").exchange("empty"))
    s["write_nak_give_up"] = (Replies().write("D", 100, 1, [0x34, 0x12]).exchange("nak").exchange("nak")
                              .exchange("nak").exchange("right"))
    s["write_answered_with_data"] = (Replies().write("Y", 3, 1, [1]).raw(bytes.fromhex("0233343132034344"))
                                     .exchange("ack"))
    s["read_answered_with_ack"] = (Replies().plan([("D", 100, 10)]).exchange("ack").exchange("null")
                                   .exchange("right"))
    s["poll_empty_replies"] = (Replies().plan([("D", 100, 10), ("Y", 0, 8)]).exchange("empty")
                               .exchange("empty").exchange("empty").exchange("right").exchange("right"))
    s["wrong_request_reply"] = (Replies().plan([("D", 100, 4), ("D", 200, 4), ("M", 0, 8)])
                                .exchange("right").exchange("earlier", byte(0)).exchange("earlier", byte(0))
                                .exchange("right"))
    s["damaged_and_framed"] = (Replies().plan([("SD", 0, 3), ("CV", 190, 10)])
                               .exchange("mutate", byte(1) + byte(3) + byte(0x20) + byte(5) + byte(0x41))
                               .exchange("framed", byte(1) + bytes(b"zz0G") * 3).exchange("right"))
    s["once_reads_and_writes"] = (Replies().once("M", 3, 10).once("D", 100, 70).once("X", 0, 300, 3)
                                  .set_values("M", 10, 3, [1, 0]).set_values("D", 100, 5, range(10))
                                  .write("32CV", 50, 4, [0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0x80])
                                  .plan([("T", 17, 5)]))
    for _ in range(12):
        s["once_reads_and_writes"].exchange("right")
    s["stray_reply"] = Replies().stray(bytes.fromhex("0233343132034344")).stray(b"\x06")
    s["unwritable_write"] = (Replies().write("X", 3, 1, [1]).write("Q", 1, 1, [1], 7).exchange("right")
                             .exchange("right"))
    s["direct_mode"] = Replies(run_mode=0).set_values("D", 7, 1, [1, 0]).plan([("D", 0, 8)]).exchange("right")
    s["retry_zero"] = Replies(retry=0).plan([("C", 250, 6)]).exchange("nak").exchange("right")
    # Records a host gives AddListWriteVar and AddListReadVar unchecked, far
    # outside every range: frames are built for them without overflow.
    s["far_write_addresses"] = (Replies().write("32CV", -1126494464, 2, [1, 2, 3, 4]).write("D", 2000000000, 1, [1, 0])
                                .write("Y", 2147483600, 1, [1]).write("D_bit", -2147483648, 1, [1])
                                .write("D_bit", 2147483647, 1, [0]).write("D", 7, 2147483647, [1, 0]))
    for _ in range(8):
        s["far_write_addresses"].exchange("right")
    s["far_poll_blocks"] = (Replies().poll_block("32CV", 1500000000, 3).poll_block("D", -2000000000, 2)
                            .poll_block("X", 2147483647, 2).poll_block("D_bit", 1073741824, 2)
                            .poll_block("M", -2147483648, 2147483647))
    for _ in range(6):
        s["far_poll_blocks"].exchange("right")
    return {k: (v.b if isinstance(v, Replies) else v) for k, v in s.items()}


# ---- address ---------------------------------------------------------------

def check(t, text, elems=1, language=1, kind=None):
    if kind is None:
        kind = 0 if t in ("X", "Y", "M", "SM", "S", "T", "C", "D_bit") else 1
    raw = text.encode("utf-8")
    return (byte(1) + typ(t) + byte(0) + data(list(raw), 24) + bit(1) + rng(elems, -2) + byte(language)
            + byte(kind))


def copy_run(t, start, copies, step, language=1):
    return byte(0) + typ(t) + bit(0) + u32(start) + rng(copies, -3) + bit(0) + u32(step) + byte(language)


def address_seeds():
    return {
        "x_examples": check("X", "377") + check("X", "400") + check("X", "8") + check("X", "0377"),
        "sm_examples": check("SM", "8000") + check("SM", "8255") + check("SM", "8255", 2) + check("SM", "7999"),
        "cv_examples": check("32CV", "200") + check("32CV", "255") + check("32CV", "199") + check("CV", "199")
        + check("CV", "200"),
        "dbit_examples": check("D_bit", "7999.15") + check("D_bit", "10.5") + check("D_bit", "10.05")
        + check("D_bit", "1.16") + check("D_bit", "1.005") + check("D_bit", "12") + check("D_bit", "1.2.3")
        + check("D_bit", ".5") + check("D_bit", "5."),
        "general_examples": check("D", "-5") + check("D", "100", 1, 1, 0) + check("M", "5", 1, 1, 1)
        + check("D", "100", 1, 1, 2) + check("Q", "12", 1, 1, 1) + check("Q", "12", 1, 1, 0)
        + check("D", "") + check("D", "1 2") + check("D", "100", 1, 2) + check("M", "7999", 1, 0),
        "copy_examples": copy_run("X", 8, 3, 1) + copy_run("X", 254, 3, 1) + copy_run("D", 7998, 2, 1)
        + copy_run("SD", 8000, 2, 10) + copy_run("32CV", 250, 10, 1) + copy_run("D_bit", 1614, 3, 1)
        + copy_run("D_bit", 127998, 3, 1) + copy_run("D", 5, 0, 1) + copy_run("D", 5, 3, 0)
        + copy_run("Q", 1, 3, 1) + copy_run("X", 254, 3, 1, 2),
    }


# ---- host calls ------------------------------------------------------------

class HostCalls:
    def __init__(self, max_units=32):
        self.b = bit(1) + rng(max_units, 1) + rng(2, 0) + bit(0)

    def get(self, t, addr, cnt, prior=()):
        self.b += byte(0) + typ(t) + number(addr) + count(cnt) + data(list(prior), 24) + byte(0)
        return self

    def set(self, t, addr, cnt, payload, run_mode=2, last_failed=False):
        direct = run_mode != 2
        self.b += byte(1) + typ(t) + number(addr) + count(cnt) + data(list(payload), 24) + bit(direct)
        if direct:
            self.b += byte(run_mode)
        self.b += bit(last_failed) + byte(0)
        return self

    def var(self, op, t, addr, cnt, payload=()):
        self.b += byte(op) + typ(t) + number(addr) + count(cnt) + byte(0) + byte(3) + byte(9) + data(list(payload), 16)
        return self

    def plan(self, keys):
        self.b += byte(5) + keyboards(keys)
        return self

    def exchanges(self, n, scramble=False):
        for _ in range(n):
            self.b += byte(6) + bit(scramble) + (bytes(b"A5zG") * 8 if scramble else b"")
        return self


def hostcalls_seeds():
    return {
        "get_examples": HostCalls().get("M", 5, 3).get("D", 100, 1).get("Q", 0, 1, [7, 7]).get("32CV", 0, 4)
        .get("D_bit", 127990, 20).get("X", 250, 20, [1, 2, 3]).b,
        "set_direct": HostCalls().set("X", 3, 1, [1], run_mode=0).set("D", 7990, 20, range(24), run_mode=0)
        .set("32CV", 54, 8, range(16), run_mode=0).set("D_bit", 1603, 3, [1, 0, 1], run_mode=0).b,
        "set_queued": HostCalls(2).set("X", 3, 1, [1]).set("M", 10, 3, [1, 0]).set("D", 100, 5, range(10))
        .set("D", 7, 1, [1, 0], last_failed=True).set("D", 1, 0, []).set("32CV", 50, 6, range(12))
        .exchanges(12).b,
        "list_examples": HostCalls().var(4, "M", 3, 10).var(4, "M", 0, 8).var(4, "D_bit", 83, 20)
        .var(4, "D", 100, 70).var(4, "D", 100, 0).var(4, "S", 0, 0).var(3, "D", 100, 1, [0x34, 0x12])
        .var(3, "Y", 3, 1, [1]).var(2, "D", 100, 10).exchanges(10).b,
        "once_x300_units16": HostCalls(16).var(4, "X", 0, 300).var(4, "32CV", 10, 14).exchanges(6).b,
        "plan_then_scrambled": HostCalls().plan([("D", 100, 10), ("X", 0, 16), ("32CV", 50, 12)])
        .exchanges(3, True).exchanges(3).b,
        # A request from far below element 0 reaching into the area.
        "get_from_far_below": HostCalls().get("M", -2147483000, 2147483647).get("SD", -656877352, 769186008)
        .get("32CV", -1073741000, 1073742000).b,
        "edges": HostCalls().get("D", -1, 3).get("D", 7999, 5).set("M", -3, 8, [1] * 8, run_mode=0)
        .set("S", 995, 20, [1] * 20).var(2, "Y", 250, 40).var(3, "32CV", 55, 4, range(8)).exchanges(4).b,
    }


# ---- planning --------------------------------------------------------------

BAUD_INDEX = {9600: 0, 19200: 1, 38400: 2, 115200: 3}


def line(baud, turnaround_us):
    """A host's line: a 7E1 character at the baud rate, the turnaround in us (0 to 20000)."""
    return byte(1) + byte(BAUD_INDEX[baud]) + rng(turnaround_us, 0)


def timing(char_ns, turnaround_us):
    """Any two values, as SetLineTiming takes them."""
    return byte(2) + u32(char_ns) + u32(turnaround_us)


def cheap_frames(char_ns, turnaround_us):
    """Small values: a character of 1 to 1000 ns, a turnaround of 1 to 3 us."""
    return byte(3) + rng(char_ns, 1) + rng(turnaround_us, 1)


def planning(max_units, keys, line_timing=byte(0)):
    b = byte(2) + rng(max_units, 1) + line_timing
    for t, addr, cnt in keys:
        b += typ(t) + number(addr) + count(cnt)
    return b


SCREEN = [("X", 0, 16), ("X", 250, 6), ("Y", 3, 10), ("M", 0, 1), ("M", 5, 40), ("M", 1000, 300),
          ("SM", 0, 16), ("S", 990, 10), ("T", 17, 5), ("C", 250, 6), ("D", 100, 10), ("D", 105, 40),
          ("D", 7990, 10), ("SD", 0, 3), ("TV", 255, 1), ("CV", 190, 10), ("32CV", 0, 2), ("32CV", 1, 2),
          ("32CV", 50, 12), ("D_bit", 1603, 1), ("D_bit", 127990, 10)]


def planning_seeds():
    return {
        "m_merge": planning(4, [("M", 0, 24), ("M", 10, 1)]),
        "m_gaps": planning(2, [("M", 0, 1), ("M", 5, 1), ("M", 20, 4)]),
        "m_unaligned": planning(16, [("M", 3, 200)]),
        "d_merge": planning(64, [("D", 100, 10), ("D", 105, 10), ("D", 200, 5)]),
        "dbit_with_d": planning(4, [("D_bit", 1603, 1), ("D", 101, 1)]),
        "dbit_word_boundary": planning(4, [("D_bit", 1600, 16)]),
        "type_order": planning(4, [("X", 0, 8), ("D", 0, 4), ("Y", 0, 8), ("Q", 1, 1), ("D", 0, 4)]),
        "counters": planning(4, [("32CV", 0, 2), ("32CV", 1, 2), ("32CV", 40, 32)]),
        "screen": planning(32, SCREEN),
        "screen_units5": planning(5, SCREEN),
        # Line-aware plans. D0 and D20 are read apart at 9600 baud with a 2 ms
        # turnaround, along with 100 ms; M0 and M100 likewise.
        "line_far_apart": planning(32, [("D", 0, 1), ("D", 20, 1), ("M", 0, 1), ("M", 100, 1)], line(9600, 2000)),
        "line_slow_controller": planning(32, [("D", 0, 1), ("D", 20, 1), ("M", 0, 1), ("M", 100, 1)],
                                         timing(1041667, 100000)),
        "line_screen_9600": planning(32, SCREEN, line(9600, 2000)),
        "line_screen_units5": planning(5, SCREEN, line(115200, 10000)),
        "line_screen_units1": planning(1, SCREEN, line(19200, 5000)),
        # The rule reads 33 bytes a frame here; the line-aware plan keeps to 32.
        "line_unaligned_bits": planning(32, [("M", 3, 512), ("X", 5, 200), ("C", 250, 6)], line(38400, 2000)),
        "line_dbit_word_boundary": planning(32, [("D", 0, 1), ("D_bit", 496, 16), ("D_bit", 1603, 1)],
                                            line(9600, 10000)),
        "line_counters": planning(4, [("32CV", 0, 2), ("32CV", 1, 2), ("32CV", 40, 32), ("32CV", 54, 8)],
                                  line(9600, 2000)),
        "line_huge_counts": planning(1, [("D", 7990, 2000000000), ("M", 0, 2000000000), ("D_bit", 0, 2000000000),
                                         ("32CV", 0, 2000000000), ("Y", 250, 2000000000)], line(115200, 2000)),
        # A frame nearly free next to its bytes, and bytes dear next to a frame.
        "line_cheap_frames": planning(64, [("D", 0, 1), ("D", 3, 1), ("D", 60, 2), ("M", 0, 1), ("M", 20, 1)],
                                      cheap_frames(1, 1)),
        "line_dear_bytes": planning(64, [("D", 0, 1), ("D", 3, 1), ("D", 60, 2), ("M", 0, 1), ("M", 20, 1)],
                                    timing(2147483647, 1)),
        # Zero or negative values plan by the rule.
        "line_off_zero_turnaround": planning(8, SCREEN, line(9600, 0)),
        "line_off_negative": planning(8, SCREEN, timing(-1041667, 2000)),
    }


# ---- sync ------------------------------------------------------------------

ON_TIME, LATE, LOST, DUPLICATED, NAK, CHANGED, CUT, SPLIT = range(8)


def fate(kind=ON_TIME, value=0, to=0):
    """A reply's fate: late by value slots (1 to 8), cut to value bytes,
    split after value bytes, or a character changed (value picks which, to
    what it turns)."""
    if kind == LATE:
        return byte(kind) + byte(value - 1)
    if kind in (CUT, SPLIT):
        return byte(kind) + byte(value - 1)
    if kind == CHANGED:
        return byte(kind) + byte(value) + byte(to)
    return byte(kind)


class Sync:
    """A line's story in the order the host reads it: each driver request
    with its reply's fate, and the fate of each sync read the host sends."""

    def __init__(self, max_units=32):
        self.b = byte(0 if max_units == 32 else max_units)

    def request(self, data_bytes, *how):
        """A read of data_bytes (1 to 64), or a write answered by an ACK (0)."""
        self.b += byte(data_bytes) + fate(*how)
        return self

    def sync(self, *how):
        self.b += fate(*how)
        return self


def sync_seeds():
    """At 32 units the sync reads are 6, 8, 10... bytes long (M0..M7 first,
    then D0, M0..M23...); at 1 unit only M0..M7 and D0."""
    s = {
        # The D100 read of two registers, a write, X0..X17, 32CV and a full block.
        "clean": Sync().request(4).request(0).request(3).request(8).request(64),
        # A late reply of the next request's length, what the quiet window let
        # through. The sync read's fate 8 (on time) is, to a host that sends
        # none, the next read of 8 bytes, on time too.
        "late_same_length": Sync().request(8, LATE, 1).sync(ON_TIME + 8).request(8),
        "late_writes": Sync().request(0, LATE, 2).sync().sync().request(0),
        "lost_then_sync": Sync().request(1, LOST).sync().request(1),
        "nak_then_syncs_lost": Sync().request(2, NAK).sync(LOST).sync(LOST).sync().request(2),
        "duplicated": Sync().request(4, DUPLICATED).request(4).request(5, LATE, 1).sync(DUPLICATED).request(5),
        "changed": Sync().request(2, CHANGED, 0, 0).sync(CHANGED, 3, 0).sync().request(0, CHANGED, 0, 0).sync(),
        "cut": Sync().request(3, CUT, 5).sync(CUT, 5).sync().request(3),
        "split": Sync().request(8, SPLIT, 10).sync().request(1, LATE, 1).sync(SPLIT, 3).sync().request(1),
        # Two sync lengths only: both owed, the host gives up and takes the
        # line for in step; it is again once nothing is left to come.
        "units1_forget": Sync(1).request(1, LATE, 3).sync().request(1).sync().request(1),
        "units8_late_8": Sync(8).request(8, LATE, 8).sync().sync().sync().sync().sync().sync().sync().sync()
        .request(8),
        "units127_late_8": Sync(127).request(64, LATE, 8).sync().sync().sync().sync().sync().sync().sync()
        .sync().request(64).request(0),
    }
    # Forty sync reads lost after a failed read: at 32 units the reads run on
    # to the longest, of 64 data bytes, and no further.
    lost = Sync().request(2, LOST)
    for _ in range(40):
        lost.sync(LOST)
    s["syncs_lost_to_64_bytes"] = lost.sync().request(2)
    seeds = {k: v.b for k, v in s.items()}
    # Anything at all, for a start with every fate in it.
    rnd = random.Random(7)
    seeds["mixed"] = bytes(rnd.randrange(256) for _ in range(400))
    return seeds


SEEDS = {"replies": replies_seeds, "address": address_seeds, "hostcalls": hostcalls_seeds,
         "planning": planning_seeds, "sync": sync_seeds}


def main():
    # Named targets only, or every one.
    targets = sys.argv[1:] or list(SEEDS)
    for target, seeds in ((t, SEEDS[t]()) for t in targets):
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        for name, blob in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(blob)
        print("%s: %d seeds" % (target, len(seeds)))


if __name__ == "__main__":
    main()
