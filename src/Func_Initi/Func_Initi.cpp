#include "Func_Initi.h"

#include "common/RegisterTable.h"
#include "mitsubishi_fx/mitsubishi_fx.h"

#include <algorithm>

namespace {

constexpr int kBuckets = 12;

inline int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline int CeilDiv(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

// Puts a poll variable's start and count into the type's range, in elements
// ("32CV": counters). A variable with nothing inside the range is left out:
// a block that reaches a device that does not exist is refused by the
// controller every time, and would take its neighbours down with it.
bool FitToRange(const fx::RegisterType* type, RW_VAR& v)
{
    const int elems = fx::CountInElements(type, v.regCount);
    if (elems <= 0 || v.regAddr < 0 || v.regAddr >= type->capacity)
        return false;
    v.regCount = std::min(elems, type->capacity - v.regAddr);
    return true;
}

// Words of area D for the data registers a "D_bit" run touches: the register
// of the first bit, and one more, cut at the last data register.
void DBitToWords(RW_VAR& v, int wordCapacity)
{
    const int a = v.regAddr;
    const int n = v.regCount;
    const int w = FloorDiv(a, 16);
    const long long words = (static_cast<long long>(a - 16 * w) + n) / 16 + 1;
    v.regAddr = w;
    v.regCount = static_cast<int>(std::min<long long>(words, std::max(0, wordCapacity - w)));
}

// Bytes of a bit-device run in block form, cut at the type's last byte.
int BitBytes(int start8, int count, const fx::RegisterType* type)
{
    const int capBytes = (type->capacity + 7) / 8;
    return std::min(count, std::max(0, capBytes - start8 / 8));
}

void MergeBits(QList<RW_VAR>& bucket, int maxBytes, QList<RW_VAR>& out)
{
    if (bucket.isEmpty())
        return;
    RW_VAR block;
    bool open = false;
    long long start = 0;
    const long long limit = 8LL * maxBytes;
    for (const RW_VAR& e : bucket) {
        const long long f = static_cast<long long>(e.regAddr) + e.regCount;
        if (open) {
            const long long end = start + 8LL * block.regCount;
            if (f <= end)
                continue;
            if (f - start <= limit) {
                block.regCount = CeilDiv(f - start, 8);
                continue;
            }
            out.append(block);
        }
        block = e;
        start = e.regAddr - e.regAddr % 8;
        block.regAddr = static_cast<int>(start);
        block.regCount = CeilDiv(e.regAddr % 8 + e.regCount, 8);
        open = true;
    }
    out.append(block);
}

void MergeWords(QList<RW_VAR>& bucket, int limit, QList<RW_VAR>& out)
{
    if (bucket.isEmpty())
        return;
    RW_VAR block;
    bool open = false;
    for (const RW_VAR& e : bucket) {
        const long long f = static_cast<long long>(e.regAddr) + e.regCount;
        if (open) {
            const long long s = block.regAddr;
            if (f <= s + block.regCount)
                continue;
            if (f - s <= limit) {
                block.regCount = static_cast<int>(f - s);
                continue;
            }
            out.append(block);
        }
        block = e;
        open = true;
    }
    out.append(block);
}

// Appends the pieces of a "32CV" run of `counters` counters from v.regAddr:
// whole counters, at most `perFrame` a piece, each in the block count form
// (counters + 1) that the read builder expects.
void SplitCounters(RW_VAR& v, int counters, int perFrame, QList<RW_VAR>& out)
{
    const int before = out.size();
    WhetherGroup(counters, perFrame, v, out);
    for (int i = before; i < out.size(); ++i)
        out[i].regCount += 1;
    v.regCount += 1;
}

}  // namespace

RW_VAR fx::DriverRecord(const ComInfo* ci)
{
    RW_VAR v;
    v.ownerKind = 0;
    v.ownerId = -1;
    v.hostTag1 = ci ? ci->hostTag1 : 0;
    v.hostTag2 = ci ? ci->hostTag2 : 0;
    return v;
}

void WhetherGroup(int total, int largest, RW_VAR& var, QList<RW_VAR>& out)
{
    if (largest < 1)
        largest = 1;
    if (total <= largest) {
        var.regCount = total;
        out.append(var);
        return;
    }
    const int start = var.regAddr;
    const int pieces = CeilDiv(total, largest);
    for (int i = 0; i < pieces; ++i) {
        var.regAddr = start + i * largest;
        var.regCount = (i == pieces - 1) ? total - i * largest : largest;
        out.append(var);
    }
}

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
        DBitToWords(*var, fx::kAreaDWords);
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
    const int pieces = units > 0 ? CeilDiv(units, perPiece) : 0;
    fx::LockGuard g(d.listMutex);
    // Once the list is full every further piece would be dropped anyway.
    for (int i = 0; i < pieces && d.onceReadList.size() < fx::kListLimit; ++i) {
        const long long pieceStart = static_cast<long long>(start) + static_cast<long long>(i) * step;
        int count = (i == pieces - 1) ? units - i * perPiece : perPiece;
        if (type) {
            const long long room = capacityUnits - unitIndex(static_cast<int>(std::min<long long>(pieceStart, 0x7FFFFFFF)));
            if (room <= 0)
                break;
            count = static_cast<int>(std::min<long long>(count, room));
        }
        var->regAddr = static_cast<int>(pieceStart);
        var->regCount = kind == fx::ElemKind::Word32 ? count + 1 : count;
        bool waiting = false;
        for (const RW_VAR& e : d.onceReadList) {
            if (e.ownerKind == var->ownerKind && e.ownerId == var->ownerId && e.stationNo == var->stationNo &&
                e.regAddr == var->regAddr && e.regCount == var->regCount && e.regType == var->regType) {
                waiting = true;
                break;
            }
        }
        if (!waiting)
            d.onceReadList.append(*var);
    }
    return d.onceReadList.size();
}

