// The cycle's JSON line as CycleLineWriter writes it, byte for byte against
// the same record built with Qt's JSON classes (StampedLine(CycleJson(...))):
// over screens of every format whose keys sort across types, repeat and hold
// any character, values, times and totals of every magnitude, and changes of
// a screen's element counts between lines of one writer. Beside it, the
// keys the values go by in JSON and the CSV, and the CSV's rows.
#include "CsvLog.h"
#include "Formats.h"
#include "FrameTrace.h"
#include "JsonRecords.h"
#include "Keys.h"
#include "Variables.h"

#include "TestDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace fxhost {
namespace {

// Every register type and format, a variable repeated, one overlapping
// another, keys that sort across types ("D100" before "D2", "SD" after "S").
std::vector<Variable> MixedScreen()
{
    std::vector<Variable> vars = Screen({"X0:8", "X10:4", "Y0:8", "M0:16", "SM8000:4", "S0:8", "T0:4", "C0:4",
                                         "D0:4", "D2:4/h", "D100:2/u", "D10:3/b", "D20:2/32", "D30:6/f", "SD8000:2",
                                         "TV0:2", "CV0:2/h", "32CV200:2", "32CV202/h", "D_bit100.3", "D_bit101.0:4",
                                         "M0:16"});
    vars[3].tag = "relays";
    vars[8].tag = "speed";
    vars[13].tag = "q\"uote\\d\t";
    vars[14].tag = "\xc3\xa9t\xc3\xa9";                 // U+00E9: after every ASCII key
    vars[16].tag = "\xef\xbc\xa1";                      // U+FF21: after the surrogates below
    vars[17].tag = "\xf0\x9f\x98\x80";                  // U+1F600, a surrogate pair
    vars[18].tag = "speed";                             // a tag repeated: the last one's value
    vars[19].tag = "Speed";
    return vars;
}

// Doubles at the edges of the forms written without Qt's writer.
const double kEdges[] = {0, -0.0, 0.001, -0.001, 0.0001, 0.00009999, 0.00010001, 1e15 - 0.125, 1e15, 1e15 + 0.5,
                         9007199254740991.0, 9007199254740992.0, 9007199254740994.0, 1e17, 1e21, 123456.789,
                         -2.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()};

double AnyDouble(std::mt19937_64& g)
{
    switch (g() % 4) {
    case 0: return kEdges[g() % (sizeof kEdges / sizeof kEdges[0])];
    case 1: return std::round(std::uniform_real_distribution<double>(0, 1e7)(g)) / 1000.0;
    case 2: return std::pow(10.0, std::uniform_real_distribution<double>(-8, 24)(g)) * (g() % 2 ? 1 : -1);
    default: return static_cast<double>(g() % 100000);
    }
}

// A report of the screen with values in every element (each bit pattern a
// variable can hold), some variables never read, and the rest drawn from g.
CycleReport Report(const std::vector<Variable>& vars, std::mt19937_64& g)
{
    CycleReport r;
    r.cycle = g() % 3 == 0 ? static_cast<long long>(g() >> 8) : static_cast<long long>(g() % 100000);
    r.poll.frames = static_cast<int>(g() % 40);
    r.poll.bytes = g() % 5 == 0 ? static_cast<long long>(g() >> 4) : static_cast<long long>(g() % 10000);
    r.poll.ms = AnyDouble(g);
    r.wallMs = AnyDouble(g);
    r.blocks = static_cast<int>(g() % 20);
    r.failed = static_cast<int>(g() % 3);
    r.failedBlocks = static_cast<int>(g() % 3 == 0 ? g() % (r.blocks + 1) : 0);
    if (g() % 2)
        r.reason = g() % 2 ? "no reply: check the cable" : "r\xc3\xa9ponse \"coup\xc3\xa9" "e\"\\\x01";
    r.writes = {static_cast<int>(g() % 3), static_cast<long long>(g() % 500), AnyDouble(g)};
    r.gets = {static_cast<int>(g() % 3), static_cast<long long>(g() % 500), AnyDouble(g)};
    r.totals.failed = static_cast<long long>(g() % 50);
    r.totals.syncs = static_cast<long long>(g() % 50);
    if (g() % 2) {
        r.totals.codes = {{44, 3}, {100, 1}, {12, static_cast<long long>(g() % 9)}};
        r.totals.faults = {{"no reply", 2}, {"garbled", static_cast<long long>(g() % 9)}};
    }
    for (const Variable& v : vars) {
        QByteArray bytes;
        for (int k = 0; k < v.count * v.BytesPerElement(); ++k)
            bytes.append(static_cast<char>(g()));
        r.values.push_back(DecodeValues(v, bytes));
        r.agesMs.push_back(g() % 6 == 0 ? -1.0 : AnyDouble(g));
    }
    return r;
}

Stamp AnyStamp(std::mt19937_64& g)
{
    Stamp s;
    s.time = g() % 8 ? "2026-12-25T14:03:07.123+01:00" : "2026-12-25T14:03:07.123\xe2\x80\x93" "05:00";
    s.tMs = static_cast<long long>(g() % 4 ? g() % 100000000 : g() >> 4);
    return s;
}

void ExpectQtsLine(CycleLineWriter* w, const std::vector<Variable>& vars, const CycleReport& r, const Stamp& at)
{
    std::string line;
    w->Write(r, at, &line);
    ASSERT_EQ(line, StampedLine(CycleJson(vars, r), at));
}

TEST(CycleLineWriter, WritesQtsLineForEveryFormatKeyAndNumber)
{
    const std::vector<Variable> vars = MixedScreen();
    CycleLineWriter w(vars);
    std::mt19937_64 g(20261225);
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        ExpectQtsLine(&w, vars, Report(vars, g), AnyStamp(g));
    }
}

