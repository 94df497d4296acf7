#include "ControllerModel.h"

#include "Printf.h"

#include <algorithm>
#include <cmath>

namespace fxhost {

long long CycleFrames::Characters() const
{
    long long n = 0;
    for (const CycleFrame& f : frames)
        n += f.request.size() + f.replyLen;
    return n;
}

double CycleFrames::CycleMs(double charTimeNs, double turnaroundMs) const
{
    return static_cast<double>(Characters()) * charTimeNs / 1e6 + turnaroundMs * static_cast<double>(frames.size());
}

ControllerModel ControllerModel::Of(const Options& opts)
{
    ControllerModel m;
    m.turnaroundMs = opts.turnaroundMs;
    m.scanMs = opts.scanMs;
    m.scanJitterMs = opts.scanJitterMs;
    m.pausedCycles = opts.intervalMs > 0;
    m.intervalMs = opts.intervalMs;
    return m;
}

double ControllerModel::MeanScanWaitMs() const
{
    if (scanMs <= 0)
        return 0;
    // A request landing at a random time waits for the rest of the scan in
    // progress. Long scans are the likelier to be landed in, so the mean
    // rest is E[L^2] / 2E[L] for L uniform over S..S+J: S/2 without jitter.
    const double s = scanMs;
    const double j = scanJitterMs;
    return (s * s + s * j + j * j / 3) / (2 * s + j);
}

// Where a request lands in the scan depends on all the frames before it,
// which the planner is choosing, so it is charged the mean wait of a request
// landing at a random time.
double ControllerModel::PlanFrameMs() const { return turnaroundMs + MeanScanWaitMs(); }

std::string ControllerModel::Text() const
{
    if (scanMs <= 0)
        return Printf("assumed: no program scan, each request answered after a %g ms turnaround", turnaroundMs);
    std::string s = Printf("assumed: a %g ms scan", scanMs);
    if (scanJitterMs > 0)
        s += Printf(" (%g-%g ms with jitter)", scanMs, scanMs + scanJitterMs);
    s += Printf(", answered at the first scan end after a request arrives, plus a %g ms turnaround", turnaroundMs);
    if (pausedCycles)
        s += Printf("; a cycle every %d ms (--interval), one after a pause starting at a random point of a scan",
                    intervalMs);
    return s;
}

namespace {

constexpr double kLatencyNs = kForecastLatencyMs * 1e6;
constexpr double kHostGapNs = kForecastHostGapMs * 1e6;
// The forecast's scan draws and pause lengths: fixed, so that a forecast is
// the same on every run.
constexpr uint64_t kForecastSeed = 0xF0CA57ULL;
// Cycles simulated with a jittering scan or after pauses: the mean is stable
// to about a tenth of a percent by then.
constexpr int kRandomCycles = 400;
// A fixed scan phase-locks the frames to the scan ends after the first one:
// a cycle the same as the one before is the steady state, at most this many.
constexpr int kMaxSteadyCycles = 16;

// One uniform draw in [0, 1) a call (splitmix64, as fxsim draws its scans).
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

// A controller's program scans back to back from time 0, each lasting
// scanNs plus a draw over 0..jitterNs, in nanoseconds.
class ScanTimeline {
public:
    ScanTimeline(double scanNs, double jitterNs, uint64_t seed)
        : scanNs_(scanNs), jitterNs_(jitterNs), draws_(seed), end_(Length())
    {
    }
    // The first scan end strictly after t: a scan ending at t is over.
    // Times asked only go forward.
    double EndAfter(double t)
    {
        if (jitterNs_ <= 0)
            return (std::floor(t / scanNs_) + 1) * scanNs_;
        while (end_ <= t)
            end_ += Length();
        return end_;
    }

private:
    double Length() { return scanNs_ + (jitterNs_ > 0 ? draws_.Next() * jitterNs_ : 0); }

