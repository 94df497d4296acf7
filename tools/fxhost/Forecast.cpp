#include "Forecast.h"

#include "Display.h"
#include "FrameTrace.h"
#include "common/FxFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fxhost {

namespace {

// The speeds the forecast table shows beside the configured one.
constexpr int kTableBauds[] = {9600, 19200, 38400, 57600, 115200};
// A reply length the driver states is taken up to this.
constexpr int kMaxReplyLen = 4096;

// What the controller answers to a request that states replyLen bytes: an
// ACK alone, or a data reply of zeros with its sum.
QByteArray WellFormedReply(int replyLen)
{
    // Too short for even one data byte, so the request expects an acknowledgement and not data. A
    // length of 0 gives an empty reply.
    if (replyLen < fx::DataReplyLen(1))
        return QByteArray(std::max(replyLen, 0), fx::ACK);
    // For replyLen 8, STX lands at 0, four '0' characters at 1 to 4, ETX at 5, and positions 6 and
    // 7 are left for the sum. The data are the character '0' and not zero bytes, because the frame
    // carries hexadecimal text.
    QByteArray r(replyLen, '0');
    r[0] = fx::STX;
    r[replyLen - 3] = fx::ETX;
    fx::PutSum(r, replyLen - 3);
    return r;
}

fxserial::Settings AtBaud(const fxserial::Settings& line, int baud)
{
    fxserial::Settings s = line;
    s.baud = baud;
    return s;
}

std::string FrameText(const CycleFrame& f)
{
    // The description may open with "send: ", which is six characters and would be noise in a
    // table of frames.
    std::string s = DescribeRequest(f.request, f.regType);
    if (s.rfind("send: ", 0) == 0)
        s.erase(0, 6);
    return s + Printf(": %d + %d characters", f.request.size(), f.replyLen);
}

}  // namespace

// The line layer's character time, kept to a thousandth of a nanosecond.
double CharTimeNs(const fxserial::Settings& line) { return static_cast<double>(line.TransferNs(1000)) / 1000.0; }

QList<Keyboard> PollRecords(const std::vector<Variable>& vars)
{
    QList<Keyboard> records;
    for (const Variable& v : vars) {
        const int n = v.kind == ElemKind::Word32 ? v.count : 1;
        for (int i = 0; i < n; ++i) {
            Keyboard k;
            k.name = QString::fromStdString(v.text);
            k.auxText = k.name;
            k.regType = v.type;
            k.regAddr = v.kind == ElemKind::Word32 ? v.elem + i : v.elem;
            k.regCount = v.kind == ElemKind::Word32 ? 2 : v.count;
            records.append(k);
        }
    }
    return records;
}

std::string PlanInfo::Text() const
{
    // The cases are tested from most to least specific: a line cost can only have been set when
    // the extension exists, so the later two lines explain why it was not used.
    std::string s = Printf("%d poll block(s), planned ", blocks);
    if (lineCost)
        return s + Printf("for least wire time (line cost %d ns a character, %d us turnaround a frame)", charTimeNs,
                          turnaroundUs);
    if (!extension)
        return s + "by the grouping rule: the driver library has no SetLineTiming";
    return s + "by the grouping rule (--plan rule)";
}

// The order matters: the line timing has to reach the driver before ReCreatReadVarList, which does
// the planning. Under --plan rule, or without the extension, the two cost fields stay 0 and the
// driver is told nothing.
PlanInfo PlanScreen(const Options& opts, const DriverApi& api, QList<Keyboard>& records)
{
    PlanInfo info;
    info.extension = api.SetLineTiming != nullptr;
    if (info.extension && opts.plan == PlanMode::Line) {
        info.lineCost = true;
        info.charTimeNs = static_cast<int32_t>(std::lround(CharTimeNs(opts.line)));
        // A frame costs the controller's turnaround and its wait for the end
        // of the scan in progress. Where a request lands in the scan depends
        // on all the frames before it, which the planner is choosing, so it
        // is charged the mean wait of a request landing at a random time.
        const double frameMs = opts.turnaroundMs + ControllerModel::Of(opts).MeanScanWaitMs();
        // Milliseconds to whole microseconds: a 5 ms turnaround and a 10 ms mean wait give 15000.
        // The cap keeps a huge setting from overflowing the 32-bit argument.
        info.turnaroundUs = static_cast<int32_t>(std::min<double>(std::round(frameMs * 1000), INT32_MAX));
        api.SetLineTiming(info.charTimeNs, info.turnaroundUs);
    }
    // A negative result from the driver is taken as no blocks, so the count can be used as a loop
    // bound.
    info.blocks = std::max(0, api.ReCreatReadVarList(records));
    return info;
}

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

