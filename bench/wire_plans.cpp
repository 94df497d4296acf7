#include "wire_plans.h"

#include "FxController.h"
#include "bench_support.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <limits>
#include <map>

namespace fxbench {

const char* const kBucketNames[12] = {"X", "Y", "M", "SM", "S", "T", "C", "D", "SD", "TV", "CV", "32CV"};

namespace {

// The unit a bucket's frames count: bytes of a bit type, words, counters.
struct UnitRule {
    int dataBytes;  // per unit
    int limit;      // units per frame
};

UnitRule RuleOf(const fx::RegisterType* t, int maxUnits)
{
    switch (t->kind) {
    case fx::ElemKind::Bit: return {1, fx::BitBytesPerFrame(maxUnits)};
    case fx::ElemKind::Word32: return {4, fx::CountersPerFrame(maxUnits)};
    case fx::ElemKind::Word16:
    case fx::ElemKind::DBit: break;
    }
    return {2, fx::WordsPerFrame(maxUnits)};
}

// Units [first, end) that a variable touches, cut to the type's range as the
// driver cuts poll variables; empty when nothing is inside.
void UnitsOf(const ScreenVar& v, long* first, long* end)
{
    *first = *end = 0;
    const fx::RegisterType* t = v.type;
    if (v.count <= 0 || v.element < 0 || v.element >= t->capacity)
        return;
    const long a = v.element;
    const long last = a + std::min<long>(v.count, t->capacity - a);  // one past, in elements
    switch (t->kind) {
    case fx::ElemKind::Bit:
        *first = a / 8;
        *end = (last + 7) / 8;
        break;
    case fx::ElemKind::DBit:
        *first = a / 16;
        *end = std::min<long>((last + 15) / 16, fx::kAreaDWords);
        break;
    case fx::ElemKind::Word16:
    case fx::ElemKind::Word32:
        *first = a;
        *end = last;
        break;
    }
}

// Longest type name first, so that "SD8000" is not taken for "S".
const fx::RegisterType* TypePrefix(const QString& text, int* length)
{
    const fx::RegisterType* best = nullptr;
    int bestLen = 0;
    for (const fx::RegisterType& t : fx::kRegisterTypes) {
        const QString name = QString::fromLatin1(t.name);
        if (name.size() > bestLen && text.startsWith(name)) {
            best = &t;
            bestLen = name.size();
        }
    }
    *length = bestLen;
    return best;
}

}  // namespace

long Plan::WireBytes() const
{
    long bytes = 0;
    for (int n : frameBytes)
        bytes += 11 + 2L * n + 4;
    return bytes;
}

double Plan::CycleMs(int baud, double turnaroundMs) const
{
    return 1000.0 * 10.0 * static_cast<double>(WireBytes()) / baud + turnaroundMs * Frames();
}

bool ParseScreenLine(const QString& rawLine, ScreenVar* out, QString* error)
{
    QString line = rawLine;
    const int hash = line.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        line.truncate(hash);
    line = line.trimmed();
    *out = ScreenVar();
    if (line.isEmpty())
        return true;
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        *error = QString::fromLatin1("no ':COUNT' in \"%1\"").arg(line);
        return false;
    }
    int nameLen = 0;
    const QString address = line.left(colon).trimmed();
    const fx::RegisterType* type = TypePrefix(address, &nameLen);
    if (!type) {
        *error = QString::fromLatin1("unknown register type in \"%1\"").arg(line);
        return false;
    }
    const QString typeName = QString::fromLatin1(type->name);
    const QString number = address.mid(nameLen);
    int checked = -1;
    bool ok = false;
    const int count = line.mid(colon + 1).trimmed().toInt(&ok, 10);
    if (!ok || count <= 0) {
        *error = QString::fromLatin1("bad count in \"%1\"").arg(line);
        return false;
    }
    // The editor's own check: the address text and the whole run in range.
    const int addrKind = (type->kind == fx::ElemKind::Bit || type->kind == fx::ElemKind::DBit) ? 0 : 1;
    const QString message = CheckAddrCorrect(typeName, number, &checked, count, 1, addrKind);
    if (!message.isEmpty()) {
        *error = QString::fromLatin1("\"%1\": %2").arg(line, message);
        return false;
    }
    out->type = type;
    out->element = checked;
    out->count = count;
    return true;
}

