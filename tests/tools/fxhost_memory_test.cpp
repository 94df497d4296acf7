// The memory transfers' own pieces: ranges cut into frames, the memory file
// read and written, runs of a file's elements for reads and writes, the
// comparison, and the progress line.
#include "FrameSize.h"
#include "MemoryImage.h"
#include "Progress.h"

#include "Forecast.h"
#include "TestDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fxhost {
namespace {

std::vector<Cell> Parsed(const std::string& text)
{
    std::vector<Cell> cells;
    std::string error;
    EXPECT_TRUE(ParseMemoryText(Api(), text, &cells, &error)) << text << ": " << error;
    return cells;
}

std::string Names(const std::vector<Variable>& vars)
{
    std::string text;
    for (const Variable& v : vars)
        text += (text.empty() ? "" : " ") + v.Span();
    return text;
}

TEST(MemoryRanges, CutIntoFramesOfMaxUnits)
{
    struct Row {
        const char* range;
        int maxUnits;
        const char* pieces;  // all of them; nullptr: only counted
        size_t count;
    } rows[] = {
        {"D10..D100", 32, "D10..D31 D32..D63 D64..D95 D96..D100", 4},
        {"D0:64", 32, "D0..D31 D32..D63", 2},
        {"D0:64", 8, "D0..D7 D8..D15 D16..D23 D24..D31 D32..D39 D40..D47 D48..D55 D56..D63", 8},
        {"M0:512", 32, "M0..M255 M256..M511", 2},
        {"M250..M260", 32, "M250..M255 M256..M260", 2},
        {"D", 32, nullptr, 250},
        {"X", 32, "X0..X377", 1},
        {"TV5", 32, "TV5", 1},
    };
    for (const Row& r : rows) {
        Variable range;
        std::string error;
        ASSERT_TRUE(ParseRange(Api(), r.range, &range, &error)) << r.range << ": " << error;
        const std::vector<Variable> pieces = ReadPieces(Api(), range, r.maxUnits, &error);
        EXPECT_EQ(pieces.size(), r.count) << r.range;
        if (r.pieces) {
            EXPECT_EQ(Names(pieces), r.pieces) << r.range;
        }
        EXPECT_EQ(SpansText(pieces), range.Span()) << r.range;
    }
}

TEST(MemoryRanges, RefusedWithTheReason)
{
    struct Row {
        const char* range;
        const char* says;
    } rows[] = {
        {"D100..D10", "runs upwards within one device"},
        {"D0..M5", "runs upwards within one device"},
        {"D_bit100.3", "not their bits"},
        {"D0/f", "not their bits or formats"},
        {"Q5", "range "},
    };
    for (const Row& r : rows) {
        Variable range;
        std::string error;
        EXPECT_FALSE(ParseRange(Api(), r.range, &range, &error)) << r.range;
        EXPECT_NE(error.find(r.says), std::string::npos) << r.range << ": " << error;
    }
}

TEST(MemoryRanges, DefaultsAreTheWritableData)
{
    EXPECT_EQ(DefaultRanges(false), (std::vector<std::string>{"D", "M", "S", "Y", "TV", "CV", "32CV"}));
    EXPECT_EQ(DefaultRanges(true),
              (std::vector<std::string>{"D", "M", "S", "Y", "TV", "CV", "32CV", "X", "T", "C", "SM", "SD"}));
}

TEST(MemoryFile, ValuesAsTheSimulatorTakesThem)
{
    const std::vector<Cell> cells =
        Parsed("# header\nD5 = -2\nD100=0x1234  # a comment\nM3=1\nX17=1\n32CV200=-1\nSD8000=7\n\nY7=0\n");
    std::string text;
    for (const Cell& c : cells)
        text += CellName(*c.reg, c.elem) + "=" + std::to_string(c.value) + " ";
    EXPECT_EQ(text, "X17=1 Y7=0 M3=1 D5=65534 D100=4660 SD8000=7 32CV200=4294967295 ");
}

TEST(MemoryFile, BadLinesAllNamed)
{
    struct Row {
        const char* text;
        const char* says;
    } rows[] = {
        {"D100\n", "line 1: D100: expected DEVICE=VALUE"},
        {"D1=1\nD100=65536\n", "line 2: D100=65536: not a value of 16 bits"},
        {"M5=2\n", "a bit takes 0 or 1"},
        {"D100=-32769\n", "not a value of 16 bits"},
        {"D1=1\nD1=2\n", "D1: given more than once"},
        {"D_bit1.2=1\n", "one element a line"},
        {"D5:2=1\n", "one element a line"},
        {"X8=1\nZ1=0\n", "line 2: "},
    };
    for (const Row& r : rows) {
        std::vector<Cell> cells;
        std::string error;
        EXPECT_FALSE(ParseMemoryText(Api(), r.text, &cells, &error)) << r.text;
        EXPECT_NE(error.find(r.says), std::string::npos) << r.text << ": " << error;
    }
}

TEST(MemoryFile, WrittenTextReadsBack)
{
    const std::vector<Cell> cells = Parsed("M0=1\nD0=65535\nD1=0\n32CV255=100000\n");
    const std::string text = MemoryText({"made here"}, cells, {"D100..D131"});
    EXPECT_EQ(text, "# made here\nM0=1\nD0=65535\nD1=0\n32CV255=100000\n# not read: D100..D131\n");
    const std::vector<Cell> again = Parsed(text);
    ASSERT_EQ(again.size(), cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        EXPECT_TRUE(again[i].reg == cells[i].reg && again[i].elem == cells[i].elem && again[i].value == cells[i].value);
}

TEST(MemoryRuns, ReadsInFramesWritesAsTheDriverSplits)
{
    std::string text;
    for (int i = 0; i <= 40; ++i)
        text += "D" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    text += "D50=5\nM0=1\nM1=0\nM2=1\n";
    const std::vector<Cell> cells = Parsed(text);
    std::string error;
    EXPECT_EQ(Names(RunsOf(Api(), cells, 32, false, &error)), "M0..M2 D0..D31 D32..D40 D50");
    const std::vector<Variable> writes = RunsOf(Api(), cells, 32, true, &error);
    EXPECT_EQ(Names(writes), "M0 M1 M2 D0..D31 D32..D40 D50");
    const WriteRequest w = WriteOf(writes[4], cells);
    EXPECT_EQ(w.values, (std::vector<int64_t>{32, 33, 34, 35, 36, 37, 38, 39, 40}));
}

TEST(MemoryCompare, DifferencesAndRunsNotRead)
{
    const std::vector<Cell> file = Parsed("D0=1\nD1=2\nD2=3\nM0=1\n");
    std::string error;
    const std::vector<Variable> runs = RunsOf(Api(), file, 32, false, &error);
    ASSERT_EQ(Names(runs), "M0 D0..D2");
    PiecesRead read;
    read[KeyOf(runs[1])] = Parsed("D0=1\nD1=7\nD2=3\n");
    const Compared c = CompareCells(file, runs, read);
    ASSERT_EQ(c.differ.size(), 1u);
    EXPECT_EQ(CellName(*c.differ[0].file.reg, c.differ[0].file.elem), "D1");
    EXPECT_EQ(c.differ[0].file.value, 2u);
    EXPECT_EQ(c.differ[0].read, 7u);
    EXPECT_EQ(c.same, 2);
    EXPECT_EQ(SpansText(c.unread), "M0");
}

TEST(MemoryFrames, CharactersOfEachFrame)
{
    struct Row {
        const char* piece;
        bool write;
        int chars;
    } rows[] = {
        {"D0:32", false, 11 + 4 + 128},  // a read of 64 bytes
        {"D0:32", true, 11 + 128 + 1},   // a write and its ACK
        {"M0:256", false, 11 + 4 + 64},
        {"M4:8", false, 11 + 4 + 4},     // across two bytes
        {"M5", true, 9 + 1},              // a force
        {"32CV200:16", false, 11 + 4 + 128},
    };
    for (const Row& r : rows) {
        Variable v;
        std::string error;
        ASSERT_TRUE(ParseVariable(Api(), r.piece, 0, &v, &error)) << r.piece << ": " << error;
        EXPECT_EQ(FrameChars(v, r.write), r.chars) << r.piece << (r.write ? " written" : " read");
    }
}

// The frame size a transfer takes on the line: with a scan, a frame that
// overruns one costs two, so the largest frames lose where they just do; with
// none, the fewest characters win. The size chosen is the least of all.
TEST(MemoryFrames, SizeOfTheLeastTimeOnTheLine)
{
    struct Row {
        int baud;
        int scanMs;
        const char* range;
        bool write;
        int units;  // the size chosen
    } rows[] = {
        {115200, 10, "D0..D7999", false, 23},  // 24 lands past the scan end with the latency
        {115200, 0, "D0..D7999", false, 32},
        {9600, 10, "D0..D7999", false, 32},
        {9600, 0, "D0..D7999", false, 32},
        {115200, 10, "D0..D999", true, 0},
        {115200, 10, "M0..M1023", false, 0},
    };
    for (const Row& r : rows) {
        Options opts;
        opts.line.baud = r.baud;
        opts.scanMs = r.scanMs;
        opts.turnaroundMs = 0;
        const ControllerModel model = ControllerModel::Of(opts);
        const double charNs = CharTimeNs(opts.line);
        const std::string what = std::string(r.range) + " at " + std::to_string(r.baud) + ", scan " +
                                 std::to_string(r.scanMs) + (r.write ? " written" : " read");
        Variable range;
        std::string error;
        ASSERT_TRUE(ParseRange(Api(), r.range, &range, &error)) << what << ": " << error;
        const FrameSize chosen = LeastTimeFrames(Api(), range, opts.maxUnits, r.write, charNs, model);
        if (r.units) {
            EXPECT_EQ(chosen.units, r.units) << what;
        }
        EXPECT_LE(chosen.ms, RangeForecastMs(Api(), range, opts.maxUnits, r.write, charNs, model)) << what;
        for (int u = 1; u <= opts.maxUnits; ++u)
            EXPECT_LE(chosen.ms, RangeForecastMs(Api(), range, u, r.write, charNs, model)) << what << ", " << u;
    }
}

TEST(MemoryProgress, TimeLeftFromTheForecastOfTheFramesLeft)
{
    // 544 frames forecast at 100 ms each.
    Progress p(Progress::Shown::None, stderr, "restore", 1512, 544, 2512, 54400);
    EXPECT_EQ(p.Line(0), "restore   0%  0/1512 el  0/2512 B  0.0s  54.4s left  line ok");
    // Half the frames in 125 s, against 27.2 s forecast: as long again is left.
    for (int i = 0; i < 272; ++i)
        p.Frame(2, 4, i != 271, 100);
    EXPECT_EQ(p.Line(125), "restore  36%  544/1512 el  1088/2512 B  2m05s  2m05s left  FAILING, 1 given up");
    p.Frame(2, 4, true, 100);
    EXPECT_EQ(p.Line(125.5), "restore  36%  546/1512 el  1092/2512 B  2m06s  2m05s left  1 given up");
    // The bytes give way on 80 columns.
    Progress big(Progress::Shown::None, stderr, "restore", 8000, 250, 16000, 250 * 150);
    for (int i = 0; i < 101; ++i)
        big.Frame(32, 64, i % 9 != 0 && i != 100, 150);
    EXPECT_EQ(big.Line(3000), "restore  40%  3232/8000 el  50m00s  1h13m left  FAILING, 13 given up");
}

}  // namespace
}  // namespace fxhost
