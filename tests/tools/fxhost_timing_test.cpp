// What fxhost learns of a line from its good replies: a synthetic line whose
// controller answers at the end of its program scan (steady or jittering)
// plus a fixed delay, polled back to back with frames of several lengths as
// a screen's blocks are, and the estimate that comes of it.
#include "ControllerModel.h"
#include "LineTiming.h"
#include "PlanTrial.h"
#include "TimingLearner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {
namespace {

// The replies of one run.
struct Line {
    double baud = 9600;
    double scanMs = 0;
    double jitterMs = 0;
    double delayMs = 0;
    uint64_t seed = 1;
    int replies = 300;
    int lateEvery = 0;   // every n-th reply comes this much later besides
    double lateMs = 0;
    int failEvery = 0;   // every n-th exchange gets no reply: a time-out, then the next
};

class Draws {
public:
    explicit Draws(uint64_t seed) : state_(seed) {}
    double Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }

private:
    uint64_t state_;
};

double CharNs(const Line& l) { return 10 * 1e9 / l.baud; }

// Feeds the estimator the run's good replies as fxhost measures them: the
// request lands the line's latency after its last character, the reply
// starts at the first scan end after that plus the delay, its first byte is
// seen up to 0.1 ms late, and the next request goes the host's gap after
// the reply's last character (latency and gap as the forecast takes them).
constexpr int kRequest = 17;
constexpr int kReplies[] = {8, 20, 36, 68, 132, 12, 44, 100, 28, 52};
constexpr int kFrames = 10;

// *cycleMs, when given: the mean poll time of the run's last 20 cycles of
// the ten frames, each frame from its send to its reply's last character.
LineEstimate Measure(const Line& l, double* cycleMs = nullptr)
{
    const int* replies = kReplies;
    const double charNs = CharNs(l);
    LineTimingEstimator est(charNs);
    Draws scans(l.seed), noise(l.seed * 7 + 3);
    double scanEnd = 0;
    auto endAfter = [&](double t) {
        if (l.scanMs <= 0)
            return t;
        while (scanEnd <= t)
            scanEnd += (l.scanMs + l.jitterMs * scans.Next()) * 1e6;
        return scanEnd;
    };
    double t = 0, polled = 0;
    for (int n = 1, good = 0; good < l.replies; ++n) {
        const double arrived = t + kRequest * charNs + kForecastLatencyMs * 1e6;
        if (l.failEvery && n % l.failEvery == 0) {
            est.Broken();
            t = arrived + 200e6;
            continue;
        }
        double start = endAfter(arrived) + l.delayMs * 1e6;
        if (l.lateEvery && n % l.lateEvery == 0)
            start += l.lateMs * 1e6;
        const double first = start + charNs + 0.1e6 * noise.Next();
        const int reply = replies[n % kFrames];
        est.Reply({t, first, kRequest, reply});
        ++good;
        const double end = start + reply * charNs;
        if (good > l.replies - 20 * kFrames)
            polled += end - t;
        t = end + kForecastHostGapMs * 1e6;
    }
    if (cycleMs)
        *cycleMs = polled / 20 / 1e6;
    return est.Estimate();
}

using Kind = LineEstimate::Kind;

