// The grouping rule's plan against a plain statement of the rule: every
// variable cut into pieces of at most one frame (WhetherGroup), all pieces sorted by start
// (stable), merged while a block stays within one frame. The planner works
// from runs of pieces instead, so its cost follows the screen, not the
// pieces; its plan must be this one, byte for byte, on random screens and on
// the wire report's sample screens.
#include "unit/driver_fixture.h"

#include "Func_Initi/GroupingRule.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <random>
#include <string>

namespace {

using fxtest::Key;
using fxtest::S;

struct RefPiece {
    int regAddr, regCount, source;
};

struct RefBlock {
    int source, regAddr, regCount;
    bool operator==(const RefBlock& o) const
    {
        return source == o.source && regAddr == o.regAddr && regCount == o.regCount;
    }
};
std::ostream& operator<<(std::ostream& os, const RefBlock& b)
{
    return os << "[" << b.source << " " << b.regAddr << " " << b.regCount << "]";
}

int Ceil8(long long v) { return static_cast<int>((v + 7) / 8); }

void RefMergeBits(const std::vector<RefPiece>& ps, int maxBytes, int capacityBits, std::vector<RefBlock>& out)
{
    const int capBytes = (capacityBits + 7) / 8;
    long long start = 0;
    int bytes = 0, source = 0;
    bool open = false;
    auto push = [&] {
        out.push_back({source, int(start), std::min(bytes, std::max(0, capBytes - int(start / 8)))});
    };
    for (const RefPiece& e : ps) {
        const long long f = static_cast<long long>(e.regAddr) + e.regCount;
        if (open) {
            if (f <= start + 8LL * bytes)
                continue;
            if (f - start <= 8LL * maxBytes) {
                bytes = Ceil8(f - start);
                continue;
            }
            push();
        }
        start = e.regAddr - e.regAddr % 8;
        bytes = Ceil8(e.regAddr % 8 + e.regCount);
        source = e.source;
        open = true;
    }
    if (open)
        push();
}

void RefMergeWords(const std::vector<RefPiece>& ps, int limit, std::vector<RefBlock>& out)
{
    if (ps.empty())
        return;
    RefPiece block = ps.front();
    for (size_t i = 1; i < ps.size(); ++i) {
        const RefPiece& e = ps[i];
        const long long f = static_cast<long long>(e.regAddr) + e.regCount;
        if (f <= block.regAddr + block.regCount)
            continue;
        if (f - block.regAddr <= limit) {
            block.regCount = int(f - block.regAddr);
            continue;
        }
        out.push_back({block.source, block.regAddr, block.regCount});
        block = e;
    }
    out.push_back({block.source, block.regAddr, block.regCount});
}

// The block form is stated here apart from common/BlockForm on purpose: an independent oracle.
std::vector<RefBlock> ReferencePlan(const QList<Keyboard>& vars, int maxUnits)
{
    const int bitBytes = fx::BitBytesPerFrame(maxUnits), words = fx::WordsPerFrame(maxUnits),
              counters = fx::CountersPerFrame(maxUnits);
    std::vector<RefPiece> buckets[12];
    const fx::RegisterType* types[12] = {};
    for (int i = 0; i < vars.size(); ++i) {
        const fx::RegisterType* t = fx::FindRegisterType(vars[i].regType);
        if (!t)
            continue;
        int a = vars[i].regAddr, n = fx::CountInElements(t, vars[i].regCount);
        if (n <= 0 || a < 0 || a >= t->capacity)
            continue;
        n = std::min(n, t->capacity - a);
        if (t->kind == fx::ElemKind::DBit) {
            const int w = a / 16;
            n = std::min((a - 16 * w + n) / 16 + 1, fx::kAreaDWords - w);
            a = w;
        }
        types[t->bucket] = t;
        const int size = t->kind == fx::ElemKind::Bit ? 8 * bitBytes : t->kind == fx::ElemKind::Word32 ? counters : words;
        RefPiece p{a, n, i};
        std::vector<RefPiece> cut;
        fx::WhetherGroup(n, size, p, cut);
        for (RefPiece& c : cut)
            buckets[t->bucket].push_back({c.regAddr, c.regCount + (t->kind == fx::ElemKind::Word32 ? 1 : 0), i});
    }
    std::vector<RefBlock> out;
    for (int b = 0; b < 12; ++b) {
        std::vector<RefPiece>& ps = buckets[b];
        if (ps.empty())
            continue;
        std::stable_sort(ps.begin(), ps.end(), [](const RefPiece& x, const RefPiece& y) { return x.regAddr < y.regAddr; });
        switch (types[b]->kind) {
        case fx::ElemKind::Bit: RefMergeBits(ps, bitBytes, types[b]->capacity, out); break;
        case fx::ElemKind::Word32: RefMergeWords(ps, counters + 1, out); break;
        default: RefMergeWords(ps, words, out); break;
        }
    }
    return out;
}

// The driver's plan of the screen, each block by the variable that started
// it: every variable's text is its place in the list.
std::vector<RefBlock> DriverPlan(QList<Keyboard> screen)
{
    for (int i = 0; i < screen.size(); ++i)
        screen[i].auxText = QString::number(i);
    ReCreatReadVarList(screen);
    std::vector<RefBlock> got;
    for (const RW_VAR& b : PLC_driver.readList) {
        const int source = b.auxText.toInt();
        EXPECT_EQ(b.regType, screen[source].regType);
        got.push_back({source, b.regAddr, b.regCount});
    }
    return got;
}

// A screen file of the wire report: one variable a line as TYPE ADDRESS
// ":" COUNT, the address as written on the controller (the editor's
// conversion gives the element), the count in elements ("32CV": counters,
// two host units each); "#" starts a comment.
QList<Keyboard> LoadScreen(const QString& path)
{
    QList<Keyboard> screen;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const fx::RegisterType* type = nullptr;
        for (const fx::RegisterType& t : fx::kRegisterTypes) {
            if (line.startsWith(QLatin1String(t.name)) && (!type || qstrlen(t.name) > qstrlen(type->name)))
                type = &t;
        }
        EXPECT_NE(type, nullptr) << line.toStdString();
        if (!type)
            continue;
        const QString name = QLatin1String(type->name);
        const QString address = line.mid(name.size()).section(QLatin1Char(':'), 0, 0);
        const int element = AddrStringToInt(name, address);
        const int count = line.section(QLatin1Char(':'), 1).toInt();
        EXPECT_GE(element, 0) << line.toStdString();
        EXPECT_GT(count, 0) << line.toStdString();
        screen.append(Key(name, element, type->kind == fx::ElemKind::Word32 ? 2 * count : count));
    }
    return screen;
}

