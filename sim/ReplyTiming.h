// When fxsim takes a request as received and when its reply is due, on a
// timeline in nanoseconds from fxsim's start. Pure arithmetic on the times
// given, so that tests can drive it without a clock.
#ifndef FXSIM_REPLY_TIMING_H
#define FXSIM_REPLY_TIMING_H

#include <cstdint>

namespace fxsim {

// The scans a ScanClock has run: how many, the last one's length and the
// shortest and longest, in nanoseconds; all 0 when no scan is modelled.
struct ScanLengths {
    int64_t count = 0;
    int64_t lastNs = 0;
    int64_t shortestNs = 0;
    int64_t longestNs = 0;
};

// A scan length as SD8010..SD8012 hold it: in 0.1 ms, rounded half up,
// limited to 0..32767.
uint16_t ScanTenthsOfMs(int64_t ns);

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
    // The scans up to the end of the one in progress at the latest time
    // asked (the first scan before any): those a reply due then has seen
    // complete. None with a scan of 0.
    const ScanLengths& Ran() const { return ran_; }

private:
    int64_t NextLength();
    void Count(int64_t length, int64_t times);

    int64_t scanNs_;
    int64_t jitterNs_;
    uint64_t rng_;
    int64_t end_ = 0;  // of the scan in progress
    ScanLengths ran_;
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
