/*
 * Works out which frames one poll cycle needs for a screen of variables, by several strategies,
 * and what they cost on a serial line. Screens come from a text file or a seeded generator.
 * DriverPlan records the frames the driver hands out; the other plans are computed here in whole
 * units, with UnitsOf giving the units of a variable and RuleOf the frame limit. NeedsOf merges
 * those units by planning group for the touching, fewest-frames and least-time plans. Each
 * strategy yields a Plan, so costs and descriptions are worked out alike for all.
 */
#include "wire_plans.h"

#include "FxController.h"
#include "bench_support.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <limits>

namespace fxbench {

// Indexed by bucket, in the order of the planning groups. "D_bit" has no entry, because its frames
// belong to the group of "D".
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
    // A "D_bit" is read through its whole data register, so it takes the word rule below and
    // agrees with "D" in their common group.
    case fx::ElemKind::DBit: break;
    }
    return {2, fx::WordsPerFrame(maxUnits)};
}

// Units [first, end) of a type's area.
struct UnitSpan {
    long first = 0;
    long end = 0;
};

// The units that a variable touches, cut to the type's range as the driver
// cuts poll variables; empty when nothing is inside.
UnitSpan UnitsOf(const ScreenVar& v)
{
    UnitSpan span;
    const fx::RegisterType* t = v.type;
    if (v.count <= 0 || v.element < 0 || v.element >= t->capacity)
        return span;
    const long a = v.element;
    // The count is cut against the room left before it is added, so a huge count cannot overflow
    // the sum.
    const long last = a + std::min<long>(v.count, t->capacity - a);  // one past, in elements
    switch (t->kind) {
    case fx::ElemKind::Bit:
        // The start rounds down and the end up to whole bytes: M5 with 10 bits has last = 15 and
        // gives bytes 0 and 1.
        span.first = a / 8;
        span.end = (last + 7) / 8;
        break;
    case fx::ElemKind::DBit:
        span.first = a / 16;
        // The same rounding by 16 bits: element 1603 with 20 bits has last = 1623 and gives
        // registers 100 and 101. The end is also held to the D area.
        span.end = std::min<long>((last + 15) / 16, fx::kAreaDWords);
        break;
    case fx::ElemKind::Word16:
    case fx::ElemKind::Word32:
        span.first = a;
        span.end = last;
        break;
    }
    return span;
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

// Element number e of the bucket's type as written on the controller.
QString Written(const fx::RegisterType& t, int e)
{
    // Only the digits are put in upper case, so a name such as "D_bit" keeps its spelling. In base
    // 8, element 8 of X is written X10.
    return QString::fromLatin1(t.name) + QString::number(e + t.writtenOffset, t.numberBase).toUpper();
}

}  // namespace

QString Line::Name() const
{
    return QString::fromLatin1("%1 baud, %2 ms").arg(baud).arg(turnaroundUs / 1000.0);
}

std::vector<Line> ReportLines()
{
    std::vector<Line> lines;
    for (int baud : {9600, 19200, 38400, 115200}) {
        for (int turnaroundUs : {2000, 10000}) {
            Line l;
            l.baud = baud;
            l.turnaroundUs = turnaroundUs;
            lines.push_back(l);
        }
    }
    return lines;
}

int Plan::FramesIn(int bucket) const
{
    int n = 0;
    for (const Frame& f : frames)
        n += f.bucket == bucket ? 1 : 0;
    return n;
}

long Plan::WireBytes() const
{
    long bytes = 0;
    // A frame of 5 words carries 10 data bytes and takes 11 + 20 + 4 = 35 characters.
    for (const Frame& f : frames)
        bytes += 11 + 2L * f.dataBytes + 4;
    return bytes;
}

int64_t Plan::CycleNs(const Line& line) const
{
    // Both terms are in ns and computed in 64 bits. Those 35 characters at 9600 baud take 35 x
    // 1041667 ns, about 36.5 ms, and a 10 ms turnaround makes it 46.5 ms.
    return static_cast<int64_t>(WireBytes()) * line.CharNs() + 1000LL * line.turnaroundUs * Frames();
}

