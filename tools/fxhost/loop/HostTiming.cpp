// The run's learning of the line: the controller's scan times asked at
// start, the timing learned from the replies put into use at cycle ends,
// the poll list planned again and the forecast made again for it, and what
// the summary says of it. Communication thread only.
#include "Host.h"

#include "Printf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fxhost {

bool Host::ReadControllerScans(std::string* fatal)
{
    AskControllerScans();
    while (scanRead_ == ScanRead::Asked && !run_.Stopped() && Clock::now() < DurationEnd()) {
        if (!Exchange(fatal))
            return false;
        requests_.ReportFinishedGets();
        TakeControllerScans();
        if (session_.LinkTimedOut(fatal))
            return false;
    }
    return true;
}

void Host::AskControllerScans()
{
    if (!timing_.Learning() || !timing_.WantsControllerScans() || vars_.empty())
        return;
    std::string why;
    if (!ParseVariable(api_, "SD" + std::to_string(ControllerScans::kFirst) + ":" +
                                 std::to_string(ControllerScans::kCount), 0, &scanVar_, &why) ||
        !requests_.StartOwnRead(scanVar_)) {
        scanNote_ = "not asked: " + (why.empty() ? std::string("the driver did not queue the read") : why);
        return;
    }
    scanRead_ = ScanRead::Asked;
}

// A controller without them refuses the read or holds zeros: said once, and
// the scan is learned from the replies alone.
void Host::TakeControllerScans()
{
    const int result = requests_.OwnReadResult();
    if (result == 0)
        return;
    scanRead_ = ScanRead::Taken;
    const char* what = "the controller's scan times (SD8010..SD8012)";
    if (result != fx_contract::kCallbackDone) {
        scanNote_ = "not read: the controller refused the read or did not answer it";
        display_.Message(std::string(what) + " " + scanNote_ + "; the scan is learned from the replies");
        return;
    }
    QByteArray bytes;
    api_.GetRegisterData(scanVar_.type, scanVar_.elem, opts_.station, &bytes, scanVar_.RegCount());
    const std::vector<int64_t> v = DecodeValues(scanVar_, bytes);
    ControllerScans scans;
    if (v.size() >= static_cast<size_t>(ControllerScans::kCount)) {
        scans.present = static_cast<int>(v[0]);
        scans.shortest = static_cast<int>(v[1]);
        scans.longest = static_cast<int>(v[2]);
    }
    if (!timing_.TakeControllerScans(scans)) {
        scanNote_ = Printf("not used: %d/%d/%d (0.1 ms) are no scan times", scans.present, scans.shortest,
                           scans.longest);
        display_.Message(std::string(what) + " " + scanNote_ + "; the scan is learned from the replies");
        return;
    }
    session_.SetTiming(timing_.InUse());
    if (opts_.verbose)
        std::fprintf(stderr, "fxhost: %s: present %.1f ms, shortest %.1f ms, longest %.1f ms\n", what,
                     scans.present / 10.0, scans.shortest / 10.0, scans.longest / 10.0);
}

namespace {

// What identifies a cycle's frames: their blocks, in order.
uint64_t FramesKey(const CycleFrames& c)
{
    uint64_t h = 0xCBF29CE484222325ULL;
    const auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3ULL; };
    for (const CycleFrame& f : c.frames) {
        for (QChar ch : f.regType)
            mix(ch.unicode());
        mix(static_cast<uint32_t>(f.regAddr));
        mix(static_cast<uint32_t>(f.regCount));
    }
    return h;
}

}  // namespace

void Host::LearnAtCycleEnd(const CycleReport& r)
{
    const long long cycle = cycles_.Cycles();
    const bool clean = cycles_.LastCleanCycleNumber() == cycle && cycle > lastReplanCycle_;
    // The frames of the plan in use, once a cycle of it went clean.
    if (forecastDue_ && clean) {
        forecastDue_ = false;
        RemakeForecast(cycles_.LastCleanCycle(), true);
    }
    if (clean && trial_.Running() && TrialStep(r))
        return;
    if (!timing_.CycleEnded(cycle))
        return;
    const TimingInUse& now = timing_.InUse();
    session_.SetTiming(now);
    const CycleFrames& frames = forecastFrames_;
    const double meanChars =
        frames.frames.empty() ? 0 : static_cast<double>(frames.Characters()) / static_cast<double>(frames.frames.size());
    const bool lineKept = !trial_.Done() || trial_.Kept() == PlanTrial::Plan::Line;
    if (opts_.plan == PlanMode::Line && api_.SetLineTiming && lineKept && !trial_.Running() &&
        ReplanDue(planModel_, now.model, CharTimeNs(opts_.line), meanChars)) {
        Replan(cycle);
        // The first plan for the learned timing is measured against the
        // grouping rule's.
        if (!trial_.Done())
            trial_.Start();
        return;
    }
    if (!forecastDue_ && !frames.frames.empty())
        RemakeForecast(frames, false);
}