bool LoadScreen(const QString& path, Screen* out, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QString::fromLatin1("%1: cannot open").arg(path);
        return false;
    }
    out->vars.clear();
    out->random = false;
    QString base = path.section(QLatin1Char('/'), -1);
    if (base.endsWith(QLatin1String(".screen")))
        base.chop(7);
    out->name = base;
    QTextStream in(&f);
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNo;
        ScreenVar v;
        QString why;
        if (!ParseScreenLine(line, &v, &why)) {
            *error = QString::fromLatin1("%1:%2: %3").arg(path).arg(lineNo).arg(why);
            return false;
        }
        if (v.type)
            out->vars.push_back(v);
    }
    return true;
}

Screen RandomScreen(int n, uint64_t seed)
{
    struct Pick {
        fx::RegId id;
        int weight;
        int range;  // elements in use by the program, from element 0
    };
    static const Pick kPicks[] = {
        {fx::RegId::D, 35, 2000}, {fx::RegId::M, 18, 1024}, {fx::RegId::X, 8, 64},   {fx::RegId::Y, 8, 64},
        {fx::RegId::TV, 5, 64},   {fx::RegId::CV, 4, 64},   {fx::RegId::T, 4, 64},   {fx::RegId::C, 3, 64},
        {fx::RegId::S, 3, 128},   {fx::RegId::SM, 2, 80},   {fx::RegId::SD, 3, 80},  {fx::RegId::CV32, 2, 20},
        {fx::RegId::DBit, 5, 3200},
    };
    int total = 0;
    for (const Pick& p : kPicks)
        total += p.weight;

    Rng rng(seed);
    Screen s;
    s.random = true;
    s.name = QString::fromLatin1("random-%1-%2").arg(n).arg(seed);
    for (int i = 0; i < n; ++i) {
        int w = rng.Below(total);
        const Pick* pick = kPicks;
        while (w >= pick->weight) {
            w -= pick->weight;
            ++pick;
        }
        const fx::RegisterType* t = &fx::kRegisterTypes[static_cast<int>(pick->id)];
        ScreenVar v;
        v.type = t;
        v.element = rng.Below(pick->range);
        const int r = rng.Below(100);
        switch (t->kind) {
        case fx::ElemKind::Bit: v.count = r < 85 ? 1 : (r < 95 ? 8 : 16); break;
        case fx::ElemKind::Word16: v.count = r < 70 ? 1 : (r < 90 ? 2 : 4 + rng.Below(7)); break;
        case fx::ElemKind::Word32:
        case fx::ElemKind::DBit: v.count = 1; break;
        }
        v.count = std::min(v.count, t->capacity - v.element);
        s.vars.push_back(v);
    }
    return s;
}

QList<Keyboard> ToKeyboards(const Screen& s)
{
    QList<Keyboard> out;
    out.reserve(static_cast<int>(s.vars.size()));
    for (const ScreenVar& v : s.vars)
        out.append(Key(v.type->name, v.element, v.type->kind == fx::ElemKind::Word32 ? 2 * v.count : v.count));
    return out;
}

bool DriverPlan(const Screen& s, int maxUnits, Plan* out, QString* error)
{
    *out = Plan();
    ResetDriver();
    ComInfo info = HostRecord(maxUnits);
    SetComInfo(&info);
    QList<Keyboard> vars = ToKeyboards(s);
    const int blocks = ReCreatReadVarList(vars);
    fxsim::FxController plc;
    bool ok = true;
    for (int i = 0; ok && i < blocks; ++i) {
        Protocol* p = ComCommunication();
        if (!p) {
            *error = QString::fromLatin1("%1: no frame for block %2").arg(s.name).arg(i);
            ok = false;
            break;
        }
        const QByteArray frame = p->sendData.left(p->sendLen);
        const fx::RegisterType* t = fx::FindRegisterType(p->var.regType);
        out->frameBytes.push_back((p->recvLen - 4) / 2);
        if (t)
            ++out->framesByBucket[t->bucket];
        QByteArray reply = plc.Answer(frame);
        if (reply.size() == 1 || DataCom(&reply) != 1) {
            *error = QString::fromLatin1("%1: the controller refused %2 %3 x %4")
                         .arg(s.name, p->var.regType)
                         .arg(p->var.regAddr)
                         .arg(p->var.regCount);
            ok = false;
        }
    }
    ResetDriver();
    return ok;
}

