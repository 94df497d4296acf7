// What the good replies' times show of the controller: a fixed turnaround,
// the program scan it answers at the end of and that scan's spread, and the
// longest wait seen from a request's end to its reply's start. Pure
// arithmetic on the times handed in; kept by the communication thread.
#ifndef FXHOST_LINE_TIMING_H
#define FXHOST_LINE_TIMING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

// One good reply, times in ns on one clock.
struct ReplyTimes {
    double sentNs = 0;   // the request handed to the line
    double firstNs = 0;  // the reply's first byte seen
    int sendLen = 0;     // characters of the request
    int replyLen = 0;    // characters of the reply
};

// What the estimator makes of the replies so far.
struct LineEstimate {
    enum class Kind {
        Unknown,  // too few replies to tell
        Fixed,    // every reply after the same turnaround: no scan shows
        Steady,   // at the end of a scan of one length
        Jitter,   // at the end of scans of scanMs..scanMs + scanJitterMs
    };
    Kind kind = Kind::Unknown;
    long long samples = 0;  // good replies seen
    double turnaroundMs = 0;
    double scanMs = 0;
    double scanJitterMs = 0;
    double longestTurnaroundMs = 0;  // of the replies kept; 0 none
    bool Known() const { return kind != Kind::Unknown; }
    // "turnaround 0.4 ms, scan 10.0 + 5.0 ms"; "too few replies" when unknown.
    std::string Text() const;
};

class LineTimingEstimator {
public:
    // The replies the estimate goes by: the most recent, so that it follows
    // a controller whose program changes.
    static constexpr size_t kKept = 512;
    // Fewer good replies tell nothing.
    static constexpr size_t kLeast = 16;

    explicit LineTimingEstimator(double charNs);

    void Reply(const ReplyTimes& t);
    // An exchange failed: the next reply has no neighbour to measure from.
    void Broken() { havePrevious_ = false; }
    LineEstimate Estimate() const;
    long long Replies() const { return seen_; }

private:
    double SteadyTurnaroundMs(double period, double least) const;
    struct Sample {
        float turnMs = 0;   // request's last character to reply's first
        float afterMs = 0;  // previous reply's start to this request's end; < 0 no neighbour
        float gapMs = 0;    // previous reply's start to this one's
        // Previous reply's start to where the forecast lands this request:
        // the previous reply's and this request's characters, the host's
        // gap and the line's latency.
        float landsMs = 0;
    };

    const double charNs_;
    std::vector<Sample> kept_;  // a ring of kKept
    size_t next_ = 0;
    long long seen_ = 0;
    double previousStartNs_ = 0;
    int previousReplyLen_ = 0;
    bool havePrevious_ = false;
};

// The longest period that nearly all gaps are whole multiples of (within
// toleranceMs), at least 2 ms; 0 when none is or too few gaps were seen.
double CommonPeriodMs(const std::vector<float>& gaps, double toleranceMs);

}  // namespace fxhost

#endif
