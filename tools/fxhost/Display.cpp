#include "Display.h"
#include "Formats.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fxhost {

std::string Printf(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

namespace {

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr size_t kMessagesShown = 6;

std::string AgeText(double ms)
{
    if (ms < 0)
        return "never read";
    return ms < 10000 ? Printf("%.0f ms", ms) : Printf("%.1f s", ms / 1000.0);
}

std::string TrafficJson(const Traffic& t)
{
    return Printf("{\"frames\":%d,\"bytes\":%lld,\"ms\":%.3f}", t.frames, t.bytes, t.ms);
}

// "2 frames, 64 bytes, 40.1 ms" of exchanges that ran beside a cycle.
std::string BesideText(const Traffic& t)
{
    return Printf("%d frames, %lld bytes, %.1f ms", t.frames, t.bytes, t.ms);
}

std::string DegradedText(const CycleReport& r)
{
    return Printf("line degraded: %d of %d poll blocks failed in the last cycle", r.failedBlocks, r.blocks);
}

}  // namespace

Display::Display(Mode mode, const std::vector<Variable>& vars, std::string header)
    : mode_(mode), vars_(vars), header_(std::move(header))
{
}

std::string Display::JsonString(const std::string& s)
{
    std::string o = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default:
            if (c < 0x20)
                o += Printf("\\u%04x", c);
            else
                o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

std::string Display::CodesText(const std::map<int, long long>& codes)
{
    if (codes.empty())
        return "none";
    std::string s;
    for (const auto& kv : codes)
        s += (s.empty() ? "" : " ") + std::to_string(kv.first) + "x" + std::to_string(kv.second);
    return s;
}

std::vector<std::string> Display::TableLines() const
{
    std::vector<std::string> lines;
    lines.push_back(header_);
    if (haveCycle_) {
        lines.push_back(Printf("cycle %lld  poll frames %d, %lld bytes, %.1f ms  (beside: writes %s; gets %s)  "
                               "failed replies %lld  codes seen: %s",
                               last_.cycle, last_.poll.frames, last_.poll.bytes, last_.poll.ms,
                               BesideText(last_.writes).c_str(), BesideText(last_.gets).c_str(), last_.totals.failed,
                               CodesText(last_.totals.codes).c_str()));
        lines.push_back(last_.failedBlocks ? DegradedText(last_) : "line good: every poll block answered");
    } else {
        lines.push_back("waiting for the first poll cycle ...");
    }
    lines.push_back(std::string(78, '-'));
    for (size_t vi = 0; vi < vars_.size(); ++vi) {
        const Variable& v = vars_[vi];
        const std::vector<int64_t>* vals =
            haveCycle_ && vi < last_.values.size() ? &last_.values[vi] : nullptr;
        const int perRow = v.IsBit() ? 16 : (v.TwoWords() ? 2 : 4);
        for (int first = 0; first < v.count; first += perRow) {
            const int last = std::min(v.count, first + perRow) - 1;
            std::string label = v.ElementName(first);
            if (last > first)
                label += ".." + v.ElementName(last);
            std::string row = Printf("%-22s", label.c_str());
            for (int i = first; i <= last; ++i) {
                if (!vals || i >= static_cast<int>(vals->size())) {
                    row += v.IsBit() ? " -" : "          -";
                    continue;
                }
                const int64_t x = (*vals)[i];
                if (v.IsBit())
                    row += Printf("%s%lld", (i - first) % 8 == 0 && i != first ? "  " : " ",
                                  static_cast<long long>(x));
                else
                    row += " " + CellText(v, x);
            }
            if (first == 0 && haveCycle_ && vi < last_.agesMs.size())
                row += "   read " + AgeText(last_.agesMs[vi]) + (last_.agesMs[vi] >= 0 ? " ago" : "");
            lines.push_back(row);
        }
    }
    lines.push_back(std::string(78, '-'));
    for (const std::string& m : messages_)
        lines.push_back(m);
    return lines;
}

void Display::DrawTable()
{
    std::string out;
    if (drawnLines_ > 0)
        out += Printf("\033[%dA", drawnLines_);
    const std::vector<std::string> lines = TableLines();
    // Lines that wrap would throw off the count the next redraw climbs.
    winsize ws{};
    const size_t width = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 0;
    for (const std::string& l : lines)
        out += "\r\033[2K" + (width && l.size() > width ? l.substr(0, width) : l) + "\n";
    // Lines left over from a longer previous frame.
    out += "\033[J";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    drawnLines_ = static_cast<int>(lines.size());
    lastDrawMs_ = NowMs();
}

void Display::Cycle(const CycleReport& r, bool force)
{
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = r;
    haveCycle_ = true;
    if (mode_ == Mode::Table) {
        if (force || NowMs() - lastDrawMs_ >= 100)
            DrawTable();
        return;
    }
    std::string line;
    if (mode_ == Mode::Lines) {
        line = Printf("cycle %lld: poll frames %d, %lld bytes, %.1f ms, failed %d, blocks failed %d of %d%s; "
                      "beside: writes %s; gets %s |",
                      r.cycle, r.poll.frames, r.poll.bytes, r.poll.ms, r.failed, r.failedBlocks, r.blocks,
                      r.failedBlocks ? " (line degraded)" : "", BesideText(r.writes).c_str(),
                      BesideText(r.gets).c_str());
        for (size_t vi = 0; vi < vars_.size() && vi < r.values.size(); ++vi) {
            line += " " + vars_[vi].Label() + "=" + JoinValues(vars_[vi], r.values[vi]);
            if (vi < r.agesMs.size())
                line += " (" + (r.agesMs[vi] < 0 ? std::string("never read") : AgeText(r.agesMs[vi])) + ")";
        }
    } else {
        line = Printf("{\"cycle\":%lld,\"cycle_ms\":%.3f,\"wall_ms\":%.3f,\"frames\":%d,\"bytes\":%lld,"
                      "\"failed\":%d,\"blocks\":%d,\"failed_blocks\":%d,\"degraded\":%s,",
                      r.cycle, r.poll.ms, r.wallMs, r.poll.frames, r.poll.bytes, r.failed, r.blocks,
                      r.failedBlocks, r.failedBlocks ? "true" : "false");
        line += "\"writes\":" + TrafficJson(r.writes) + ",\"gets\":" + TrafficJson(r.gets) + ",";
        line += Printf("\"failed_total\":%lld,\"codes\":{", r.totals.failed);
        bool first = true;
        for (const auto& kv : r.totals.codes) {
            line += Printf("%s\"%d\":%lld", first ? "" : ",", kv.first, kv.second);
            first = false;
        }
        line += "},\"values\":{";
        first = true;
        for (size_t vi = 0; vi < vars_.size() && vi < r.values.size(); ++vi) {
            const Variable& v = vars_[vi];
            for (size_t i = 0; i < r.values[vi].size(); ++i) {
                line += (first ? "" : ",") + JsonString(v.ElementName(static_cast<int>(i))) + ":" +
                        ValueJsonText(v, r.values[vi][i]);
                first = false;
            }
        }
        line += "},\"ages_ms\":{";
        for (size_t vi = 0; vi < vars_.size() && vi < r.agesMs.size(); ++vi)
            line += (vi ? "," : "") + JsonString(vars_[vi].Label()) + ":" +
                    (r.agesMs[vi] < 0 ? std::string("null") : Printf("%.3f", r.agesMs[vi]));
        line += "}}";
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void Display::Event(const std::string& text, const std::string& jsonFields)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode_ == Mode::Table) {
        messages_.push_back(text);
        if (messages_.size() > kMessagesShown)
            messages_.erase(messages_.begin());
        DrawTable();
        return;
    }
    const std::string line = (mode_ == Mode::Json ? "{" + jsonFields + "}" : text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void Display::InputEchoed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (drawnLines_ > 0)
        ++drawnLines_;
}

namespace {

std::string SummaryJson(const Summary& s)
{
    std::string line;
    line = Printf("{\"summary\":{\"cycles\":%lld,\"seconds\":%.3f,\"frames\":%lld,\"bytes_sent\":%lld,"
                  "\"bytes_received\":%lld,\"failed\":%lld,\"late_bytes\":%lld,\"resyncs\":%lld,"
                  "\"writes_done\":%d,\"writes_failed\":%d,\"writes_local\":%d,\"writes_unfinished\":%d,"
                  "\"gets_done\":%d,\"gets_failed\":%d,\"gets_unfinished\":%d,\"codes\":{",
                  s.cycles, s.seconds, s.totals.frames, s.totals.bytesSent, s.totals.bytesReceived,
                  s.totals.failed, s.totals.lateBytes, s.totals.resyncs, s.requests.writesDone,
                  s.requests.writesFailed, s.requests.writesLocal, s.requests.writesUnfinished, s.requests.getsDone,
                  s.requests.getsFailed, s.requests.getsUnfinished);
    bool first = true;
    for (const auto& kv : s.totals.codes) {
        line += Printf("%s\"%d\":%lld", first ? "" : ",", kv.first, kv.second);
        first = false;
    }
    line += Printf("},\"reconnects\":%lld,\"guarded\":%lld,\"stale_replies\":%lld", s.totals.reconnects,
                   s.totals.guarded, s.totals.staleReplies);
    if (s.measuredCycleMs >= 0)
        line += Printf(",\"measured_cycle_ms\":%.3f", s.measuredCycleMs);
    if (s.forecastCycleMs >= 0)
        line += Printf(",\"forecast_cycle_ms\":%.3f", s.forecastCycleMs);
    if (s.measuredCycleMs >= 0 && s.forecastCycleMs > 0)
        line += Printf(",\"measured_over_forecast\":%.4f", s.measuredCycleMs / s.forecastCycleMs);
    if (s.turnaround.samples > 0)
        line += Printf(",\"turnaround_ms\":{\"min\":%.3f,\"median\":%.3f,\"max\":%.3f,\"assumed\":%.3f}",
                       s.turnaround.minMs, s.turnaround.medianMs, s.turnaround.maxMs, s.assumedTurnaroundMs);
    if (!s.turnaroundAdvice.empty())
        line += ",\"turnaround_advice\":" + Display::JsonString(s.turnaroundAdvice);
    line += ",\"reason\":" + Display::JsonString(s.reason) + "}}";
    return line;
}

std::string SummaryText(const Summary& s)
{
    std::string line;
    line = Printf("summary: %lld cycles in %.2f s (%.1f ms per cycle), %lld frames, %lld bytes sent, "
                  "%lld received, %lld replies failed, codes seen: %s; %lld late bytes discarded in %lld "
                  "resynchronisations; writes: %d done, %d failed",
                  s.cycles, s.seconds, s.cycles ? 1000.0 * s.seconds / static_cast<double>(s.cycles) : 0.0,
                  s.totals.frames, s.totals.bytesSent, s.totals.bytesReceived, s.totals.failed,
                  Display::CodesText(s.totals.codes).c_str(), s.totals.lateBytes, s.totals.resyncs,
                  s.requests.writesDone, s.requests.writesFailed);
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
    if (s.totals.guarded)
        line += Printf("; %lld exchange(s) guarded against late replies, %lld stale caught", s.totals.guarded,
                       s.totals.staleReplies);
    if (s.measuredCycleMs >= 0)
        line += Printf("; poll cycle measured %.1f ms", s.measuredCycleMs);
    if (s.forecastCycleMs >= 0)
        line += Printf("%s forecast %.1f ms", s.measuredCycleMs >= 0 ? "," : "; poll cycle", s.forecastCycleMs);
    if (s.measuredCycleMs >= 0 && s.forecastCycleMs > 0)
        line += Printf(" (measured / forecast %.3f)", s.measuredCycleMs / s.forecastCycleMs);
    if (s.turnaround.samples > 0)
        line += Printf("; turnaround %.1f / %.1f / %.1f ms (min / median / max; %.1f assumed)",
                       s.turnaround.minMs, s.turnaround.medianMs, s.turnaround.maxMs, s.assumedTurnaroundMs);
    if (!s.turnaroundAdvice.empty())
        line += ": " + s.turnaroundAdvice;
    line += "; " + s.reason;
    return line;
}

}  // namespace

void Display::Finish(const Summary& s)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode_ == Mode::Table && haveCycle_)
        DrawTable();
    const std::string line = (mode_ == Mode::Json ? SummaryJson(s) : SummaryText(s)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace fxhost
