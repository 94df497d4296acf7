#include "Host.h"

#include "Forecast.h"
#include "FrameTrace.h"
#include "Stamp.h"
#include "common/FxFrame.h"
#include "TableView.h"
#include "Recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace fxhost {

namespace {

// The driver keeps a pointer to this record for as long as it is loaded, and
// the library stays loaded until the process ends.
ComInfo g_comInfo;
RunControl* g_run = nullptr;
Requests* g_requests = nullptr;
Recorder* g_recorder = nullptr;

// A reply length the driver asks for is taken up to this, far beyond the
// longest frame.
constexpr int kMaxReplyLen = 4096;

// The reasons a run reaches its end without a failure.
constexpr char kCyclesReached[] = "cycles reached";
constexpr char kDurationReached[] = "duration reached";
constexpr char kRequestsFinished[] = "writes and gets finished";

}  // namespace

Host::Host(const Options& opts, const DriverApi& api, const std::vector<Variable>& vars, fxserial::Line& line,
           Display& display, Input input)
    : opts_(opts), api_(api), vars_(vars), display_(display), input_(input), cycles_(vars, display, opts),
      session_(opts, line, run_, cycles_.Totals(), display), requests_(opts, api, run_, display),
      commands_(opts, api, vars, requests_, run_, display), timing_(opts, CharTimeNs(opts.line))
{
    g_run = &run_;
    g_requests = &requests_;
    display_.OnSinkFailure([this](const char* why) { run_.RequestStop(why); });
}

Host::~Host()
{
    JoinThreads();
    g_requests = nullptr;
    g_run = nullptr;
    g_recorder = nullptr;
}

void Host::SetRecorder(Recorder* r)
{
    recorder_ = g_recorder = r;
    r->Attach(session_, cycles_.Totals());
}

void Host::SignalStop(int)
{
    // A second interrupt: the user does not want to wait.
    if (!g_run || g_run->Stopped()) {
        TableView::RestoreTerminalNow();
        _exit(130);
    }
    g_run->RequestStop("interrupted");
}

int32_t Host::CallbackEntry(int32_t arg, int32_t ownerKind, int32_t ownerId, int32_t result)
{
    if (g_requests)
        g_requests->OnCallback(arg, ownerKind, ownerId, result);
    if (g_recorder)
        g_recorder->Callback(ownerKind, ownerId, result);
    return 0;
}

std::vector<std::vector<int64_t>> Host::Snapshot() const
{
    std::vector<std::vector<int64_t>> all;
    all.reserve(vars_.size());
    for (const Variable& v : vars_) {
        QByteArray bytes;
        api_.GetRegisterData(v.type, v.elem, opts_.station, &bytes, v.RegCount());
        all.push_back(DecodeValues(v, bytes));
    }
    return all;
}

// Null once may be an entry given up inside the call: ask again at once.
// Null twice is nothing due: wait for a write or a get to be queued, a stop,
// the end of --duration or of the link's patience. With poll blocks planned
// something is always due, so that wait is bounded by a turnaround.
void Host::WaitIdle()
{
    if (++idleCalls_ <= 1)
        return;
    auto until = std::min(DurationEnd(), session_.LinkDeadline());
    if (cycles_.PollBlocks() > 0)
        until = std::min(until, Clock::now() + std::chrono::milliseconds(std::max(
                                              static_cast<int>(std::ceil(timing_.InUse().model.turnaroundMs)), 1)));
    run_.WaitForWork(until);
}