// With frames of several scans (9600 baud) a request lands at any point of
// a jittering scan, and the replies fix the scan's mean and longest length
// better than where between them its shortest lies: those rows check the
// mean and the longest.
TEST(LineTimingEstimator, WhatTheRepliesShow)
{
    const struct {
        const char* name;
        Line line;
        Kind kind;
        double turnaroundMs, scanMs, jitterMs;  // expected
        double tolerance;                       // ms, turnaround and scan; twice that for jitter
        bool split;                             // shortest and spread, else mean and longest
    } cases[] = {
        {"a steady 10 ms scan at 9600", {9600, 10}, Kind::Steady, 0, 10, 0, 0.5, true},
        {"a steady 20 ms scan at 115200", {115200, 20}, Kind::Steady, 0, 20, 0, 0.5, true},
        {"a 20 + 10 ms scan at 9600", {9600, 20, 10}, Kind::Jitter, 0, 20, 10, 2.5, false},
        {"a 10 + 10 ms scan at 115200", {115200, 10, 10}, Kind::Jitter, 0, 10, 10, 1.0, true},
        {"a 20 + 10 ms scan at 115200", {115200, 20, 10}, Kind::Jitter, 0, 20, 10, 1.0, true},
        // The line's latency and when the first byte was seen count in it.
        {"no scan, a fixed 5 ms delay", {9600, 0, 0, 5}, Kind::Fixed, 5 + kForecastLatencyMs + 0.05, 0, 0, 0.1, true},
        // The replies bound the delay by the scan ends they make, no closer.
        {"a steady 10 ms scan and a 3 ms delay", {9600, 10, 0, 3}, Kind::Steady, 3, 10, 0, 2.0, true},
        {"a late reply among good ones", {9600, 10, 0, 0, 1, 300, 37, 30}, Kind::Steady, 0, 10, 0, 0.5, true},
        {"late replies on a jittering scan", {115200, 20, 10, 0, 1, 300, 37, 40}, Kind::Jitter, 0, 20, 10, 1.0, true},
        {"retries after time-outs", {115200, 10, 0, 0, 1, 300, 0, 0, 13}, Kind::Steady, 0, 10, 0, 0.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LineEstimate e = Measure(c.line);
        EXPECT_EQ(e.kind, c.kind) << e.Text();
        EXPECT_NEAR(e.turnaroundMs, c.turnaroundMs, c.tolerance) << e.Text();
        if (c.split) {
            EXPECT_NEAR(e.scanMs, c.scanMs, c.tolerance) << e.Text();
            EXPECT_NEAR(e.scanJitterMs, c.jitterMs, 2 * c.tolerance) << e.Text();
        } else {
            EXPECT_NEAR(e.scanMs + e.scanJitterMs / 2, c.scanMs + c.jitterMs / 2, c.tolerance) << e.Text();
            EXPECT_NEAR(e.scanMs + e.scanJitterMs, c.scanMs + c.jitterMs, 2 * c.tolerance) << e.Text();
        }
        // A late reply counts in the longest wait however the model takes it.
        if (c.line.lateEvery) {
            EXPECT_GE(e.longestTurnaroundMs, c.line.lateMs);
        }
        EXPECT_EQ(e.samples, c.line.replies);
    }
}

// What the estimate is for: the forecast of the same frames on a steady
// scan, made with it, locks to the scan ends as the line did.
TEST(LineTimingEstimator, ASteadyScanForecastsTheCycleTheLineTook)
{
    CycleFrames frames;
    for (int i = 0; i < kFrames; ++i) {
        CycleFrame f;
        f.request = QByteArray(kRequest, '0');
        f.replyLen = kReplies[(i + 1) % kFrames];
        frames.frames.push_back(f);
    }
    for (const Line l : {Line{9600, 10}, Line{9600, 20}, Line{115200, 20}, Line{115200, 10}, Line{9600, 10, 0, 3},
                         Line{19200, 7, 0, 1}}) {
        SCOPED_TRACE(std::to_string(l.baud) + " baud, scan " + std::to_string(l.scanMs));
        double measured = 0;
        const LineEstimate e = Measure(l, &measured);
        ControllerModel m;
        m.turnaroundMs = e.turnaroundMs;
        m.scanMs = e.scanMs;
        m.scanJitterMs = e.scanJitterMs;
        EXPECT_NEAR(ForecastCycle(frames, CharNs(l), m).meanMs / measured, 1.0, 0.005) << e.Text();
    }
}

TEST(LineTimingEstimator, TooFewRepliesTellNothing)
{
    Line l{9600, 10};
    l.replies = static_cast<int>(LineTimingEstimator::kLeast) - 1;
    const LineEstimate e = Measure(l);
    EXPECT_FALSE(e.Known());
    EXPECT_EQ(e.Text(), "too few replies");
    EXPECT_GT(e.longestTurnaroundMs, 0);
    EXPECT_FALSE(LineTimingEstimator(1e6).Estimate().Known());
}

// The same line on other runs: other scan draws, other phases, as many
// replies as the estimate keeps.
TEST(LineTimingEstimator, TheSameLineGivesTheSameEstimate)
{
    for (const Line base : {Line{115200, 20, 10}, Line{115200, 10, 5}, Line{115200, 20}, Line{9600, 10}}) {
        double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
        for (uint64_t seed = 11; seed < 16; ++seed) {
            Line l = base;
            l.seed = seed;
            l.replies = static_cast<int>(LineTimingEstimator::kKept);
            const LineEstimate e = Measure(l);
            const double v[2] = {e.scanMs, e.scanJitterMs};
            for (int i = 0; i < 2; ++i) {
                lo[i] = std::min(lo[i], v[i]);
                hi[i] = std::max(hi[i], v[i]);
            }
        }
        SCOPED_TRACE(std::to_string(base.baud) + " baud, scan " + std::to_string(base.scanMs));
        EXPECT_LE(hi[0] - lo[0], 1.0);
        EXPECT_LE(hi[1] - lo[1], 2.0);
    }
}

// A failed reply between two good ones: the gap across it is no
// neighbour's.
const double kFailed = NAN;

TEST(CommonPeriod, ThePeriodTheGoodRepliesKeepTo)
{
    const struct {
        const char* name;
        std::vector<double> starts;  // of the good replies, kFailed for one that failed
        double periodMs;             // 0: none
    } cases[] = {
        {"whole scans", {0, 10, 30, 40, 70, 80, 100, 110, 120, 140, 150}, 10},
        {"late by less than a quarter", {0, 10.2, 30.1, 40.2, 70.15, 80.2, 100.1, 110.2, 120.1, 140.2, 150.1}, 10},
        {"early by less than a quarter", {0, 10, 29.8, 40, 69.85, 80, 99.8, 110, 129.85, 140, 159.8}, 10},
        {"too few gaps", {0, 10, 20, 30, 40, 50, 60, 70}, 0},
        {"a failed reply's gap left out",
         {0, 10, 20, 30, kFailed, 45, 55, 65, kFailed, 80, 90, 100, 110, 120}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> gaps;
        double previous = kFailed;
        for (double start : c.starts) {
            if (!std::isnan(start) && !std::isnan(previous))
                gaps.push_back(static_cast<float>(start - previous));
            previous = start;
        }
        if (c.periodMs == 0) {
            EXPECT_EQ(CommonPeriodMs(gaps, 0.25), 0);
        } else {
            EXPECT_NEAR(CommonPeriodMs(gaps, 0.25), c.periodMs, 0.25);
        }
    }
}

}  // namespace
}  // namespace fxhost

