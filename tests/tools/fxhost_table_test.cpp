// The live table's text apart from the terminal: messages wrapped with
// nothing lost, the header fitted by whole fields, the latest messages whole
// in their rows, the variables' rows with the hex pattern where it belongs,
// and the line's state held after a failing cycle.
#include "LineHold.h"
#include "TableLines.h"

#include "TestDriver.h"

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

// Every "0x" in the rows of a variable.
int HexCount(const Lines& rows)
{
    int n = 0;
    for (const std::string& r : rows)
        for (size_t at = r.find("0x"); at != std::string::npos; at = r.find("0x", at + 2))
            ++n;
    return n;
}

TEST(TableRows, PatternBesideWordsWhereItCostsNoRow)
{
    const struct {
        const char* var;
        uint32_t pattern;  // of every value
        int width;
        const char* shows;  // in the first row
        int hexes;          // "0x" in the rows
        size_t rows;
    } cases[] = {
        {"D100", 1234, 200, " 1234  0x04D2 ", 1, 1},
        {"D100/u", 0xFFFF, 80, " 65535  0xFFFF ", 1, 1},
        {"D100/32", 0xFFFE7960, 200, " -100000  0xFFFE7960 ", 1, 1},
        {"D100/f", 0x3FC00000, 200, " 1.5  0x3FC00000 ", 1, 1},
        {"32CV200", 100000, 200, " 100000  0x000186A0 ", 1, 1},
        // The text is the pattern already, or its digits.
        {"D100/h", 0x1F, 200, " 0x001F ", 1, 1},
        {"D100/b", 0x1234, 200, " 1234 ", 0, 1},
        {"M0:16", 1, 200, " 1 1 1 1 ", 0, 1},
        {"D0:8", 7, 200, " 7  0x0007   7  0x0007 ", 8, 1},
        // At 80 columns the pattern would fold eight words onto two rows.
        {"D0:8", 7, 80, " 7 7 7 7 7 7 7 7 ", 0, 1},
        {"D0:20", 7, 80, "D0..D7 ", 0, 3},
        // Names of folded rows are not cut.
        {"M0:40", 0, 80, "M0..M15 ", 0, 3},
    };
    for (const auto& c : cases) {
        const std::vector<Variable> vars = Screen({c.var});
        CycleReport r;
        r.values = {std::vector<int64_t>(static_cast<size_t>(vars[0].count), vars[0].ValueOf(c.pattern))};
        r.agesMs = {0};
        r.failing = {false};
        const Lines rows = Texts(table::VariableRows(vars, &r, nullptr, 0, 0, c.width));
        ASSERT_EQ(rows.size(), c.rows) << c.var << " at " << c.width;
        EXPECT_NE(rows[0].find(c.shows), std::string::npos) << c.var << " at " << c.width << ": " << rows[0];
        EXPECT_EQ(HexCount(rows), c.hexes) << c.var << " at " << c.width << ": " << rows[0];
        for (const std::string& row : rows) {
            EXPECT_LE(row.size(), static_cast<size_t>(c.width)) << c.var << ": " << row;
            EXPECT_EQ(row.find(table::kCutMarker), std::string::npos) << c.var << ": " << row;
        }
    }
    // Never read: no pattern, the age says so.
    const std::vector<Variable> vars = Screen({"D100"});
    const Lines rows = Texts(table::VariableRows(vars, nullptr, nullptr, 0, 0, 200));
    EXPECT_EQ(HexCount(rows), 0) << rows[0];
    EXPECT_NE(rows[0].find("never read"), std::string::npos) << rows[0];
}

TEST(TableRows, AgesBesideTheValuesAtTwoHundredColumns)
{
    const std::vector<Variable> vars = Screen({"D100", "D0:8"});
    CycleReport r;
    r.values = {{5}, std::vector<int64_t>(8, 5)};
    r.agesMs = {0, 0};
    r.failing = {false, false};
    const Lines rows = Texts(table::VariableRows(vars, &r, nullptr, 0, 0, 200));
    ASSERT_EQ(rows.size(), 2u);
    // D100's age not pushed out by the wide row below it.
    EXPECT_LT(rows[0].find("0 ms"), 40u) << rows[0];
    EXPECT_GT(rows[1].find("0 ms"), rows[1].rfind("0x0005")) << rows[1];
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