std::string ControllerModel::Text() const
{
    if (scanMs <= 0)
        return Printf("assumed: no program scan, each request answered after a %.0f ms turnaround", turnaroundMs);
    std::string s = Printf("assumed: a %d ms scan", scanMs);
    if (scanJitterMs > 0)
        s += Printf(" (%d-%d ms with jitter)", scanMs, scanMs + scanJitterMs);
    s += Printf(", answered at the first scan end after a request arrives, plus a %.0f ms turnaround", turnaroundMs);
    if (pausedCycles)
        s += Printf("; a cycle every %d ms (--interval), one after a pause starting at a random point of a scan",
                    intervalMs);
    return s;
}

namespace {

// What a pseudo-terminal and the wake-ups of both ends add to a frame beyond
// its characters: with no scan, fxhost measures each frame this much longer
// than its characters' time (0.36 ms at 115200 and 0.52 ms at 9600 against
// fxsim). With a scan it is part of the wait for the scan end and counts in
// no frame's time, but a request lands in the scan that much later than its
// characters alone say, which decides the scan end it makes.
constexpr double kLatencyNs = 0.45e6;
// fxhost's own time from a reply read to its next request written (DataCom,
// the driver's next ComCommunication): it counts in no frame's time, and
// delays where the next request lands. About 0.1 ms, from the measured poll
// time against the scan ends on fxsim's pty (scripts/pace_scan_bench.sh).
constexpr double kHostGapNs = 0.1e6;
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
    const double jitterNs = model.scanJitterMs * 1e6;
    const double turnaroundNs = model.turnaroundMs * 1e6;
    ScanTimeline scans(scanNs, jitterNs, kForecastSeed);
    Draws pauses(kForecastSeed + 1);
    double t = 0;
    double waitNs = 0;
    double sum = 0;
    double lo = HUGE_VAL;
    double hi = 0;
    long long n = 0;
    const auto take = [&](double pollNs) {
        sum += pollNs;
        lo = std::min(lo, pollNs);
        hi = std::max(hi, pollNs);
        ++n;
    };
    // A cycle is followed by a pause when it and the host's gaps in it take
    // less than the interval.
    const double hostNs = kHostGapNs * static_cast<double>(cycle.frames.size());
    const auto pausesAfter = [&](double pollNs) {
        return model.pausedCycles && pollNs + hostNs < model.intervalMs * 1e6;
    };
    double steady = 0;
    if (model.scanJitterMs <= 0) {
        // The first frame lands anywhere; the ones after it are locked.
        steady = RunCycle(cycle, charTimeNs, turnaroundNs, scans, &t, &waitNs);
        for (int i = 1; i < kMaxSteadyCycles; ++i) {
            waitNs = 0;
            const double next = RunCycle(cycle, charTimeNs, turnaroundNs, scans, &t, &waitNs);
            const bool same = std::fabs(next - steady) < 1;
            steady = next;
            if (same)
                break;
        }
    }
    if (model.scanJitterMs <= 0 && !pausesAfter(steady)) {
        take(steady);
    } else if (model.scanJitterMs <= 0) {
        waitNs = 0;
        // After a pause a cycle's first request lands at any point of a scan:
        // as many evenly spaced points as random cycles, the mean without
        // the draws' noise.
        for (int i = 0; i < kRandomCycles; ++i) {
            t = std::floor(t / scanNs + 1) * scanNs + (i + 0.5) * scanNs / kRandomCycles;
            take(RunCycle(cycle, charTimeNs, turnaroundNs, scans, &t, &waitNs));
        }
    } else {
        RunCycle(cycle, charTimeNs, turnaroundNs, scans, &t, &waitNs);  // from the scans' start
        waitNs = 0;
        bool paused = false;
        for (int i = 0; i < kRandomCycles; ++i) {
            if (paused)
                t += pauses.Next() * (scanNs + jitterNs);
            const double pollNs = RunCycle(cycle, charTimeNs, turnaroundNs, scans, &t, &waitNs);
            take(pollNs);
            paused = pausesAfter(pollNs);
        }
    }
    f.meanMs = sum / static_cast<double>(n) / 1e6;
    f.minMs = lo / 1e6;
    f.maxMs = hi / 1e6;
    f.meanTurnaroundMs = waitNs / static_cast<double>(n * static_cast<long long>(cycle.frames.size())) / 1e6;
    f.cyclesSimulated = n;
    return f;
}

