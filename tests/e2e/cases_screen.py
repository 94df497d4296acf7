"""The live table's screen in a real terminal: messages wrapped whole, the
message log, a status area of one height, the bit pattern beside a word."""

import re
import shutil
import sys

import fx_e2e as e

# (columns, rows) of the terminals the table is tried in.
SIZES = [(80, 24), (200, 60)]
NO_REPLY = ("no reply: check the controller's power, the cable, the port ({link}) and "
            "--baud/--parity/--data-bits/--stop-bits (now 9600 7E1)")


def status_rows(screen):
    """The status lines above the first rule of the table (a wrapped line
    may start with an option, "--baud")."""
    return next(i for i, l in enumerate(screen.split("\n")) if re.match(r"--.*--$", l.rstrip()))


def message_area(screen):
    """The lines under the messages' rule, the command line left out."""
    lines = screen.rstrip("\n").split("\n")
    at = max(i for i, l in enumerate(lines) if l.startswith("-- messages"))
    return [l.rstrip() for l in lines[at + 1:-1] if l.strip()]


def fits(screen, cols, what):
    e.check(max(len(l) for l in screen.split("\n")) <= cols, f"{what}: a line over {cols} columns:\n{screen}")


def good_run(work, sim, cols, rows):
    """Every block answered: the status height, the hex pattern beside a word,
    the log opened with F2 and closed with Escape, and with Tab; help typed
    opens it and its answer stays there."""
    with e.table_on_terminal(work, f"good_{cols}", sim.link, "--interval", "200", "D100", "D200:8", "M0:16",
                             cols=cols, rows=rows) as (session, stty_file, _):
        good = e.screen_until(session, "a good cycle", lambda s: e.cycle_of(s) >= 2 and "line good" in s)
        fits(good, cols, "good")
        if cols >= 200:
            e.check(re.search(r"^  D100 +1234  0x04D2 ", good, re.M), f"no hex pattern beside D100:\n{good}")
        e.check(not re.search(r"^  M0\.\.M15 .*0x", good, re.M), f"a hex pattern beside bits:\n{good}")
        for open_key, close_key in [("F2", "Escape"), ("Tab", "Tab")]:
            e.tmux("send-keys", "-t", session, open_key)
            log = e.screen_until(session, f"the log opened with {open_key}", lambda s: "-- message log" in s)
            e.check(not re.search(r"^  D100 ", log, re.M), f"the table under the log:\n{log}")
            e.tmux("send-keys", "-t", session, close_key)
            e.screen_until(session, f"the log closed with {close_key}",
                           lambda s: "-- message log" not in s and re.search(r"^  D100 ", s, re.M))
        e.tmux("send-keys", "-t", session, "-l", "help")
        e.tmux("send-keys", "-t", session, "Enter")
        helped = e.screen_until(session, "help in the log", lambda s: "-- message log" in s and "commands: set" in s)
        # Cycles go on and the answer stays until the log is closed.
        cycle = e.cycle_of(helped)
        kept = e.screen_until(session, "help kept", lambda s: e.cycle_of(s) >= cycle + 5)
        e.check("-- message log" in kept and "commands: set" in kept, f"the help answer went away:\n{kept}")
        e.quit_table(session, stty_file, f"quit at {cols}x{rows}")
    return status_rows(good)


def failing_run(work, sim, cols, rows, name, want):
    """A screen with a failing block: its status height and messages."""
    with e.table_on_terminal(work, f"{name}_{cols}", sim.link, "--interval", "200", "--timeout", "50",
                             "--resync", "50", "--link-timeout", "60", "D100", "D200:8",
                             cols=cols, rows=rows) as (session, stty_file, pid_file):
        screen = e.screen_until(session, name, lambda s: e.cycle_of(s) >= 3 and want in s)
        fits(screen, cols, name)
        e.stop_table(pid_file, stty_file, f"{name} at {cols}x{rows}")
    return screen


def case_table_screen(work):
    """At 80x24 and 200x60: the status lines as many with a refused block and
    with no reply as with every block answered, the no-reply advice whole
    among the messages, the message log and help in it, the hex pattern
    beside a word."""
    if not shutil.which("tmux"):
        print("SKIP table_screen: tmux is not installed")
        sys.exit(77)
    mem = e.memory_file(work, {"D100": 1234})
    good_sim = e.Sim(work, "good", "--memory", mem)
    # Blocks of one word only: D200:8 is refused, D100 answered.
    refusing = e.Sim(work, "refusing", "--memory", mem, max_bytes=2)
    dead = e.Sim(work, "dead", "--drop", "100%")
    try:
        for cols, rows in SIZES:
            good_rows = good_run(work, good_sim, cols, rows)
            degraded = failing_run(work, refusing, cols, rows, "degraded", "line degraded: 1 of 2 poll blocks")
            e.check(status_rows(degraded) == good_rows,
                    f"{cols}x{rows}: {status_rows(degraded)} status lines with a failing block, {good_rows} "
                    f"without:\n{degraded}")
            down = failing_run(work, dead, cols, rows, "down", "line down")
            e.check(status_rows(down) == good_rows,
                    f"{cols}x{rows}: {status_rows(down)} status lines down, {good_rows} good:\n{down}")
            area = message_area(down)
            advice = NO_REPLY.format(link=dead.link)
            e.check(advice in " ".join(area), f"{cols}x{rows}: the advice is not whole among the messages:\n{down}")
            e.check(not any(l.endswith(">") for l in area), f"{cols}x{rows}: a message cut:\n{down}")
    finally:
        for sim in (good_sim, refusing, dead):
            sim.stop()
