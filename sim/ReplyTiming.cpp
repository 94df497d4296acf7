#include "ReplyTiming.h"

namespace fxsim {

ScanClock::ScanClock(int64_t scanNs, int64_t jitterNs, uint32_t seed)
    : scanNs_(scanNs > 0 ? scanNs : 0), jitterNs_(jitterNs > 0 ? jitterNs : 0),
      rng_(0x5CA4C10C0000ULL ^ seed)
{
    end_ = scanNs_ > 0 ? NextLength() : 0;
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

int64_t ScanClock::EndOfScanAt(int64_t t)
{
    if (scanNs_ == 0)
        return t;
    if (end_ <= t && jitterNs_ == 0)  // whole scans skipped at once
        end_ += ((t - end_) / scanNs_ + 1) * scanNs_;
    while (end_ <= t)
        end_ += NextLength();
    return end_;
}

int64_t ReceiveClock::Arrive(int64_t readNs)
{
    last_ = (readNs > last_ ? readNs : last_) + charNs_;
    return last_;
}

}  // namespace fxsim
