"""A port that does not open says what to do next; the summary a person
reads at a terminal; --help in groups within 79 columns; an unknown option
names the nearest one."""

import contextlib
import fcntl
import grp
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios

import fx_e2e as e

# A user fxhost can run as to meet permissions; root passes them all.
NOBODY = 65534
LOCK_DIR = "/run/lock"


def as_user():
    """The words that run fxhost as a user who is not root, [] when this is
    one already; None when neither can be had (root without setpriv)."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if not setpriv:
        return None
    return [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def fxhost_as(prefix, *args):
    cmd = [*prefix, *e.ARGS.emulator, e.ARGS.fxhost, *args]
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        raise e.Failure("fxhost hung: " + " ".join(cmd))
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def serial_nodes():
    """The first of each kind of serial node in /dev, as the message names
    it ahead of any range."""
    names = os.listdir("/dev")
    firsts = []
    for kind in ("ttyUSB", "ttyACM", "ttyS"):
        numbers = sorted(int(n[len(kind):]) for n in names if re.fullmatch(kind + r"\d+", n))
        if numbers:
            firsts.append(f"/dev/{kind}{numbers[0]}")
    return firsts


@contextlib.contextmanager
def held_pty(mode=0o666, group=None):
    """A pseudo-terminal's slave side with the mode and group given, held
    open here: (its path, the descriptor)."""
    master, slave = os.openpty()
    path = os.ttyname(slave)
    try:
        if group is not None:
            os.chown(path, -1, grp.getgrnam(group).gr_gid)
        os.chmod(path, mode)
        yield path, slave
    finally:
        os.close(slave)
        os.close(master)


@contextlib.contextmanager
def lock_file(device, pid):
    """LCK..NAME for device (its path under /dev, '/' as '_') naming pid."""
    path = os.path.join(LOCK_DIR, "LCK.." + os.path.realpath(device)[len("/dev/"):].replace("/", "_"))
    with open(path, "w", encoding="ascii") as f:
        f.write(f"{pid:10d}\n")
    try:
        yield path
    finally:
        os.unlink(path)


def port_error(args, prefix, want, what):
    """fxhost fails with exit 3 and one line holding every text of want."""
    rc, out, err = fxhost_as(prefix, "--no-stdin", *args, "D0")
    e.one_line_error(rc, out, err, 3, want[0], what)
    for text in want[1:]:
        e.check(text in err, f"{what}: {text!r} not in {err!r}")


def case_port_errors(work):
    """A device that is not there lists the serial devices that are (or
    none); a device a live process has locked names the process and how to
    see who holds the port; a lock left by a process that is gone is passed
    over."""
    missing = "/dev/fx-no-such-port"
    by_id = "/dev/serial/by-id"
    links = sorted(os.listdir(by_id)) if os.path.isdir(by_id) else []
    present = [os.path.join(by_id, n) for n in links] + serial_nodes()
    want = ["cannot open the port: No such file or directory; serial devices here: "]
    want += present or ["none (nothing under /dev/serial/by-id"]
    if not links:
        want.append("none under /dev/serial/by-id")
    port_error(["--port", missing], [], want, "a missing device")
    # A bare device name that /dev has.
    if serial_nodes():
        bare = os.path.basename(serial_nodes()[0])
        port_error(["--port", bare], [], [f"did you mean --port /dev/{bare}?"], "a bare device name")

    if not os.access(LOCK_DIR, os.W_OK):
        print(f"SKIP: {LOCK_DIR} is not writable here: no lock file can be made")
        sys.exit(77)
    with held_pty() as (path, _), lock_file(path, os.getpid()) as lock:
        port_error(["--port", path], [],
                   [f"in use ({lock} names process {os.getpid()})", f"stop process {os.getpid()} (",
                    f"fuser -v {path}"], "a locked port")
    # A lock whose process has ended: the port opens and the run goes on.
    gone = subprocess.Popen(["true"])
    gone.wait()
    sim = e.Sim(work, "plc")
    try:
        with lock_file(sim.link, gone.pid):
            rc, out, err = e.fxhost("--port", sim.link, "--no-stdin", "--plain", "--cycles", "2", "D0",
                                    *e.TOLD_TIMING)
    finally:
        sim.stop()
    e.check(rc == 0 and "summary:" in out, f"a stale lock: exit {rc}: {err}")


def case_port_permission(work):
    """A user without the right to the device is told its group and how to
    join it, or that the mode lets no group in; a port another program holds
    exclusively (TIOCEXCL, which root passes) is in use, with how to see
    which program."""
    prefix = as_user()
    if prefix is None:
        print("SKIP: running as root without setpriv: no user to meet the device's permissions")
        sys.exit(77)
    # That user must reach fxhost and the driver (--check loads it): a build
    # under a folder closed to others keeps it out.
    rc, _, err = fxhost_as(prefix, "--check", "D0")
    if rc != 0:
        print(f"SKIP: user {NOBODY} cannot run fxhost from this build: {err.strip()}")
        sys.exit(77)
    rows = [
        # (mode, group or None, texts of the message)
        (0o000, None, ["Permission denied; it belongs to group ", "but its mode 0000 does not let that group "
                       "read and write it: sudo chmod g+rw "]),
    ]
    if os.geteuid() == 0:
        group = next((g for g in ("dialout", "uucp", "tty") if g in {x.gr_name for x in grp.getgrall()}), None)
        if group:
            rows.append((0o660, group, [f"Permission denied; it belongs to group {group}: join it with "
                                        f"sudo usermod -aG {group} $USER, then log in again"]))
    for mode, group, want in rows:
        with held_pty(mode, group) as (path, _):
            port_error(["--port", path], prefix, [f"{path}: cannot open the port: "] + want, f"mode {mode:04o}")
    with held_pty() as (path, fd):
        fcntl.ioctl(fd, termios.TIOCEXCL)
        port_error(["--port", path], prefix,
                   [f"{path}: cannot open the port: Device or resource busy; another program holds it "
                    f"exclusively: fuser -v {path} shows which"], "a port held exclusively")


ANSI = re.compile(r"\x1b(\[[0-9;?]*[ -/]*[@-~]|[()][0-9A-Za-z]|[=>78M])")


def on_terminal(args, cols=80, rows=24):
    """fxhost with a pseudo-terminal of cols x rows as its terminal: what it
    printed, escape sequences taken out, line by line."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    cmd = [*e.ARGS.emulator, e.ARGS.fxhost, *args]
    proc = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=subprocess.PIPE, start_new_session=True,
                            env={**os.environ, "TERM": "xterm"})
    os.close(slave)
    data = b""
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 30)
            if not ready:
                proc.send_signal(signal.SIGKILL)
                raise e.Failure("fxhost on a terminal hung: " + " ".join(cmd))
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    finally:
        os.close(master)
        proc.wait(timeout=10)
    err = proc.stderr.read().decode(errors="replace")
    e.check(proc.returncode == 0, f"exit {proc.returncode}: {err}")
    text = ANSI.sub("", data.decode(errors="replace")).replace("\r", "")
    return text.split("\n")


