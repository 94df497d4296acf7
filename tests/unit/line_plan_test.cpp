// Poll plans of least wire time, once the host has said what its line costs.
#include "unit/driver_fixture.h"

#include "Func_Initi/Func_Initi.h"
#include "Func_Initi/LinePlan.h"

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace {

using fxtest::Key;
using fxtest::S;

struct Block {
    std::string type;
    int regAddr, regCount;
    bool operator==(const Block& o) const { return type == o.type && regAddr == o.regAddr && regCount == o.regCount; }
};
std::ostream& operator<<(std::ostream& os, const Block& b)
{
    return os << b.type << "(" << b.regAddr << "," << b.regCount << ")";
}

std::vector<Block> Plan(QList<Keyboard> screen)
{
    ReCreatReadVarList(screen);
    std::vector<Block> out;
    for (const RW_VAR& b : PLC_driver.readList)
        out.push_back({b.regType.toStdString(), b.regAddr, b.regCount});
    return out;
}

constexpr int32_t k9600 = 1041667;  // one 7E1 character at 9600 baud, in ns

// Data bytes a block reads: bit blocks count bytes, word blocks words,
// counter blocks counters + 1.
// Stated apart from common/BlockForm on purpose: an independent oracle of the plan's wire time.
int DataBytes(const RW_VAR& b)
{
    const fx::RegisterType* t = fx::FindRegisterType(b.regType);
    switch (t->kind) {
    case fx::ElemKind::Bit: return b.regCount;
    case fx::ElemKind::Word32: return 4 * (b.regCount - 1);
    default: return 2 * b.regCount;
    }
}

// The cycle's wire time in ns, counted from the characters of every frame.
int64_t WireTime(const QList<RW_VAR>& plan, int64_t charNs, int64_t turnaroundUs)
{
    int64_t t = 0;
    for (const RW_VAR& b : plan)
        t += (11 + 4 + 2 * DataBytes(b)) * charNs + 1000 * turnaroundUs;
    return t;
}

class LinePlan : public fxtest::DriverTest {};

// Hand-worked at 9600 baud: a frame costs 15 characters plus the turnaround,
// a word 4 characters (4.17 ms). D0 and D20 are 19 words (79 ms) apart: read
// along when the turnaround is 100 ms (a frame 115.6 ms), not at 2 ms (17.6 ms).
// At 40 ms (a frame 55.6 ms) the 11 bytes between M0 and M96 (22.9 ms) are,
// the 19 words of D are not.
TEST_F(LinePlan, GapsAreReadAlongOnlyWhenAFrameCostsMore)
{
    const QList<Keyboard> screen{Key("D", 0, 1), Key("D", 20, 1), Key("M", 0, 1), Key("M", 100, 1)};
    SetLineTiming(k9600, 2000);
    EXPECT_EQ(Plan(screen), (std::vector<Block>{{"M", 0, 1}, {"M", 96, 1}, {"D", 0, 1}, {"D", 20, 1}}));
    SetLineTiming(k9600, 40000);
    EXPECT_EQ(Plan(screen), (std::vector<Block>{{"M", 0, 13}, {"D", 0, 1}, {"D", 20, 1}}));
    SetLineTiming(k9600, 100000);
    EXPECT_EQ(Plan(screen), (std::vector<Block>{{"M", 0, 13}, {"D", 0, 21}}));
    // Back to the grouping rule: what a host that never called gets.
    SetLineTiming(0, 100000);
    const std::vector<Block> rule = Plan(screen);
    fx::ResetInstance();
    SetComInfo(&info);
    EXPECT_EQ(Plan(screen), rule);
    EXPECT_EQ(rule, (std::vector<Block>{{"M", 0, 13}, {"D", 0, 21}}));
}

// The same kinds of blocks as the rule's: "D_bit" as words of area D, counters
// in the block count form, bit blocks on whole bytes, the fields of a
// driver-built record, the type and text of the earliest variable. Three
// counters at two a frame: two frames either way, the earlier starts win.
TEST_F(LinePlan, BlocksHaveTheRulesForm)
{
    info.maxUnits = 4;
    info.defaultStation = 3;
    info.hostTag1 = 11;
    Keyboard bit = Key("D_bit", 100 * 16 + 3, 20);
    bit.auxText = S("bits");
    SetLineTiming(k9600, 10000);
    EXPECT_EQ(Plan({Key("32CV", 10, 6), bit, Key("D", 99, 1), Key("X", 3, 10), Key("C", 250, 20)}),
              (std::vector<Block>{{"X", 0, 2}, {"C", 248, 1}, {"D", 99, 3}, {"32CV", 10, 2}, {"32CV", 11, 3}}));
    for (const RW_VAR& b : PLC_driver.readList) {
        EXPECT_EQ(b.ownerKind, 0);
        EXPECT_EQ(b.ownerId, -1);
        EXPECT_EQ(b.accessKind, 0);
        EXPECT_EQ(b.stationNo, 3);
        EXPECT_EQ(b.hostTag1, 11);
        EXPECT_EQ(b.auxWord1, 0);
        EXPECT_EQ(b.auxWord2, 0);
    }
}

// Any cover by blocks that start at a needed unit and end anywhere within a
// frame: the cheapest, then the fewest frames, then the earliest starts.
struct Cover {
    int64_t cost = INT64_MAX;
    int frames = 0;
    std::vector<fx::UnitBlock> blocks;
};
Cover BruteForce(const std::vector<int>& need, int maxUnits, int capacity, int64_t frameNs, int64_t unitNs)
{
    // The best cover from a needed unit on depends on that unit alone: kept
    // once found, so that sparse screens of wide frames stay quick.
    std::vector<std::optional<Cover>> known(need.size() + 1);
    std::function<Cover(size_t)> from = [&](size_t k) -> Cover {
        if (known[k])
            return *known[k];
        Cover best;
        if (k == need.size()) {
            best.cost = 0;
            known[k] = best;
            return best;
        }
        for (int end = need[k]; end < std::min(need[k] + maxUnits, capacity); ++end) {
            size_t next = k;
            while (next < need.size() && need[next] <= end)
                ++next;
            Cover rest = from(next);
            Cover c;
            c.cost = frameNs + unitNs * (end - need[k] + 1) + rest.cost;
            c.frames = rest.frames + 1;
            c.blocks.push_back({need[k], end - need[k] + 1, 0});
            c.blocks.insert(c.blocks.end(), rest.blocks.begin(), rest.blocks.end());
            const bool better = c.cost < best.cost || (c.cost == best.cost && c.frames < best.frames);
            if (better)
                best = c;
        }
        known[k] = best;
        return best;
    };
    return from(0);
}

TEST(LinePlanDp, EqualsTheBruteForceOptimum)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
        const int capacity = 8 + static_cast<int>(rng() % 40);
        const int maxUnits = 1 + static_cast<int>(rng() % 8);
        const int64_t frameNs = 1 + rng() % 40;
        const int64_t unitNs = 1 + rng() % 10;
        std::vector<fx::UnitSpan> spans;
        const int vars = 1 + static_cast<int>(rng() % 5);
        for (int v = 0; v < vars; ++v) {
            const int first = static_cast<int>(rng() % capacity);
            spans.push_back({first, std::min(capacity - 1, first + static_cast<int>(rng() % 4)), v});
        }
        std::vector<int> need;
        for (int u = 0; u < capacity; ++u)
            for (const fx::UnitSpan& s : spans)
                if (u >= s.first && u <= s.last) {
                    need.push_back(u);
                    break;
                }
        const Cover want = BruteForce(need, maxUnits, capacity, frameNs, unitNs);
        const std::vector<fx::UnitBlock> got = fx::LeastWireTimeBlocks(spans, capacity, maxUnits, frameNs, unitNs);
        int64_t cost = 0;
        for (const fx::UnitBlock& b : got)
            cost += frameNs + unitNs * b.units;
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(cost, want.cost);
        ASSERT_EQ(static_cast<int>(got.size()), want.frames);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, want.blocks[i].first);
            EXPECT_LE(got[i].units, maxUnits);
        }
    }
}

