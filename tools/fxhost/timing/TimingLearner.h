// The controller's timing a run goes by: each value told on the command line
// as it was told, the others learned. A run starts with the safe allowances
// of an unknown controller, takes the controller's own scan times when it
// keeps them, and once the replies' estimate is steady uses that. Kept by the
// communication thread.
#ifndef FXHOST_TIMING_LEARNER_H
#define FXHOST_TIMING_LEARNER_H

#include "ControllerModel.h"
#include "LineTiming.h"
#include "Options.h"

#include <string>

namespace fxhost {

// The controller's scan times as it keeps them: SD8010 (the present scan),
// SD8011 (the shortest) and SD8012 (the longest), in units of 0.1 ms.
struct ControllerScans {
    static constexpr int kFirst = 8010;  // the address, as a user writes it
    static constexpr int kCount = 3;
    // Above this a value is no scan time (10 s).
    static constexpr int kMostTenths = 100000;
    int present = 0, shortest = 0, longest = 0;
    // Every value above 0, at most kMostTenths, shortest <= longest.
    bool Plausible() const;
    std::string Text() const;  // "10.0/15.0 ms" (shortest/longest)
};

// What the time-outs and the forecast go by.
struct TimingInUse {
    ControllerModel model;
    double longestTurnaroundMs = 0;  // the longest wait measured; 0 none
    bool learned = false;            // a value of the model was learned
    // The wait past a request's and its reply's characters that a reply is
    // given: the longest scan and the turnaround, and once measured the
    // longest scan and the longest turnaround seen, with a quarter more.
    int ReplyAllowanceMs() const;
    // The turnaround the resynchronisation quiet time counts in: the one
    // told or assumed, or once measured the longest seen.
    double TurnaroundAllowanceMs() const;
};

class TimingLearner {
public:
    // Estimates in a row that must agree before one is used.
    static constexpr int kSteadyEstimates = 2;
    // Once in use, the estimate is made again every this many cycles.
    static constexpr long long kRefreshCycles = 10;
    // An estimate that never settles is used after this many.
    static constexpr int kMostEstimates = 8;
    // A jittering scan's spread shows only over this many replies: a first
    // estimate of one waits for them.
    static constexpr long long kLeastJitterReplies = 96;

    TimingLearner(const Options& opts, double charNs);

    // Anything to learn: a value was left to auto.
    bool Learning() const { return learning_; }
    // The scan is to be learned: the controller's own scan times help.
    bool WantsControllerScans() const { return !opts_.scanTold || !opts_.scanJitterTold; }
    const TimingInUse& InUse() const { return inUse_; }

    void Reply(const ReplyTimes& t) { estimator_.Reply(t); }
    void Broken() { estimator_.Broken(); }
    // The controller's scan times, read once at start: the scan until the
    // replies show it. False when they are no scan times (and not used).
    bool TakeControllerScans(const ControllerScans& s);
    // At the end of cycle number `cycle`: true when the timing in use changed.
    bool CycleEnded(long long cycle);

    const LineEstimate& Estimate() const { return estimate_; }
    // An estimate from the replies so far, made now.
    LineEstimate EstimateNow() const { return estimator_.Estimate(); }
    bool HaveControllerScans() const { return haveScans_; }
    const ControllerScans& Scans() const { return scans_; }
    // The cycle whose end first put learned values in use; 0 none yet.
    long long LearnedAtCycle() const { return learnedAt_; }

private:
    void Use(const LineEstimate& e);
    ControllerModel Learned(const LineEstimate& e) const;

    const Options& opts_;
    LineTimingEstimator estimator_;
    bool learning_;
    TimingInUse inUse_;
    LineEstimate estimate_;   // the last one made
    LineEstimate previous_;   // the one before it
    LineEstimate used_;       // the one in use
    int estimates_ = 0;
    long long lastEstimateCycle_ = 0;
    long long lastEstimateReplies_ = 0;
    long long learnedAt_ = 0;
    ControllerScans scans_;
    bool haveScans_ = false;
};

// "turnaround 0.4 ms, scan 10.0 + 5.0 ms".
std::string ModelText(const ControllerModel& m);

// One line of what the run learned and used: "turnaround 0.4 ms, scan 10.0 +
// 5.0 ms (read SD8011/SD8012: 10.0/15.0 ms)".
std::string TimingText(const TimingLearner& l);

// Where a value told on the command line is not what the replies show
// (estimate e): what they show, to leave the told values to auto. Empty when
// nothing was told or the told values fit.
std::string ToldAdvice(const Options& opts, const ControllerModel& inUse, const LineEstimate& e);

// Whether a plan made for `planned` is to be made again for `now`: a frame
// of meanChars characters costs more than a tenth more or less on the line.
bool ReplanDue(const ControllerModel& planned, const ControllerModel& now, double charNs, double meanChars);

}  // namespace fxhost

#endif
