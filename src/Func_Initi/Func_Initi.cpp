#include "Func_Initi.h"

#include "LinePlan.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/driver_instance.h"

#include <algorithm>
#include <queue>
#include <vector>

namespace fx {

namespace {

constexpr int kBuckets = 12;  // one per image area: RegisterType::bucket

inline int CeilDiv(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

// A run of one poll variable on its way into a block: start and count in
// block units, and the host variable it came from (its type name and text
// go into the block it starts).
struct Piece {
    int regAddr;
    int regCount;
    int source;
};

// Puts a poll variable's start and count into the type's range, in elements
// ("32CV": counters). A variable with nothing inside the range is left out:
// a block that reaches a device that does not exist is refused by the
// controller every time, and would take its neighbours down with it.
bool FitToRange(const fx::RegisterType* type, int& regAddr, int& regCount)
{
    const int elems = fx::CountInElements(type, regCount);
    if (elems <= 0 || regAddr < 0 || regAddr >= type->capacity)
        return false;
    regCount = std::min(elems, type->capacity - regAddr);
    return true;
}

// Words of area D for the data registers a "D_bit" run touches: the register
// of the first bit, and one more, cut at the last data register.
void DBitToWords(int& regAddr, int& regCount, int wordCapacity)
{
    const int a = regAddr;
    const int w = fx::FloorDiv(a, 16);
    const long long words = (static_cast<long long>(a - 16 * w) + regCount) / 16 + 1;
    regAddr = w;
    regCount = static_cast<int>(std::min<long long>(words, std::max(0, wordCapacity - w)));
}

class BlockMaker {
public:
    BlockMaker(const RW_VAR& tmpl, const QList<Keyboard>& vars, QList<RW_VAR>& out)
        : tmpl_(tmpl), vars_(vars), out_(out)
    {
    }
    // A block keeps the type name and text of the variable that started it.
    void Emit(int source, int regAddr, int regCount)
    {
        RW_VAR b = tmpl_;
        const Keyboard& kb = vars_.at(source);
        b.regType = kb.regType;
        b.auxText = kb.auxText;
        b.regAddr = regAddr;
        b.regCount = regCount;
        out_.append(b);
    }

private:
    const RW_VAR& tmpl_;
    const QList<Keyboard>& vars_;
    QList<RW_VAR>& out_;
};

// The grouping rule's merge, fed the pieces of an area in order of start
// (the lower place in the host's list first on a tie). Word areas: a block
// grows to cover the next piece while it stays within `limit` units. Bit
// areas (positions in bits): blocks of whole bytes, growing while they stay
// within `limit` bytes from their aligned start; a piece that starts inside
// a byte may open a block one byte longer. Bit blocks never run past the
// type's last byte.
class Grouper {
public:
    Grouper(bool bits, int limit, int capacityBits, BlockMaker& out)
        : bits_(bits), limit_(bits ? 8LL * limit : limit), capBytes_((capacityBits + 7) / 8), out_(out)
    {
    }
    void Take(int regAddr, int regCount, int source)
    {
        const long long f = static_cast<long long>(regAddr) + regCount;
        if (open_) {
            if (f <= start_ + length_)
                return;
            if (f - start_ <= limit_) {
                length_ = bits_ ? 8LL * CeilDiv(f - start_, 8) : f - start_;
                return;
            }
            Emit();
        }
        start_ = bits_ ? regAddr - regAddr % 8 : regAddr;
        length_ = bits_ ? 8LL * CeilDiv(regAddr % 8 + static_cast<long long>(regCount), 8) : regCount;
        source_ = source;
        open_ = true;
    }
    void Finish()
    {
        if (open_)
            Emit();
        open_ = false;
    }

private:
    void Emit()
    {
        const int start = static_cast<int>(start_);
        if (bits_)
            out_.Emit(source_, start, std::min(static_cast<int>(length_ / 8), std::max(0, capBytes_ - start / 8)));
        else
            out_.Emit(source_, start, static_cast<int>(length_));
    }

    const bool bits_;
    const long long limit_;
    const int capBytes_;
    BlockMaker& out_;
    bool open_ = false;
    long long start_ = 0;
    long long length_ = 0;  // bits of whole bytes, or units
    int source_ = 0;
};

// The pieces WhetherGroup cuts one variable into, counted instead of listed:
// pieces of full size start every `size` positions from `first`; the last one
// may be shorter.
struct PieceRun {
    int first = 0;
    int size = 0;
    int full = 0;        // pieces of full size
    int shortStart = 0;  // the shorter last piece, when shortCount > 0
    int shortCount = 0;
    int source = 0;

    static PieceRun Cut(int first, int total, int size, int source)
    {
        PieceRun r;
        r.first = first;
        r.size = size;
        r.full = total / size;
        r.shortCount = total % size;
        r.shortStart = first + r.full * size;
        r.source = source;
        return r;
    }
};

// Feeds the pieces of every run to the grouper in order of start, the lower
// place first on a tie, as a stable sort of all pieces would. Of the
// full-size pieces that start at one position only the first in that order
// can change the block (the others are the same piece again), so for each
// position it finds that one among the runs of its phase (position modulo
// the piece size) with a heap; the work grows with the runs and the area,
// not with the pieces.
void GroupRuns(const std::vector<PieceRun>& runs, int size, int extra, Grouper& grouper)
{
    int positions = 0;  // past the last piece start
    for (const PieceRun& r : runs)
        positions = std::max({positions, r.shortCount > 0 ? r.shortStart + 1 : 0,
                              r.full > 0 ? r.first + (r.full - 1) * size + 1 : 0});
    // Pieces start inside the area, so a counting sort by start orders them;
    // taken in the host's order, each start keeps the lower places first.
    struct Short {
        int start, count, source;
    };
    std::vector<int> at(static_cast<size_t>(positions) + 1, 0);
    for (const PieceRun& r : runs)
        ++at[static_cast<size_t>(r.shortCount > 0 ? r.shortStart : positions)];
    for (int x = 0, sum = 0; x <= positions; ++x) {
        const int n = at[static_cast<size_t>(x)];
        at[static_cast<size_t>(x)] = sum;
        sum += n;
    }
    std::vector<Short> shorts(runs.size());
    size_t shortCount = 0;
    for (const PieceRun& r : runs) {
        if (r.shortCount > 0) {
            shorts[static_cast<size_t>(at[static_cast<size_t>(r.shortStart)]++)] = {r.shortStart, r.shortCount, r.source};
            ++shortCount;
        }
    }
    shorts.resize(shortCount);
    std::vector<int> byFirst(runs.size());
    std::fill(at.begin(), at.end(), 0);
    for (const PieceRun& r : runs)
        ++at[static_cast<size_t>(r.first)];
    for (int x = 0, sum = 0; x <= positions; ++x) {
        const int n = at[static_cast<size_t>(x)];
        at[static_cast<size_t>(x)] = sum;
        sum += n;
    }
    for (size_t i = 0; i < runs.size(); ++i)
        byFirst[static_cast<size_t>(at[static_cast<size_t>(runs[i].first)]++)] = static_cast<int>(i);

    struct Open {
        int source, lastStart;
        bool operator<(const Open& o) const { return source > o.source; }  // lowest place on top
    };
    std::vector<std::priority_queue<Open>> phases(static_cast<size_t>(size));
    size_t nextRun = 0, nextShort = 0;
    int activeUntil = -1;  // the last full-piece start of the runs begun so far
    for (int x = 0; x < positions; ++x) {
        // Where no run has a full piece left, skip to the next piece start.
        if (x > activeUntil) {
            int next = positions;
            if (nextRun < runs.size())
                next = std::min(next, runs[static_cast<size_t>(byFirst[nextRun])].first);
            if (nextShort < shorts.size())
                next = std::min(next, shorts[nextShort].start);
            if (next >= positions)
                break;
            x = std::max(x, next);
        }
        std::priority_queue<Open>& phase = phases[static_cast<size_t>(x % size)];
        for (; nextRun < runs.size() && runs[static_cast<size_t>(byFirst[nextRun])].first <= x; ++nextRun) {
            const PieceRun& r = runs[static_cast<size_t>(byFirst[nextRun])];
            if (r.full > 0) {
                phase.push({r.source, r.first + (r.full - 1) * size});
                activeUntil = std::max(activeUntil, r.first + (r.full - 1) * size);
            }
        }
        while (!phase.empty() && phase.top().lastStart < x)
            phase.pop();
        const int fullSource = phase.empty() ? -1 : phase.top().source;
        bool fullTaken = fullSource < 0;
        for (; nextShort < shorts.size() && shorts[nextShort].start == x; ++nextShort) {
            const Short& sp = shorts[nextShort];
            if (!fullTaken && fullSource < sp.source) {
                grouper.Take(x, size + extra, fullSource);
                fullTaken = true;
            }
            grouper.Take(x, sp.count + extra, sp.source);
        }
        if (!fullTaken)
            grouper.Take(x, size + extra, fullSource);
    }
    grouper.Finish();
}

// The variables of each area, in block units, on their way into a plan.
struct AreaSpans {
    const RegisterType* type = nullptr;  // the type of the area's last variable
    std::vector<PieceRun> runs;          // for the grouping rule
    std::vector<UnitSpan> spans;         // for least wire time
};

// Blocks of least wire time for one area: bytes of bits, words, or counters
// (block count = counters + 1, as the read builder takes it).
void PlanArea(const AreaSpans& area, int maxUnits, const LineCost& line, BlockMaker& out)
{
    const RegisterType* t = area.type;
    int capacity = 0, perFrame = 0, bytesPerUnit = 0;
    switch (t->kind) {
    case ElemKind::Bit:
        capacity = (t->capacity + 7) / 8;
        perFrame = BitBytesPerFrame(maxUnits);
        bytesPerUnit = 1;
        break;
    case ElemKind::Word16:
    case ElemKind::DBit:  // "D_bit" variables are read as words of area D
        capacity = t->kind == ElemKind::DBit ? kAreaDWords : t->capacity;
        perFrame = WordsPerFrame(maxUnits);
        bytesPerUnit = 2;
        break;
    case ElemKind::Word32:
        capacity = t->capacity;
        perFrame = CountersPerFrame(maxUnits);
        bytesPerUnit = 4;
        break;
    }
    for (const UnitBlock& b :
         LeastWireTimeBlocks(area.spans, capacity, perFrame, line.frameNs, line.byteNs * bytesPerUnit)) {
        switch (t->kind) {
        case ElemKind::Bit: out.Emit(b.source, 8 * b.first, b.units); break;
        case ElemKind::Word16:
        case ElemKind::DBit: out.Emit(b.source, b.first, b.units); break;
        case ElemKind::Word32: out.Emit(b.source, b.first, b.units + 1); break;
        }
    }
}

// The grouping rule for one area: pieces of at most one frame, taken in
// order of start, merged while a block stays within one frame.
void GroupArea(AreaSpans& area, int maxUnits, BlockMaker& out)
{
    const RegisterType* t = area.type;
    switch (t->kind) {
    case ElemKind::Bit: {
        Grouper g(true, BitBytesPerFrame(maxUnits), t->capacity, out);
        GroupRuns(area.runs, 8 * BitBytesPerFrame(maxUnits), 0, g);
        break;
    }
    case ElemKind::Word16:
    case ElemKind::DBit: {  // shares the bucket of "D": words of area D
        Grouper g(false, WordsPerFrame(maxUnits), 0, out);
        GroupRuns(area.runs, WordsPerFrame(maxUnits), 0, g);
        break;
    }
    case ElemKind::Word32: {
        // Whole counters, in the block count form (counters + 1) that the
        // read builder takes.
        Grouper g(false, CountersPerFrame(maxUnits) + 1, 0, out);
        GroupRuns(area.runs, CountersPerFrame(maxUnits), 1, g);
        break;
    }
    }
}

}  // namespace

void PlanPollList(const QList<Keyboard>& vars, const ComInfo* ci, const LineCost& line, QList<RW_VAR>& plan)
{
    RW_VAR t = DriverRecord(ci);
    t.accessKind = 0;
    t.stationNo = ci ? ci->defaultStation : 0;

    const int maxUnits = ci ? ci->maxUnits : 1;
    const int bitBytes = BitBytesPerFrame(maxUnits);
    const int words = WordsPerFrame(maxUnits);
    const int counters = CountersPerFrame(maxUnits);
    const bool leastWireTime = line.Known();

    AreaSpans areas[kBuckets];
    for (int i = 0; i < vars.size(); ++i) {
        const Keyboard& kb = vars.at(i);
        const RegisterType* type = FindRegisterType(kb.regType);
        if (!type)
            continue;
        Piece p{kb.regAddr, kb.regCount, i};
        if (!FitToRange(type, p.regAddr, p.regCount))
            continue;
        AreaSpans& area = areas[type->bucket];
        area.type = type;
        if (leastWireTime) {
            // Exactly the bytes or words that hold the variable's elements.
            if (type->kind == ElemKind::Bit)
                area.spans.push_back(UnitSpan{p.regAddr / 8, (p.regAddr + p.regCount - 1) / 8, i});
            else if (type->kind == ElemKind::DBit)
                area.spans.push_back(UnitSpan{p.regAddr / 16, (p.regAddr + p.regCount - 1) / 16, i});
            else
                area.spans.push_back(UnitSpan{p.regAddr, p.regAddr + p.regCount - 1, i});
            continue;
        }
        // The grouping rule reads one word more for a "D_bit" run, also when
        // the run ends on the last bit of a word.
        if (type->kind == ElemKind::DBit)
            DBitToWords(p.regAddr, p.regCount, kAreaDWords);
        const int size = type->kind == ElemKind::Bit ? 8 * bitBytes
                         : type->kind == ElemKind::Word32 ? counters
                                                          : words;
        area.runs.push_back(PieceRun::Cut(p.regAddr, p.regCount, std::max(1, size), i));
    }

    BlockMaker out(t, vars, plan);
    for (AreaSpans& area : areas) {
        if (!area.type)
            continue;
        if (leastWireTime)
            PlanArea(area, maxUnits, line, out);
        else if (!area.runs.empty())
            GroupArea(area, maxUnits, out);
    }
}

LineCost PlanningLineCost()
{
    const int64_t packed = PLC_driver.lineTiming.load();
    return LineCostOf(static_cast<int32_t>(packed >> 32), static_cast<int32_t>(packed & 0xFFFFFFFF));
}

int64_t PackLineTiming(int32_t charTimeNs, int32_t turnaroundUs)
{
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(charTimeNs)) << 32 |
                                static_cast<uint32_t>(turnaroundUs));
}

