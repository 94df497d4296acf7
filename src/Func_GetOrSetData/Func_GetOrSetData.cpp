/*
 * Moves register values between the host's byte arrays and the local image, and cuts host writes
 * into write list entries. SetRegisterData queues a write when the run mode sends writes and
 * otherwise stores it in the image; GetRegisterData only reads the image. Both directions find the
 * array through AreaOf, switch on the element kind and clip with InArea. Host data holds one byte
 * per bit, two per 16-bit word and four per 32-bit element, low byte first. WriteToArea and
 * ReadFromArea take no lock, so their caller must hold imageMutex.
 */
#include "Func_GetOrSetData.h"

#include "Func_Initi/DriverRecord.h"
#include "Func_Initi/Func_Initi.h"
#include "common/BlockForm.h"
#include "mitsubishi_fx/driver_instance.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace fx {

namespace {

// Offsets i in [lo, hi) of the request first..first+count-1 whose element
// first+i lies in [0, capacity). 64-bit so that no sum overflows.
struct Span {
    int lo = 0;
    int hi = 0;
    bool empty() const { return hi <= lo; }
};

// The span holds offsets, not element numbers, so host data keeps its place when the front is cut
// off. For first -3, count 10 and capacity 5, lo is 3 and hi is min(10, 5 + 3) = 8: offsets 3 to 7
// meet elements 0 to 4. Without overlap the span stays 0, 0, which is empty.
Span InArea(int first, int count, long long capacity)
{
    Span s;
    if (count <= 0)
        return s;
    const long long lo = std::max<long long>(0, -static_cast<long long>(first));
    const long long hi = std::min<long long>(count, capacity - first);
    if (hi > lo) {
        s.lo = static_cast<int>(lo);
        s.hi = static_cast<int>(hi);
    }
    return s;
}

// A read that starts below element 0 produces nothing, so it is moved past
// every area: its elements inside the area would sit behind a gap the caller
// never meant to allocate.
inline int StartOrPastEveryArea(int first) { return first < 0 ? INT_MAX : first; }

// Makes sure values has at least n bytes; new bytes are 0.
void GrowTo(QByteArray& values, int n)
{
    if (values.size() < n)
        values.append(QByteArray(n - values.size(), '\0'));
}

inline unsigned char ByteAt(const QByteArray* v, int i) { return static_cast<unsigned char>(v->at(i)); }

// Bit n of a bit area is bit n % W of array element n / W, W the element's width.
template <typename Elem>
void SetBits(int first, Elem* area, int areaLen, QByteArray* values, int count)
{
    constexpr int kBits = 8 * sizeof(Elem);
    if (!values)
        return;
    // One value byte stands for one bit; 1 sets it and any other value clears it. Bit 21 is bit 5
    // of element 2 in a byte area, but bit 5 of element 1 in a 16-bit area. Bits for which values
    // has no byte stay as they are.
    const Span s = InArea(first, count, static_cast<long long>(kBits) * areaLen);
    const int have = values->size();
    for (int i = s.lo; i < s.hi && i < have; ++i) {
        const int n = first + i;
        const Elem mask = static_cast<Elem>(1u << (n % kBits));
        if (ByteAt(values, i) == 1)
            area[n / kBits] |= mask;
        else
            area[n / kBits] &= static_cast<Elem>(~mask);
    }
}

// Writes a byte of 0 or 1 per bit and grows values only as far as bits exist: with 32 bits, first
// 30 and count 8, hi is 2 and two bytes are filled. values is never shortened, so bytes past the
// span keep what the caller had there.
template <typename Elem>
void GetBits(QByteArray& values, const Elem* area, int areaLen, int first, int count)
{
    constexpr int kBits = 8 * sizeof(Elem);
    const Span s = InArea(StartOrPastEveryArea(first), count, static_cast<long long>(kBits) * areaLen);
    if (s.empty())
        return;
    GrowTo(values, s.hi);
    // Taken after growing, because append may move the buffer.
    char* out = values.data();
    for (int i = s.lo; i < s.hi; ++i) {
        const int n = first + i;
        out[i] = static_cast<char>((area[n / kBits] >> (n % kBits)) & 1);
    }
}

}  // namespace

