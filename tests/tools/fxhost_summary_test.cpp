// The run's summary: one line for pipes and --plain, which scripts parse and
// which therefore stays as it is, and the labelled lines of a terminal, which
// hold the same facts in lines a person reads at 80 columns.
#include "Texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace fxhost {
namespace {

// A run where everything happened: failures of two kinds, late bytes, sync
// reads, a reconnection, writes and gets of every outcome, learned timing
// with advice and a plan trial.
Summary Eventful()
{
    Summary s;
    s.cycles = 1234;
    s.seconds = 61.25;
    s.totals.frames = 5000;
    s.totals.bytesSent = 120000;
    s.totals.bytesReceived = 480000;
    s.totals.failed = 7;
    s.totals.codes = {{2, 3}, {4, 4}};
    s.totals.faults = {{"NAK", 4}, {"cut", 3}};
    s.totals.lateBytes = 96;
    s.totals.resyncs = 2;
    s.totals.syncs = 3;
    s.totals.syncDiscardedReplies = 2;
    s.totals.syncsExhausted = 1;
    s.totals.reconnects = 1;
    s.requests.writesDone = 3;
    s.requests.writesFailed = 1;
    s.requests.writesLocal = 2;
    s.requests.writesUnfinished = 1;
    s.requests.getsDone = 4;
    s.requests.getsFailed = 1;
    s.requests.getsUnfinished = 1;
    s.measuredCycleMs = 49.6;
    s.timing.measuredFromCycle = 3;
    s.forecastCycleMs = 48.2;
    s.turnaround.samples = 10;
    s.turnaround.minMs = 0.4;
    s.turnaround.medianMs = 0.6;
    s.turnaround.maxMs = 2.5;
    s.assumedTurnaroundMs = 2.5;
    s.timing.text = "turnaround 2.5 ms, scan 10.0 + 5.0 ms (read from the controller), learned at cycle 3";
    s.timing.advice = "--turnaround 100 is longer than any reply took (2.5 ms): leave it to auto";
    s.timing.planTrial = "the line's plan 48.2 ms a cycle, the rule's 61.0 ms";
    s.reason = "cycles reached";
    return s;
}

// A run that ended before anything was exchanged.
Summary Empty()
{
    Summary s;
    s.reason = "quit";
    return s;
}

TEST(Summary, OneLineAsScriptsParseIt)
{
    EXPECT_EQ(SummaryText(Eventful()),
              "summary: 1234 cycles in 61.25 s (49.6 ms per cycle), 5000 frames, 120000 bytes sent, 480000 received, replies failed 7 (code 2 3, code 4 4; "
              "what came: NAK 4, cut 3); "
              "96 late bytes discarded in 2 resynchronisations; "
              "in step again after 3 sync read(s), 2 late replies discarded (every sync read's length owed 1 time(s): a quiet line taken instead); "
              "writes: 3 done, 1 failed, 2 to the local image only, 1 unfinished; "
              "gets: 4 done, 1 failed, 1 unfinished; "
              "1 reconnection(s); "
              "poll cycle measured 49.6 ms (from cycle 3), forecast 48.2 ms (measured / forecast 1.029); "
              "turnaround 0.4 / 0.6 / 2.5 ms (min / median / max; "
              "2.5 assumed); "
              "line: turnaround 2.5 ms, scan 10.0 + 5.0 ms (read from the controller), learned at cycle 3: --turnaround 100 is longer than any reply took (2.5 ms): leave it to auto; "
              "poll plans compared: the line's plan 48.2 ms a cycle, the rule's 61.0 ms; "
              "cycles reached");
    EXPECT_EQ(SummaryText(Empty()), "summary: 0 cycles in 0.00 s (0.0 ms per cycle), 0 frames, 0 bytes sent, "
                                    "0 received, replies failed 0; 0 late bytes discarded; writes: 0 done, "
                                    "0 failed; quit");
}

// Every number of a text, in order: the facts the two forms must share.
std::vector<std::string> Numbers(const std::string& text)
{
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end + 1 < text.size() && text[end] == '.' && std::isdigit(static_cast<unsigned char>(text[end + 1])))
            for (++end; end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]));)
                ++end;
        found.push_back(text.substr(i, end - i));
        i = end;
    }
    return found;
}

TEST(Summary, LinesHoldTheFactsOfTheOneLineWithin79Columns)
{
    struct Case {
        const char* name;
        Summary summary;
        std::vector<std::string> labels;  // in order, after "summary:"
    };
    const Case cases[] = {
        {"eventful", Eventful(), {"cycles:", "exchanges:", "failures:", "timing:", "requests:"}},
        // Nothing measured: no timing line.
        {"empty", Empty(), {"cycles:", "exchanges:", "failures:", "requests:"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = SummaryLines(c.summary);
        std::string all;
        std::vector<std::string> labels;
        for (const std::string& l : lines) {
            EXPECT_LE(l.size(), kSummaryWidth) << c.name << ": " << l;
            all += l + "\n";
            if (l.size() > 2 && l[2] != ' ' && l.compare(0, 2, "  ") == 0)
                labels.push_back(l.substr(2, l.find(':') - 1));
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("summary: ", 0), 0u) << lines[0];
        EXPECT_NE(all.find("; " + c.summary.reason), std::string::npos) << all;
        EXPECT_EQ(labels, c.labels) << all;
        // The same facts: every number of the one line, none lost, none added.
        std::vector<std::string> one = Numbers(SummaryText(c.summary)), many = Numbers(all);
        std::sort(one.begin(), one.end());
        std::sort(many.begin(), many.end());
        EXPECT_EQ(many, one) << c.name << ":\n" << all;
    }
}

TEST(Summary, WrappedCutsAtSpacesWithinTheWidth)
{
    struct Case {
        const char* text;
        size_t width;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"short", 10, {"short"}},
        {"aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
        {"aaa bbb ccc", 6, {"aaa", "bbb", "ccc"}},
        // A word longer than the width stands alone rather than being cut.
        {"a verylongword b", 5, {"a", "verylongword", "b"}},
        {"exactly10c", 10, {"exactly10c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wrapped(c.text, c.width), c.pieces) << c.text;
}

}  // namespace
}  // namespace fxhost
