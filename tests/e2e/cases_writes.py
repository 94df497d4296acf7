"""Site slips with writes and variables: a write that cannot surprise, hints
only where the guess is right, tags wherever a variable is taken, variables
files that cannot harm the terminal or the memory, and --check naming the
registers covered."""

import os
import shutil
import subprocess

import fx_e2e as e

TYPES = "the register types are X Y M SM S T C D SD TV CV 32CV D_bit"

# (arguments of fxhost --check, its one line on stderr after "fxhost: ")
REFUSED = [
    (["--write", "D20/f=1,5"],
     "--write D20/f=1,5: D20/f holds 1 value, 2 given (1,5); for two values write D20:2/f=1,5; "
     "the decimal point is '.'"),
    (["--write", "D12=1,2,3"], "--write D12=1,2,3: D12 holds 1 value, 3 given (1,2,3); for 3 values write D12:3=1,2,3"),
    (["--write", "D0=1.5"],
     "--write D0=1.5: \"1.5\" is not an integer: D0 is a signed 16-bit word; for a float use D0/f (D0..D1)"),
    (["--write", "M0=one"], "--write M0=one: \"one\" is not a number: a bit takes 0 or 1, ON or OFF, TRUE or FALSE"),
    (["speed100"], f"speed100: unknown register type \"speed\" (Didn't have this register!); {TYPES}"),
    (["yes"], f"yes: unknown register type \"yes\" (The register address can not be null!); {TYPES}"),
    (["32cv200"], "32cv200: unknown register type \"32cv\" (Didn't have this register!); write 32CV200 "
                  "(type names are case-sensitive)"),
    (["D100.3"], "D100.3: Address Format:dddd, range:0~7999; use D_bit100.3"),
    (["D100..D110"], "D100..D110: Address Format:dddd, range:0~7999; use D100:11"),
    (["D100-D110"], "D100-D110: Address Format:dddd, range:0~7999; use D100:11"),
    (["M7999:2"], "M7999:2: Address Format:dddd, range:0~7999; M7999:2 runs past M7999, the last M"),
    (["D100:10000"], "D100:10000: Address Format:dddd, range:0~7999; D100:10000 runs past D7999, the last D "
                     "(from D100 at most D100:7900)"),
    (["32CV199"], "32CV199: Address Format:ddd, range:200~255; use CV199 (the 16-bit counters CV0..CV199)"),
    (["D100 "], "\"D100 \": a variable holds no spaces; write D100"),
    # No hint: nothing the driver would take is near.
    (["D9000"], "D9000: Address Format:dddd, range:0~7999"),
    (["D100..D90"], "D100..D90: Address Format:dddd, range:0~7999"),
]

# (arguments of fxhost --check, its standard output)
CHECKED = [
    (["D30/32", "D_bit100.3", "X0:8", "32CV200:2", "--write", "D20/f=1.5", "--write", "M0:3=ON,off,1"],
     "D30/32: D30..D31, one signed 32-bit value\n"
     "D_bit100.3: bit 3 of D100\n"
     "X0:8: X0..X7, 8 bits\n"
     "32CV200:2: 32CV200..32CV201, two 32-bit counters\n"
     "write D20..D21 = 1.5\n"
     "write M0..M2 = 1,0,1\n"),
]


def check_refused(args, line):
    rc, out, err = e.fxhost("--check", *args, timeout=20)
    e.check((rc, out, err) == (2, "", f"fxhost: {line}\n"), f"{args}: exit {rc}, stdout {out!r}, stderr {err!r}")


def case_writes_site_slips(work):
    """The slips a site engineer made, each with its exact message; the
    decimal-comma write leaves the controller as it was, M0=ON sets M0."""
    for args, line in REFUSED:
        check_refused(args, line)
    # A tag before its variable, in a file.
    tag_first = os.path.join(work, "tag_first.txt")
    with open(tag_first, "w") as f:
        f.write("D0 line_speed_sp\nspeed D60\n")
    check_refused(["--vars-file", tag_first], f"{tag_first}:2: a tag comes after its variable: D60 speed")
    for args, want in CHECKED:
        rc, out, err = e.fxhost("--check", *args, timeout=20)
        e.check(rc == 0 and err == "" and out == want, f"--check {args}: exit {rc}, {err!r}, stdout:\n{out}")

    # The refused write: fxsim's memory as an untouched one's.
    untouched = e.Sim(work, "untouched")
    before = untouched.stop()
    sim = e.Sim(work, "refused")
    try:
        refused = e.fxhost("--port", sim.link, "--no-stdin", "--write", "D20/f=1,5", "D20:4", timeout=30)
    finally:
        mem = sim.stop()
    e.check(refused[0] == 2 and "D20/f holds 1 value, 2 given (1,5)" in refused[2], f"decimal comma: {refused}")
    e.check(mem == before, f"the refused write changed fxsim's memory: {mem}")

    sim = e.Sim(work, "plc")
    try:
        rc, out, err = e.fxhost("--port", sim.link, "--no-stdin", "--write", "M0=ON", "--write", "M1=true",
                                "--cycles", "1", timeout=30)
    finally:
        mem = sim.stop()
    e.check(rc == 0 and "write M0 = 1: done" in out and "write M1 = 1: done" in out, f"M0=ON: exit {rc}: {out}{err}")
    written = {k: v for k, v in mem.items() if before.get(k) != v}
    e.check(written == {"M0": 1, "M1": 1}, f"fxsim's memory changed in {written}, not M0 and M1 alone")


