// What the good replies' turnarounds were: least, median and most, sampled
// in bounded memory. Kept by the communication thread only.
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
    // The sample's room up front: the communication loop allocates nothing
    // per exchange.
    TurnaroundSampler() { kept_.reserve(kKept); }
    void Add(double ms);
    Turnaround Get() const;

private:
    std::vector<float> kept_;
    long long seen_ = 0;
    double sum_ = 0, min_ = 0, max_ = 0;
    uint64_t rng_ = 0x7A3D5EEDULL;
};

}  // namespace fxhost

#endif
