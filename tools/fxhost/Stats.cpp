#include "Stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fxhost {

void TurnaroundSampler::Add(double ms)
{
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
    t.minMs = min_;
    t.maxMs = max_;
    std::vector<float> sorted = kept_;
    const auto mid = sorted.begin() + static_cast<long>(sorted.size() / 2);
    std::nth_element(sorted.begin(), mid, sorted.end());
    t.medianMs = *mid;
    return t;
}

std::string TurnaroundAdvice(const Turnaround& t, double assumedMs, int scanMs, int scanJitterMs)
{
    if (t.samples == 0 || std::fabs(t.medianMs - assumedMs) <= std::max(1.0, static_cast<double>(scanMs)))
        return std::string();
    char buf[160];
    // A controller that answers at its scan's end spreads its answers over
    // the scan; one without a scan answers after much the same time.
    const double spread = t.maxMs - t.minMs;
    if (spread > 2.0)
        std::snprintf(buf, sizeof buf, "--scan-ms %.0f --turnaround %.0f would fit", std::ceil(spread),
                      std::max(0.0, std::floor(t.minMs)));
    else
        std::snprintf(buf, sizeof buf, "--turnaround %.0f would fit%s", std::ceil(t.maxMs),
                      scanMs + scanJitterMs > 0 ? " (with --scan-ms 0)" : "");
    return buf;
}

}  // namespace fxhost
