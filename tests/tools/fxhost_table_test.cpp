// The live table's text apart from the terminal: messages wrapped with
// nothing lost, the header fitted by whole fields, the latest messages whole
// in their rows, and the line's state held after a failing cycle.
#include "LineHold.h"
#include "TableLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace fxhost {
namespace {

using Lines = std::vector<std::string>;

TEST(TableWrap, NothingLostNothingOverTheWidth)
{
    const struct {
        std::string text;
        int width;
        Lines want;
    } cases[] = {
        {"check the power and the cable", 10, {"check the", "power and", "the cable"}},
        {"fits", 4, {"fits"}},
        // A word longer than the width is broken, not lost.
        {"port /dev/ttyUSB0123456789 ok", 8, {"port", "/dev/tty", "USB01234", "56789 ok"}},
        {"/dev/ttyUSB0", 5, {"/dev/", "ttyUS", "B0"}},
        // Spaces at a break go; those inside a line stay.
        {"cycle 1  poll 2 frames", 8, {"cycle 1", "poll 2", "frames"}},
        {"a  b", 2, {"a", "b"}},
        {"first\nsecond line", 6, {"first", "second", "line"}},
        {"", 10, {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table::Wrap(c.text, c.width), c.want) << c.text << " at " << c.width;
}

TEST(TableHeader, WholeFieldsThatFitInOrder)
{
    const std::string header =
        "fxhost  /dev/ttyUSB0  9600 7E1 (pseudo-terminal)  station 0   type set VAR VALUE / get VAR / quit";
    const struct {
        int width;
        std::string want;
    } cases[] = {
        {200, header},
        {80, "fxhost  /dev/ttyUSB0  9600 7E1 (pseudo-terminal)  station 0"},
        {40, "fxhost  /dev/ttyUSB0  station 0"},
        {19, "fxhost  station 0"},
        {5, "fxhos"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table::FitHeader(header, c.width), c.want) << "at " << c.width;
}

Lines Texts(const std::vector<TableView::Line>& lines)
{
    Lines out;
    for (const TableView::Line& l : lines) {
        std::string s;
        for (const TableView::Piece& p : l)
            s += p.text;
        out.push_back(s);
    }
    return out;
}

TEST(TableMessages, WholeMessagesNewestAtTheBottom)
{
    const std::deque<TableView::Logged> log = {
        {"10:00:00", "first message"}, {"10:00:01", "second one here"}, {"10:00:02", "third"}};
    const struct {
        int rows;
        Lines want;
        size_t hidden;
    } cases[] = {
        {6, {"first", "message", "second one", "here", "third"}, 0},
        // The first does not fit whole: left out, not cut.
        {4, {"second one", "here", "third"}, 1},
        {1, {"third"}, 2},
        {0, {}, 3},
    };
    for (const auto& c : cases) {
        const table::MessageArea area = table::LatestMessages(log, 10, c.rows);
        EXPECT_EQ(Texts(area.text), c.want) << c.rows << " rows";
        EXPECT_EQ(area.hidden, c.hidden) << c.rows << " rows";
    }
    // The newest alone longer than the rows: its first lines whole, then
    // where the rest is.
    const table::MessageArea area = table::LatestMessages({{"10:00:03", "one two three four"}}, 9, 2);
    EXPECT_EQ(Texts(area.text), (Lines{"one two", std::string("... the whole message in the log: ") + table::kLogKeys}));
}

TEST(TableLog, StampsAndHangingLines)
{
    const std::deque<TableView::Logged> log = {{"10:00:00", "poll block D200 given up: no reply"}};
    EXPECT_EQ(Texts(table::LogLines(log, 30)),
              (Lines{"10:00:00 poll block D200 given", "         up: no reply"}));
}

std::shared_ptr<const CycleReport> Report(long long cycle, int failedBlocks, int blocks = 3)
{
    auto r = std::make_shared<CycleReport>();
    r->cycle = cycle;
    r->blocks = blocks;
    r->failedBlocks = failedBlocks;
    r->reason = failedBlocks ? "no reply: check the cable" : "";
    return r;
}

TEST(TableLineHold, FailureHeldForCyclesAndSeconds)
{
    const Clock::time_point t0{};
    const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
    const std::string held1 = "line degraded: 1 of 3 poll blocks failed in cycle 1, every block answered in the ";
    const struct {
        const char* what;
        int failedBlocks;     // of cycle 1, at 0 ms
        long long cycle;      // a good cycle after it
        int atMs;
        std::string want;
    } cases[] = {
        {"the next cycle", 1, 2, 100, held1 + "1 cycle since; no reply: check the cable"},
        {"few cycles, long after", 1, 3, 10000, held1 + "2 cycles since; no reply: check the cable"},
        {"many cycles, soon after", 1, 20, 1000, held1 + "19 cycles since; no reply: check the cable"},
        {"many cycles, long after", 1, 6, 3000, "line good: every poll block answered"},
        {"down, then answered", 3, 2, 100,
         "line degraded: all 3 poll blocks failed in cycle 1, every block answered in the 1 cycle since; "
         "no reply: check the cable"},
        {"never failed", 0, 2, 100, "line good: every poll block answered"},
    };
    for (const auto& c : cases) {
        LineHold hold;
        hold.Cycle(Report(1, c.failedBlocks), t0);
        EXPECT_EQ(hold.Failing(), c.failedBlocks > 0) << c.what;
        hold.Cycle(Report(c.cycle, 0), ms(c.atMs));
        EXPECT_EQ(hold.Text(), c.want) << c.what;
        EXPECT_EQ(hold.Failing(), c.want.rfind("line good", 0) != 0) << c.what;
    }
    // A failing cycle itself says so as the lines do.
    LineHold hold;
    hold.Cycle(Report(1, 1), t0);
    hold.Cycle(Report(2, 2), ms(100));
    EXPECT_EQ(hold.Text(), "line degraded: 2 of 3 poll blocks failed in the last cycle; no reply: check the cable");
}

}  // namespace
}  // namespace fxhost