def case_summary_lines(work):
    """On a terminal the summary is a few labelled lines within 79 columns;
    with --plain, and in a pipe, it stays the one line scripts parse, the
    same facts."""
    sim = e.Sim(work, "plc", "--memory", e.memory_file(work))
    run = ["--port", sim.link, "--no-stdin", "--cycles", "3", *e.TOLD_TIMING, "D0:4", "M0:16",
           "--write", "D10=5"]
    try:
        lines = on_terminal(run)
        plain = on_terminal([*run, "--plain"])
        rc, piped, err = e.fxhost(*run)
    finally:
        sim.stop()
    e.check(rc == 0, f"in a pipe: exit {rc}: {err}")
    start = max(i for i, l in enumerate(lines) if l.startswith("summary: "))
    block = [l for l in lines[start:] if l.strip()]
    e.check(block[0] == "summary: 3 cycles in " + block[0].split(" in ", 1)[1] and
            block[0].endswith("; cycles reached"), f"the summary's first line: {block[0]!r}")
    labels = [l.split(":")[0].strip() for l in block[1:] if not l.startswith(" " * 15)]
    e.check(labels == ["cycles", "exchanges", "failures", "timing", "requests"], f"labels {labels}:\n" +
            "\n".join(block))
    e.check(all(len(l) <= 79 for l in block), "a summary line over 79 columns:\n" + "\n".join(block))
    e.check(any("writes: 1 done, 0 failed" in l for l in block), "the write is not in the summary:\n" +
            "\n".join(block))
    for what, out in (("--plain", "\n".join(plain)), ("a pipe", piped)):
        one = [l for l in out.split("\n") if l.startswith("summary: ")]
        e.check(len(one) == 1 and "cycles:" not in out and re.match(
            r"summary: 3 cycles in [\d.]+ s \([\d.]+ ms per cycle\), \d+ frames, \d+ bytes sent, \d+ received, "
            r"replies failed 0; 0 late bytes discarded; writes: 1 done, 0 failed; .*; cycles reached$", one[0]),
            f"{what}: the summary is not the one line: {one}")


def case_help_and_options(work):
    """--help in its groups, in order, every line within 79 columns; an
    unknown option names the nearest one when one is close, and only then."""
    rc, out, err = e.fxhost("--help")
    e.check(rc == 0 and err == "", f"--help: exit {rc}: {err}")
    lines = out.split("\n")
    wide = [l for l in lines if len(l) > 79]
    e.check(not wide, f"--help lines over 79 columns: {wide}")
    groups = [l for l in lines if re.fullmatch(r"[A-Z][a-z ]+:", l)]
    want = ["Line:", "Timing:", "Variables and formats:", "Output and logs:", "Field support:", "Modes:",
            "Exit codes:"]
    e.check(groups == want, f"--help groups {groups}")
    for option, group in (("--port", "Line:"), ("--scan-ms", "Timing:"), ("--write", "Variables and formats:"),
                          ("--csv", "Output and logs:"), ("--record", "Field support:"), ("--forecast", "Modes:")):
        at = next(i for i, l in enumerate(lines) if l.startswith("  " + option + " "))
        above = [l for l in lines[:at] if l in want]
        e.check(above[-1] == group, f"{option} is under {above[-1]}, not {group}")
    for args, message in ((["--prot", "/dev/ttyUSB0"], "unknown option --prot; did you mean --port?"),
                          (["--port", "/dev/null", "--cylces", "3"], "unknown option --cylces; did you mean --cycles?"),
                          (["--frobnicate"], "unknown option --frobnicate (see fxhost --help)")):
        rc, out, err = e.fxhost(*args)
        e.one_line_error(rc, out, err, 2, message, " ".join(args))