TEST(CycleLineWriter, FollowsTheReportsElementCounts)
{
    const std::vector<Variable> vars = MixedScreen();
    CycleLineWriter w(vars);
    std::mt19937_64 g(7);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        CycleReport r = Report(vars, g);
        if (i % 4 == 1)
            r.values[g() % r.values.size()].resize(g() % 3);  // an element count other than the variable's
        if (i % 4 == 2)
            r.values.resize(g() % r.values.size());  // fewer variables than the screen's
        if (i % 4 == 3)
            r.agesMs.resize(g() % r.agesMs.size());  // variables with no age: never read
        ExpectQtsLine(&w, vars, r, AnyStamp(g));
    }
}

TEST(CycleLineWriter, WritesAnEmptyScreen)
{
    const std::vector<Variable> vars;
    CycleLineWriter w(vars);
    std::mt19937_64 g(1);
    ExpectQtsLine(&w, vars, Report(vars, g), AnyStamp(g));
}

// Variables of one element each on D0 in two formats, and a pair: each
// element's value under its own key, the same keys for the ages.
TEST(Keys, KeepRepeatedElementsApartByFormat)
{
    const std::vector<Variable> vars = Screen({"D0", "D0:2", "D0/h", "D4:2/32", "D_bit0.3"});
    CycleReport r;
    r.values = {{-1}, {-1, 7}, {0xFFFF}, {70000, 5}, {1}};
    r.agesMs = {1.5, 2.5, 3.5, -1, 4.5};
    const QJsonObject o = CycleJson(vars, r);
    const QJsonObject values = o.value(QStringLiteral("values")).toObject();
    const QJsonObject ages = o.value(QStringLiteral("ages_ms")).toObject();
    const struct {
        const char* key;
        QJsonValue value, age;
    } cases[] = {
        {"D0", -1, 2.5},  // D0 and D0:2 share the key: the same element in the same format
        {"D1", 7, 2.5},
        {"D0/h", QStringLiteral("0xFFFF"), 3.5},
        {"D4/32", QJsonValue::Null, QJsonValue::Null},
        {"D6/32", QJsonValue::Null, QJsonValue::Null},
        {"D_bit0.3", 1, 4.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(values.value(QString::fromLatin1(c.key)), c.value);
        EXPECT_EQ(ages.value(QString::fromLatin1(c.key)), c.age);
    }
    EXPECT_EQ(values.keys(), ages.keys());
    EXPECT_EQ(values.size(), static_cast<int>(sizeof cases / sizeof cases[0]));
}

TEST(Keys, NameCsvColumnsUniquelyWithTagsAndAddresses)
{
    std::vector<Variable> vars = Screen({"D0", "D0", "D10:2/h", "M0"});
    vars[2].tag = "speed";
    vars[3].tag = "run";
    EXPECT_EQ(CsvColumns(vars), (std::vector<std::string>{
                                    "D0", "D0 age_ms", "D0 stale",                        //
                                    "D0 #2", "D0 age_ms #2", "D0 stale #2",               // given twice
                                    "speed[0] (D10/h)", "speed[1] (D11/h)", "speed age_ms", "speed stale",  //
                                    "run (M0)", "run age_ms", "run stale"}));
}

TEST(Keys, NameVariablesGivenTwiceOrOverlapping)
{
    const struct {
        std::vector<std::string> vars;
        const char* text;
    } cases[] = {
        {{"D0", "D1", "M0:8", "M8"}, ""},
        {{"D0", "D0"}, "D0 and D0"},
        {{"D0", "D0:2", "D0/h"}, "D0 and D0:2, D0 and D0/h, D0:2 and D0/h"},
        {{"D1", "D0:2/32"}, "D1 and D0:2/32"},
        {{"M7", "M0:8", "Y0:8"}, "M7 and M0:8"},
        {{"D100", "D_bit100.3"}, ""},  // a bit of a register beside it is meant
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& v : c.vars)
            joined += v + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(OverlapText(Screen(c.vars)), c.text);
    }
}

