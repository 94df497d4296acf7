#include "Texts.h"

#include "Failures.h"
#include "Formats.h"
#include "Printf.h"

#include <initializer_list>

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

namespace {

// The summary's facts by subject, each in the words of the one line; an
// optional part is empty when it has nothing to say.
struct SummaryParts {
    std::string cycles;      // "1234 cycles in 61.25 s"
    std::string perCycle;    // "49.6 ms per cycle"
    std::string exchanges;   // frames and bytes
    std::string failures;    // failed replies, late bytes, getting back in step
    std::string requests;    // "writes: ..." and "gets: ..." when there were any
    std::string reconnects;  // optional
    std::string cycleTime;   // optional: measured and forecast poll cycle
    std::string turnaround;  // optional
    std::string lineTiming;  // optional: "line: ..." and its advice
    std::string plans;       // optional: "poll plans compared: ..."
};

SummaryParts PartsOf(const Summary& s)
{
    SummaryParts p;
    p.cycles = Printf("%lld cycles in %.2f s", s.cycles, s.seconds);
    p.perCycle = Printf("%.1f ms per cycle", s.cycles ? 1000.0 * s.seconds / static_cast<double>(s.cycles) : 0.0);
    p.exchanges = Printf("%lld frames, %lld bytes sent, %lld received", s.totals.frames, s.totals.bytesSent,
                         s.totals.bytesReceived);
    p.failures = "replies failed " + FailuresText(s.totals) + Printf("; %lld late bytes discarded", s.totals.lateBytes);
    if (s.totals.resyncs)
        p.failures += Printf(" in %lld resynchronisations", s.totals.resyncs);
    p.failures += SyncText(s.totals);
    if (s.totals.syncsExhausted)
        p.failures += Printf(" (every sync read's length owed %lld time(s): a quiet line taken instead)",
                             s.totals.syncsExhausted);
    const RequestTotals& q = s.requests;
    p.requests = Printf("writes: %d done, %d failed", q.writesDone, q.writesFailed);
    if (q.writesLocal)
        p.requests += Printf(", %d to the local image only", q.writesLocal);
    if (q.writesUnfinished)
        p.requests += Printf(", %d unfinished", q.writesUnfinished);
    if (q.getsDone || q.getsFailed || q.getsUnfinished)
        p.requests += Printf("; gets: %d done, %d failed", q.getsDone, q.getsFailed);
    if (q.getsUnfinished)
        p.requests += Printf(", %d unfinished", q.getsUnfinished);
    if (s.totals.reconnects)
        p.reconnects = Printf("%lld reconnection(s)", s.totals.reconnects);
    if (s.measuredCycleMs >= 0)
        p.cycleTime = Printf("poll cycle measured %.1f ms", s.measuredCycleMs);
    if (s.measuredCycleMs >= 0 && s.timing.measuredFromCycle > 1)
        p.cycleTime += Printf(" (from cycle %lld)", s.timing.measuredFromCycle);
    if (s.forecastCycleMs >= 0)
        p.cycleTime += Printf("%s forecast %.1f ms", s.measuredCycleMs >= 0 ? "," : "poll cycle", s.forecastCycleMs);
    if (s.measuredCycleMs >= 0 && s.forecastCycleMs > 0)
        p.cycleTime += Printf(" (measured / forecast %.3f)", s.measuredCycleMs / s.forecastCycleMs);
    if (s.turnaround.samples > 0)
        p.turnaround = Printf("turnaround %.1f / %.1f / %.1f ms (min / median / max; %.1f assumed)",
                              s.turnaround.minMs, s.turnaround.medianMs, s.turnaround.maxMs, s.assumedTurnaroundMs);
    if (!s.timing.text.empty())
        p.lineTiming = "line: " + s.timing.text + (s.timing.advice.empty() ? "" : ": " + s.timing.advice);
    if (!s.timing.planTrial.empty())
        p.plans = "poll plans compared: " + s.timing.planTrial;
    return p;
}

// The parts given, those with something to say, joined by "; ".
std::string Joined(std::initializer_list<const std::string*> parts)
{
    std::string text;
    for (const std::string* part : parts)
        if (!part->empty())
            text += (text.empty() ? "" : "; ") + *part;
    return text;
}

// The next "; " from `from` outside parentheses; npos for none.
size_t NextBreak(const std::string& text, size_t from)
{
    int depth = 0;
    for (size_t i = from; i + 1 < text.size(); ++i) {
        depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
        if (depth <= 0 && text[i] == ';' && text[i + 1] == ' ')
            return i;
    }
    return std::string::npos;
}

// text in lines of at most width, broken after a "; " (outside parentheses)
// where a line would grow too long, and only within a part too long for a
// line of its own.
std::vector<std::string> PackedLines(const std::string& text, size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t from = 0; from <= text.size();) {
        size_t end = NextBreak(text, from);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        // Each part but the last keeps its ';' at the end of its line.
        const std::string part = text.substr(from, end - from) + (last ? "" : ";");
        from = end + 2;
        if (!line.empty() && line.size() + 1 + part.size() <= width) {
            line += " " + part;
            continue;
        }
        if (!line.empty())
            lines.push_back(line);
        std::vector<std::string> pieces = Wrapped(part, width);
        line = pieces.back();
        pieces.pop_back();
        lines.insert(lines.end(), pieces.begin(), pieces.end());
    }
    lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<std::string> Wrapped(const std::string& text, size_t width)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (text.size() - from > width) {
        // The last space that leaves the piece within width, else the first
        // after it: a word longer than the width stands on a line of its own.
        size_t cut = text.rfind(' ', from + width);
        if (cut == std::string::npos || cut <= from)
            cut = text.find(' ', from + width);
        if (cut == std::string::npos)
            break;
        lines.push_back(text.substr(from, cut - from));
        from = text.find_first_not_of(' ', cut);
        if (from == std::string::npos)
            return lines;
    }
    lines.push_back(text.substr(from));
    return lines;
}

std::string SummaryText(const Summary& s)
{
    const SummaryParts p = PartsOf(s);
    return "summary: " + p.cycles + " (" + p.perCycle + "), " + p.exchanges + ", " +
           Joined({&p.failures, &p.requests, &p.reconnects, &p.cycleTime, &p.turnaround, &p.lineTiming, &p.plans}) +
           "; " + s.reason;
}

std::vector<std::string> SummaryLines(const Summary& s)
{
    const SummaryParts p = PartsOf(s);
    std::vector<std::string> lines;
    // Each label's text wrapped in the column after the widest label.
    const auto add = [&lines](const char* label, const std::string& text) {
        if (text.empty())
            return;
        const std::string indent(kSummaryIndent, ' ');
        std::string head = std::string("  ") + label;
        head.resize(kSummaryIndent, ' ');
        for (const std::string& piece : PackedLines(text, kSummaryWidth - kSummaryIndent)) {
            lines.push_back(head + piece);
            head = indent;
        }
    };
    for (const std::string& piece : PackedLines("summary: " + p.cycles + "; " + s.reason, kSummaryWidth))
        lines.push_back(lines.empty() ? piece : std::string(kSummaryIndent, ' ') + piece);
    add("cycles:", Joined({&p.perCycle, &p.cycleTime}));
    add("exchanges:", Joined({&p.exchanges, &p.reconnects}));
    add("failures:", p.failures);
    add("timing:", Joined({&p.turnaround, &p.lineTiming, &p.plans}));
    add("requests:", p.requests);
    return lines;
}

}  // namespace fxhost