def case_writes_tags(work):
    """A tag names its variable in set, get and --write, with the
    variable's format; a word that is neither names the nearest tag."""
    tags = os.path.join(work, "tags.txt")
    with open(tags, "wb") as f:
        f.write(b"\xef\xbb\xbfD200/f temp_c\r\nD0 line_speed_sp\r\nM0:4 pumps\r\n")
    sim = e.Sim(work, "plc")
    script = "set temp_c 22.5\nset pumps ON,off,1,TRUE\nset tempc 1\nget line_speed_sp\nget pumps\nquit\n"
    try:
        rc, events, err = e.run_host_commands(sim, script, "--vars-file", tags, "--write", "line_speed_sp=-7")
        # The plain lines name the tag with the place it stands for.
        _, plain, _ = e.fxhost("--port", sim.link, "--plain", "--vars-file", tags, input_text="get pumps\nquit\n")
    finally:
        mem = sim.stop()
    e.check(rc == 0, f"fxhost exit {rc}: {err}")
    ws = {w["write"]: (w["status"], w.get("tag")) for w in e.writes(events)}
    e.check(ws == {"line_speed_sp (D0) = -7": ("done", "line_speed_sp"),
                   "temp_c (D200..D201) = 22.5": ("done", "temp_c"),
                   "pumps (M0..M3) = 1,0,1,1": ("done", "pumps")}, f"writes: {ws}")
    e.check((mem.get("D0"), mem.get("D200", 0), mem.get("D201"), mem.get("M1", 0), mem.get("M3")) ==
            (65529, 0, 0x41B4, 0, 1), f"fxsim's memory: {mem}")
    gets = {g["tag"]: g["values"] for g in events if g.get("event") == "get"}
    e.check(gets == {"line_speed_sp": {"D0": -7}, "pumps": {"M0": 1, "M1": 0, "M2": 1, "M3": 1}}, f"gets: {gets}")
    e.check("get pumps (M0:4) = 1011" in plain.splitlines(), f"the get's line: {plain!r}")
    notes = [m["text"] for m in events if m.get("event") == "message" and m["text"].startswith("set:")]
    e.check(notes == ["set: tempc: neither a tag nor a variable: unknown register type \"tempc\" (The register "
                      "address can not be null!); the nearest tag is temp_c"], f"messages: {notes}")


def case_writes_hostile_files(work):
    """A variables file's control bytes are shown escaped, never sent to the
    terminal; an endless file (/dev/zero) and a too large one end at once
    with the limit and FILE:LINE, exit 2, in bounded memory."""
    hostile = os.path.join(work, "hostile.txt")
    with open(hostile, "wb") as f:
        f.write(b"D0 ok\r\n\x1b]0;owned\x07\x1b[2J\xc2\x9b2J\x9b\xff\n")
    rc, out, err = e.fxhost("--check", "--vars-file", hostile, timeout=20)
    e.check((rc, out) == (2, "") and err == f"fxhost: {hostile}:2: \\x1B]0;owned\\x07\\x1B[2J\\xC2\\x9B2J\\x9B\\xFF: "
            f"unknown register type \"\\x1B]\" (Didn't have this register!); {TYPES}\n",
            f"hostile file: exit {rc}, stderr {err!r}")
    e.check(not any(c in err for c in "\x1b\x07\x9b"), f"a control byte reached the terminal: {err!r}")

    big = os.path.join(work, "big.txt")
    with open(big, "w") as f:
        f.write("D0 D1 D2 D3 D4 D5 D6 D7\n" * 43691)
    # Under an address-space limit where prlimit is at hand (not for an
    # emulator or a sanitizer, which reserve far more themselves): a reader that
    # kept the file would fail to allocate, not end with the message.
    prlimit = shutil.which("prlimit")
    bounded = [prlimit, "--as=400000000"] if prlimit and not (e.ARGS.emulator or e.address_sanitized()) else []
    rows = [("/dev/zero", "/dev/zero:1: a line longer than 4096 bytes: not a variables file"),
            (big, f"{big}:43691: the file runs past 1048576 bytes, the most a variables file holds")]
    for path, line in rows:
        p = subprocess.run([*bounded, *e.ARGS.emulator, e.ARGS.fxhost, "--check", "--vars-file", path],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        rc, out, err = p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")
        e.check((rc, out, err) == (2, "", f"fxhost: {line}\n"), f"{path}: exit {rc}, stdout {out!r}, stderr {err!r}")
