#include "Func_Initi.h"

#include "LinePlan.h"
#include "common/RegisterTable.h"
#include "mitsubishi_fx/driver_instance.h"

#include <algorithm>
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

// Bit buckets: blocks of whole bytes; a gap between neighbours is read along
// while the block stays within maxBytes (a piece starting inside a byte may
// need one more). Blocks never run past the type's last byte.
void MergeBits(const std::vector<Piece>& bucket, int maxBytes, int capacityBits, BlockMaker& out)
{
    if (bucket.empty())
        return;
    const int capBytes = (capacityBits + 7) / 8;
    const long long limit = 8LL * maxBytes;
    long long start = 0;
    int bytes = 0;
    int source = 0;
    auto emit = [&] {
        out.Emit(source, static_cast<int>(start), std::min(bytes, std::max(0, capBytes - static_cast<int>(start / 8))));
    };
    bool open = false;
    for (const Piece& e : bucket) {
        const long long f = static_cast<long long>(e.regAddr) + e.regCount;
        if (open) {
            if (f <= start + 8LL * bytes)
                continue;
            if (f - start <= limit) {
                bytes = CeilDiv(f - start, 8);
                continue;
            }
            emit();
        }
        start = e.regAddr - e.regAddr % 8;
        bytes = CeilDiv(e.regAddr % 8 + e.regCount, 8);
        source = e.source;
        open = true;
    }
    emit();
}

// Word buckets: a block grows to cover the next entry while it stays within `limit`.
void MergeWords(const std::vector<Piece>& bucket, int limit, BlockMaker& out)
{
    if (bucket.empty())
        return;
    Piece block = bucket.front();
    for (size_t i = 1; i < bucket.size(); ++i) {
        const Piece& e = bucket[i];
        const long long f = static_cast<long long>(e.regAddr) + e.regCount;
        const long long s = block.regAddr;
        if (f <= s + block.regCount)
            continue;
        if (f - s <= limit) {
            block.regCount = static_cast<int>(f - s);
            continue;
        }
        out.Emit(block.source, block.regAddr, block.regCount);
        block = e;
    }
    out.Emit(block.source, block.regAddr, block.regCount);
}

// The variables of each area, in block units, on their way into a plan.
struct AreaSpans {
    const RegisterType* type = nullptr;  // the type of the area's last variable
    std::vector<Piece> pieces;           // for the grouping rule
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

// The grouping rule for one area: pieces of at most one frame, sorted by
// start, merged while a block stays within one frame.
void GroupArea(AreaSpans& area, int maxUnits, BlockMaker& out)
{
    std::vector<Piece>& pieces = area.pieces;
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.regAddr < b.regAddr; });
    switch (area.type->kind) {
    case ElemKind::Bit:
        MergeBits(pieces, BitBytesPerFrame(maxUnits), area.type->capacity, out);
        break;
    case ElemKind::Word16:
    case ElemKind::DBit:  // shares the bucket of "D": words of area D
        MergeWords(pieces, WordsPerFrame(maxUnits), out);
        break;
    case ElemKind::Word32:
        MergeWords(pieces, CountersPerFrame(maxUnits) + 1, out);
        break;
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
        if (type->kind == ElemKind::DBit)
            DBitToWords(p.regAddr, p.regCount, kAreaDWords);
        if (leastWireTime) {
            if (type->kind == ElemKind::Bit)
                area.spans.push_back(UnitSpan{p.regAddr / 8, (p.regAddr + p.regCount - 1) / 8, i});
            else if (p.regCount > 0)
                area.spans.push_back(UnitSpan{p.regAddr, p.regAddr + p.regCount - 1, i});
            continue;
        }
        std::vector<Piece>& bucket = area.pieces;
        switch (type->kind) {
        case ElemKind::Bit:
            WhetherGroup(p.regCount, 8 * bitBytes, p, bucket);
            break;
        case ElemKind::DBit:
        case ElemKind::Word16:
            WhetherGroup(p.regCount, words, p, bucket);
            break;
        case ElemKind::Word32: {
            // Whole counters, in the block count form (counters + 1) that the
            // read builder takes.
            const size_t before = bucket.size();
            WhetherGroup(p.regCount, counters, p, bucket);
            for (size_t k = before; k < bucket.size(); ++k)
                bucket[k].regCount += 1;
            break;
        }
        }
    }

    BlockMaker out(t, vars, plan);
    for (AreaSpans& area : areas) {
        if (!area.type)
            continue;
        if (leastWireTime)
            PlanArea(area, maxUnits, line, out);
        else if (!area.pieces.empty())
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
    if (var && d.writeList.size() < fx::kListLimit)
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

    fx::LockGuard g(d.listMutex);
    if (pieces > fx::kListLimit)
        return d.onceReadList.size();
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
    if (d.onceReadList.size() + static_cast<long long>(fresh.size()) <= fx::kListLimit) {
        for (const RW_VAR* p : fresh)
            d.onceReadList.append(*p);
    }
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