// A row: values held, their age and whether they are stale: a block given up
// on its last turn holds its values, a variable never read shows none.
TEST(CsvLog, RowsShowAgesAndStaleValues)
{
    const std::vector<Variable> vars = Screen({"D0:2", "M0", "D100/h"});
    CycleReport r;
    r.cycle = 12;
    r.poll.ms = 20.5;
    r.failedBlocks = 1;
    r.values = {{5, -3}, {1}, {0}};
    r.agesMs = {1234.25, 3.0, -1};
    r.failing = {true, false, false};
    Stamp at;
    at.time = "2026-12-25T14:03:07.123+01:00";
    at.tMs = 4000;
    EXPECT_EQ(CsvLog::Fields(vars, r, at),
              (std::vector<std::string>{at.time, "4000", "12", "20.500", "1",  //
                                        "5", "-3", "1234.2", "1",              // held from an earlier read
                                        "1", "3.0", "0",                        //
                                        "", "", "1"}));                         // never read
    EXPECT_EQ(CsvLog::Header(vars), "time,t_ms,cycle,cycle_ms,failed_blocks,D0,D1,D0:2 age_ms,D0:2 stale,M0,"
                                    "M0 age_ms,M0 stale,D100/h,D100/h age_ms,D100/h stale");
}

TEST(FrameTrace, ShowsNonPrintableCharactersInHex)
{
    const struct {
        char c;
        const char* text;
    } cases[] = {{'A', "A"}, {' ', " "}, {'~', "~"}, {'\x1F', "<1F>"}, {'\x7F', "<7F>"}, {'\xEC', "<EC>"}, {'\0', "<00>"}};
    for (const auto& c : cases)
        EXPECT_EQ(CharText(c.c), c.text);
    // A reply whose sum characters were damaged: the description is text.
    const std::string d = DescribeReply(QByteArray("\x02" "0000\x03\xEC" "3", 8), 8, QStringLiteral("D"));
    EXPECT_NE(d.find("sum <EC>3 bad"), std::string::npos) << d;
}

}  // namespace
}  // namespace fxhost