FX_EXPORT int32_t ReCreatReadVarList(QList<Keyboard>& vars)
{
    Mitsubishi_FX& d = PLC_driver;
    ComInfo* ci = d.comInfo;
    fx::LockGuard g(d.listMutex);
    d.readList.clear();
    if (vars.isEmpty())
        return 0;
    d.cycleCount = 0;
    if (ci)
        ci->cycleDone = 0;

    RW_VAR t = fx::DriverRecord(ci);
    t.accessKind = 0;
    t.stationNo = ci ? ci->defaultStation : 0;

    const int maxUnits = ci ? ci->maxUnits : 1;
    const int bitBytes = fx::BitBytesPerFrame(maxUnits);
    const int words = fx::WordsPerFrame(maxUnits);
    const int counters = fx::CountersPerFrame(maxUnits);

    QList<RW_VAR> buckets[kBuckets];
    for (const Keyboard& kb : vars) {
        const fx::RegisterType* type = fx::FindRegisterType(kb.regType);
        if (!type)
            continue;
        t.regType = kb.regType;
        t.auxText = kb.auxText;
        t.regAddr = kb.regAddr;
        t.regCount = kb.regCount;
        if (!FitToRange(type, t))
            continue;
        QList<RW_VAR>& bucket = buckets[type->bucket];
        switch (type->kind) {
        case fx::ElemKind::Bit:
            WhetherGroup(t.regCount, 8 * bitBytes, t, bucket);
            break;
        case fx::ElemKind::DBit:
            DBitToWords(t, fx::kAreaDWords);
            WhetherGroup(t.regCount, words, t, bucket);
            break;
        case fx::ElemKind::Word16:
            WhetherGroup(t.regCount, words, t, bucket);
            break;
        case fx::ElemKind::Word32:
            SplitCounters(t, t.regCount, counters, bucket);
            break;
        }
    }

    const auto byStart = [](const RW_VAR& a, const RW_VAR& b) { return a.regAddr < b.regAddr; };
    for (int b = 0; b < kBuckets; ++b) {
        QList<RW_VAR>& bucket = buckets[b];
        std::stable_sort(bucket.begin(), bucket.end(), byStart);
        if (b < 7) {
            const int before = d.readList.size();
            MergeBits(bucket, bitBytes, d.readList);
            // A block rounded out to whole bytes stays within the type's bytes.
            for (int i = before; i < d.readList.size(); ++i) {
                RW_VAR& blk = d.readList[i];
                blk.regCount = BitBytes(blk.regAddr, blk.regCount, fx::FindRegisterType(blk.regType));
            }
        } else if (b < 11) {
            MergeWords(bucket, words, d.readList);
        } else {
            MergeWords(bucket, counters + 1, d.readList);
        }
    }
    return d.readList.size();
}

}  // extern "C"