bool Host::TrialStep(const CycleReport& r)
{
    const PlanTrial::Next next = trial_.CleanCycle(r.poll.ms, FramesKey(cycles_.LastCleanCycle()));
    const long long cycle = cycles_.Cycles();
    if (next == PlanTrial::Next::PlanByRule) {
        PlanByRule(cycle);
        return true;
    }
    if (trial_.Done())
        display_.Message("poll plans compared: " + trial_.Text());
    if (next == PlanTrial::Next::PlanForLine) {
        Replan(cycle);
        return true;
    }
    return false;
}

// Between two cycles: the driver serves the next poll block of the new
// list, and the image keeps every value read so far.
void Host::Replan(long long cycle)
{
    const ControllerModel& model = timing_.InUse().model;
    const PlanInfo plan = PlanScreen(opts_, model, api_, keyboards_);
    cycles_.SetPollBlocks(plan.blocks);
    planModel_ = model;
    ++replans_;
    lastReplanCycle_ = cycle;
    forecastDue_ = true;
    display_.Message(Printf("poll list planned again at cycle %lld for the line as measured (%s): %d poll block(s)",
                            cycle, ModelText(model).c_str(), plan.blocks));
}

void Host::PlanByRule(long long cycle)
{
    api_.SetLineTiming(0, 0);
    const int blocks = std::max(0, api_.ReCreatReadVarList(keyboards_));
    cycles_.SetPollBlocks(blocks);
    ++replans_;
    lastReplanCycle_ = cycle;
    forecastDue_ = true;
    display_.Message(Printf("poll list planned by the grouping rule at cycle %lld, to measure it against the "
                            "line's plan: %d poll block(s)",
                            cycle, blocks));
}

// measureAgain: the measured mean starts afresh, for a new plan or a
// forecast that moved.
void Host::RemakeForecast(const CycleFrames& frames, bool measureAgain)
{
    if (&frames != &forecastFrames_)
        forecastFrames_ = frames;
    const CycleForecast f = ForecastCycle(forecastFrames_, CharTimeNs(opts_.line), timing_.InUse().model);
    const bool moved = forecastMs_ <= 0 || std::fabs(f.meanMs - forecastMs_) > 0.02 * forecastMs_;
    forecastMs_ = f.meanMs;
    assumedTurnaroundMs_ = f.meanTurnaroundMs;
    if (measureAgain || moved) {
        measuredFrom_ = cycles_.Cycles();
        pollMsAtMark_ = cycles_.PollMsTotal();
    }
}

TimingReport Host::MakeTimingReport() const
{
    TimingReport t;
    const TimingInUse& u = timing_.InUse();
    t.text = TimingText(timing_);
    if (replans_ > 0)
        t.text += Printf(", poll list planned again %d time(s), last at cycle %lld", replans_, lastReplanCycle_);
    t.learning = timing_.Learning();
    t.learned = u.learned;
    t.turnaroundMs = u.model.turnaroundMs;
    t.scanMs = u.model.scanMs;
    t.scanJitterMs = u.model.scanJitterMs;
    t.longestTurnaroundMs = u.longestTurnaroundMs;
    const LineEstimate e = timing_.EstimateNow();
    if (e.Known())
        t.estimate = e.Text();
    t.advice = ToldAdvice(opts_, u.model, e);
    t.controllerScans = timing_.HaveControllerScans();
    t.shortestScanMs = timing_.Scans().shortest / 10.0;
    t.longestScanMs = timing_.Scans().longest / 10.0;
    t.controllerScansNote = scanNote_;
    t.learnedAtCycle = timing_.LearnedAtCycle();
    t.replans = replans_;
    t.planTrial = trial_.Text();
    t.lastReplanCycle = lastReplanCycle_;
    t.measuredFromCycle = 1;
    return t;
}

}  // namespace fxhost