// One request: ask the driver, send, collect, hand back. False ends the run
// with *fatal set.
bool Host::Exchange(std::string* fatal)
{
    const auto began = Clock::now();
    // No request of the driver's goes out on a line out of step: a sync read
    // first, and while it goes unanswered the driver's next entry is handed
    // back unanswered, unsent, so that its retries and the cycle go on.
    if (!session_.InStep()) {
        SyncAttempt a;
        const bool ok = session_.Sync(&a, fatal);
        if (a.over && opts_.trace)
            TraceSync(a);
        if (a.over && recorder_)
            recorder_->Synced(a);
        if (!ok)
            return false;
        timing_.Broken();
        if (!session_.InStep())
            return HandBack(a, began);
    }
    Protocol* p = api_.ComCommunication();
    if (!p) {
        // An entry given up inside the call has called back.
        requests_.ExchangeSettled(false, 0);
        WaitIdle();
        return true;
    }
    idleCalls_ = 0;
    // The record stays the driver's; keep what is needed past DataCom.
    const int sendLen = std::max(0, std::min(p->sendLen, p->sendData.size()));
    const QByteArray frame = p->sendData.left(sendLen);
    const int recvLen = std::max(0, std::min(p->recvLen, kMaxReplyLen));
    ExchangeRecord x;
    x.var = p->var;

    Transfer& t = transfer_;
    if (!session_.Exchange(frame, recvLen, &t, fatal))
        return false;
    if (recorder_)
        recorder_->Exchanged(frame, recvLen, x.var, t);
    if (opts_.trace)
        TraceExchange(frame, t, recvLen, x.var.regType);
    x.rc = api_.DataCom(&t.reply);
    x.batchComplete = g_comInfo.batchDone >= g_comInfo.batchTotal;
    x.frame = frame;
    x.reply = t.reply;
    x.expected = recvLen;
    x.turnaroundMs = t.turnaroundMs;
    x.replyStart = t.replyStart;
    const bool failed = !x.Good() && !t.lost;
    if (x.Good() && t.firstNs > 0) {
        const double sentNs = 1e9 * Seconds(t.sent - start_);
        timing_.Reply({sentNs, sentNs + t.firstNs, sendLen, t.reply.size()});
    } else {
        timing_.Broken();
    }
    if (x.Good())
        session_.GoodReply();
    else if (failed)
        session_.Unanswered(recvLen);
    if (!x.Good())
        requests_.ExchangeFailed(x.var, x.rc, FaultOf(frame, x.var.regType, true, t.reply, recvLen));
    requests_.ExchangeSettled(x.OwnWriteGivenUp(), x.rc);
    const bool ok = !failed || opts_.sync || session_.Resync(sendLen, recvLen, fatal);
    if (recorder_)
        recorder_->Answered(x.rc);
    x.ms = 1000.0 * Seconds(Clock::now() - began);
    cycles_.Count(x);
    return ok;
}

bool Host::HandBack(const SyncAttempt& a, Clock::time_point began)
{
    if (run_.Stopped() || Clock::now() >= DurationEnd() || Clock::now() > session_.LinkDeadline() ||
        !session_.HandBackDue())
        return true;
    Protocol* p = api_.ComCommunication();
    if (!p) {
        requests_.ExchangeSettled(false, 0);
        return true;
    }
    idleCalls_ = 0;
    session_.HandedBack();
    timing_.Broken();
    ExchangeRecord x;
    x.var = p->var;
    x.handedBack = true;
    // Never anything the driver could take for an answer: a lone NAK where
    // the line refused the sync read, else nothing.
    QByteArray handed;
    if (!a.first.isEmpty() && a.first.at(0) == fx::NAK)
        handed = a.first.left(1);
    if (opts_.trace)
        std::fprintf(stderr, "%s%s%d: not sent, the line is out of step; handed back unanswered\n",
                     TracePrefix().c_str(), qPrintable(x.var.regType), x.var.regAddr);
    // Kept before DataCom, which may build the next frame in the record.
    x.frame = p->sendData.left(std::max(0, std::min(p->sendLen, p->sendData.size())));
    x.rc = api_.DataCom(&handed);
    x.batchComplete = g_comInfo.batchDone >= g_comInfo.batchTotal;
    // The failure is named as the line showed it to the sync read.
    x.reply = a.first;
    x.expected = a.read->replyLen;
    if (!x.Good())
        requests_.ExchangeFailed(x.var, x.rc, FaultOf(x.frame, x.var.regType, false, x.reply, x.expected));
    requests_.ExchangeSettled(x.OwnWriteGivenUp(), x.rc);
    x.ms = 1000.0 * Seconds(Clock::now() - began);
    cycles_.Count(x);
    return true;
}

void Host::TraceSync(const SyncAttempt& a) const
{
    const double ms = 1000.0 * Seconds(a.collected - a.sent);
    std::fprintf(stderr, "%ssync read %s (%d bytes expected) | %s\n", TracePrefix(a.sent).c_str(),
                 a.read->what.c_str(), a.read->replyLen, RawBytes(a.read->frame).c_str());
    if (a.reply.isEmpty())
        std::fprintf(stderr, "%ssync: no reply in %.1f ms, %lld late byte(s) discarded\n",
                     TracePrefix(a.collected).c_str(), ms, a.discarded);
    else
        std::fprintf(stderr, "%ssync: in step after %lld late byte(s) discarded (%.1f ms) | %s\n",
                     TracePrefix(a.collected).c_str(), a.discarded, ms, RawBytes(a.reply).c_str());
}

