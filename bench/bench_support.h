// Variable generators shared by the benchmark programs, and the shared test
// helpers they use (instance reset, host record, poll variables).
#ifndef FXBENCH_SUPPORT_H
#define FXBENCH_SUPPORT_H

#include "Mitsubishi_FX.h"
#include "fx_test_support.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace fxbench {

using fxtest::HostRecord;
using fxtest::Key;
using fxtest::ResetDriver;

// Small deterministic generator (SplitMix64): the same seed gives the same
// screens on every platform and standard library.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t Next();
    // Uniform in [0, n), n > 0.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

private:
    uint64_t s_;
};

// n poll variables spread evenly over all thirteen register types, anywhere
// in each type's range, 1 to 4 elements each (32CV: counters, two units each).
QList<Keyboard> SpreadKeyboards(int n, uint64_t seed);

// The planning measurements' input: n spread variables, the seed fixed by n,
// so the benchmark and the instruction count plan the same list.
inline QList<Keyboard> PlanningInput(int n) { return SpreadKeyboards(n, 0x5EED0000u + static_cast<uint64_t>(n)); }

// n variables of `words` words of D each, at random starts in D (cut at its
// last register).
QList<Keyboard> WordRunKeyboards(int n, int words, uint64_t seed);

// n variables of every type, each at a random start with a random count up
// to the end of its type's range (32CV: counters, two units each).
QList<Keyboard> AnyCountKeyboards(int n, uint64_t seed);

// The line the planning benchmarks give SetLineTiming: 9600 baud, 10 bits a
// character, a 2 ms turnaround.
constexpr int32_t kLineCharNs9600 = 1041667;
constexpr int32_t kLineTurnaroundUs = 2000;

}  // namespace fxbench

#endif