void SetBitToUC(int first, unsigned char* area, int areaLen, QByteArray* values, int count)
{
    SetBits(first, area, areaLen, values, count);
}

void SetBitToUS(int first, unsigned short* area, int areaLen, QByteArray* values, int count)
{
    SetBits(first, area, areaLen, values, count);
}

void SetWordToUS(int first, unsigned short* area, int areaLen, QByteArray* values, int count)
{
    if (!values)
        return;
    const Span s = InArea(first, count, areaLen);
    const int have = values->size();
    // A word is stored only if both its bytes are there, so 5 bytes fill two words and the odd
    // byte is ignored.
    for (int k = s.lo; k < s.hi && 2LL * k + 1 < have; ++k)
        area[first + k] = static_cast<unsigned short>(ByteAt(values, 2 * k) | (ByteAt(values, 2 * k + 1) << 8));
}

// first counts 32-bit elements but count counts 16-bit words, hence the halving: a count of 5
// stores at most 2 elements and drops the odd word. Element k takes bytes 4k to 4k + 3.
void SetWordToUI(int first, unsigned int* area, int areaLen, QByteArray* values, int count)
{
    if (!values)
        return;
    const Span s = InArea(first, count / 2, areaLen);
    const int have = values->size();
    for (int k = s.lo; k < s.hi && 4LL * k + 3 < have; ++k) {
        area[first + k] = static_cast<unsigned int>(ByteAt(values, 4 * k)) |
                          (static_cast<unsigned int>(ByteAt(values, 4 * k + 1)) << 8) |
                          (static_cast<unsigned int>(ByteAt(values, 4 * k + 2)) << 16) |
                          (static_cast<unsigned int>(ByteAt(values, 4 * k + 3)) << 24);
    }
}

void GetBitFromUC(QByteArray& values, const unsigned char* area, int areaLen, int first, int count)
{
    GetBits(values, area, areaLen, first, count);
}

void GetBitFromUS(QByteArray& values, const unsigned short* area, int areaLen, int first, int count)
{
    GetBits(values, area, areaLen, first, count);
}

void GetWordFromUS(QByteArray& values, const unsigned short* area, int areaLen, int first, int count)
{
    const Span s = InArea(StartOrPastEveryArea(first), count, areaLen);
    if (s.empty())
        return;
    GrowTo(values, 2 * s.hi);
    char* out = values.data();
    for (int k = s.lo; k < s.hi; ++k) {
        const unsigned w = area[first + k];
        out[2 * k] = static_cast<char>(w & 0xFF);
        out[2 * k + 1] = static_cast<char>(w >> 8);
    }
}

void GetWordFromUI(QByteArray& values, const unsigned int* area, int areaLen, int first, int count)
{
    // As in SetWordToUI, count is in 16-bit words: 3 yields at most one element of four bytes, and
    // 1 yields nothing.
    const Span s = InArea(StartOrPastEveryArea(first), count / 2, areaLen);
    if (s.empty())
        return;
    GrowTo(values, 4 * s.hi);
    char* out = values.data();
    for (int k = s.lo; k < s.hi; ++k) {
        const unsigned w = area[first + k];
        out[4 * k] = static_cast<char>(w & 0xFF);
        out[4 * k + 1] = static_cast<char>((w >> 8) & 0xFF);
        out[4 * k + 2] = static_cast<char>((w >> 16) & 0xFF);
        out[4 * k + 3] = static_cast<char>(w >> 24);
    }
}