namespace fxhost {
namespace {

// A learner fed a steady 10 ms scan at 9600 one cycle of ten frames at a
// time; returns the cycle whose end put learned values in use, 0 none.
long long Learn(TimingLearner& l, int cycles)
{
    const double charNs = 1e10 / 9600;
    double t = 0, scanEnd = 0;
    for (int c = 1; c <= cycles; ++c) {
        for (int i = 0; i < 10; ++i) {
            const double arrived = t + 17 * charNs + kForecastLatencyMs * 1e6;
            while (scanEnd <= arrived)
                scanEnd += 10e6;
            l.Reply({t, scanEnd + charNs, 17, kReplies[i]});
            t = scanEnd + kReplies[i] * charNs + kForecastHostGapMs * 1e6;
        }
        l.CycleEnded(c);
    }
    return l.LearnedAtCycle();
}

TEST(TimingLearner, ToldValuesStayAndTheRestIsLearned)
{
    Options told;
    told.turnaroundMs = 7;
    told.turnaroundTold = told.scanTold = told.scanJitterTold = true;
    TimingLearner all(told, 1e10 / 9600);
    EXPECT_FALSE(all.Learning());
    EXPECT_EQ(Learn(all, 6), 0);
    EXPECT_EQ(all.InUse().model.turnaroundMs, 7);
    EXPECT_EQ(all.InUse().ReplyAllowanceMs(), 7);

    Options some;
    some.turnaroundMs = 7;
    some.turnaroundTold = true;
    TimingLearner part(some, 1e10 / 9600);
    // The safe allowance of an unknown controller until learned.
    EXPECT_EQ(part.InUse().ReplyAllowanceMs(), 7);
    const long long at = Learn(part, 6);
    EXPECT_GE(at, 2);
    EXPECT_LE(at, 4);
    EXPECT_EQ(part.InUse().model.turnaroundMs, 7);
    EXPECT_NEAR(part.InUse().model.scanMs, 10, 0.3);
    // The longest scan and the longest turnaround seen, a quarter more.
    EXPECT_GE(part.InUse().ReplyAllowanceMs(), static_cast<int>(1.25 * (10 + 7)));
    EXPECT_NE(TimingText(part).find("learned at cycle"), std::string::npos);
}

TEST(TimingLearner, TheControllersScanTimesUntilTheRepliesShowIt)
{
    const Options opts;
    const struct {
        ControllerScans scans;
        bool taken;
    } cases[] = {
        {{100, 100, 150}, true},
        {{0, 0, 0}, false},                         // a controller that keeps none
        {{100, 150, 100}, false},                   // the shortest above the longest
        {{100, 100, ControllerScans::kMostTenths + 1}, false},  // above 10 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scans.Text());
        TimingLearner l(opts, 1e10 / 9600);
        EXPECT_EQ(l.TakeControllerScans(c.scans), c.taken);
        EXPECT_EQ(l.InUse().model.scanMs, c.taken ? 10 : 0);
        EXPECT_EQ(l.InUse().model.scanJitterMs, c.taken ? 5 : 0);
        EXPECT_EQ(l.InUse().model.turnaroundMs, opts.turnaroundMs);
    }
    TimingLearner l(opts, 1e10 / 9600);
    l.TakeControllerScans({100, 100, 150});
    Learn(l, 6);
    // The replies show a steady 10 ms scan: no jitter left of the first estimate.
    EXPECT_NEAR(l.InUse().model.scanMs, 10, 0.3);
    EXPECT_EQ(l.InUse().model.scanJitterMs, 0);
}

TEST(TimingLearner, APlanIsMadeAgainOnlyForMoreThanATenth)
{
    ControllerModel planned;
    planned.turnaroundMs = 100;
    ControllerModel now = planned;
    const double charNs = 1e10 / 9600;
    EXPECT_FALSE(ReplanDue(planned, now, charNs, 40));
    now.turnaroundMs = 110;  // 141.7 ms a frame against 151.7: 7 %
    EXPECT_FALSE(ReplanDue(planned, now, charNs, 40));
    now.turnaroundMs = 0;
    now.scanMs = 10;
    EXPECT_TRUE(ReplanDue(planned, now, charNs, 40));
}

}  // namespace
}  // namespace fxhost