Plan PerVariablePlan(const Screen& s, int maxUnits)
{
    Plan plan;
    for (const ScreenVar& v : s.vars) {
        long first = 0;
        long end = 0;
        UnitsOf(v, &first, &end);
        const UnitRule rule = RuleOf(v.type, maxUnits);
        for (long u = first; u < end; u += rule.limit) {
            plan.frameBytes.push_back(static_cast<int>(std::min<long>(rule.limit, end - u)) * rule.dataBytes);
            ++plan.framesByBucket[v.type->bucket];
        }
    }
    return plan;
}

namespace {

// Covers the wanted units of every bucket with frames of at most the bucket's
// limit, minimising frameCost per frame plus unitCost per unit read (then the
// units, for equal costs). An optimal frame can be taken to start at the
// first wanted unit it covers and to end at a wanted unit, so the frames that
// start at r[i] are r[i]..r[j] for every j within the limit: an exact dynamic
// program over the sorted units, from the last one back.
Plan CoverPlan(const Screen& s, int maxUnits, double frameCost, double unitCostPerByte)
{
    std::map<int, std::vector<long>> wanted;
    UnitRule rules[12] = {};
    for (const ScreenVar& v : s.vars) {
        long first = 0;
        long end = 0;
        UnitsOf(v, &first, &end);
        rules[v.type->bucket] = RuleOf(v.type, maxUnits);
        std::vector<long>& units = wanted[v.type->bucket];
        for (long u = first; u < end; ++u)
            units.push_back(u);
    }

    struct Cost {
        double cost;
        long units;
        int next;  // first wanted unit after this frame
    };
    Plan plan;
    for (auto& [bucket, r] : wanted) {
        std::sort(r.begin(), r.end());
        r.erase(std::unique(r.begin(), r.end()), r.end());
        const int n = static_cast<int>(r.size());
        const long limit = rules[bucket].limit;
        const double unitCost = unitCostPerByte * rules[bucket].dataBytes;
        std::vector<Cost> best(static_cast<size_t>(n) + 1, Cost{0, 0, n});
        for (int i = n - 1; i >= 0; --i) {
            Cost c{std::numeric_limits<double>::infinity(), 0, n};
            for (int j = i; j < n && r[j] - r[i] < limit; ++j) {
                const Cost& rest = best[static_cast<size_t>(j) + 1];
                const long units = r[j] - r[i] + 1;
                const Cost cand{frameCost + unitCost * static_cast<double>(units) + rest.cost, units + rest.units, j + 1};
                if (cand.cost < c.cost || (cand.cost == c.cost && cand.units < c.units))
                    c = cand;
            }
            best[static_cast<size_t>(i)] = c;
        }
        for (int i = 0; i < n; i = best[static_cast<size_t>(i)].next) {
            const int next = best[static_cast<size_t>(i)].next;
            plan.frameBytes.push_back(static_cast<int>(r[next - 1] - r[i] + 1) * rules[bucket].dataBytes);
            ++plan.framesByBucket[bucket];
        }
    }
    return plan;
}

}  // namespace

Plan OptimumPlan(const Screen& s, int maxUnits)
{
    // A frame outweighs any number of bytes a screen can have: fewest
    // frames first, then fewest bytes. Costs stay exact integers in a double.
    return CoverPlan(s, maxUnits, 1e9, 1.0);
}

Plan FastestPlan(const Screen& s, int maxUnits, int baud, double turnaroundMs)
{
    const double msPerChar = 1000.0 * 10.0 / baud;
    return CoverPlan(s, maxUnits, turnaroundMs + 15.0 * msPerChar, 2.0 * msPerChar);
}

}  // namespace fxbench