RW_VAR DriverRecord(const ComInfo* ci)
{
    RW_VAR v;
    v.ownerKind = 0;
    v.ownerId = -1;
    v.hostTag1 = ci ? ci->hostTag1 : 0;
    v.hostTag2 = ci ? ci->hostTag2 : 0;
    return v;
}

int AddListWriteVars(const std::vector<RW_VAR>& entries)
{
    Mitsubishi_FX& d = PLC_driver;
    LockGuard g(d.listMutex);
    if (entries.empty() || d.writeList.size() > kListLimit - static_cast<long long>(entries.size()))
        return 0;
    for (const RW_VAR& e : entries)
        d.writeList.append(e);
    return d.writeList.size();
}

}  // namespace fx

extern "C" {

FX_EXPORT void SetComInfo(ComInfo* info)
{
    if (info)
        info->statWordA = 0;
    PLC_driver.comInfo = info;
    if (info)
        info->statWordB = 0;
}

FX_EXPORT void RegistCallBackFuncIntf(CallBackFuncIntf callback, int32_t context)
{
    PLC_driver.callback = callback;
    PLC_driver.callbackContext = context;
}

FX_EXPORT void FlashLocalRegister(int32_t a1, int32_t a2, int32_t a3)
{
    PLC_driver.flashArg1 = a1;
    PLC_driver.flashArg2 = a2;
    PLC_driver.flashArg3 = a3;
}

FX_EXPORT int32_t AddListReadVar(RW_VAR* var)
{
    if (var)
        PLC_driver.readList.append(*var);
    return PLC_driver.readList.size();
}

FX_EXPORT int32_t AddListWriteVar(RW_VAR* var)
{
    Mitsubishi_FX& d = PLC_driver;
    fx::LockGuard g(d.listMutex);
    if (!var)
        return d.writeList.size();
    // 0 for a record that found the list full: its owner hears nothing, so
    // the length must not say it was queued.
    if (d.writeList.size() >= fx::kListLimit)
        return 0;
    d.writeList.append(*var);
    return d.writeList.size();
}

FX_EXPORT int32_t AddListOnceReadVar(RW_VAR* var)
{
    Mitsubishi_FX& d = PLC_driver;
    const ComInfo* ci = d.comInfo;
    if (!var || var->regAddr < 0)
        return 0;
    var->auxWord1 = 0;
    var->auxWord2 = 0;
    if (ci && ci->useVarStation == 0)
        var->stationNo = ci->defaultStation;

    const int maxUnits = ci ? ci->maxUnits : 1;
    const fx::RegisterType* type = fx::FindRegisterType(var->regType);
    const fx::ElemKind kind = type ? type->kind : fx::ElemKind::Word16;

    // Block form: bit types in whole bytes, "D_bit" in whole data registers,
    // "32CV" in whole counters (count = counters + 1, as the read builder
    // takes it). Pieces never reach past the type's last device.
    int units = var->regCount;
    int step = fx::WordsPerFrame(maxUnits);
    int perPiece = step;
    int capacityUnits = type ? type->capacity : 0x7FFFFFFF;
    switch (kind) {
    case fx::ElemKind::Bit: {
        const int a = var->regAddr;
        var->regAddr = a - a % 8;
        units = static_cast<int>((static_cast<long long>(a % 8) + var->regCount) / 8 + 1);
        perPiece = fx::BitBytesPerFrame(maxUnits);
        step = 8 * perPiece;
        capacityUnits = (type->capacity + 7) / 8;
        break;
    }
    case fx::ElemKind::DBit:
        fx::DBitToWords(var->regAddr, var->regCount, fx::kAreaDWords);
        units = var->regCount;
        capacityUnits = fx::kAreaDWords;
        break;
    case fx::ElemKind::Word32:
        units = var->regCount / 2;
        perPiece = step = fx::CountersPerFrame(maxUnits);
        break;
    case fx::ElemKind::Word16:
        break;
    }
    var->regCount = kind == fx::ElemKind::Word32 ? units + 1 : units;

    // Offset of the piece start from the type's element 0, in the units of a piece.
    auto unitIndex = [&](int regAddr) { return kind == fx::ElemKind::Bit ? regAddr / 8 : regAddr; };

    const int start = var->regAddr;
    const int allPieces = units > 0 ? fx::CeilDiv(units, perPiece) : 0;
    int pieces = allPieces;
    // Pieces that would start past the type's last device are not made.
    if (type)
        pieces = std::min<long long>(pieces, std::max<long long>(0, fx::CeilDiv(static_cast<long long>(capacityUnits) - unitIndex(start), perPiece)));
    // The pieces of one read are added all or none. A piece already waiting
    // needs no room, and there can be no more of those than the list holds,
    // so a read of more pieces than the list's limit can never be added.
    auto makePiece = [&](int i) {
        const long long pieceStart = static_cast<long long>(start) + static_cast<long long>(i) * step;
        int count = (i == allPieces - 1) ? units - i * perPiece : perPiece;
        if (type)
            count = static_cast<int>(std::min<long long>(count, capacityUnits - unitIndex(static_cast<int>(pieceStart))));
        var->regAddr = static_cast<int>(pieceStart);
        var->regCount = kind == fx::ElemKind::Word32 ? count + 1 : count;
    };
    std::vector<RW_VAR> cut;
    if (pieces <= fx::kListLimit) {
        cut.reserve(static_cast<size_t>(pieces));
        for (int i = 0; i < pieces; ++i) {
            makePiece(i);
            cut.push_back(*var);
        }
    } else {
        // Not added; the record still ends up holding its last piece.
        makePiece(pieces - 1);
    }

    // A refused read returns 0, not the length: no callback will come for it,
    // and a length cannot tell refused from queued while others add and remove.
    if (pieces > fx::kListLimit)
        return 0;
    fx::LockGuard g(d.listMutex);
    std::vector<const RW_VAR*> fresh;
    fresh.reserve(cut.size());
    for (const RW_VAR& p : cut) {
        bool waiting = false;
        for (const RW_VAR& e : d.onceReadList) {
            if (e.ownerKind == p.ownerKind && e.ownerId == p.ownerId && e.stationNo == p.stationNo &&
                e.regAddr == p.regAddr && e.regCount == p.regCount && e.regType == p.regType) {
                waiting = true;
                break;
            }
        }
        if (!waiting)
            fresh.push_back(&p);
    }
    if (d.onceReadList.size() + static_cast<long long>(fresh.size()) > fx::kListLimit)
        return 0;
    for (const RW_VAR* p : fresh)
        d.onceReadList.append(*p);
    return d.onceReadList.size();
}

FX_EXPORT int32_t ReCreatReadVarList(QList<Keyboard>& vars)
{
    Mitsubishi_FX& d = PLC_driver;
    ComInfo* ci = d.comInfo;
    // The plan is built off the lock and swapped in whole: screens and the
    // communication thread never wait for a plan, and never see half of one.
    QList<RW_VAR> plan;
    if (!vars.isEmpty())
        fx::PlanPollList(vars, ci, fx::PlanningLineCost(), plan);
    fx::LockGuard g(d.listMutex);
    d.readList.swap(plan);
    if (vars.isEmpty())
        return 0;
    d.cycleCount = 0;
    if (ci)
        ci->cycleDone = 0;
    return d.readList.size();
}

FX_EXPORT void SetLineTiming(int32_t charTimeNs, int32_t turnaroundUs)
{
    PLC_driver.lineTiming.store(fx::PackLineTiming(charTimeNs, turnaroundUs));
}

}  // extern "C"
