// Sample screens and the three read plans compared by the wire report: this
// driver's (as its frames go on the line), one frame per variable (a driver
// without planning), and the least possible (an exact dynamic program).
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

// A random panel of n variables (seeded): mostly single words and bits in
// the low part of each type's range, where programs keep their data, with a
// few longer runs.
Screen RandomScreen(int n, uint64_t seed);

// The host's poll list for the screen ("32CV" counts two units per counter).
QList<Keyboard> ToKeyboards(const Screen& s);

// A plan: the data bytes N of each read frame, by bucket (the driver's
// planning groups: one per bit type, "D" with "D_bit", "SD", "TV", "CV",
// "32CV").
struct Plan {
    std::vector<int> frameBytes;
    int framesByBucket[12] = {};

    int Frames() const { return static_cast<int>(frameBytes.size()); }
    // Request (11) and reply (2N + 4) bytes of one poll cycle.
    long WireBytes() const;
    // Cycle time: the bytes at 10 bits per character, plus the controller's
    // turnaround once per frame.
    double CycleMs(int baud, double turnaroundMs) const;
};

// Plans the screen with ReCreatReadVarList and polls one whole cycle through
// ComCommunication and DataCom against the simulated controller, recording
// each frame sent. False (with a reason) when a frame is refused.
bool DriverPlan(const Screen& s, int maxUnits, Plan* out, QString* error);

// Every variable read on its own, in as many frames as maxUnits requires.
Plan PerVariablePlan(const Screen& s, int maxUnits);

// Fewest frames (then fewest bytes) that cover every unit the variables
// touch: bytes of bit types, words of "D" (with "D_bit"), "SD", "TV", "CV",
// counters of "32CV"; frames of at most maxUnits units as the driver's frame
// limits count them, any gaps read along.
Plan OptimumPlan(const Screen& s, int maxUnits);

// Least cycle time at `baud` under the same frame limits: a frame costs the
// turnaround and its 15 + 2N characters, so a gap is read along only when
// that is quicker than a frame of its own.
Plan FastestPlan(const Screen& s, int maxUnits, int baud, double turnaroundMs);

extern const char* const kBucketNames[12];

}  // namespace fxbench

#endif