QString Plan::Describe() const
{
    QStringList parts;
    for (const Frame& f : frames) {
        // Relies on the register table holding each group's own type at the index of its bucket.
        const fx::RegisterType& t = fx::kRegisterTypes[f.bucket];
        int first = f.first;
        int last = f.first + f.units - 1;
        if (t.kind == fx::ElemKind::Bit) {
            // Bit frames count bytes, so they are turned back into elements: first 62 with 2 units
            // is M496-M511. The end is held to the last element the type has.
            first = 8 * f.first;
            last = std::min(8 * (f.first + f.units) - 1, t.capacity - 1);
        }
        parts << (first == last ? Written(t, first) : Written(t, first) + QLatin1Char('-') + Written(t, last));
    }
    return parts.join(QLatin1Char(' '));
}

bool ParseScreenLine(const QString& rawLine, ScreenVar* out, QString* error)
{
    QString line = rawLine;
    const int hash = line.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        line.truncate(hash);
    line = line.trimmed();
    *out = ScreenVar();
    // A blank or comment line succeeds with a null type, which is how LoadScreen knows to add
    // nothing.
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
    // The element is taken from checked only when the message is empty. Until then out keeps its
    // null type, so a failed line never leaves a half-filled variable.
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
    // Cleared only once the file is open. After a bad line the screen holds the variables of the
    // lines before it, so callers must go by the return value.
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
        // Blank and comment lines count too, so the number in an error is the line's place in the
        // file.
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

Screen SparseScreen(int n, uint64_t seed)
{
    // All draws come from this one generator, so their order is part of the sample: adding,
    // dropping or moving a call changes the screens that a given seed yields.
    Rng rng(seed);
    Screen s;
    s.random = true;
    s.name = QString::fromLatin1("sparse-%1-%2").arg(n).arg(seed);
    const fx::RegisterType* d = fx::FindRegisterType(QStringLiteral("D"));
    const fx::RegisterType* m = fx::FindRegisterType(QStringLiteral("M"));
    for (int i = 0; i < n; ++i) {
        ScreenVar v;
        const int r = rng.Below(100);
        if (rng.Below(100) < 60) {
            v.type = d;
            v.element = rng.Below(1500);
            // Draws below 75 give one register, 75 to 91 give two, and the rest a run of at least
            // four.
            v.count = r < 75 ? 1 : (r < 92 ? 2 : 4 + rng.Below(5));
            // Cuts a run at the end of the panel's range: element 1498 with count 6 keeps 2.
            v.count = std::min(v.count, 1500 - v.element);
        } else {
            v.type = m;
            v.element = rng.Below(800);
            v.count = r < 85 ? 1 : (r < 95 ? 8 : 16);
            v.count = std::min(v.count, 800 - v.element);
        }
        s.vars.push_back(v);
    }
    return s;
}

QList<Keyboard> ToKeyboards(const Screen& s)
{
    QList<Keyboard> out;
    out.reserve(static_cast<int>(s.vars.size()));
    // Two counters of "32CV" go into the list as a count of 4.
    for (const ScreenVar& v : s.vars)
        out.append(Key(v.type->name, v.element, v.type->kind == fx::ElemKind::Word32 ? 2 * v.count : v.count));
    return out;
}

namespace {

// A poll block as the frame that ComCommunication handed out reads it.
Frame FrameOf(const Protocol& p)
{
    Frame f;
    const fx::RegisterType* t = fx::FindRegisterType(p.var.regType);
    f.bucket = t ? t->bucket : 0;
    f.first = p.var.regAddr;
    f.units = p.var.regCount;
    // The block's address is a bit number while its count is already in bytes, so only the address
    // is divided: M496 becomes byte 62.
    if (t && t->kind == fx::ElemKind::Bit)
        f.first = p.var.regAddr / 8;
    else if (t && t->kind == fx::ElemKind::Word32)
        f.units = p.var.regCount - 1;
    // The reply has two characters per data byte and 4 around them: 24 characters carry 10 bytes.
    f.dataBytes = (p.recvLen - 4) / 2;
    return f;
}

}  // namespace

bool DriverPlan(const Screen& s, int maxUnits, const Line* line, Plan* out, QString* error)
{
    *out = Plan();
    ResetDriver();
    ComInfo info = HostRecord(maxUnits);
    SetComInfo(&info);
    // Has to come before ReCreatReadVarList, which does the planning. With a null line no timing
    // is set and the driver groups by its rule.
    if (line)
        SetLineTiming(static_cast<int32_t>(line->CharNs()), line->turnaroundUs);
    QList<Keyboard> vars = ToKeyboards(s);
    const int blocks = ReCreatReadVarList(vars);
    fxsim::FxController plc;
    bool ok = true;
    // One request per block makes exactly one poll cycle.
    for (int i = 0; ok && i < blocks; ++i) {
        Protocol* p = ComCommunication();
        if (!p) {
            *error = QString::fromLatin1("%1: no frame for block %2").arg(s.name).arg(i);
            ok = false;
            break;
        }
        const QByteArray frame = p->sendData.left(p->sendLen);
        out->frames.push_back(FrameOf(*p));
        QByteArray reply = plc.Answer(frame);
        // A good read reply has 4 characters besides its data, so a single character is a refusal,
        // and it is not passed on to DataCom.
        if (reply.size() == 1 || DataCom(&reply) != 1) {
            *error = QString::fromLatin1("%1: the controller refused %2 %3 x %4")
                         .arg(s.name, p->var.regType)
                         .arg(p->var.regAddr)
                         .arg(p->var.regCount);
            ok = false;
        }
    }
    // Failures leave the loop instead of returning, so the driver is reset on every path.
    ResetDriver();
    return ok;
}

Needs NeedsOf(const Screen& s, int maxUnits)
{
    Needs n;
    for (const ScreenVar& v : s.vars) {
        const UnitSpan span = UnitsOf(v);
        const int b = v.type->bucket;
        const UnitRule rule = RuleOf(v.type, maxUnits);
        // Groups without a variable keep limit 0, which does no harm as their unit list is empty.
        // "D" and "D_bit" write the same values here.
        n.limit[b] = rule.limit;
        n.bytesPerUnit[b] = rule.dataBytes;
        for (long u = span.first; u < span.end; ++u)
            n.units[b].push_back(static_cast<int>(u));
    }
    for (std::vector<int>& u : n.units) {
        // Sorting must come first, since std::unique drops only neighbouring repeats. D100:3 with
        // D101:4 leaves 100 to 104, each once.
        std::sort(u.begin(), u.end());
        u.erase(std::unique(u.begin(), u.end()), u.end());
    }
    return n;
}

Plan PerVariablePlan(const Screen& s, int maxUnits)
{
    Plan plan;
    for (const ScreenVar& v : s.vars) {
        const UnitSpan span = UnitsOf(v);
        const UnitRule rule = RuleOf(v.type, maxUnits);
        // With a limit of 32, a span of 70 units becomes frames of 32, 32 and 6. The limit must be
        // at least 1 or the loop would not advance. Units shared by two variables are read twice.
        for (long u = span.first; u < span.end; u += rule.limit) {
            const int units = static_cast<int>(std::min<long>(rule.limit, span.end - u));
            plan.frames.push_back({v.type->bucket, static_cast<int>(u), units, units * rule.dataBytes});
        }
    }
    return plan;
}

Plan TouchingPlan(const Screen& s, int maxUnits)
{
    const Needs needs = NeedsOf(s, maxUnits);
    Plan plan;
    for (int b = 0; b < 12; ++b) {
        const std::vector<int>& r = needs.units[b];
        for (size_t i = 0; i < r.size();) {
            size_t j = i;
            // Grows the frame while the next unit is adjacent and still fits. With limit 4, units
            // 10-14 and 20 give the frames 10-13, 14 and 20.
            while (j + 1 < r.size() && r[j + 1] == r[j] + 1 && r[j + 1] - r[i] < needs.limit[b])
                ++j;
            const int units = r[j] - r[i] + 1;
            plan.frames.push_back({b, r[i], units, units * needs.bytesPerUnit[b]});
            i = j + 1;
        }
    }
    return plan;
}

namespace {

// Covers the needed units of every group with frames of at most the group's
// limit, for the least frameCost per frame plus byteCost per data byte read
// (among equal costs, the fewest units read). A frame of least cost starts
// and ends at needed units (trimming it to them never costs more), so the
// frames that can start at r[i] are r[i]..r[j] for every j within the limit:
// an exact dynamic program over each group's sorted units, from the last one
// back, in whole numbers.
Plan CoverPlan(const Needs& needs, int64_t frameCost, int64_t byteCost)
{
    struct Best {
        int64_t cost;
        long units;
        int next;  // index of the first needed unit after this frame
    };
    Plan plan;
    for (int b = 0; b < 12; ++b) {
        const std::vector<int>& r = needs.units[b];
        const int n = static_cast<int>(r.size());
        const int64_t unitCost = byteCost * needs.bytesPerUnit[b];
        // best[i] is the cheapest cover of r[i] to the last unit. The extra entry best[n] costs
        // nothing and ends the chain.
        std::vector<Best> best(static_cast<size_t>(n) + 1, Best{0, 0, n});
        // Going backwards means best[j + 1] is final before any frame ending at r[j] needs it.
        for (int i = n - 1; i >= 0; --i) {
            // The starting cost is beaten at once by the frame holding r[i] alone, which fits any
            // limit of at least 1, so next is always greater than i.
            Best c{std::numeric_limits<int64_t>::max(), 0, n};
            for (int j = i; j < n && r[j] - r[i] < needs.limit[b]; ++j) {
                const Best& rest = best[static_cast<size_t>(j) + 1];
                const long units = r[j] - r[i] + 1;
                const Best cand{frameCost + unitCost * units + rest.cost, units + rest.units, j + 1};
                // Take units 0, 1 and 5, limit 8, a frame cost of 3 and a unit cost of 1. One
                // frame costs 3 + 6 = 9, and frames 0-1 and 5 cost 5 + 4 = 9 too; the tie goes to
                // the two frames, which read 3 units instead of 6.
                if (cand.cost < c.cost || (cand.cost == c.cost && cand.units < c.units))
                    c = cand;
            }
            best[static_cast<size_t>(i)] = c;
        }
        for (int i = 0; i < n; i = best[static_cast<size_t>(i)].next) {
            // The frame's last needed unit is the one just before next, so the length includes the
            // gaps inside but none after it.
            const int units = r[best[static_cast<size_t>(i)].next - 1] - r[i] + 1;
            plan.frames.push_back({b, r[i], units, units * needs.bytesPerUnit[b]});
        }
    }
    return plan;
}

}  // namespace

// Reads through a gap whenever the limit allows it: with a limit of 32 words, D0 and D30 share one
// frame of 31 words, at 1000000062 against 2000000004 for two frames.
Plan FewestFramesPlan(const Screen& s, int maxUnits)
{
    // A frame outweighs every byte a screen can read (at most 12 areas of
    // 16,000 bytes): fewest frames first, then fewest bytes.
    return CoverPlan(NeedsOf(s, maxUnits), 1000000000LL, 1);
}

Plan LeastTimePlan(const Screen& s, int maxUnits, const Line& line)
{
    // These are the terms of CycleNs split by frame and by byte, so the least cost is the least
    // cycle time. At 9600 baud and 10 ms a frame costs about 25.6 ms and a byte 2.08 ms. A gap of
    // 6 words (25.0 ms) is therefore read along if the limit allows, while one of 7 words (29.2
    // ms) is not.
    return CoverPlan(NeedsOf(s, maxUnits), 15 * line.CharNs() + 1000LL * line.turnaroundUs, 2 * line.CharNs());
}

}  // namespace fxbench