namespace {

// The assumed model's mean turnaround per frame, as fxhost measures it.
double AssumedTurnaroundMs(const CycleFrames& cycle, double charTimeNs, const ControllerModel& m)
{
    if (cycle.frames.empty())
        return m.turnaroundMs + m.MeanScanWaitMs();
    return ForecastCycle(cycle, charTimeNs, m).meanTurnaroundMs;
}

// How far a model with turnaround t is from what was measured.
double Misfit(const CycleFrames& cycle, double charTimeNs, ControllerModel m, int t, const Turnaround& measured,
              double measuredCycleMs)
{
    m.turnaroundMs = t;
    if (!cycle.frames.empty() && measuredCycleMs > 0)
        return std::fabs(ForecastCycle(cycle, charTimeNs, m).meanMs - measuredCycleMs);
    return std::fabs(m.turnaroundMs + m.MeanScanWaitMs() - measured.meanMs);
}

// Answers spread over a scan that keeps no period: scans of S..S+J that
// cover the longest turnaround measured, S the one whose forecast meets the
// measured cycle.
std::string JitteringScanAdvice(const CycleFrames& cycle, double charTimeNs, ControllerModel fit,
                                const Turnaround& measured, double measuredCycleMs)
{
    const int longest = static_cast<int>(std::ceil(measured.maxMs));
    int best = longest;
    double bestMisfit = HUGE_VAL;
    for (int scan = 1; scan <= longest; ++scan) {
        fit.scanMs = scan;
        fit.scanJitterMs = longest - scan;
        const double m = Misfit(cycle, charTimeNs, fit, 0, measured, measuredCycleMs);
        if (m < bestMisfit) {
            bestMisfit = m;
            best = scan;
        }
    }
    return Printf("--scan-ms %d --scan-jitter %d --turnaround 0 would fit", best, longest - best);
}

}  // namespace

std::string FittingModelAdvice(const CycleFrames& cycle, double charTimeNs, const ControllerModel& assumed,
                               const Turnaround& measured, double replyPeriodMs, double measuredCycleMs)
{
    if (measured.samples == 0)
        return std::string();
    const double assumedMs = AssumedTurnaroundMs(cycle, charTimeNs, assumed);
    if (std::fabs(measured.medianMs - assumedMs) <= std::max(1.0, static_cast<double>(assumed.scanMs)))
        return std::string();
    ControllerModel fit = assumed;
    fit.scanJitterMs = 0;
    // Turnarounds all alike are a fixed turnaround, whatever period a screen
    // of equal frames keeps.
    const double spread = measured.maxMs - measured.minMs;
    fit.scanMs = spread >= 1.0 ? static_cast<int>(std::lround(replyPeriodMs)) : 0;
    if (fit.scanMs == 0 && spread >= 2.0)
        return JitteringScanAdvice(cycle, charTimeNs, fit, measured, measuredCycleMs);
    const int most = static_cast<int>(std::ceil(measured.maxMs)) + 1;
    int best = 0;
    double bestMisfit = HUGE_VAL;
    for (int t = 0; t <= most; ++t) {
        const double m = Misfit(cycle, charTimeNs, fit, t, measured, measuredCycleMs);
        if (m < bestMisfit) {
            bestMisfit = m;
            best = t;
        }
    }
    return Printf("--scan-ms %d --turnaround %d would fit", fit.scanMs, best);
}

bool DryRunCycle(const DriverApi& api, const ComInfo& info, int blocks, CycleFrames* out, std::string* error)
{
    out->frames.clear();
    out->blocks = blocks;
    int answered = 0;
    // Every block in a handful of frames; far more means the driver never
    // came round.
    const long long limit = 64LL * std::max(blocks, 1) + 64;
    for (long long step = 0; answered < blocks; ++step) {
        if (step >= limit) {
            *error = Printf("the driver did not complete a poll cycle of %d block(s) in %lld requests", blocks,
                            limit);
            return false;
        }
        Protocol* p = api.ComCommunication();
        if (!p) {
            *error = "the driver had no request due before the poll cycle was complete";
            return false;
        }
        if (!IsPollEntry(p->var)) {
            *error = "the driver served an entry other than a poll block in the dry run";
            return false;
        }
        CycleFrame f;
        f.regType = p->var.regType;
        f.regAddr = p->var.regAddr;
        f.regCount = p->var.regCount;
        f.request = p->sendData.left(std::max(0, std::min(p->sendLen, p->sendData.size())));
        f.replyLen = std::max(0, std::min(p->recvLen, kMaxReplyLen));
        QByteArray reply = WellFormedReply(f.replyLen);
        const int32_t rc = api.DataCom(&reply);
        if (rc != 1) {
            *error = Printf("the driver refused a well-formed reply of %d characters (DataCom returned %d)",
                            f.replyLen, rc);
            return false;
        }
        out->frames.push_back(f);
        if (info.batchDone >= info.batchTotal)
            ++answered;
    }
    return true;
}