namespace fxhost {
namespace {

TEST(PlanTrial, TheFasterPlanByWhatWasMeasured)
{
    using Next = PlanTrial::Next;
    using Plan = PlanTrial::Plan;
    const struct {
        const char* name;
        double lineMs, ruleMs;
        uint64_t ruleFrames;  // the line plan's are 1
        Plan kept;
        Next last;
    } cases[] = {
        {"the rule plans alike", 100, 100, 1, Plan::Line, Next::Go},
        {"the rule faster by a twentieth", 100, 95, 2, Plan::Rule, Next::Go},
        {"the rule faster by less than the margin", 100, 99.5, 2, Plan::Line, Next::PlanForLine},
        {"the line's plan faster", 95, 100, 2, Plan::Line, Next::PlanForLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanTrial t;
        EXPECT_FALSE(t.Running());
        t.Start();
        for (int i = 1; i < PlanTrial::kCycles; ++i)
            EXPECT_EQ(t.CleanCycle(c.lineMs, 1), Next::Go);
        EXPECT_EQ(t.CleanCycle(c.lineMs, 1), Next::PlanByRule);
        Next last = Next::Go;
        for (int i = 0; i < PlanTrial::kCycles && t.Running(); ++i)
            last = t.CleanCycle(c.ruleMs, c.ruleFrames);
        EXPECT_TRUE(t.Done());
        EXPECT_EQ(t.Kept(), c.kept);
        EXPECT_EQ(last, c.last);
        EXPECT_FALSE(t.Text().empty());
    }
}

}  // namespace
}  // namespace fxhost