// The length counts array elements, not bits; the bit functions multiply it by the element width.
// The base pointer has lost its type, so the kind by which callers cast it must match the width of
// the array chosen here.
AreaRef AreaOf(LocalImage& im, AreaId area)
{
    switch (area) {
    case AreaId::X: return {im.areaX, kAreaXBytes};
    case AreaId::Y: return {im.areaY, kAreaYBytes};
    case AreaId::M: return {im.areaM, kAreaMBytes};
    case AreaId::S: return {im.areaS, kAreaSBytes};
    case AreaId::SM: return {im.areaSM, kAreaSMBytes};
    case AreaId::T: return {im.areaT, kAreaTBytes};
    case AreaId::C: return {im.areaC, kAreaCBytes};
    case AreaId::D: return {im.areaD, kAreaDWords};
    case AreaId::SD: return {im.areaSD, kAreaSDWords};
    case AreaId::TV: return {im.areaTV, kAreaTVWords};
    case AreaId::CV: return {im.areaCV, kAreaCVWords};
    case AreaId::CV32: return {im.area32CV, kArea32CVWords};
    case AreaId::None: break;
    }
    return {};
}

void WriteToArea(LocalImage& image, const RegisterType* type, int first, QByteArray* values, int count)
{
    if (!type)
        return;
    const AreaRef a = AreaOf(image, type->area);
    // first is a bit number for Bit and DBit but an array index for Word16 and Word32.
    switch (type->kind) {
    case ElemKind::Bit: SetBitToUC(first, static_cast<unsigned char*>(a.base), a.len, values, count); break;
    case ElemKind::DBit: SetBitToUS(first, static_cast<unsigned short*>(a.base), a.len, values, count); break;
    case ElemKind::Word16: SetWordToUS(first, static_cast<unsigned short*>(a.base), a.len, values, count); break;
    case ElemKind::Word32: SetWordToUI(first, static_cast<unsigned int*>(a.base), a.len, values, count); break;
    }
}

void ReadFromArea(LocalImage& image, const RegisterType* type, QByteArray& values, int first, int count)
{
    if (!type)
        return;
    const AreaRef a = AreaOf(image, type->area);
    switch (type->kind) {
    case ElemKind::Bit: GetBitFromUC(values, static_cast<unsigned char*>(a.base), a.len, first, count); break;
    case ElemKind::DBit: GetBitFromUS(values, static_cast<unsigned short*>(a.base), a.len, first, count); break;
    case ElemKind::Word16: GetWordFromUS(values, static_cast<unsigned short*>(a.base), a.len, first, count); break;
    case ElemKind::Word32: GetWordFromUI(values, static_cast<unsigned int*>(a.base), a.len, first, count); break;
    }
}


void WriteDataToLocal(const RegisterType* type, RW_VAR& var)
{
    if (!type)
        return;
    fx::LockGuard g(PLC_driver.imageMutex);
    fx::WriteToArea(PLC_driver.localImage, type, var.regAddr, &var.data, var.regCount);
}

void WriteDataToLocal(RW_VAR* var)
{
    if (var)
        WriteDataToLocal(FindRegisterType(var->regType), *var);
}

