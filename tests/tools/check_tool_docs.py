#!/usr/bin/env python3
"""The manual pages and bash completion of fxhost and fxsim against the
programs: every option --help shows is in the tool's manual page and is
offered by its completion; the completion loads, completes option names,
the values of an option that takes a set of words, file names and device
files; fxsim answers --version (in fxhost's form) and -h.

Usage: check_tool_docs.py --bin DIR --docs BUILD_DIR [--emulator CMD]
"""
import argparse
import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL: " + what)


def run(args, emulator):
    p = subprocess.run(emulator + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def help_options(text):
    """The options of --help's option lines: "  --name[, -x] ..."."""
    names = []
    for line in text.splitlines():
        m = re.match(r"^  (--[a-z][\w-]*)(?:, (-\w))?(?: |$)", line)
        if m:
            names += [n for n in m.groups() if n]
    return names


def manual_options(path):
    with gzip.open(path, "rt", encoding="utf-8") as f:
        page = f.read().replace("\\-", "-")
    return set(re.findall(r"\\fB(-[\w-]+)\\fR", page)), page


def complete(script, tool, words):
    """COMPREPLY for the command line tool + words, the cursor on the last."""
    line = " ".join(shlex.quote(w) for w in [tool] + words)
    program = ("source %s || exit 3\n" % shlex.quote(script) +
               "registered=$(complete -p %s) || exit 4\n" % tool +
               "fn=$(sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p' <<<\"$registered\")\n"
               "COMP_WORDS=(%s); COMP_CWORD=%d; COMP_LINE=%s; COMP_POINT=${#COMP_LINE}\n"
               % (line, len(words), shlex.quote(line)) +
               "\"$fn\" %s '' || exit 5\n" % tool +
               "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c", program], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=30)
    check(p.returncode == 0 and not p.stderr, "%s %s: completion exit %d: %s" % (tool, words, p.returncode,
                                                                                  p.stderr.decode()))
    return sorted(l for l in p.stdout.decode().splitlines() if l)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--docs", required=True)
    ap.add_argument("--emulator", default="")
    a = ap.parse_args()
    emulator = a.emulator.split(";") if a.emulator else []
    tools = ("fxhost", "fxsim")
    scripts = {t: os.path.join(a.docs, "completions", t) for t in tools}

    versions = {}
    for tool in tools:
        exe = os.path.join(a.bin, tool)
        rc, text, err = run([exe, "--help"], emulator)
        check(rc == 0 and not err, "%s --help: exit %d: %s" % (tool, rc, err))
        options = help_options(text)
        check(len(options) > 10, "%s --help: option lines not found" % tool)
        in_page, page = manual_options(os.path.join(a.docs, "man", tool + ".1.gz"))
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "SEE ALSO"):
            check(re.search(r"^\.SH %s$" % section, page, re.M), "%s.1: no %s section" % (tool, section))
        if shutil.which("groff"):
            # What man --warnings (and lintian) would report of the page.
            p = subprocess.run(["groff", "-ww", "-man", "-z", "-Tutf8"], input=page.encode(),
                               stderr=subprocess.PIPE, timeout=30)
            check(p.returncode == 0 and not p.stderr, "%s.1: groff: %s" % (tool, p.stderr.decode()))
        missing = [o for o in options if o not in in_page]
        check(not missing, "%s.1 lacks %s" % (tool, missing))
        offered = set(complete(scripts[tool], tool, ["-"]))
        missing = [o for o in options if o not in offered]
        check(not missing, "%s completion lacks %s" % (tool, missing))

        for args in (["-h"], ["--version"]):
            rc, out, err = run([exe] + args, emulator)
            check(rc == 0 and not err, "%s %s: exit %d: %s" % (tool, args[0], rc, err))
            if args == ["-h"]:
                check(out == text, "%s -h differs from --help" % tool)
            else:
                m = re.fullmatch(r"%s (\d+\.\d+\.\d+)\n" % tool, out)
                check(m, "%s --version: %r, not \"%s X.Y.Z\"" % (tool, out, tool))
                versions[tool] = m and m.group(1)
    check(versions["fxhost"] == versions["fxsim"], "versions differ: %s" % versions)

    with tempfile.TemporaryDirectory() as d:
        for name in ("vars.txt", "values.csv", "other.txt"):
            open(os.path.join(d, name), "w").close()
        v = os.path.join(d, "v")
        files = [os.path.join(d, n) for n in ("values.csv", "vars.txt")]
        cases = [
            ("fxhost", ["--pa"], ["--parity"]),
            ("fxhost", ["--parity", ""], ["E", "N", "O"]),
            ("fxhost", ["--parity", "=", ""], ["E", "N", "O"]),
            ("fxhost", ["--data-bits", ""], ["7", "8"]),
            ("fxhost", ["--stop-bits", "2"], ["2"]),
            ("fxhost", ["--plan", "r"], ["rule"]),
            ("fxhost", ["--baud", "11"], ["115200"]),
            ("fxhost", ["--turnaround", "a"], ["auto"]),
            ("fxhost", ["--port", "tc"], ["tcp:"]),
            ("fxhost", ["--port", "/dev/nul"], ["/dev/null"]),
            ("fxhost", ["--vars-file", v], files),
            ("fxhost", ["--csv", "x", "--record", v], files),
            ("fxhost", ["--port", "tcp:h:1", "D100/"], ["D100/" + f for f in ("32", "b", "f", "h", "s", "u")]),
            ("fxhost", ["D100/3"], ["D100/32"]),
            ("fxhost", ["--verbose", ""], []),
            ("fxhost", ["--duration", ""], []),
            ("fxsim", ["--ver"], ["--verbose", "--version"]),
            ("fxsim", ["--baud-mismatch", "b"], ["both"]),
            ("fxsim", ["--listen", ""], ["tcp:"]),
            ("fxsim", ["--replay", v], files),
            ("fxsim", ["--memory", v], files),
            ("fxsim", ["--dump", v], files),
        ]
        for tool, words, want in cases:
            got = complete(scripts[tool], tool, words)
            check(got == sorted(want), "%s %s: completed %s, expected %s" % (tool, " ".join(words), got, want))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
