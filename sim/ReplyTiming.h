// When fxsim takes a request as received and when its reply is due, on a
// timeline in nanoseconds from fxsim's start. Pure arithmetic on the times
// given, so that tests can drive it without a clock.
#ifndef FXSIM_REPLY_TIMING_H
#define FXSIM_REPLY_TIMING_H

#include <cstdint>

namespace fxsim {

// The program scan of a controller: scans run back to back from time 0, each
// lasting scanNs plus a seeded draw from 0 to jitterNs, and a request is
// answered at the end of the scan in progress when it arrived. A scan of 0
// answers at once.
class ScanClock {
public:
    ScanClock(int64_t scanNs, int64_t jitterNs, uint32_t seed);
    // The end of the scan in progress at t (a scan ending exactly at t is
    // over: the one starting then is in progress). Times asked must not go
    // back by more than the scan in progress; an earlier one gets its end.
    int64_t EndOfScanAt(int64_t t);

private:
    int64_t NextLength();

    int64_t scanNs_;
    int64_t jitterNs_;
    uint64_t rng_;
    int64_t end_ = 0;  // of the scan in progress
};

// A paced line's receiver: every byte takes one character time on the wire,
// after the one before it. A byte read at readNs (written by the host at about
// that time, all of a frame at once on a pseudo-terminal) has arrived one
// character time after the later of readNs and the previous byte's arrival.
class ReceiveClock {
public:
    explicit ReceiveClock(int64_t charNs) : charNs_(charNs) {}
    int64_t Arrive(int64_t readNs);
    // A new line, nothing on its wire: what an earlier peer sent is not owed
    // time by the next one.
    void Reset() { last_ = INT64_MIN; }

private:
    int64_t charNs_;
    int64_t last_ = INT64_MIN;
};

}  // namespace fxsim

#endif