class PlanRule : public fxtest::DriverTest {};

TEST_F(PlanRule, PlansThePiecesRuleExactly)
{
    std::mt19937 rng(3);
    const char* types[] = {"X", "Y", "M", "SM", "S", "T", "C", "D", "SD", "TV", "CV", "32CV", "D_bit"};
    for (int round = 0; round < 1500; ++round) {
        // Sparse screens, dense overlapping ones, long and huge counts, any maxUnits.
        const int shape = round % 4;
        info.maxUnits = shape == 3 ? 1 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 140);
        QList<Keyboard> screen;
        const int n = 1 + static_cast<int>(rng() % (shape == 1 ? 200 : 40));
        for (int i = 0; i < n; ++i) {
            const char* t = types[rng() % 13];
            const fx::RegisterType* rt = fx::FindRegisterType(S(t));
            const int span = shape == 1 ? std::min(rt->capacity, 64) : rt->capacity;
            int count = 1 + static_cast<int>(rng() % (shape == 2 ? 3000 : 40));
            if (rng() % 50 == 0)
                count = 2000000000;
            const int addr = static_cast<int>(rng() % span) - (rng() % 40 == 0 ? 5 : 0);
            screen.append(Key(t, addr, count));
        }
        ASSERT_EQ(DriverPlan(screen), ReferencePlan(screen, info.maxUnits))
            << "round " << round << " maxUnits " << info.maxUnits;
    }
}

// The sample screens (bench/screens, and the planning rules' own in
// bench/screens/rules) at the maxUnits hosts use and at the frame limits.
TEST_F(PlanRule, PlansTheSampleScreensExactly)
{
    const QDir dir(QStringLiteral(FX_SAMPLE_SCREENS_DIR));
    QStringList files;
    for (const QDir& d : {dir, QDir(dir.filePath(QStringLiteral("rules")))}) {
        for (const QString& name : d.entryList({QStringLiteral("*.screen")}, QDir::Files, QDir::Name))
            files << d.filePath(name);
    }
    ASSERT_GE(files.size(), 8) << "no sample screens in " << FX_SAMPLE_SCREENS_DIR;
    for (const QString& path : files) {
        const QList<Keyboard> screen = LoadScreen(path);
        ASSERT_FALSE(screen.isEmpty()) << path.toStdString();
        for (int maxUnits : {1, 2, 5, 8, 16, 32, 64, 127, 254, 300}) {
            info.maxUnits = maxUnits;
            ASSERT_EQ(DriverPlan(screen), ReferencePlan(screen, maxUnits))
                << path.toStdString() << " maxUnits " << maxUnits;
        }
    }
}

}  // namespace
