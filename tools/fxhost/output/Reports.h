// What a run reports: the record of one poll cycle and the run's summary,
// and the totals both carry (one record of line totals that the per-cycle
// report and the summary both read, the traffic of the cycle under way, the
// controller's measured turnaround). Built by the communication loop, shown
// by the sinks (the table, the lines, JSON, CSV); plain data.
#ifndef FXHOST_REPORTS_H
#define FXHOST_REPORTS_H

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
    long long syncs = 0;              // sync reads sent to get the line back in step
    long long syncDiscardedReplies = 0;  // replies begun among the bytes they passed over
    long long syncsExhausted = 0;     // every sync length owed: a quiet line taken instead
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

// A cycle is every poll block answered once or given up. Its frames, bytes
// and time are exactly those of its poll exchanges, repeated requests and
// resynchronisation included; writes and once-reads that ran in between are
// shown beside it, not in it.
struct CycleReport {
    long long cycle = 0;
    Traffic poll;
    double wallMs = 0;    // since the previous cycle ended
    int failed = 0;       // failed poll replies in this cycle
    int blocks = 0;       // poll blocks
    int failedBlocks = 0; // of those, given up in this cycle
    std::string reason;   // what to check, for the last block given up in it
    Traffic writes;
    Traffic gets;
    LineTotals totals;  // the whole run's, as of this cycle's end
    std::vector<std::vector<int64_t>> values;  // per variable, as held in the image
    std::vector<double> agesMs;  // per variable: since its oldest element was last read well; < 0 never
    std::vector<bool> failing;   // per variable: lies in a poll block given up on its last turn
    std::string timing;          // the controller's timing in use, one line; empty not shown

    bool NeverRead(size_t vi) const { return vi >= agesMs.size() || agesMs[vi] < 0; }
    bool LineDown() const { return blocks > 0 && failedBlocks >= blocks; }
    // "good", "degraded" or "down", as the lines and JSON name the line.
    const char* LineState() const { return LineDown() ? "down" : failedBlocks ? "degraded" : "good"; }
};

// The controller's timing a run went by and how it came to it: told,
// assumed, read from the controller or learned from the replies.
struct TimingReport {
    std::string text;   // one line: "turnaround 0.4 ms, scan 10.0 + 5.0 ms (...), learned at cycle 3"
    bool learning = false;  // a value was left to auto
    bool learned = false;   // learned values are in use
    double turnaroundMs = 0;
    double scanMs = 0;
    double scanJitterMs = 0;
    double longestTurnaroundMs = 0;  // measured; 0 none
    std::string estimate;        // the replies' last estimate; empty none
    std::string advice;          // a told value the replies do not bear out; empty none
    bool controllerScans = false;  // the controller's own scan times were read
    double shortestScanMs = 0, longestScanMs = 0;
    std::string controllerScansNote;  // why they were not used; empty when they were or were not asked
    long long learnedAtCycle = 0;     // 0: not yet
    int replans = 0;                  // plans made again for the learned timing
    std::string planTrial;            // the line's plan measured against the rule's; empty none
    long long lastReplanCycle = 0;
    long long measuredFromCycle = 0;  // the cycle the measured mean starts at
};

struct Summary {
    long long cycles = 0;
    double seconds = 0;
    LineTotals totals;
    RequestTotals requests;
    std::string reason;  // why the run ended
    // Mean poll time of the cycles the forecast is for (from
    // timing.measuredFromCycle on); < 0 no cycle.
    double measuredCycleMs = -1;
    double forecastCycleMs = -1;  // the forecast for the timing in use; < 0 none
    Turnaround turnaround;        // measured over the good replies
    double assumedTurnaroundMs = 0;
    TimingReport timing;
};

}  // namespace fxhost

#endif
