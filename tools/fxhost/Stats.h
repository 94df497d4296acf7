// What a run counted: one record of line totals that the per-cycle report
// and the summary both read, the traffic of the cycle under way, and the
// controller's measured turnaround. Kept by the communication thread only.
#ifndef FXHOST_STATS_H
#define FXHOST_STATS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fxhost {

// Exchanges of one kind: frames sent, bytes both ways, time spent (a
// resynchronisation after a failed reply included).
struct Traffic {
    int frames = 0;
    long long bytes = 0;
    double ms = 0;
};

// The whole run's exchanges on the line.
struct LineTotals {
    long long frames = 0;
    long long bytesSent = 0;
    long long bytesReceived = 0;
    long long failed = 0;             // DataCom results other than 1
    std::map<int, long long> codes;   // those results, by value
    std::map<std::string, long long> faults;  // what came back in those, by FaultWord()
    long long lateBytes = 0;          // discarded: arrived when no reply was awaited
    long long resyncs = 0;
    long long reconnects = 0;         // the line opened again after a hang-up
    long long guarded = 0;            // exchanges within the late-reply horizon
    long long staleReplies = 0;       // of those, replies found stale and discarded
};

// How the run's writes and gets ended.
struct RequestTotals {
    int writesDone = 0;
    int writesFailed = 0;  // given up or not queued
    int writesLocal = 0;
    int writesUnfinished = 0;
    int getsDone = 0;
    int getsFailed = 0;    // given up or not queued
    int getsUnfinished = 0;
    int strayCallbacks = 0;  // callbacks for no write or get of ours
};

// From a request's last character on the wire to its reply's first, over the
// good replies: least, median and most, in ms.
struct Turnaround {
    long long samples = 0;
    double meanMs = 0;
    double minMs = 0;
    double medianMs = 0;
    double maxMs = 0;
};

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
