// What the good replies' times show: the controller's turnaround, sampled in
// bounded memory, and the period its answers keep to. Kept by the
// communication thread only.
#ifndef FXHOST_REPLY_STATS_H
#define FXHOST_REPLY_STATS_H

#include "Reports.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fxhost {

// Collects turnarounds: the least and the most of all, the median of a
// seeded sample of at most kKept, so that a long run keeps bounded memory.
class TurnaroundSampler {
public:
    static constexpr size_t kKept = 4096;
    void Add(double ms);
    Turnaround Get() const;

private:
    std::vector<float> kept_;
    long long seen_ = 0;
    double sum_ = 0, min_ = 0, max_ = 0;
    uint64_t rng_ = 0x7A3D5EEDULL;
};

// The period a controller's answers keep to: a controller that answers at
// the end of a steady program scan starts every reply a whole number of
// scans after the one before. Fed the start of each good reply, and told
// when one failed (the next gap is not a neighbour's).
class ScanPeriodFinder {
public:
    static constexpr size_t kKept = 1024;
    void Reply(double startMs);
    void Broken() { havePrevious_ = false; }
    // The longest period that all but a few gaps are whole multiples of
    // (within a quarter of a millisecond), at least 2 ms; 0 when none is, or
    // when too few gaps were seen to tell.
    double PeriodMs() const;

private:
    std::vector<double> gaps_;
    double previous_ = 0;
    bool havePrevious_ = false;
};

}  // namespace fxhost

#endif
