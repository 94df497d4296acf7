#!/usr/bin/env python3
"""Plots the wire report's CSV: poll cycle time against the number of
variables at 9600 baud, one line per plan, one panel per turnaround.

    plot_wire.py CSV PNG [--title TEXT] [--baud B]

Random screens are drawn as lines through the mean of each size; the sample
screens as markers. Uses matplotlib when it is installed, else a small
built-in rasteriser that writes the PNG with zlib alone.
"""
import csv
import struct
import sys
import zlib
from collections import defaultdict

TURNAROUNDS_MS = [2, 10]
PLANS = [
    ("per_variable", "one frame per variable", (214, 39, 40)),
    ("touching", "touching spans only", (255, 127, 14)),
    ("rule", "this driver, grouping rule", (31, 119, 180)),
    ("line_aware", "this driver, line-aware", (44, 160, 44)),
    ("optimum", "least wire time (optimum)", (0, 0, 0)),
]
# The optimum is drawn dashed over the line-aware plan, which it equals
# wherever the driver reaches the least wire time.
DASHED = {"optimum"}
SAMPLE_MARKERS = {"per_variable": "s", "touching": "v", "rule": "D", "line_aware": "o", "optimum": "x"}


def load(path, baud):
    """Per plan and turnaround: the random screens' (variables, mean seconds)
    and the sample screens' (variables, seconds)."""
    means = defaultdict(list)
    samples = defaultdict(list)
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            if int(row["baud"]) != baud:
                continue
            key = (row["plan"], int(row["turnaround_ms"]))
            seconds = float(row["cycle_ms"]) / 1000.0
            if row["random"] == "1":
                means[key + (int(row["variables"]),)].append(seconds)
            else:
                samples[key].append((int(row["variables"]), seconds))
    lines = defaultdict(list)
    for (plan, turn, n), values in sorted(means.items(), key=lambda kv: kv[0][2]):
        lines[(plan, turn)].append((n, sum(values) / len(values)))
    return lines, samples


def plot_matplotlib(lines, samples, png, title, baud):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, len(TURNAROUNDS_MS), figsize=(11, 5.5), sharey=True)
    for ax, turn in zip(axes, TURNAROUNDS_MS):
        for plan, label, rgb in PLANS:
            color = tuple(c / 255 for c in rgb)
            pts = lines[(plan, turn)]
            # The line-aware plan is drawn wide, so that the optimum's dashes show
            # where the two lie on each other.
            wide = plan == "line_aware"
            ax.plot([p[0] for p in pts], [p[1] for p in pts], "--" if plan in DASHED else "-", color=color,
                    linewidth=4 if wide else (1.2 if plan in DASHED else 1.8), alpha=0.6 if wide else 1,
                    label=f"{label} (random screens)")
            sp = samples[(plan, turn)]
            ax.scatter([p[0] for p in sp], [p[1] for p in sp], color=color, marker=SAMPLE_MARKERS[plan],
                       s=70 if wide else 26, zorder=4 if plan in DASHED else 3, label=f"{label} (sample screens)")
        ax.set_title(f"{baud} baud, {turn} ms turnaround")
        ax.set_yscale("log")
        ax.grid(True, which="both", alpha=0.3)
        ax.set_xlabel("variables on the screen")
    axes[0].set_ylabel("poll cycle time (s)")
    handles, labels = axes[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=3, fontsize=8)
    fig.suptitle(title)
    fig.tight_layout(rect=(0, 0.17, 1, 0.95))
    fig.savefig(png, dpi=100)


# ---- fallback: a tiny rasteriser -------------------------------------------

# 5x7 glyphs, seven rows from the top, bit 4 the leftmost column. Text is
# drawn in lower case.
FONT = {
    "0": "0E 11 13 15 19 11 0E", "1": "04 0C 04 04 04 04 0E", "2": "0E 11 01 02 04 08 1F",
    "3": "1F 02 04 02 01 11 0E", "4": "02 06 0A 12 1F 02 02", "5": "1F 10 1E 01 01 11 0E",
    "6": "06 08 10 1E 11 11 0E", "7": "1F 01 02 04 08 08 08", "8": "0E 11 11 0E 11 11 0E",
    "9": "0E 11 11 0F 01 02 0C", "a": "00 00 0E 01 0F 11 0F", "b": "10 10 16 19 11 11 1E",
    "c": "00 00 0E 10 10 11 0E", "d": "01 01 0D 13 11 11 0F", "e": "00 00 0E 11 1F 10 0E",
    "f": "06 09 08 1C 08 08 08", "g": "00 0F 11 11 0F 01 0E", "h": "10 10 16 19 11 11 11",
    "i": "04 00 0C 04 04 04 0E", "j": "02 00 06 02 02 12 0C", "k": "10 10 12 14 18 14 12",
    "l": "0C 04 04 04 04 04 0E", "m": "00 00 1A 15 15 11 11", "n": "00 00 16 19 11 11 11",
    "o": "00 00 0E 11 11 11 0E", "p": "00 00 1E 11 1E 10 10", "q": "00 00 0D 13 0F 01 01",
    "r": "00 00 16 19 10 10 10", "s": "00 00 0E 10 0E 01 1E", "t": "08 08 1C 08 08 09 06",
    "u": "00 00 11 11 11 13 0D", "v": "00 00 11 11 11 0A 04", "w": "00 00 11 11 15 15 0A",
    "x": "00 00 11 0A 04 0A 11", "y": "00 00 11 11 0F 01 0E", "z": "00 00 1F 02 04 08 1F",
    " ": "00 00 00 00 00 00 00", ".": "00 00 00 00 00 0C 0C", ",": "00 00 00 00 0C 04 08",
    "-": "00 00 00 1F 00 00 00", "+": "00 04 04 1F 04 04 00", ":": "00 0C 0C 00 0C 0C 00",
    "(": "02 04 08 08 08 04 02", ")": "08 04 02 02 02 04 08", "%": "18 19 02 04 08 13 03",
}


