#include "TimingLearner.h"

#include "Printf.h"

#include <algorithm>
#include <cmath>

namespace fxhost {

namespace {

// Two estimates agree when they would plan and forecast alike: the mean and
// the longest scan, and the turnaround, about the same.
bool Agree(const LineEstimate& a, const LineEstimate& b)
{
    return a.Known() && b.Known() && std::fabs(a.turnaroundMs - b.turnaroundMs) <= 0.5 &&
           std::fabs((a.scanMs + a.scanJitterMs / 2) - (b.scanMs + b.scanJitterMs / 2)) <= 1.0 &&
           std::fabs((a.scanMs + a.scanJitterMs) - (b.scanMs + b.scanJitterMs)) <= 2.0;
}

}  // namespace

bool ControllerScans::Plausible() const
{
    const auto fine = [](int v) { return v > 0 && v <= kMostTenths; };
    return fine(present) && fine(shortest) && fine(longest) && shortest <= longest;
}

std::string ControllerScans::Text() const
{
    return Printf("%.1f/%.1f ms", shortest / 10.0, longest / 10.0);
}

int TimingInUse::ReplyAllowanceMs() const
{
    const double scans = model.scanMs + model.scanJitterMs;
    if (longestTurnaroundMs <= 0)
        return static_cast<int>(std::ceil(scans + model.turnaroundMs));
    return static_cast<int>(std::ceil(1.25 * (scans + std::max(model.turnaroundMs, longestTurnaroundMs))));
}

double TimingInUse::TurnaroundAllowanceMs() const
{
    return learned && longestTurnaroundMs > 0 ? longestTurnaroundMs : model.turnaroundMs;
}

TimingLearner::TimingLearner(const Options& opts, double charNs)
    : opts_(opts), estimator_(charNs),
      learning_(!opts.turnaroundTold || !opts.scanTold || !opts.scanJitterTold)
{
    inUse_.model = ControllerModel::Of(opts);
}

bool TimingLearner::TakeControllerScans(const ControllerScans& s)
{
    if (!s.Plausible())
        return false;
    scans_ = s;
    haveScans_ = true;
    // The first estimate of the scan until the replies tell more.
    if (!opts_.scanTold)
        inUse_.model.scanMs = s.shortest / 10.0;
    if (!opts_.scanJitterTold)
        inUse_.model.scanJitterMs = (s.longest - s.shortest) / 10.0;
    return true;
}

// The replies' estimate. Replies all alike show no scan even where there is
// one: frames of one length wait alike for its end. Where the controller
// keeps its scan times, that scan, and the least turnaround the replies
// bear out beside it.
ControllerModel TimingLearner::Learned(const LineEstimate& e) const
{
    ControllerModel m = inUse_.model;
    double turnaround = e.turnaroundMs, scan = e.scanMs, jitter = e.scanJitterMs;
    if (haveScans_ && e.kind == LineEstimate::Kind::Fixed) {
        scan = scans_.shortest / 10.0;
        jitter = (scans_.longest - scans_.shortest) / 10.0;
        turnaround = std::max(0.0, e.turnaroundMs - scan);
    }
    if (!opts_.turnaroundTold)
        m.turnaroundMs = turnaround;
    if (!opts_.scanTold)
        m.scanMs = scan;
    if (!opts_.scanJitterTold)
        m.scanJitterMs = jitter;
    return m;
}

void TimingLearner::Use(const LineEstimate& e)
{
    inUse_.model = Learned(e);
    inUse_.learned = true;
    used_ = e;
}

// A first estimate is used once the next one agrees with it; after that the
// latest is used when the one before agrees with it, a change once two
// estimates in a row show it, so that the noise of one does not move the
// plan and the forecast, and an estimate of more replies refines them.
bool TimingLearner::CycleEnded(long long cycle)
{
    if (!learning_)
        return false;
    const bool inUse = learnedAt_ > 0;
    // Made again every kRefreshCycles, and sooner while the replies kept
    // are still twice as many as at the last estimate.
    const long long replies = estimator_.Replies();
    const bool grown = replies >= 2 * lastEstimateReplies_ &&
                       lastEstimateReplies_ < static_cast<long long>(LineTimingEstimator::kKept);
    if (inUse && cycle - lastEstimateCycle_ < kRefreshCycles && !grown)
        return false;
    const LineEstimate e = estimator_.Estimate();
    if (!e.Known() || (!inUse && e.kind == LineEstimate::Kind::Jitter && e.samples < kLeastJitterReplies))
        return false;
    lastEstimateCycle_ = cycle;
    lastEstimateReplies_ = replies;
    previous_ = estimate_;
    estimate_ = e;
    ++estimates_;
    const TimingInUse before = inUse_;
    inUse_.longestTurnaroundMs = e.longestTurnaroundMs;
    if (!inUse) {
        if (Agree(previous_, estimate_) || estimates_ >= kMostEstimates) {
            Use(e);
            learnedAt_ = cycle;
        }
    } else if (Agree(previous_, e)) {
        Use(e);
    }
    const ControllerModel& a = before.model;
    const ControllerModel& b = inUse_.model;
    return a.turnaroundMs != b.turnaroundMs || a.scanMs != b.scanMs || a.scanJitterMs != b.scanJitterMs ||
           before.learned != inUse_.learned;
}

std::string ModelText(const ControllerModel& m)
{
    std::string s = Printf("turnaround %.1f ms", m.turnaroundMs);
    if (m.scanMs <= 0)
        return s + ", no scan";
    return s + (m.scanJitterMs > 0 ? Printf(", scan %.1f + %.1f ms", m.scanMs, m.scanJitterMs)
                                   : Printf(", scan %.1f ms", m.scanMs));
}

std::string TimingText(const TimingLearner& l)
{
    const TimingInUse& u = l.InUse();
    std::string s = ModelText(u.model);
    if (l.HaveControllerScans())
        s += " (read SD8011/SD8012: " + l.Scans().Text() + ")";
    if (!l.Learning())
        return s + ", as told";
    if (!u.learned)
        return s + ", assumed: " + (l.Estimate().Known() ? "the replies' estimate is not steady yet" :
                                                         "too few replies to learn from");
    return s + Printf(", learned at cycle %lld", l.LearnedAtCycle());
}

std::string ToldAdvice(const Options& opts, const ControllerModel& inUse, const LineEstimate& e)
{
    if (!e.Known() || (!opts.turnaroundTold && !opts.scanTold && !opts.scanJitterTold))
        return std::string();
    LineEstimate told = e;
    if (opts.turnaroundTold)
        told.turnaroundMs = inUse.turnaroundMs;
    if (opts.scanTold)
        told.scanMs = inUse.scanMs;
    if (opts.scanJitterTold)
        told.scanJitterMs = inUse.scanJitterMs;
    if (Agree(told, e))
        return std::string();
    ControllerModel shown;
    shown.turnaroundMs = e.turnaroundMs;
    shown.scanMs = e.scanMs;
    shown.scanJitterMs = e.scanJitterMs;
    return "the replies show " + ModelText(shown) + ": leave --turnaround, --scan-ms and --scan-jitter to auto to use it";
}

bool ReplanDue(const ControllerModel& planned, const ControllerModel& now, double charNs, double meanChars)
{
    const double wire = meanChars * charNs / 1e6;
    const double before = wire + planned.PlanFrameMs();
    const double after = wire + now.PlanFrameMs();
    return before <= 0 ? after > 0 : std::fabs(after - before) > 0.1 * before;
}

}  // namespace fxhost
