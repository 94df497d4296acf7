"""The progress line of a backup and a restore in a real terminal: one line
drawn over itself, within the terminal's width, its percent rising and the
time left falling to the end."""

import os
import re
import shutil
import sys
import time

import fx_e2e as e

COLS, ROWS = 80, 24
WORDS = 640          # 20 frames of 32 words: at 9600 baud, 3 s a pass
# "backup  45%  288/640 el  576/1280 B  1.4s  1.7s left  line ok": where the
# start shows, the whole line must follow, its state last.
PROGRESS_START = re.compile(r"\b(\w+)\s+\d{1,3}%\s+\d+/\d+ el\b")
PROGRESS = re.compile(r"^(\w+)\s+(\d{1,3})%\s+\d+/\d+ el\s+\d+/\d+ B\s+\S+\s+~?(\S+) left\s+"
                      r"(line ok|\d+ given up|FAILING \(\d+ given up\))$")


def seconds(text):
    """"1.7s" or "1m05s" as seconds; None for "--" (no estimate yet)."""
    m = re.fullmatch(r"(?:(\d+)m(\d\d)s|(\d+(?:\.\d+)?)s)", text)
    if not m:
        return None
    return int(m.group(1)) * 60 + int(m.group(2)) if m.group(1) else float(m.group(3))


def watch(session, done_file, what, deadline_s=90):
    """Every progress line the screen showed until fxhost ended, as
    (task, percent, seconds left), each distinct state once, in order."""
    seen = []
    deadline = time.time() + deadline_s
    while time.time() < deadline:
        ended = os.path.exists(done_file) and os.path.getsize(done_file)
        screen = e.tmux("capture-pane", "-p", "-J", "-t", session)
        for line in screen.split("\n"):
            line = line.rstrip()
            if not PROGRESS_START.search(line):
                continue
            m = PROGRESS.match(line)
            e.check(m and len(line) <= COLS,
                    f"{what}: a progress line not alone on one line of {COLS} columns: {line!r}\n{screen}")
            state = (m.group(1), int(m.group(2)), seconds(m.group(3)))
            if state not in seen:
                seen.append(state)
        if ended:
            return seen, screen
        time.sleep(0.1)
    raise e.Failure(f"{what}: fxhost did not end in {deadline_s} s")


def check_progress(states, task, what, screen):
    """The task's percent rose through several values to 100, and the time
    left, once estimated, fell (by the display's tenth of a second at most
    up a step) and ended lower than it began."""
    mine = [(p, left) for t, p, left in states if t == task]
    shown = f"{what}: {task}'s progress lines seen {mine} on\n{screen}"
    percents = [p for p, _ in mine]
    e.check(len(set(percents)) >= 3 and percents == sorted(percents) and percents[-1] == 100,
            f"the percent did not rise to 100: {shown}")
    lefts = [left for p, left in mine if left is not None and p < 100]
    e.check(len(lefts) >= 2 and lefts[-1] < lefts[0], f"the time left did not shrink: {shown}")
    e.check(all(b <= a + 0.1 for a, b in zip(lefts, lefts[1:])), f"the time left grew: {shown}")


def case_progress_line(work):
    """A backup of D0..D639 and its restore into a fresh controller at 80x24,
    fxsim paced at 9600 baud with a 10 ms scan: each one's progress line
    stays on one line of the terminal, and per pass its percent rises and
    the time left falls."""
    if not shutil.which("tmux"):
        print("SKIP progress_line: tmux is not installed")
        sys.exit(77)
    backup = os.path.join(work, "d.mem")
    mem = e.memory_file(work, {f"D{i}": i + 1 for i in range(WORDS)})
    timing = ["--scan-ms", "10", "--scan-jitter", "0", "--turnaround", "0"]
    rows = [
        # (name, fxsim's memory, fxhost's arguments, the passes shown)
        ("backup", ["--memory", mem], ["--backup", backup, f"D0:{WORDS}"], ["backup"]),
        ("restore", [], ["--restore", backup, "--yes"], ["restore", "verify"]),
    ]
    for name, memory, args, tasks in rows:
        sim = e.Sim(work, "plc_" + name, "--scan-ms", "10", *memory, pace=True, max_bytes=None)
        try:
            with e.table_on_terminal(work, name, sim.link, *timing, *args, cols=COLS, rows=ROWS,
                                     stderr_on_terminal=True) as (session, stty_file, _):
                states, screen = watch(session, stty_file, name)
            for task in tasks:
                check_progress(states, task, name, screen)
        finally:
            dump = sim.stop()
        if name == "restore":
            wrong = {f"D{i}": dump.get(f"D{i}", 0) for i in range(WORDS) if dump.get(f"D{i}", 0) != i + 1}
            e.check(not wrong, f"restore: registers not as backed up: {dict(list(wrong.items())[:8])}")