// Each frame in words, with its bytes beside: a garbled reply shows what came.
// The request is stamped when it was sent, the reply when it came (or the
// wait for it ended), with the time between.
void Host::TraceExchange(const QByteArray& frame, const Transfer& t, int expected, const QString& type) const
{
    const QByteArray& reply = t.reply;
    const Clock::time_point came = t.collected == Clock::time_point() ? Clock::now() : t.collected;
    std::fprintf(stderr, "%s%s | %s\n", TracePrefix(t.sent).c_str(), DescribeRequest(frame, type).c_str(),
                 RawBytes(frame).c_str());
    std::fprintf(stderr, "%s%s (%.1f ms)%s%s\n", TracePrefix(came).c_str(),
                 DescribeReply(reply, expected, type).c_str(), 1000.0 * Seconds(came - t.sent),
                 reply.isEmpty() ? "" : " | ", reply.isEmpty() ? "" : RawBytes(reply).c_str());
}

// --interval is the cycle period: the next cycle starts that long after the
// last one started, or when the link's patience runs out first.
void Host::PauseBetweenCycles()
{
    if (opts_.intervalMs > 0)
        run_.Sleep(std::min({cycles_.CycleStart() + std::chrono::milliseconds(opts_.intervalMs), DurationEnd(),
                             session_.LinkDeadline()}));
    cycles_.StartCycle();
}

Clock::time_point Host::DurationEnd() const
{
    if (opts_.duration <= 0)
        return Clock::time_point::max();
    return start_ + std::chrono::microseconds(static_cast<long long>(opts_.duration * 1e6));
}

// Exchanges until a bound or a stop (the reason returned) or a failure
// (*fatal set, nothing returned).
std::string Host::CommunicationLoop(std::string* fatal)
{
    std::string reason;
    while (!StopDue(&reason)) {
        if (!Exchange(fatal))
            return std::string();
        // A cycle is every poll block tried once, whether it was answered or
        // given up and passed over: on a noisy line cycles go on, and show
        // what failed. The driver's cycleDone, which needs a cycle without a
        // failure, is not used.
        if (cycles_.CycleDue()) {
            CycleReport r = cycles_.EndCycle(Snapshot());
            LearnAtCycleEnd(r);
            if (timing_.Learning())
                r.timing = TimingText(timing_);
            display_.Cycle(r);
            if (recorder_)
                recorder_->CycleEnd(cycles_.Cycles());
            if (session_.LinkTimedOut(fatal))
                return std::string();
            PauseBetweenCycles();
        }
        requests_.ReportFinishedGets();
        if (session_.LinkTimedOut(fatal))
            return std::string();
    }
    return reason;
}

bool Host::StopDue(std::string* reason)
{
    if (run_.Stopped()) {
        *reason = run_.Reason();
        return true;
    }
    if (opts_.duration > 0 && Clock::now() >= DurationEnd()) {
        *reason = kDurationReached;
        return true;
    }
    // Nothing to poll and no commands to wait for: the run is its writes
    // and gets, and ends when the last is reported.
    if (cycles_.PollBlocks() == 0 && input_ == Input::None && requests_.Idle()) {
        requests_.ReportFinishedGets();
        *reason = kRequestsFinished;
        return true;
    }
    const long long settled = requests_.Settled();
    if (settled != settledSeen_) {
        settledSeen_ = settled;
        settleCycle_ = cycles_.Cycles();
    }
    // Bounded by cycles: every write finished and a whole cycle read after
    // it, so the last values shown include the writes.
    const long long done = cycles_.Cycles();
    if (opts_.cycles > 0 && done >= opts_.cycles && requests_.Outstanding() == 0 && done > settleCycle_ + 1) {
        *reason = kCyclesReached;
        return true;
    }
    return false;
}

// A run that reached its end failed all the same when the controller was
// asked and never answered well, or has not answered for --link-timeout.
std::string Host::Verdict(const std::string& reason) const
{
    std::string fatal;
    if (session_.LinkTimedOut(&fatal))
        return fatal;
    const bool bound = reason == kCyclesReached || reason == kDurationReached;
    if (bound && cycles_.Cycles() > 0 && cycles_.GoodPollReplies() == 0)
        return "no poll block was answered in " + std::to_string(cycles_.Cycles()) + " cycle(s)";
    if (cycles_.Totals().frames > 0 && !session_.EverAnswered())
        return "no request was answered well in " + std::to_string(cycles_.Totals().frames) + " frame(s)";
    return std::string();
}

