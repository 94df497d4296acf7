#!/usr/bin/env python3
"""The host contract page's minimal host, built from the page and run.

  contract_host_test.py extract PAGE OUT
      writes the first C++ block under the heading "## A minimal host" of
      PAGE to OUT (the build compiles it against the built library)
  contract_host_test.py run --host HOST --fxsim FXSIM --work DIR [--emulator WORD]...
      runs the built host against fxsim on a pseudo-terminal, one fxsim a row
      of ROWS, and checks what it prints
"""
import argparse
import os
import re
import select
import signal
import subprocess
import sys

HEADING = "## A minimal host"

# What fxsim holds. The neighbours an address read wrongly would land on
# (X21, decimal 17; SD0; C0) hold 0.
MEMORY = "D0=4660\nX17=1\nSD8000=5\n32CV200=100000\n"

# (what the row shows, fxsim's faults, the host's arguments, exit status, the line it prints)
ROWS = [
    ("one good poll of a data register", [], ["D", "0"], 0, "D0 = 4660"),
    ("SD written from 8000: element 0", [], ["SD", "8000"], 0, "SD8000 = 5"),
    ("X written in octal: X17 is element 15", [], ["X", "17"], 0, "X17 = 1"),
    ("a 32-bit counter: two 16-bit units", [], ["32CV", "200"], 0, "32CV200 = 100000"),
    ("refused replies: each lone NAK handed in at once", ["--nak", "0.5"], ["D", "0"], 0, "D0 = 4660"),
    ("an address out of range is refused before the plan", [], ["SD", "10"], 2,
     "host: SD10: Address Format:dddd, range:8000~8255"),
]


def extract(page, out):
    with open(page, encoding="utf-8") as fh:
        lines = fh.read().splitlines()
    try:
        start = lines.index(HEADING)
        begin = next(i for i in range(start + 1, len(lines)) if lines[i].strip() == "```cpp")
        end = next(i for i in range(begin + 1, len(lines)) if lines[i].strip() == "```")
    except (ValueError, StopIteration):
        sys.exit(f"{page}: no ```cpp block closed by ``` under the heading {HEADING!r}")
    code = "\n".join(lines[begin + 1:end]) + "\n"
    # Rewritten only when it changed: the host is not rebuilt for every edit of the page.
    if not os.path.exists(out) or open(out, encoding="utf-8").read() != code:
        with open(out, "w", encoding="utf-8") as fh:
            fh.write(code)


def start_sim(args, link, memory, faults):
    cmd = [*args.emulator, args.fxsim, "--link", link, "--no-pace", "--memory", memory, *faults]
    sim = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ready, _, _ = select.select([sim.stdout], [], [], 30)
    first = sim.stdout.readline().decode(errors="replace") if ready else ""
    if not first.startswith("fxsim: listening on ") or not os.path.exists(link):
        sim.kill()
        raise RuntimeError(f"fxsim did not start ({' '.join(cmd)}): {first!r}")
    return sim


def stop_sim(sim):
    sim.send_signal(signal.SIGTERM)
    try:
        _, err = sim.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        sim.kill()
        _, err = sim.communicate()
    return err.decode(errors="replace")


def run(args):
    os.makedirs(args.work, exist_ok=True)
    memory = os.path.join(args.work, "memory.txt")
    with open(memory, "w") as fh:
        fh.write(MEMORY)
    failures = []
    for n, (what, faults, host_args, want_rc, want_line) in enumerate(ROWS):
        link = os.path.join(args.work, f"line{n}")
        sim = start_sim(args, link, memory, faults)
        try:
            p = subprocess.run([*args.emulator, args.host, link, *host_args],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            out, err = p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")
            rc = p.returncode
        except subprocess.TimeoutExpired:
            out, err, rc = "", "(hung)", None
        sim_err = stop_sim(sim)
        shown = (out if want_rc == 0 else err).strip()
        if rc != want_rc or shown != want_line:
            failures.append(f"{what}: host {' '.join(host_args)}: exit {rc}, printed {shown!r}, "
                            f"expected exit {want_rc} and {want_line!r}\n  stderr: {err.strip()}")
        if "--nak" in faults:
            naks = re.search(r"(\d+) nak", sim_err)
            if not naks or int(naks.group(1)) == 0:
                failures.append(f"{what}: fxsim refused no request: {sim_err.strip()}")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(ROWS) - len(failures)} of {len(ROWS)} rows as expected" if failures else "all rows as expected")
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "extract":
        extract(sys.argv[2], sys.argv[3])
        return 0
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["run"])
    ap.add_argument("--host", required=True)
    ap.add_argument("--fxsim", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--emulator", action="append", default=[])
    return run(ap.parse_args())


if __name__ == "__main__":
    sys.exit(main())
