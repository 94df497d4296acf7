#include "Texts.h"

#include "Failures.h"
#include "Formats.h"
#include "Printf.h"

namespace fxhost {

namespace {

// "2 frames, 64 bytes, 40.1 ms" of exchanges that ran beside a cycle.
std::string BesideText(const Traffic& t)
{
    return Printf("%d frames, %lld bytes, %.1f ms", t.frames, t.bytes, t.ms);
}

// "4 (retried 2, wrong length 2; what came: NAK 4)"; "0" for none.
std::string FailuresText(const LineTotals& t)
{
    if (t.failed == 0)
        return "0";
    std::string s = std::to_string(t.failed) + " (" + CodesText(t.codes);
    std::string seen;
    for (const auto& kv : t.faults)
        seen += (seen.empty() ? "" : ", ") + kv.first + " " + std::to_string(kv.second);
    return s + (seen.empty() ? "" : "; what came: " + seen) + ")";
}

// "; in step again after 3 sync reads, 2 late replies discarded"; empty when
// the line never had to be brought back in step.
std::string SyncText(const LineTotals& t)
{
    if (t.syncs == 0)
        return std::string();
    return Printf("; in step again after %lld sync read(s), %lld late repl%s discarded", t.syncs,
                  t.syncDiscardedReplies, t.syncDiscardedReplies == 1 ? "y" : "ies");
}

}  // namespace

std::string AgeText(double ms)
{
    if (ms < 0)
        return "never read";
    return ms < 10000 ? Printf("%.0f ms", ms) : Printf("%.1f s", ms / 1000.0);
}

std::string LineStateText(const CycleReport& r)
{
    if (r.failedBlocks == 0)
        return "line good: every poll block answered";
    const std::string why = r.reason.empty() ? std::string() : "; " + r.reason;
    if (r.LineDown())
        return Printf("line down: all %d poll blocks failed in the last cycle", r.blocks) + why;
    return Printf("line degraded: %d of %d poll blocks failed in the last cycle", r.failedBlocks, r.blocks) + why;
}

std::string CycleStatusText(const CycleReport& r)
{
    return Printf("cycle %lld  poll %d frames, %lld bytes, %.1f ms  beside: writes %s; gets %s  failed replies ",
                  r.cycle, r.poll.frames, r.poll.bytes, r.poll.ms, BesideText(r.writes).c_str(),
                  BesideText(r.gets).c_str()) +
           FailuresText(r.totals) + SyncText(r.totals) + (r.timing.empty() ? "" : "  line: " + r.timing);
}

std::string CycleLine(const std::vector<Variable>& vars, const CycleReport& r)
{
    const std::string state = r.failedBlocks ? std::string(" (line ") + r.LineState() + ")" : std::string();
    std::string line = Printf("cycle %lld: poll frames %d, %lld bytes, %.1f ms, failed %d, blocks failed %d of %d%s",
                              r.cycle, r.poll.frames, r.poll.bytes, r.poll.ms, r.failed, r.failedBlocks, r.blocks,
                              state.c_str());
    if (r.failedBlocks && !r.reason.empty())
        line += "; " + r.reason;
    line += "; beside: writes " + BesideText(r.writes) + "; gets " + BesideText(r.gets) + " |";
    for (size_t vi = 0; vi < vars.size() && vi < r.values.size(); ++vi) {
        line += " " + vars[vi].Label() + "=" + (r.NeverRead(vi) ? kNeverRead : JoinValues(vars[vi], r.values[vi]));
        line += " (" + AgeText(r.NeverRead(vi) ? -1 : r.agesMs[vi]) + ")";
    }
    return line;
}

std::string SummaryText(const Summary& s)
{
    std::string line;
    line = Printf("summary: %lld cycles in %.2f s (%.1f ms per cycle), %lld frames, %lld bytes sent, "
                  "%lld received, replies failed ",
                  s.cycles, s.seconds, s.cycles ? 1000.0 * s.seconds / static_cast<double>(s.cycles) : 0.0,
                  s.totals.frames, s.totals.bytesSent, s.totals.bytesReceived);
    line += FailuresText(s.totals);
    line += Printf("; %lld late bytes discarded", s.totals.lateBytes);
    if (s.totals.resyncs)
        line += Printf(" in %lld resynchronisations", s.totals.resyncs);
    line += SyncText(s.totals);
    if (s.totals.syncsExhausted)
        line += Printf(" (every sync read's length owed %lld time(s): a quiet line taken instead)",
                       s.totals.syncsExhausted);
    line += Printf("; writes: %d done, %d failed", s.requests.writesDone, s.requests.writesFailed);
    if (s.requests.writesLocal)
        line += Printf(", %d to the local image only", s.requests.writesLocal);
    if (s.requests.writesUnfinished)
        line += Printf(", %d unfinished", s.requests.writesUnfinished);
    if (s.requests.getsDone || s.requests.getsFailed || s.requests.getsUnfinished)
        line += Printf("; gets: %d done, %d failed", s.requests.getsDone, s.requests.getsFailed);
    if (s.requests.getsUnfinished)
        line += Printf(", %d unfinished", s.requests.getsUnfinished);
    if (s.totals.reconnects)
        line += Printf("; %lld reconnection(s)", s.totals.reconnects);
    if (s.measuredCycleMs >= 0)
        line += Printf("; poll cycle measured %.1f ms", s.measuredCycleMs);
    if (s.measuredCycleMs >= 0 && s.timing.measuredFromCycle > 1)
        line += Printf(" (from cycle %lld)", s.timing.measuredFromCycle);
    if (s.forecastCycleMs >= 0)
        line += Printf("%s forecast %.1f ms", s.measuredCycleMs >= 0 ? "," : "; poll cycle", s.forecastCycleMs);
    if (s.measuredCycleMs >= 0 && s.forecastCycleMs > 0)
        line += Printf(" (measured / forecast %.3f)", s.measuredCycleMs / s.forecastCycleMs);
    if (s.turnaround.samples > 0)
        line += Printf("; turnaround %.1f / %.1f / %.1f ms (min / median / max; %.1f assumed)",
                       s.turnaround.minMs, s.turnaround.medianMs, s.turnaround.maxMs, s.assumedTurnaroundMs);
    if (!s.timing.text.empty())
        line += "; line: " + s.timing.text;
    if (!s.timing.advice.empty())
        line += ": " + s.timing.advice;
    if (!s.timing.planTrial.empty())
        line += "; poll plans compared: " + s.timing.planTrial;
    line += "; " + s.reason;
    return line;
}

}  // namespace fxhost
