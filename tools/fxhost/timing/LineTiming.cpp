#include "LineTiming.h"

#include "ControllerModel.h"
#include "Printf.h"

#include <algorithm>
#include <cmath>

namespace fxhost {

namespace {

// Turnarounds closer together than this over nearly all replies are one
// fixed turnaround: a scan would spread them.
constexpr double kFixedSpreadMs = 1.0;
// Reply starts of a steady scan are whole scans apart to within the
// scheduling of both ends.
constexpr double kPeriodToleranceMs = 0.3;
constexpr double kSteadyRoomMs = 0.3;
// The jittering scan is fitted on the most recent neighbours, each drawn
// this many times.
constexpr size_t kFitSamples = 512;
constexpr int kFitDraws = 4;
constexpr int kFitQuantiles = 16;
constexpr size_t kFitBins = 8;
constexpr double kFitLowest = 0.01;
constexpr double kTurnaroundMargin = 0.5;  // of the least misfit
constexpr double kFitHighest = 0.99;
constexpr uint64_t kFitSeed = 0x5CA77EDULL;
// No controller scans faster; the search starts there.
constexpr double kLeastScanMs = 1.0;

double Quantile(const std::vector<float>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const double at = p * static_cast<double>(sorted.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(at));
    const size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (at - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

// A uniform draw in [0, 1) for draw j of sample i, copy d: the same for
// every candidate, so that the fit compares candidates, not draws.
double Uniform(size_t i, int d, uint64_t j)
{
    uint64_t z = kFitSeed + ((static_cast<uint64_t>(i) * kFitDraws + static_cast<uint64_t>(d)) << 20) + j;
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// A neighbour's previous reply began at a scan end plus the turnaround; its
// request then landed afterMs + turnaround into the scans after that end.
// The candidate's turnarounds for them against the measured ones, as the
// mean distance between their quantiles, taken among neighbours that landed
// alike (kFitBins groups by afterMs): how far into the scans a request
// lands decides how long it waits.
struct JitterFit {
    std::vector<float> after;     // per neighbour, ms, ascending
    std::vector<float> measured;  // their turnarounds, sorted within each group
    std::vector<size_t> groups;   // where each group starts, and the end
    mutable std::vector<float> sim;

    // Sorts the neighbours by where they landed and groups them.
    void Group()
    {
        std::vector<size_t> order(after.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return after[a] < after[b]; });
        std::vector<float> a(after.size()), m(after.size());
        for (size_t i = 0; i < order.size(); ++i) {
            a[i] = after[order[i]];
            m[i] = measured[order[i]];
        }
        after.swap(a);
        measured.swap(m);
        groups.clear();
        for (size_t g = 0; g <= kFitBins; ++g)
            groups.push_back(after.size() * g / kFitBins);
        for (size_t g = 0; g + 1 < groups.size(); ++g)
            std::sort(measured.begin() + static_cast<long>(groups[g]), measured.begin() + static_cast<long>(groups[g + 1]));
    }

    double Misfit(double t, double s, double j) const
    {
        double w = 0;
        for (size_t g = 0; g + 1 < groups.size(); ++g) {
            if (groups[g + 1] == groups[g])
                continue;
            sim.clear();
            for (size_t i = groups[g]; i < groups[g + 1]; ++i) {
                const double landed = after[i] + t;
                for (int d = 0; d < kFitDraws; ++d) {
                    double end = 0;
                    for (uint64_t k = 0; end <= landed; ++k)
                        end += s + j * Uniform(i, d, k);
                    sim.push_back(static_cast<float>(end - after[i]));
                }
            }
            std::sort(sim.begin(), sim.end());
            const std::vector<float> mine(measured.begin() + static_cast<long>(groups[g]),
                                          measured.begin() + static_cast<long>(groups[g + 1]));
            double gw = 0;
            for (int q = 0; q < kFitQuantiles; ++q) {
                const double p = kFitLowest + (kFitHighest - kFitLowest) * (q + 0.5) / kFitQuantiles;
                gw += std::fabs(Quantile(mine, p) - Quantile(sim, p));
            }
            w += gw / kFitQuantiles * static_cast<double>(groups[g + 1] - groups[g]);
        }
        return w / static_cast<double>(after.size());
    }
};

// A scan's mean length and its spread are searched for rather than its
// shortest: the mean is what the turnarounds' middle shows, the spread their
// width, so that one can be found with the other held.
struct Candidate {
    double t = 0, mean = 0, j = 0;
    double misfit = HUGE_VAL;
    double Scan() const { return mean - j / 2; }
};

// One parameter over lo..hi in steps, the others held; a later value only
// when better, so that ties keep the one held.
void Search(const JitterFit& fit, Candidate* best, double Candidate::*param, double lo, double hi, double step)
{
    constexpr double margin = 1e-6;
    for (double v = std::max(lo, 0.0); v <= hi + 1e-9; v += step) {
        Candidate c = *best;
        c.*param = v;
        if (c.Scan() < kLeastScanMs)
            continue;
        c.misfit = fit.Misfit(c.t, c.Scan(), c.j);
        if (c.misfit < best->misfit - margin)
            *best = c;
    }
}

// The scan's mean and spread, and a turnaround up to most, from start.
Candidate FitScan(const JitterFit& fit, Candidate best, double top, double most)
{
    best.misfit = fit.Misfit(best.t, best.Scan(), best.j);
    for (int round = 0; round < 3; ++round) {
        Search(fit, &best, &Candidate::mean, kLeastScanMs, top, 0.5);
        Search(fit, &best, &Candidate::j, 0, 2 * best.mean, 0.5);
        if (most > 0)
            Search(fit, &best, &Candidate::t, 0, most, std::max(0.1, most / 10));
    }
    Search(fit, &best, &Candidate::mean, best.mean - 0.5, best.mean + 0.5, 0.1);
    Search(fit, &best, &Candidate::j, best.j - 0.5, best.j + 0.5, 0.1);
    return best;
}

}  // namespace

std::string LineEstimate::Text() const
{
    switch (kind) {
    case Kind::Unknown:
        return "too few replies";
    case Kind::Fixed:
        return Printf("turnaround %.1f ms, no scan seen", turnaroundMs);
    case Kind::Steady:
        return Printf("turnaround %.1f ms, scan %.1f ms", turnaroundMs, scanMs);
    case Kind::Jitter:
        break;
    }
    return Printf("turnaround %.1f ms, scan %.1f + %.1f ms", turnaroundMs, scanMs, scanJitterMs);
}

LineTimingEstimator::LineTimingEstimator(double charNs) : charNs_(charNs) { kept_.reserve(kKept); }

void LineTimingEstimator::Reply(const ReplyTimes& t)
{
    // The request's last character left sendLen characters after it was
    // handed over; the reply's first was seen a character after it began.
    const double endNs = t.sentNs + static_cast<double>(t.sendLen) * charNs_;
    const double startNs = t.firstNs - charNs_;
    Sample s;
    s.turnMs = static_cast<float>(std::max(0.0, startNs - endNs) / 1e6);
    s.afterMs = havePrevious_ ? static_cast<float>((endNs - previousStartNs_) / 1e6) : -1.0f;
    s.gapMs = havePrevious_ ? static_cast<float>((startNs - previousStartNs_) / 1e6) : 0.0f;
    s.landsMs = static_cast<float>(static_cast<double>(previousReplyLen_ + t.sendLen) * charNs_ / 1e6 +
                                   kForecastHostGapMs + kForecastLatencyMs);
    previousStartNs_ = startNs;
    previousReplyLen_ = t.replyLen;
    havePrevious_ = true;
    ++seen_;
    if (kept_.size() < kKept) {
        kept_.push_back(s);
        return;
    }
    kept_[next_] = s;
    next_ = (next_ + 1) % kKept;
}

double CommonPeriodMs(const std::vector<float>& gaps, double toleranceMs)
{
    constexpr size_t kLeastGaps = 8;
    constexpr double kLeastPeriodMs = 2.0;
    // A reply held back by the scheduling of either end now and then.
    constexpr double kFitting = 0.9;
    if (gaps.size() < kLeastGaps)
        return 0;
    // Every reply starts at least one scan after the one before it: the
    // period is the shortest gap over a whole number, made exact by the
    // gaps that fit it (their sum over the scans they span), so that a gap
    // of many scans does not stray from it.
    const double shortest = *std::min_element(gaps.begin(), gaps.end());
    for (int k = 1; shortest / k >= kLeastPeriodMs - toleranceMs; ++k) {
        double period = shortest / k;
        size_t fit = 0;
        for (int pass = 0; pass < 2; ++pass) {
            double spanned = 0, sum = 0;
            fit = 0;
            for (float g : gaps) {
                const double scans = std::round(g / period);
                if (scans >= 1 && std::fabs(g - scans * period) <= toleranceMs) {
                    ++fit;
                    spanned += scans;
                    sum += g;
                }
            }
            if (spanned > 0)
                period = sum / spanned;
        }
        if (period >= kLeastPeriodMs && static_cast<double>(fit) >= kFitting * static_cast<double>(gaps.size()))
            return period;
    }
    return 0;
}

// Each neighbour's reply came a whole number of scans after the one before
// it: the first scan end after where its request landed. Where the forecast
// lands a request, a turnaround puts it into the same scan when it lies
// between that many scans less one and that many, less where it lands. Of
// what all neighbours allow (but a few held back), the least is taken, with
// a little room so that a request landing right at a scan end is not
// forecast into the scan before: the forecast then locks to the scan ends
// as the line did.
double LineTimingEstimator::SteadyTurnaroundMs(double period, double least) const
{
    std::vector<float> lo, hi;
    for (const Sample& s : kept_) {
        // A reply held back past a scan, or one after a reply that began at
        // no scan end, tells nothing of where requests land.
        const double scans = std::round(s.gapMs / period);
        if (s.afterMs < 0 || s.turnMs > least + period + kPeriodToleranceMs ||
            std::fabs(s.gapMs - scans * period) > kPeriodToleranceMs)
            continue;
        lo.push_back(static_cast<float>((scans - 1) * period - s.landsMs));
        hi.push_back(static_cast<float>(scans * period - s.landsMs));
    }
    std::sort(lo.begin(), lo.end());
    std::sort(hi.begin(), hi.end());
    const double from = std::max(0.0, Quantile(lo, 0.98));
    const double to = Quantile(hi, 0.02);
    if (lo.empty() || to < from)
        return std::clamp(Quantile(lo, 0.98), 0.0, least);
    return from + std::min(0.25 * (to - from), kSteadyRoomMs);
}

LineEstimate LineTimingEstimator::Estimate() const
{
    LineEstimate e;
    e.samples = seen_;
    std::vector<float> turns, gaps;
    turns.reserve(kept_.size());
    for (const Sample& s : kept_) {
        turns.push_back(s.turnMs);
        if (s.afterMs >= 0)
            gaps.push_back(s.gapMs);
    }
    if (turns.empty())
        return e;
    std::sort(turns.begin(), turns.end());
    e.longestTurnaroundMs = turns.back();
    if (turns.size() < kLeast)
        return e;
    const double low = Quantile(turns, 0.01);
    const double high = Quantile(turns, 0.99);
    if (Quantile(turns, 0.95) - Quantile(turns, 0.05) < kFixedSpreadMs) {
        e.kind = LineEstimate::Kind::Fixed;
        e.turnaroundMs = Quantile(turns, 0.5);
        return e;
    }
    const double period = CommonPeriodMs(gaps, kPeriodToleranceMs);
    if (period > 0) {
        // Each reply waited less than a scan past its turnaround: the
        // turnaround is at least the longest less a scan and at most the
        // least; the least the replies bear out is taken.
        e.kind = LineEstimate::Kind::Steady;
        e.scanMs = period;
        e.turnaroundMs = SteadyTurnaroundMs(period, low);
        return e;
    }
    // A jittering scan: the scan lengths and the turnaround whose replies,
    // drawn for the same requests, fall as the measured ones do.
    // A reply held back now and then by either end's scheduling is no
    // scan's: far beyond the spread of the rest, it is left out of the fit,
    // and so is the reply after it, whose previous one began at no scan end.
    const double mid = Quantile(turns, 0.5);
    const double cut = mid + 2 * (Quantile(turns, 0.9) - mid) + kPeriodToleranceMs;
    JitterFit fit;
    bool afterHeldBack = false;
    for (size_t n = 0; n < kept_.size(); ++n) {
        const Sample& s = kept_[(next_ + n) % kept_.size()];
        const bool heldBack = s.turnMs > cut;
        if (s.afterMs >= 0 && !heldBack && !afterHeldBack) {
            fit.after.push_back(s.afterMs);
            fit.measured.push_back(s.turnMs);
        }
        afterHeldBack = heldBack;
    }
    // The most recent.
    if (fit.after.size() > kFitSamples) {
        const auto drop = static_cast<long>(fit.after.size() - kFitSamples);
        fit.after.erase(fit.after.begin(), fit.after.begin() + drop);
        fit.measured.erase(fit.measured.begin(), fit.measured.begin() + drop);
    }
    if (fit.after.size() < kLeast) {
        e.kind = LineEstimate::Kind::Jitter;
        e.scanMs = std::max(kLeastScanMs, high - low);
        e.turnaroundMs = low;
        return e;
    }
    fit.Group();
    fit.sim.reserve(fit.after.size() * kFitDraws);
    std::vector<float> sortedGaps = gaps;
    std::sort(sortedGaps.begin(), sortedGaps.end());
    const double top = std::max(2 * kLeastScanMs, Quantile(sortedGaps, 0.99));
    Candidate start;
    start.mean = std::max(kLeastScanMs, 0.75 * high);
    start.j = std::max(0.0, 0.5 * high);
    // Where no request lands near a scan's end the turnaround shows nowhere
    // and any up to the least fits: the scan alone is fitted first, and a
    // turnaround taken only when it fits clearly better.
    const Candidate alone = FitScan(fit, start, top, 0);
    const Candidate both = FitScan(fit, start, top, low);
    const Candidate& best = alone.misfit <= both.misfit * (1 + kTurnaroundMargin) ? alone : both;
    e.turnaroundMs = best.t;
    e.scanMs = best.Scan();
    e.scanJitterMs = best.j;
    e.kind = best.j >= 0.5 ? LineEstimate::Kind::Jitter : LineEstimate::Kind::Steady;
    if (e.kind == LineEstimate::Kind::Steady)
        e.scanJitterMs = 0;
    return e;
}

}  // namespace fxhost
