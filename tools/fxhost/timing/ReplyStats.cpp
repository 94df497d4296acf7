#include "ReplyStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fxhost {

void TurnaroundSampler::Add(double ms)
{
    sum_ += ms;
    if (seen_ == 0 || ms < min_)
        min_ = ms;
    if (seen_ == 0 || ms > max_)
        max_ = ms;
    ++seen_;
    if (kept_.size() < kKept) {
        kept_.push_back(static_cast<float>(ms));
        return;
    }
    // Reservoir sampling: every turnaround seen is kept with the same chance.
    rng_ = rng_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint64_t slot = (rng_ >> 33) % static_cast<uint64_t>(seen_);
    if (slot < kKept)
        kept_[slot] = static_cast<float>(ms);
}

Turnaround TurnaroundSampler::Get() const
{
    Turnaround t;
    t.samples = seen_;
    if (seen_ == 0)
        return t;
    t.meanMs = sum_ / static_cast<double>(seen_);
    t.minMs = min_;
    t.maxMs = max_;
    std::vector<float> sorted = kept_;
    const auto mid = sorted.begin() + static_cast<long>(sorted.size() / 2);
    std::nth_element(sorted.begin(), mid, sorted.end());
    t.medianMs = *mid;
    return t;
}

}  // namespace fxhost
