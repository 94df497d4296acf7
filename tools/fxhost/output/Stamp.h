// When something happened, as every JSON record and trace line carries it:
// the local wall-clock time (ISO 8601 with milliseconds and the UTC offset)
// and the milliseconds since the run started, which stay monotonic when the
// wall clock is set.
#ifndef FXHOST_STAMP_H
#define FXHOST_STAMP_H

#include <chrono>
#include <string>

namespace fxhost {

struct Stamp {
    std::string time;  // "2026-12-25T14:03:07.123+00:00"
    long long tMs = 0;
};

// Now. The run's start is the first call (made early in main).
Stamp Now();
// The stamp of a moment of the steady clock gone by, on today's wall clock.
Stamp StampAt(std::chrono::steady_clock::time_point at);
// "fxhost: 2026-12-25T14:03:07.123+00:00 +1234 ms " for a trace line on
// stderr: now, or what happened at `at`.
std::string TracePrefix();
std::string TracePrefix(std::chrono::steady_clock::time_point at);

}  // namespace fxhost

#endif