int Host::Run()
{
    RegisterWithDriver();
    start_ = Clock::now();
    session_.SetTiming(timing_.InUse());
    session_.SetDurationEnd(DurationEnd());
    // The controller's scan times before the plan, which is made for them.
    std::string fatal;
    const bool read = ReadControllerScans(&fatal);
    PlanPolls();
    if (recorder_)
        recorder_->Plan(cycles_.PollBlocks(), forecastFrames_);
    cycles_.StartCycle();
    requests_.StartWriter();
    if (input_ == Input::Commands)
        commands_.Start(cycles_.PollBlocks() == 0);

    std::string reason = read ? CommunicationLoop(&fatal) : std::string();
    if (fatal.empty())
        fatal = Verdict(reason);
    if (!fatal.empty())
        reason = "failed: " + fatal;

    JoinThreads();
    requests_.ReportFinishedGets();
    requests_.ReportUnfinishedGets();
    const Summary s = MakeSummary(reason);
    display_.Finish(s);
    if (!fatal.empty()) {
        if (!display_.ReportLeftOut())
            std::fprintf(stderr, "fxhost: %s\n", fatal.c_str());
        return kExitRuntime;
    }
    return s.requests.writesFailed > 0 || s.requests.getsFailed > 0 ? kExitWriteFailed : kExitOk;
}

void Host::RegisterWithDriver()
{
    RegisterComInfo(opts_, api_, &g_comInfo);
    g_comInfo.callbackArg = kCallbackArg;
    api_.RegistCallBackFuncIntf(&Host::CallbackEntry, 0);
}

void RegisterComInfo(const Options& opts, const DriverApi& api, ComInfo* info)
{
    *info = ComInfo();
    info->maxUnits = opts.maxUnits;
    info->defaultStation = opts.station;
    info->retryLimit = opts.retries;
    info->useVarStation = 0;
    info->runMode = opts.runMode;
    info->hostTag1 = 0;
    info->hostTag2 = 0;
    info->callbackArg = kCallbackArg;
    api.SetComInfo(info);
}

// The poll list and the forecast of its cycle. Runs before the writer
// starts, so that only poll blocks are due in the dry run; the first real
// cycle replaces the zeros it leaves in the driver's image.
void Host::PlanPolls()
{
    keyboards_ = PollRecords(vars_);
    const ControllerModel model = timing_.InUse().model;
    CycleFrames& cycle = forecastFrames_;
    std::string why;
    const PlanInfo plan = PlanForModel(opts_, model, api_, g_comInfo, keyboards_, &cycle, &why);
    cycles_.SetPollBlocks(plan.blocks);
    planModel_ = model;
    assumedTurnaroundMs_ = model.turnaroundMs;
    if (plan.blocks > 0 && why.empty()) {
        const CycleForecast f = ForecastCycle(cycle, CharTimeNs(opts_.line), model);
        forecastMs_ = f.meanMs;
        assumedTurnaroundMs_ = f.meanTurnaroundMs;
    } else if (opts_.verbose && plan.blocks > 0) {
        std::fprintf(stderr, "fxhost: no cycle forecast: %s\n", why.c_str());
    }
    if (opts_.verbose) {
        std::fprintf(stderr, "fxhost: %zu variable(s) planned as %s, requests of at most %d units\n", vars_.size(),
                     plan.Text().c_str(), opts_.maxUnits);
        if (forecastMs_ >= 0)
            std::fprintf(stderr, "fxhost: forecast cycle %.1f ms: %zu frame(s), %lld characters at %s; %s\n",
                         forecastMs_, cycle.frames.size(), cycle.Characters(), opts_.line.Text().c_str(),
                         model.Text().c_str());
    }
}

void Host::JoinThreads()
{
    run_.RequestStop("stopped");
    requests_.Shutdown();
    commands_.Join();
}

Summary Host::MakeSummary(const std::string& reason)
{
    Summary s;
    s.cycles = cycles_.Cycles();
    s.seconds = Seconds(Clock::now() - start_);
    s.totals = cycles_.Totals();
    s.reason = reason;
    s.measuredCycleMs = cycles_.MeanCycleMs();
    s.forecastCycleMs = forecastMs_;
    s.turnaround = cycles_.MeasuredTurnaround();
    s.assumedTurnaroundMs = assumedTurnaroundMs_;
    s.timing = MakeTimingReport();
    // The cycles the forecast in use is for.
    const long long counted = s.cycles - measuredFrom_;
    if (measuredFrom_ > 0 && counted > 0) {
        s.measuredCycleMs = (cycles_.PollMsTotal() - pollMsAtMark_) / static_cast<double>(counted);
        s.timing.measuredFromCycle = measuredFrom_ + 1;
    }
    s.requests = requests_.Totals();
    if (s.requests.strayCallbacks && opts_.verbose)
        std::fprintf(stderr, "fxhost: %d callback(s) for no request of ours\n", s.requests.strayCallbacks);
    return s;
}

}  // namespace fxhost