namespace {

// The write entries of a host write of elements lo .. hi-1, cut as
// WriteEntryElements says, each with its own bytes of `in` (0 where `in`
// ends); none when they could never all fit into the list.
std::vector<RW_VAR> CutWrite(const RegisterType& type, int maxUnits, RW_VAR v, int regAddr, long long lo,
                             long long hi, const QByteArray& in)
{
    std::vector<RW_VAR> entries;
    const int blockElems = WriteEntryElements(type, maxUnits);
    const int bytesPerElem = HostBytesPerElement(type.kind);
    // Rounds up: 150 elements in blocks of 64 make (150 + 63) / 64 = 3 entries, of 64, 64 and 22.
    // blockElems must be at least 1, as it is both the divisor and the loop step.
    const long long count = (hi - lo + blockElems - 1) / blockElems;
    if (count > fx_contract::kListLimit)
        return entries;
    entries.reserve(static_cast<size_t>(count));
    for (long long n = lo; n < hi; n += blockElems) {
        const int elems = static_cast<int>(std::min<long long>(blockElems, hi - n));
        // Counted from regAddr, not from lo, so that the bytes of elements cut off at the front
        // are passed over: with regAddr -2 and two bytes per element, element 0 takes its data
        // from byte 4.
        const long long from = (n - regAddr) * bytesPerElem;
        v.regAddr = static_cast<int32_t>(n);
        // Back to the host's units, because the store functions expect them; SetWordToUI halves
        // the count again.
        v.regCount = static_cast<int32_t>(HostCountOf(&type, elems));
        const int len = elems * bytesPerElem;
        v.data = QByteArray(len, '\0');
        for (int b = 0; b < len; ++b) {
            const long long src = from + b;
            if (src < in.size())
                v.data[b] = in.at(static_cast<int>(src));
        }
        entries.push_back(v);
    }
    return entries;
}

// The queued path of SetRegisterData: the write entries of the elements that
// exist, all of them or none.
int32_t QueueHostWrite(const RegisterType* type, const ComInfo& ci, const RW_VAR& v, int32_t regAddr,
                       const QByteArray& in, int32_t regCount)
{
    // X is refused only on this path; the local path of SetRegisterData makes no such test.
    if (!type || type->id == RegId::X)
        return 0;
    // Only elements that exist are queued: a frame for an element outside the
    // type's range could never be acknowledged.
    const long long lo = std::max<long long>(regAddr, 0);
    // For capacity 100, address 95 and ten elements, hi is min(105, 100) = 100, so elements 95 to
    // 99 are queued and the rest is dropped. The 64-bit sum cannot overflow near the top of the
    // int32 range.
    const long long hi = std::min<long long>(static_cast<long long>(regAddr) + CountInElements(type, regCount),
                                             type->capacity);
    if (regCount <= 0 || hi <= lo)
        return 0;

    // A write is queued whole or not at one hold of the list mutex: a write
    // that does not fit into the list is refused rather than half sent.
    std::vector<RW_VAR> entries = CutWrite(*type, ci.maxUnits, v, regAddr, lo, hi, in);
    if (entries.empty())
        return 0;
    const int result = AddListWriteVars(entries);
    // Once queued, and only then, the value shows at once while the link is down.
    if (result > 0 && PLC_driver.lastFailed.load()) {
        for (RW_VAR& e : entries)
            WriteDataToLocal(type, e);
    }
    return result;
}

}  // namespace

}  // namespace fx

extern "C" {

// Returns 1 in every case. For an unknown type or an address outside the area, values stays as it
// was, so its contents and size are the only sign of what was read.
FX_EXPORT int32_t GetRegisterData(const QString& regType, int32_t regAddr, int32_t /*stationNo*/,
                                  QByteArray* values, int32_t regCount)
{
    const fx::RegisterType* type = fx::FindRegisterType(regType);
    if (!type || !values)
        return 1;
    fx::LockGuard g(PLC_driver.imageMutex);
    fx::ReadFromArea(PLC_driver.localImage, type, *values, regAddr, regCount);
    return 1;
}

FX_EXPORT int32_t SetRegisterData(const QString& regType, int32_t regAddr, int32_t stationNo,
                                  QByteArray* values, int32_t regCount)
{
    const ComInfo* ci = PLC_driver.comInfo;
    const fx::RegisterType* type = fx::FindRegisterType(regType);
    QByteArray none;
    // A null values acts as an empty array: the local path then stores nothing, while the queued
    // path fills its entries with zeros.
    QByteArray* in = values ? values : &none;

    RW_VAR v = fx::DriverRecord(ci);
    v.accessKind = fx_contract::kAccessWrite;
    v.regType = regType;
    v.stationNo = ci ? (ci->useVarStation ? stationNo : ci->defaultStation) : stationNo;
    if (ci && ci->runMode == fx_contract::kRunModeSendWrites)
        return fx::QueueHostWrite(type, *ci, v, regAddr, *in, regCount);

    v.regAddr = regAddr;
    v.regCount = regCount;
    v.data = *in;
    // Reached in the other run modes and also when there is no comInfo. The 1 returned does not
    // depend on whether any element was stored.
    fx::WriteDataToLocal(type, v);
    return 1;
}

}  // extern "C"
