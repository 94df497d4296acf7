#!/usr/bin/env python3
"""Writes a tool's manual page (roff, gzip -9n) and its bash completion from
the option table the tool's own option source prints (OptionDump.h).

    make_docs.py TABLE --man OUT.1.gz --completion OUT
"""
import argparse
import gzip
import os
import re


def unescape(field):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), field)


def read_table(path):
    with open(path, encoding="utf-8") as f:
        return [[unescape(x) for x in line.rstrip("\n").split("\t")] for line in f if line.strip()]


def roff(text):
    """Text as roff: backslashes and dashes escaped, no line taken for a
    request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join("\\&" + l if l.startswith((".", "'")) else l for l in text.split("\n"))


def paragraphs(text):
    """Paragraphs as roff: one laid out in columns (an indented line in it)
    kept as it is, any other filled."""
    out = []
    for para in re.split(r"\n\s*\n", text.strip("\n")):
        lines = para.split("\n")
        if any(l.startswith(" ") for l in lines):
            out += [".PP", ".nf", roff(para), ".fi"]
        else:
            out += [".PP", roff(" ".join(l.strip() for l in lines))]
    return out


def option_head(name, alias, value):
    head = "\\fB" + roff(name) + "\\fR"
    if alias:
        head += ", \\fB" + roff(alias) + "\\fR"
    if value:
        head += " \\fI" + roff(value) + "\\fR"
    return head


def manual_page(rows):
    tool, version = next(r[1:3] for r in rows if r[0] == "tool")
    summary = next(r[1] for r in rows if r[0] == "summary")
    synopsis = next(r[1] for r in rows if r[0] == "synopsis")
    sections = {}
    for r in rows:
        if r[0] == "text":
            sections.setdefault(r[1], []).append(r[2])
    page = ['.TH %s 1 "" "%s %s" "User Commands"' % (tool.upper(), tool, version),
            ".SH NAME", "%s \\- %s" % (tool, roff(summary)),
            ".SH SYNOPSIS", "\\fB%s\\fR %s" % (tool, roff(synopsis.split(" ", 1)[1]))]
    page += [".SH DESCRIPTION"] + [l for t in sections.pop("DESCRIPTION", []) for l in paragraphs(t)]
    page.append(".SH OPTIONS")
    for r in rows:
        if r[0] == "group":
            page += [".SS " + roff(r[1])] + (paragraphs(r[2]) if r[2] else [])
        elif r[0] == "option":
            page += [".TP", option_head(*r[1:4])]
            helps = r[5].split("\n")
            page.append(roff(helps[0]))
            for more in helps[1:]:
                page += [".IP", roff(more)]
        elif r[0] == "prose":
            page += paragraphs(r[1])
    for title in [t for t in sections if t != "EXIT STATUS"] + ["EXIT STATUS"]:
        page += [".SH " + title] + [l for t in sections.get(title, []) for l in paragraphs(t)]
    others = {"fxhost": "fxsim", "fxsim": "fxhost"}
    page += [".SH SEE ALSO", "\\fB%s\\fR(1)" % others.get(tool, "fxhost")]
    return tool, "\n".join(page) + "\n"


def completion(rows, template):
    tool = next(r[1] for r in rows if r[0] == "tool")
    options = [r for r in rows if r[0] == "option"]
    words = " ".join(n for r in options for n in r[1:3] if n)
    arms = []
    for r in options:
        if r[3]:  # takes a value
            names = "|".join(n for n in r[1:3] if n)
            arms.append('    %s) _%s_value "%s" "$cur" ;;' % (names, tool, r[4]))
    operand = next((r[1] for r in rows if r[0] == "operand"), "")
    return (template.replace("@VALUES@", "\n".join(arms)).replace("@OPTIONS@", words)
            .replace("@OPERAND@", operand).replace("@FUNC@", tool).replace("@TOOL@", tool))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("table")
    ap.add_argument("--man", required=True)
    ap.add_argument("--completion", required=True)
    a = ap.parse_args()
    rows = read_table(a.table)
    _, page = manual_page(rows)
    for path in (a.man, a.completion):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    # As gzip -9n: no file name and no time stamp, the same bytes every build.
    with open(a.man, "wb") as raw, gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw,
                                                  mtime=0) as z:
        z.write(page.encode("utf-8"))
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "complete.bash.in"),
              encoding="utf-8") as f:
        script = completion(rows, f.read())
    with open(a.completion, "w", encoding="utf-8") as f:
        f.write(script)


if __name__ == "__main__":
    main()