def glyph(ch):
    return [int(row, 16) for row in FONT.get(ch, FONT[" "]).split()]


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray([255] * (w * h * 3))

    def set(self, x, y, rgb):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = 3 * (y * self.w + x)
            self.px[i:i + 3] = bytes(rgb)

    def line(self, x0, y0, x1, y1, rgb, width=1, dash=0):
        x0, y0, x1, y1 = int(round(x0)), int(round(y0)), int(round(x1)), int(round(y1))
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err, step = dx + dy, 0
        while True:
            if not dash or (step // dash) % 2 == 0:
                for ox in range(-(width // 2), width - width // 2):
                    for oy in range(-(width // 2), width - width // 2):
                        self.set(x0 + ox, y0 + oy, rgb)
            if x0 == x1 and y0 == y1:
                break
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy
            step += 1

    def box(self, x0, y0, x1, y1, rgb):
        for y in range(int(y0), int(y1) + 1):
            for x in range(int(x0), int(x1) + 1):
                self.set(x, y, rgb)

    def text(self, x, y, s, rgb=(0, 0, 0)):
        for k, ch in enumerate(s.lower()):
            for r, bits in enumerate(glyph(ch)):
                for c in range(5):
                    if bits & (1 << (4 - c)):
                        self.set(int(x) + 6 * k + c, int(y) + r, rgb)

    def png(self, path):
        raw = b"".join(b"\x00" + bytes(self.px[3 * self.w * y:3 * self.w * (y + 1)]) for y in range(self.h))

        def chunk(tag, data):
            return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def plot_builtin(lines, samples, png, title, baud):
    import math

    cv = Canvas(1100, 550)
    cv.text(20, 8, title)
    allx = [p[0] for pts in list(lines.values()) + list(samples.values()) for p in pts]
    ally = [p[1] for pts in list(lines.values()) + list(samples.values()) for p in pts if p[1] > 0]
    xmax = max(allx) * 1.05
    ylo = 10 ** math.floor(math.log10(min(ally)))
    yhi = 10 ** math.ceil(math.log10(max(ally)))
    for k, turn in enumerate(TURNAROUNDS_MS):
        ox, oy = 70 + k * 530, 40
        w, h = 460, 330

        def X(v):
            return ox + w * v / xmax

        def Y(v):
            return oy + h - h * (math.log10(v) - math.log10(ylo)) / (math.log10(yhi) - math.log10(ylo))

        cv.text(ox + w / 2 - 90, oy - 14, f"{baud} baud, {turn} ms turnaround")
        e = math.log10(ylo)
        while e <= math.log10(yhi) + 1e-9:
            yy = Y(10 ** e)
            cv.line(ox, yy, ox + w, yy, (225, 225, 225))
            cv.text(ox - 52, yy - 3, f"{10 ** e:g} s")
            e += 1
        for t in range(0, int(xmax) + 1, 100):
            cv.line(X(t), oy, X(t), oy + h, (225, 225, 225))
            cv.text(X(t) - 8, oy + h + 6, str(t))
        cv.line(ox, oy + h, ox + w, oy + h, (0, 0, 0))
        cv.line(ox, oy, ox, oy + h, (0, 0, 0))
        cv.text(ox + w / 2 - 70, oy + h + 18, "variables on the screen")
        for plan, _, rgb in PLANS:
            pts = lines[(plan, turn)]
            for a, b in zip(pts, pts[1:]):
                cv.line(X(a[0]), Y(a[1]), X(b[0]), Y(b[1]), rgb, 2, 6 if plan in DASHED else 0)
            for n, sec in samples[(plan, turn)]:
                x, y = X(n), Y(sec)
                cv.box(x - 3, y - 3, x + 3, y + 3, rgb)
    for k, (_, label, rgb) in enumerate(PLANS):
        x, y = 70 + (k % 3) * 350, 430 + (k // 3) * 16
        cv.line(x, y + 3, x + 30, y + 3, rgb, 2, 6 if PLANS[k][0] in DASHED else 0)
        cv.text(x + 40, y, label)
    cv.text(70, 480, "lines: random screens, mean per size; squares: sample screens")
    cv.png(png)


def main():
    args = sys.argv[1:]
    title = "Poll cycle time against variables on the screen"
    baud = 9600
    if "--title" in args:
        i = args.index("--title")
        title = args[i + 1]
        del args[i:i + 2]
    if "--baud" in args:
        i = args.index("--baud")
        baud = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    lines, samples = load(args[0], baud)
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print("matplotlib not found: drawing with the built-in rasteriser", file=sys.stderr)
        plot_builtin(lines, samples, args[1], title, baud)
        return
    plot_matplotlib(lines, samples, args[1], title, baud)


if __name__ == "__main__":
    main()
