// Sample screens and the read plans the wire report compares: this driver's,
// by the grouping rule and for least wire time, as their frames go on the
// line; one frame per variable (a driver without planning); touching spans
// only (no gap ever read); the fewest frames; and the least wire time, worked
// out here by a dynamic program of the report's own, independent of the
// driver's planner.
#ifndef FXBENCH_WIRE_PLANS_H
#define FXBENCH_WIRE_PLANS_H

#include "Mitsubishi_FX.h"
#include "common/RegisterTable.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

namespace fxbench {

// One variable of a screen. `count` is in elements of the type: bits, words,
// counters for "32CV", bits for "D_bit".
struct ScreenVar {
    const fx::RegisterType* type = nullptr;
    int element = 0;
    int count = 0;
};

struct Screen {
    QString name;
    bool random = false;
    std::vector<ScreenVar> vars;
};

// Screen file: one variable a line as TYPE ADDRESS ":" COUNT, the address
// written as on the controller (X/Y octal, SM/SD from 8000, 32CV from 200,
// D_bit as word.bit), e.g. "D100:10", "M0:16", "X0:8", "32CV200:2" (two
// counters), "D_bit100.3:1". "#" starts a comment; blank lines are skipped.
bool ParseScreenLine(const QString& line, ScreenVar* out, QString* error);
bool LoadScreen(const QString& path, Screen* out, QString* error);

// A sparse random panel of n variables (seeded): single registers and short
// runs of D anywhere in D0-D1499, single relays and a few whole bytes of M
// anywhere in M0-M799, as the scattered lamps and values of a real panel
// without its clustering.
Screen SparseScreen(int n, uint64_t seed);

// The host's poll list for the screen ("32CV" counts two units per counter).
QList<Keyboard> ToKeyboards(const Screen& s);

// A serial line: 10 bits a character (7E1) and the controller's turnaround
// once per frame.
struct Line {
    int baud = 9600;
    int turnaroundUs = 10000;

    // One character in ns, rounded, as a host gives it to SetLineTiming.
    int64_t CharNs() const { return (10000000000LL + baud / 2) / baud; }
    QString Name() const;  // "9600 baud, 2 ms"
};

// The report's lines: 9600, 19200, 38400 and 115200 baud, each with a 2 ms
// and a 10 ms turnaround.
std::vector<Line> ReportLines();

// One read frame: its planning group (one per bit type, "D" with "D_bit",
// "SD", "TV", "CV", "32CV"), its first unit and its length in units (bytes of
// a bit type, words, counters of "32CV"), and the data bytes of its reply.
struct Frame {
    int bucket = 0;
    int first = 0;
    int units = 0;
    int dataBytes = 0;
};

struct Plan {
    std::vector<Frame> frames;

    int Frames() const { return static_cast<int>(frames.size()); }
    int FramesIn(int bucket) const;
    // Request (11) and reply (2N + 4) bytes of one poll cycle.
    long WireBytes() const;
    // One poll cycle on the line: every character of every frame, and the
    // turnaround once per frame.
    int64_t CycleNs(const Line& line) const;
    double CycleMs(const Line& line) const { return static_cast<double>(CycleNs(line)) / 1e6; }
    // The frames as the elements they read, e.g. "D400-D404 M496-M511".
    QString Describe() const;
};

// Plans the screen with ReCreatReadVarList, after SetLineTiming when `line`
// is given, and polls one whole cycle through ComCommunication and DataCom
// against the simulated controller, recording each frame sent. False (with a
// reason) when a frame is refused.
bool DriverPlan(const Screen& s, int maxUnits, const Line* line, Plan* out, QString* error);

// The units each planning group needs: those the screen's variables touch,
// cut to each type's range, ascending, without repeats; and the group's
// frame limit in units and data bytes per unit.
struct Needs {
    std::vector<int> units[12];
    int limit[12] = {};
    int bytesPerUnit[12] = {};
};
Needs NeedsOf(const Screen& s, int maxUnits);

// Every variable read on its own, in as many frames as maxUnits requires.
Plan PerVariablePlan(const Screen& s, int maxUnits);

// Only variables whose units touch or overlap share a frame: every run of
// consecutive needed units is cut into frames of at most the limit from its
// start; no gap is ever read.
Plan TouchingPlan(const Screen& s, int maxUnits);

// Fewest frames, then fewest bytes, that cover the needed units within the
// frame limits, gaps read along.
Plan FewestFramesPlan(const Screen& s, int maxUnits);

// Least cycle time on the line within the frame limits: a frame costs the
// turnaround and its 15 + 2N characters, so a gap is read along only when
// that is quicker than a frame of its own.
Plan LeastTimePlan(const Screen& s, int maxUnits, const Line& line);

extern const char* const kBucketNames[12];

}  // namespace fxbench

#endif
