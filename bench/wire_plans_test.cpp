// The wire report's own plans on small screens: the needed units worked out
// element by element, the least wire time and the fewest frames against
// every cover there is, and every plan a cover within the frame limits.
#include "wire_plans.h"

#include "fx_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>

namespace {

using fxbench::Frame;
using fxbench::Line;
using fxbench::Plan;
using fxbench::Screen;

const fx::RegisterType* Type(const char* name) { return fx::FindRegisterType(fxtest::S(name)); }

// A handful of variables of every kind of type near the start of its range,
// so that each planning group needs a dozen units or so; now and then one
// that runs past the range's end.
Screen SmallScreen(std::mt19937& rng)
{
    struct Pick {
        const char* type;
        int elements;  // starts in 0 .. elements-1
        int count;     // counts in 1 .. count
    };
    static const Pick kPicks[] = {{"X", 96, 12}, {"M", 96, 20}, {"D", 16, 3},   {"D_bit", 240, 20},
                                  {"SD", 16, 3}, {"32CV", 12, 2}, {"C", 256, 9}};
    Screen s;
    s.name = QStringLiteral("small");
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
        const Pick& p = kPicks[rng() % (sizeof kPicks / sizeof kPicks[0])];
        fxbench::ScreenVar v;
        v.type = Type(p.type);
        v.element = static_cast<int>(rng() % static_cast<unsigned>(p.elements));
        v.count = 1 + static_cast<int>(rng() % static_cast<unsigned>(p.count));
        if (v.type->kind == fx::ElemKind::Bit && v.element > 80)
            v.element = v.type->capacity - 1 - static_cast<int>(rng() % 8);
        s.vars.push_back(v);
    }
    return s;
}

// The units of each planning group that some element of the screen lies in:
// a byte of a bit type, the data register of a "D_bit", else the element.
std::map<int, std::set<int>> UnitsByElement(const Screen& s)
{
    std::map<int, std::set<int>> units;
    for (const fxbench::ScreenVar& v : s.vars) {
        for (int e = v.element; e < std::min(v.element + v.count, v.type->capacity); ++e) {
            switch (v.type->kind) {
            case fx::ElemKind::Bit: units[v.type->bucket].insert(e / 8); break;
            case fx::ElemKind::DBit: units[v.type->bucket].insert(e / 16); break;
            default: units[v.type->bucket].insert(e);
            }
        }
    }
    return units;
}

struct Cover {
    int64_t cost = INT64_MAX;
    int frames = 0;
};

// The cheapest cover of the needed units by frames of at most `limit` units,
// over every choice of the needed units that start a frame: each frame then
// reads up to the last needed unit before the next start (ending it anywhere
// else only reads more), and a choice whose frame is too long is no cover.
// Among equal costs, the fewest frames.
Cover Cheapest(const std::vector<int>& need, int limit, int64_t frameCost, int64_t unitCost)
{
    Cover best;
    const int n = static_cast<int>(need.size());
    if (n == 0 || n > 24) {
        EXPECT_LE(n, 24) << "too many units to try every cover";
        best.cost = 0;
        return best;
    }
    for (uint32_t starts = 0; starts < (1u << (n - 1)); ++starts) {
        Cover c{0, 0};
        int first = 0;
        bool fits = true;
        for (int i = 1; i <= n && fits; ++i) {
            if (i == n || (starts >> (i - 1) & 1)) {
                const int units = need[i - 1] - need[first] + 1;
                fits = units <= limit;
                c.cost += frameCost + unitCost * units;
                ++c.frames;
                first = i;
            }
        }
        if (fits && (c.cost < best.cost || (c.cost == best.cost && c.frames < best.frames)))
            best = c;
    }
    return best;
}

// Every unit the screen needs lies in a frame of its group, each frame within
// `limit` units (the grouping rule aside: it reads one byte more where a bit
// piece starts inside a byte, so `bitSlack` is 1 for it), and the frame's
// data bytes are its units'.
void ExpectCover(const Plan& p, const Screen& s, int maxUnits, int bitSlack, const char* what)
{
    const fxbench::Needs needs = fxbench::NeedsOf(s, maxUnits);
    for (const Frame& f : p.frames) {
        const fx::RegisterType& t = fx::kRegisterTypes[f.bucket];
        EXPECT_LE(f.units, needs.limit[f.bucket] + (t.kind == fx::ElemKind::Bit ? bitSlack : 0)) << what;
        EXPECT_GE(f.units, 1) << what;
        EXPECT_EQ(f.dataBytes, f.units * needs.bytesPerUnit[f.bucket]) << what;
    }
    for (int b = 0; b < 12; ++b) {
        for (int u : needs.units[b]) {
            const bool covered = std::any_of(p.frames.begin(), p.frames.end(), [&](const Frame& f) {
                return f.bucket == b && u >= f.first && u < f.first + f.units;
            });
            EXPECT_TRUE(covered) << what << ": " << fxbench::kBucketNames[b] << " unit " << u << " of "
                                 << p.Describe().toStdString();
        }
    }
}