// Random screens of types whose units carry 1, 2 and 4 data bytes (bit
// bytes, words, counters), through the exported functions: the plan's wire
// time is the least that any cover of each area's needed units takes, a
// unit costing its own bytes. The needed units are stated apart from
// common/BlockForm: a byte of 8 bits, a data register of 16 "D_bit" bits,
// one word or counter; "D" and "D_bit" share area D.
TEST_F(LinePlan, PlansTakeTheLeastWireTimeWhateverTheBytesOfAUnit)
{
    struct Kind {
        const char* type;
        const char* area;
        int elemsPerUnit, bytesPerUnit, window;
    };
    const Kind kinds[] = {{"M", "M", 8, 1, 320}, {"D", "D", 1, 2, 48}, {"D_bit", "D", 16, 2, 48 * 16},
                          {"32CV", "32CV", 1, 4, 24}};
    struct Area {
        int bytesPerUnit, capacity;
        int (*perFrame)(int);
    };
    const std::map<std::string, Area> areas = {{"M", {1, 1000, fx::BitBytesPerFrame}},
                                               {"D", {2, 8000, fx::WordsPerFrame}},
                                               {"32CV", {4, 56, fx::CountersPerFrame}}};
    std::mt19937 rng(17);
    for (int round = 0; round < 400; ++round) {
        info.maxUnits = 1 + static_cast<int>(rng() % 40);
        const int32_t charNs = static_cast<int32_t>(86806 + rng() % 1000000);
        // A turnaround of up to 48 characters: frames cost about what gaps of
        // a few units do, where a unit's bytes decide whether to read along.
        const int32_t turnUs = static_cast<int32_t>(1 + charNs / 1000 * static_cast<int32_t>(rng() % 48));
        QList<Keyboard> screen;
        std::map<std::string, std::set<int>> need;
        const int vars = 1 + static_cast<int>(rng() % 5);
        for (int v = 0; v < vars; ++v) {
            const Kind& k = kinds[rng() % 4];
            const int first = static_cast<int>(rng() % k.window);
            const int elems = 1 + static_cast<int>(rng() % (2 * k.elemsPerUnit));
            screen.append(Key(k.type, first, std::string(k.type) == "32CV" ? 2 * elems : elems));
            for (int e = first; e < first + elems; ++e)
                need[k.area].insert(e / k.elemsPerUnit);
        }
        SetLineTiming(charNs, turnUs);
        ReCreatReadVarList(screen);

        const int64_t frameNs = 15LL * charNs + 1000LL * turnUs;
        int64_t least = 0;
        for (const auto& [name, units] : need) {
            const Area& a = areas.at(name);
            least += BruteForce(std::vector<int>(units.begin(), units.end()), a.perFrame(info.maxUnits), a.capacity,
                                frameNs, 2LL * a.bytesPerUnit * charNs)
                         .cost;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(WireTime(PLC_driver.readList, charNs, turnUs), least);
    }
}

// Random screens through the exported functions: every element covered by a
// block of its area within the frame limits, and never more wire time than
// the grouping rule or one frame per variable.
TEST_F(LinePlan, RandomScreensAreCoveredAndNeverSlower)
{
    std::mt19937 rng(11);
    const char* types[] = {"X", "Y", "M", "SM", "S", "T", "C", "D", "SD", "TV", "CV", "32CV", "D_bit"};
    for (int round = 0; round < 200; ++round) {
        info.maxUnits = 1 + static_cast<int>(rng() % 64);
        const int32_t charNs = static_cast<int32_t>(86806 + rng() % 1000000);
        const int32_t turnUs = static_cast<int32_t>(1 + rng() % 20000);
        QList<Keyboard> screen;
        const int n = 1 + static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i) {
            const char* t = types[rng() % 13];
            const fx::RegisterType* rt = fx::FindRegisterType(S(t));
            screen.append(Key(t, static_cast<int>(rng() % std::min(rt->capacity, 1500)), 1 + static_cast<int>(rng() % 40)));
        }
        SetLineTiming(0, 0);
        ReCreatReadVarList(screen);
        const QList<RW_VAR> rule = PLC_driver.readList;
        SetLineTiming(charNs, turnUs);
        ReCreatReadVarList(screen);
        const QList<RW_VAR> plan = PLC_driver.readList;

        SCOPED_TRACE("round " + std::to_string(round));
        // The rule reads one byte more than maxUnits where a run starts inside
        // a byte; the line-aware plan keeps to maxUnits. Where the rule keeps
        // to it too, it is never faster.
        bool ruleWithinLimits = true;
        for (const RW_VAR& b : rule) {
            const fx::RegisterType* t = fx::FindRegisterType(b.regType);
            ruleWithinLimits &= t->kind != fx::ElemKind::Bit || b.regCount <= fx::BitBytesPerFrame(info.maxUnits);
        }
        if (ruleWithinLimits) {
            EXPECT_LE(WireTime(plan, charNs, turnUs), WireTime(rule, charNs, turnUs));
        }
        int64_t perVariable = 0;
        for (const Keyboard& k : screen) {
            QList<Keyboard> one{k};
            SetLineTiming(charNs, turnUs);
            ReCreatReadVarList(one);
            perVariable += WireTime(PLC_driver.readList, charNs, turnUs);
        }
        EXPECT_LE(WireTime(plan, charNs, turnUs), perVariable);

        // Block sizes stated apart from common/BlockForm on purpose: an independent oracle.
        for (const RW_VAR& b : plan) {
            const fx::RegisterType* t = fx::FindRegisterType(b.regType);
            switch (t->kind) {
            case fx::ElemKind::Bit:
                EXPECT_EQ(b.regAddr % 8, 0);
                EXPECT_LE(b.regCount, fx::BitBytesPerFrame(info.maxUnits));
                break;
            case fx::ElemKind::Word32:
                EXPECT_LE(b.regCount - 1, fx::CountersPerFrame(info.maxUnits));
                break;
            default:
                EXPECT_LE(b.regCount, fx::WordsPerFrame(info.maxUnits));
            }
        }
        // Every element inside its type's range lies in a block of its area.
        for (const Keyboard& k : screen) {
            const fx::RegisterType* t = fx::FindRegisterType(k.regType);
            const int elems = fx::CountInElements(t, k.regCount);
            for (int e = k.regAddr; e < std::min(k.regAddr + elems, t->capacity); ++e) {
                long long unit = e;
                if (t->kind == fx::ElemKind::DBit)
                    unit = e / 16;
                bool covered = false;
                for (const RW_VAR& b : plan) {
                    const fx::RegisterType* bt = fx::FindRegisterType(b.regType);
                    if (bt->area != t->area)
                        continue;
                    if (t->kind == fx::ElemKind::Bit)
                        covered |= e >= b.regAddr && e < b.regAddr + 8 * b.regCount;
                    else if (t->kind == fx::ElemKind::Word32)
                        covered |= e >= b.regAddr && e < b.regAddr + b.regCount - 1;
                    else
                        covered |= unit >= b.regAddr && unit < b.regAddr + b.regCount;
                }
                ASSERT_TRUE(covered) << k.regType.toStdString() << e;
            }
        }
    }
}

}  // namespace
