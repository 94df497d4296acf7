#include "MemoryRuns.h"

#include "ControllerModel.h"
#include "Display.h"
#include "Forecast.h"
#include "Host.h"
#include "TimingLearner.h"

#include <cmath>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace fxhost {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnStopSignal(int sig)
{
    g_interrupted = 1;
    Host::SignalStop(sig);
}

const std::vector<Variable> kNoPolls;

long long BytesOf(const Variable& v) { return static_cast<long long>(v.count) * v.BytesPerElement(); }

// The forecast wire time of the piece's frame: its characters at the baud
// and what the plan charges a frame beyond them (the scan wait, the
// turnaround).
double FrameMs(const Options& opts, const Variable& v, bool write)
{
    return FrameChars(v, write) * CharTimeNs(opts.line) / 1e6 + ControllerModel::Of(opts).PlanFrameMs();
}

Display::Mode DisplayMode(const Options& opts) { return opts.json ? Display::Mode::Json : Display::Mode::Lines; }

// One run of the host on the line, with the sink set and the requests
// queued by queue; how it ended.
template <typename Queue>
PhaseEnd RunHost(const Options& opts, const DriverApi& api, fxserial::Line& line, ResultSink sink, Queue queue,
                 bool quiet = false)
{
    // The driver keeps a pointer to it until the process ends; it must hold
    // the run's settings before a once-read is queued, as it cuts by them.
    static ComInfo info;
    RegisterComInfo(opts, api, &info);
    // An interrupt ends the phase it came in; the read-back after it runs.
    g_interrupted = 0;
    Display display(DisplayMode(opts), kNoPolls, std::string(), false, 0);
    display.SummaryInLines(!opts.plain && !opts.json && isatty(STDOUT_FILENO));
    if (quiet)
        display.LeaveOutReport();
    Host host(opts, api, kNoPolls, line, display, Input::None);
    host.SetResultSink(std::move(sink));
    queue(host);
    const int status = host.Run();
    if (g_interrupted)
        return PhaseEnd::Interrupted;
    return status == kExitRuntime ? PhaseEnd::LineFailed : PhaseEnd::Finished;
}

}  // namespace

Progress::Shown ProgressShown(const Options& opts)
{
    if (opts.json)
        return Progress::Shown::Json;
    return !opts.plain && isatty(STDERR_FILENO) ? Progress::Shown::Line : Progress::Shown::None;
}

void CatchMemorySignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = &OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

ReadResults ReadOnLine(const Options& opts, const DriverApi& api, fxserial::Line& line,
                       const std::vector<Variable>& pieces, const char* what)
{
    long long elements = 0, bytes = 0;
    double forecastMs = 0;
    for (const Variable& v : pieces) {
        elements += v.count;
        bytes += BytesOf(v);
        forecastMs += FrameMs(opts, v, false);
    }
    Progress progress(ProgressShown(opts), opts.json ? stdout : stderr, what, elements,
                      static_cast<long long>(pieces.size()), bytes, forecastMs);
    ReadResults results;
    std::mutex mutex;  // guards results.read against the sink
    ResultSink sink;
    sink.get = [&](const Variable& v, bool done, const QByteArray& got) {
        progress.Frame(v.count, BytesOf(v), done, FrameMs(opts, v, false));
        if (!done)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        results.read[KeyOf(v)] = CellsOf(v, got);
    };
    // Each piece is one entry of the driver's once-read list: a run of the
    // host takes as many as the list holds.
    for (size_t from = 0; from < pieces.size() && results.end == PhaseEnd::Finished;) {
        const size_t to = std::min(pieces.size(), from + static_cast<size_t>(fx_contract::kListLimit));
        results.end = RunHost(opts, api, line, sink, [&](Host& host) {
            for (size_t i = from; i < to; ++i)
                host.QueueGet(pieces[i]);
        });
        from = to;
    }
    progress.End();
    return results;
}

Options WithControllerScan(const Options& opts, const DriverApi& api, fxserial::Line& line)
{
    if (opts.scanTold && opts.scanJitterTold)
        return opts;
    Variable scanVar;
    std::string why;
    if (!ParseVariable(api, "SD" + std::to_string(ControllerScans::kFirst) + ":" +
                                std::to_string(ControllerScans::kCount), 0, &scanVar, &why))
        return opts;
    std::mutex mutex;  // guards got against the sink
    QByteArray got;
    bool read = false;
    ResultSink sink;
    sink.get = [&](const Variable&, bool done, const QByteArray& bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        read = done;
        got = bytes;
    };
    const PhaseEnd end = RunHost(opts, api, line, sink, [&](Host& host) { host.QueueGet(scanVar); }, true);
    std::lock_guard<std::mutex> lock(mutex);
    if (end != PhaseEnd::Finished || !read)
        return opts;
    const std::vector<int64_t> v = DecodeValues(scanVar, got);
    if (v.size() < static_cast<size_t>(ControllerScans::kCount))
        return opts;
    ControllerScans scans;
    scans.present = static_cast<int>(v[0]);
    scans.shortest = static_cast<int>(v[1]);
    scans.longest = static_cast<int>(v[2]);
    // The learner's reading of them, so that frames and polls take the same.
    TimingLearner learner(opts, CharTimeNs(opts.line));
    if (!learner.TakeControllerScans(scans))
        return opts;
    Options sized = opts;
    sized.scanMs = static_cast<int>(std::lround(learner.InUse().model.scanMs));
    sized.scanJitterMs = static_cast<int>(std::lround(learner.InUse().model.scanJitterMs));
    // The turnaround assumed until one is measured is an allowance for the
    // time-outs, not the controller's: one that keeps its scan times answers
    // at the end of the scan.
    if (!opts.turnaroundTold)
        sized.turnaroundMs = 0;
    return sized;
}

WriteResults WriteOnLine(const Options& opts, const DriverApi& api, fxserial::Line& line,
                         const std::vector<WriteRequest>& writes)
{
    long long elements = 0, bytes = 0;
    double forecastMs = 0;
    for (const WriteRequest& w : writes) {
        elements += w.var.count;
        bytes += BytesOf(w.var);
        forecastMs += FrameMs(opts, w.var, true);
    }
    Progress progress(ProgressShown(opts), opts.json ? stdout : stderr, "restore", elements,
                      static_cast<long long>(writes.size()), bytes, forecastMs);
    WriteResults results;
    std::mutex mutex;  // guards results.ends against the writer thread
    ResultSink sink;
    sink.write = [&](const WriteRequest& w, WriteEnd end) {
        progress.Frame(w.var.count, BytesOf(w.var), end == WriteEnd::Done, FrameMs(opts, w.var, true));
        std::lock_guard<std::mutex> lock(mutex);
        results.ends[KeyOf(w.var)] = end;
    };
    results.end = RunHost(opts, api, line, sink, [&](Host& host) {
        for (const WriteRequest& w : writes)
            host.QueueWrite(w);
    });
    progress.End();
    return results;
}

}  // namespace fxhost