    double scanNs_;
    double jitterNs_;
    Draws draws_;
    double end_;
};

// One cycle from *t on, the host's gap after each reply: its poll time (each
// frame from its request's first character to its reply's last) in ns; the
// waits from arrival to the reply's start added to *waitNs.
double RunCycle(const CycleFrames& cycle, double charNs, double turnaroundNs, ScanTimeline& scans, double* t,
                double* waitNs)
{
    double poll = 0;
    for (const CycleFrame& f : cycle.frames) {
        const double arrived = *t + static_cast<double>(f.request.size()) * charNs + kLatencyNs;
        const double replyStart = scans.EndAfter(arrived) + turnaroundNs;
        const double replyEnd = replyStart + static_cast<double>(f.replyLen) * charNs;
        poll += replyEnd - *t;
        *waitNs += replyStart - arrived;
        *t = replyEnd + kHostGapNs;
    }
    return poll;
}

}  // namespace

namespace {

// The poll times of the cycles simulated.
struct CycleTally {
    double sum = 0;
    double lo = HUGE_VAL;
    double hi = 0;
    long long n = 0;
    void Take(double pollNs)
    {
        sum += pollNs;
        lo = std::min(lo, pollNs);
        hi = std::max(hi, pollNs);
        ++n;
    }
};

// One simulation of cycles on a timeline of scans: t is now, waitNs sums
// the frames' waits from their landing to their reply.
struct Simulation {
    const CycleFrames& cycle;
    double charNs;
    double turnaroundNs;
    ScanTimeline scans;
    double t = 0;
    double waitNs = 0;
    double Cycle() { return RunCycle(cycle, charNs, turnaroundNs, scans, &t, &waitNs); }
};

// A steady scan: the first frame lands anywhere, the ones after it are
// locked to the scan ends; cycles until one repeats the one before.
double SteadyCycleNs(Simulation& sim)
{
    double steady = sim.Cycle();
    for (int i = 1; i < kMaxSteadyCycles; ++i) {
        sim.waitNs = 0;
        const double next = sim.Cycle();
        const bool same = std::fabs(next - steady) < 1;
        steady = next;
        if (same)
            break;
    }
    return steady;
}

// After a pause a cycle's first request lands at any point of a steady
// scan: as many evenly spaced points as random cycles, the mean without the
// draws' noise.
void CyclesAfterPauses(Simulation& sim, double scanNs, CycleTally* tally)
{
    sim.waitNs = 0;
    for (int i = 0; i < kRandomCycles; ++i) {
        sim.t = std::floor(sim.t / scanNs + 1) * scanNs + (i + 0.5) * scanNs / kRandomCycles;
        tally->Take(sim.Cycle());
    }
}

// A jittering scan: seeded cycles, each after a pause of a random part of
// a scan when the one before was shorter than the interval.
void JitteringCycles(Simulation& sim, const ControllerModel& model, double hostNs, CycleTally* tally)
{
    const double longestScanNs = (model.scanMs + model.scanJitterMs) * 1e6;
    Draws pauses(kForecastSeed + 1);
    sim.Cycle();  // from the scans' start
    sim.waitNs = 0;
    bool paused = false;
    for (int i = 0; i < kRandomCycles; ++i) {
        if (paused)
            sim.t += pauses.Next() * longestScanNs;
        const double pollNs = sim.Cycle();
        tally->Take(pollNs);
        paused = model.pausedCycles && pollNs + hostNs < model.intervalMs * 1e6;
    }
}

}  // namespace

CycleForecast ForecastCycle(const CycleFrames& cycle, double charTimeNs, const ControllerModel& model)
{
    CycleForecast f;
    if (model.scanMs <= 0 || cycle.frames.empty()) {
        f.meanMs = f.minMs = f.maxMs = cycle.CycleMs(charTimeNs, model.turnaroundMs);
        f.meanTurnaroundMs = model.turnaroundMs;
        f.cyclesSimulated = 1;
        return f;
    }
    const double scanNs = model.scanMs * 1e6;
    Simulation sim{cycle, charTimeNs, model.turnaroundMs * 1e6,
                   ScanTimeline(scanNs, model.scanJitterMs * 1e6, kForecastSeed)};
    // A cycle is followed by a pause when it and the host's gaps in it take
    // less than the interval.
    const double hostNs = kHostGapNs * static_cast<double>(cycle.frames.size());
    CycleTally tally;
    if (model.scanJitterMs > 0) {
        JitteringCycles(sim, model, hostNs, &tally);
    } else {
        const double steady = SteadyCycleNs(sim);
        if (model.pausedCycles && steady + hostNs < model.intervalMs * 1e6)
            CyclesAfterPauses(sim, scanNs, &tally);
        else
            tally.Take(steady);
    }
    f.meanMs = tally.sum / static_cast<double>(tally.n) / 1e6;
    f.minMs = tally.lo / 1e6;
    f.maxMs = tally.hi / 1e6;
    f.meanTurnaroundMs = sim.waitNs / static_cast<double>(tally.n * static_cast<long long>(cycle.frames.size())) / 1e6;
    f.cyclesSimulated = tally.n;
    return f;
}

}  // namespace fxhost