std::string ForecastText(const Options& opts, const PlanInfo& plan, const CycleFrames& cycle)
{
    const ControllerModel model = ControllerModel::Of(opts);
    const double charNs = CharTimeNs(opts.line);
    const CycleForecast f = ForecastCycle(cycle, charNs, model);
    std::string s = "forecast: " + plan.Text() + "\n";
    for (size_t i = 0; i < cycle.frames.size(); ++i)
        s += Printf("  frame %zu: ", i + 1) + FrameText(cycle.frames[i]) + "\n";
    s += Printf("per cycle: %zu frame(s), %lld characters\n", cycle.frames.size(), cycle.Characters());
    s += model.Text() + "\n";
    // Without a scan time the wait shown for each frame is the configured turnaround; with one, it
    // is the mean that ForecastCycle found.
    if (model.scanMs <= 0) {
        // Passing 0 as the turnaround to CycleMs leaves only the time of the characters, so the
        // line can show both parts of the total.
        s += Printf("cycle time at %s: %.1f ms (%.1f ms of characters + %zu x %d ms turnaround)\n",
                    opts.line.Text().c_str(), f.meanMs, cycle.CycleMs(charNs, 0), cycle.frames.size(),
                    opts.turnaroundMs);
    } else {
        s += Printf("cycle time at %s: %.1f ms (%.1f ms of characters + %zu x %.1f ms scan wait and turnaround",
                    opts.line.Text().c_str(), f.meanMs, cycle.CycleMs(charNs, 0), cycle.frames.size(),
                    f.meanTurnaroundMs);
        // The range is left out when every simulated cycle took the same time.
        s += f.minMs == f.maxMs ? std::string(")\n")
                                : Printf("; %.1f..%.1f ms over %lld cycles)\n", f.minMs, f.maxMs, f.cyclesSimulated);
    }
    std::vector<CycleForecast> rows;
    // All rows are worked out before any is printed, because a spread at a single speed is enough
    // to give the whole table its min and max columns.
    bool range = false;
    for (int baud : kTableBauds) {
        rows.push_back(ForecastCycle(cycle, CharTimeNs(AtBaud(opts.line, baud)), model));
        range = range || rows.back().minMs != rows.back().maxMs;
    }
    s += range ? "    baud  cycle ms    min ms    max ms\n" : "    baud  cycle ms\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        s += Printf("  %6d  %8.1f", kTableBauds[i], rows[i].meanMs);
        s += range ? Printf("  %8.1f  %8.1f\n", rows[i].minMs, rows[i].maxMs) : "\n";
    }
    return s;
}

std::string ForecastJson(const Options& opts, const PlanInfo& plan, const CycleFrames& cycle)
{
    const ControllerModel model = ControllerModel::Of(opts);
    const CycleForecast f = ForecastCycle(cycle, CharTimeNs(opts.line), model);
    std::string s = Printf("{\"forecast\":{\"planner\":\"%s\",\"char_ns\":%.0f,\"turnaround_ms\":%d,\"scan_ms\":%d,"
                           "\"scan_jitter_ms\":%d,\"blocks\":%d,",
                           plan.lineCost ? "line" : "rule", CharTimeNs(opts.line), opts.turnaroundMs, model.scanMs,
                           model.scanJitterMs, plan.blocks);
    s += "\"assumed\":" + Display::JsonString(model.Text()) + ",\"frames\":[";
    for (size_t i = 0; i < cycle.frames.size(); ++i) {
        const CycleFrame& fr = cycle.frames[i];
        s += Printf("%s{\"type\":\"%s\",\"addr\":%d,\"count\":%d,\"request\":%d,\"reply\":%d}", i ? "," : "",
                    fr.regType.toStdString().c_str(), fr.regAddr, fr.regCount, fr.request.size(), fr.replyLen);
    }
    s += Printf("],\"characters\":%lld,\"line\":\"%s\",\"cycle_ms\":%.3f,\"cycle_min_ms\":%.3f,"
                "\"cycle_max_ms\":%.3f,\"wait_per_frame_ms\":%.3f,\"by_baud\":{",
                cycle.Characters(), opts.line.Text().c_str(), f.meanMs, f.minMs, f.maxMs, f.meanTurnaroundMs);
    bool first = true;
    for (int baud : kTableBauds) {
        s += Printf("%s\"%d\":%.3f", first ? "" : ",", baud,
                    ForecastCycle(cycle, CharTimeNs(AtBaud(opts.line, baud)), model).meanMs);
        first = false;
    }
    return s + "}}}";
}

}  // namespace fxhost