// The report's lines and a few of small made-up costs, where ties abound.
std::vector<Line> TestLines(std::mt19937& rng)
{
    std::vector<Line> lines = fxbench::ReportLines();
    for (int i = 0; i < 4; ++i) {
        Line l;
        l.baud = 9600 << (rng() % 4);
        l.turnaroundUs = static_cast<int>(rng() % 3) * 1000;
        lines.push_back(l);
    }
    return lines;
}

TEST(WirePlans, NeededUnitsAreThoseOfTheElements)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 500; ++round) {
        const Screen s = SmallScreen(rng);
        const fxbench::Needs needs = fxbench::NeedsOf(s, 4);
        const std::map<int, std::set<int>> want = UnitsByElement(s);
        for (int b = 0; b < 12; ++b) {
            const auto it = want.find(b);
            const std::vector<int> expected = it == want.end() ? std::vector<int>()
                                                               : std::vector<int>(it->second.begin(), it->second.end());
            ASSERT_EQ(needs.units[b], expected) << "round " << round << " group " << fxbench::kBucketNames[b];
        }
    }
}

TEST(WirePlans, LeastTimeAndFewestFramesAreTheBestCovers)
{
    std::mt19937 rng(23);
    for (int round = 0; round < 400; ++round) {
        const Screen s = SmallScreen(rng);
        const int maxUnits = 1 + static_cast<int>(rng() % 6);
        const fxbench::Needs needs = fxbench::NeedsOf(s, maxUnits);
        SCOPED_TRACE("round " + std::to_string(round) + ", maxUnits " + std::to_string(maxUnits));

        int fewest = 0;
        for (int b = 0; b < 12; ++b)
            fewest += Cheapest(needs.units[b], needs.limit[b], 1, 0).frames;
        const Plan fewestPlan = fxbench::FewestFramesPlan(s, maxUnits);
        EXPECT_EQ(fewestPlan.Frames(), fewest);
        ExpectCover(fewestPlan, s, maxUnits, 0, "fewest");

        for (const Line& l : TestLines(rng)) {
            const int64_t frameNs = 15 * l.CharNs() + 1000LL * l.turnaroundUs;
            int64_t best = 0;
            for (int b = 0; b < 12; ++b)
                best += Cheapest(needs.units[b], needs.limit[b], frameNs, 2 * l.CharNs() * needs.bytesPerUnit[b]).cost;
            const Plan p = fxbench::LeastTimePlan(s, maxUnits, l);
            ASSERT_EQ(p.CycleNs(l), best) << l.Name().toStdString() << ": " << p.Describe().toStdString();
            ExpectCover(p, s, maxUnits, 0, "least time");
        }
    }
}

// The plans the report compares with the optimum: covers within the limits,
// never quicker than it; touching spans read no unit that is not needed.
TEST(WirePlans, EveryPlanIsACoverNoQuickerThanTheOptimum)
{
    std::mt19937 rng(29);
    for (int round = 0; round < 150; ++round) {
        const Screen s = SmallScreen(rng);
        const int maxUnits = 1 + static_cast<int>(rng() % 6);
        SCOPED_TRACE("round " + std::to_string(round) + ", maxUnits " + std::to_string(maxUnits));
        const fxbench::Needs needs = fxbench::NeedsOf(s, maxUnits);
        size_t needed = 0;
        for (const std::vector<int>& u : needs.units)
            needed += u.size();

        Plan rule;
        QString error;
        ASSERT_TRUE(fxbench::DriverPlan(s, maxUnits, nullptr, &rule, &error)) << error.toStdString();
        ExpectCover(rule, s, maxUnits, 1, "rule");
        const Plan perVar = fxbench::PerVariablePlan(s, maxUnits);
        ExpectCover(perVar, s, maxUnits, 0, "one per variable");
        const Plan touching = fxbench::TouchingPlan(s, maxUnits);
        ExpectCover(touching, s, maxUnits, 0, "touching");
        long read = 0;
        for (const Frame& f : touching.frames)
            read += f.units;
        EXPECT_EQ(read, static_cast<long>(needed));

        for (const Line& l : fxbench::ReportLines()) {
            Plan lineAware;
            ASSERT_TRUE(fxbench::DriverPlan(s, maxUnits, &l, &lineAware, &error)) << error.toStdString();
            ExpectCover(lineAware, s, maxUnits, 0, "line-aware");
            const int64_t best = fxbench::LeastTimePlan(s, maxUnits, l).CycleNs(l);
            for (const Plan* p : {static_cast<const Plan*>(&lineAware), &perVar, &touching})
                EXPECT_GE(p->CycleNs(l), best) << l.Name().toStdString() << ": " << p->Describe().toStdString();
        }
    }
}

// What a reader of the report sees: elements as written on the controller.
TEST(WirePlans, FramesAreDescribedByTheirElements)
{
    Plan p;
    p.frames = {{7, 400, 5, 10}, {2, 62, 2, 2}, {0, 1, 1, 1}, {11, 0, 2, 8}, {3, 31, 1, 1}};
    EXPECT_EQ(p.Describe(), QStringLiteral("D400-D404 M496-M511 X10-X17 32CV200-32CV201 SM8248-SM8255"));
}

}  // namespace
