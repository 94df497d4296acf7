#include "ReplyTiming.h"

namespace fxsim {

uint16_t ScanTenthsOfMs(int64_t ns)
{
    constexpr int64_t kTenthNs = 100000;
    constexpr int64_t kMax = 32767;
    if (ns <= 0) return 0;
    if (ns >= kMax * kTenthNs) return kMax;
    return static_cast<uint16_t>((ns + kTenthNs / 2) / kTenthNs);
}

ScanClock::ScanClock(int64_t scanNs, int64_t jitterNs, uint32_t seed)
    : scanNs_(scanNs > 0 ? scanNs : 0), jitterNs_(jitterNs > 0 ? jitterNs : 0),
      rng_(0x5CA4C10C0000ULL ^ seed)
{
    if (scanNs_ > 0) {
        end_ = NextLength();
        Count(end_, 1);
    }
}

int64_t ScanClock::NextLength()
{
    if (jitterNs_ == 0)
        return scanNs_;
    // splitmix64: one draw a scan, the same for a seed on every platform.
    uint64_t z = (rng_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return scanNs_ + static_cast<int64_t>(z % static_cast<uint64_t>(jitterNs_ + 1));
}

// Counts `times` more scans lasting `length`, the last of them the one now in
// progress.
void ScanClock::Count(int64_t length, int64_t times)
{
    if (ran_.count == 0 || length < ran_.shortestNs) ran_.shortestNs = length;
    if (ran_.count == 0 || length > ran_.longestNs) ran_.longestNs = length;
    ran_.lastNs = length;
    ran_.count += times;
}

int64_t ScanClock::EndOfScanAt(int64_t t)
{
    if (scanNs_ == 0)
        return t;
    if (end_ <= t && jitterNs_ == 0) {  // whole scans skipped at once
        const int64_t scans = (t - end_) / scanNs_ + 1;
        end_ += scans * scanNs_;
        Count(scanNs_, scans);
    }
    while (end_ <= t) {
        const int64_t length = NextLength();
        end_ += length;
        Count(length, 1);
    }
    return end_;
}

int64_t ReceiveClock::Arrive(int64_t readNs)
{
    last_ = (readNs > last_ ? readNs : last_) + charNs_;
    return last_;
}

}  // namespace fxsim
