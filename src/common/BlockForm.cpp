#include "BlockForm.h"

#include <algorithm>

namespace fx {

namespace {

// Elements of the type in one unit.
int ElementsPerUnit(const RegisterType& t)
{
    switch (t.kind) {
    case ElemKind::Bit: return 8;
    case ElemKind::DBit: return 16;
    case ElemKind::Word16:
    case ElemKind::Word32: break;
    }
    return 1;
}

}  // namespace

int UnitsPerFrame(const RegisterType& t, int maxUnits)
{
    switch (t.kind) {
    case ElemKind::Bit: return BitBytesPerFrame(maxUnits);
    case ElemKind::Word32: return CountersPerFrame(maxUnits);
    case ElemKind::Word16:
    case ElemKind::DBit: break;
    }
    return WordsPerFrame(maxUnits);
}

int CapacityUnits(const RegisterType& t)
{
    switch (t.kind) {
    case ElemKind::Bit: return (t.capacity + 7) / 8;
    case ElemKind::DBit: return kAreaDWords;
    case ElemKind::Word16:
    case ElemKind::Word32: break;
    }
    return t.capacity;
}

int WireBytesPerUnit(const RegisterType& t)
{
    switch (t.kind) {
    case ElemKind::Bit: return 1;
    case ElemKind::Word32: return 4;
    case ElemKind::Word16:
    case ElemKind::DBit: break;
    }
    return 2;
}

long long BlockAddress(const RegisterType& t, int regAddr)
{
    return t.readBase + WireBytesPerUnit(t) * UnitOfAddr(t, regAddr);
}

long long BlockBytes(const RegisterType& t, int regCount) { return WireBytesPerUnit(t) * UnitsOfCount(t, regCount); }

UnitRun ExactUnits(const RegisterType& t, int first, int count)
{
    const int e = ElementsPerUnit(t);
    const int lo = first / e;
    return UnitRun{lo, (first + count - 1) / e - lo + 1LL};
}

UnitRun ReadReach(const RegisterType& t, int first, int elems)
{
    const int e = ElementsPerUnit(t);
    if (e == 1)
        return UnitRun{first, elems};
    const int unit = FloorDiv(first, e);
    long long units = (static_cast<long long>(first) - static_cast<long long>(e) * unit + elems) / e + 1;
    if (t.kind == ElemKind::DBit)
        units = std::min<long long>(units, std::max(0, kAreaDWords - unit));
    return UnitRun{unit, units};
}

int WriteEntryElements(const RegisterType& t, int maxUnits)
{
    return t.kind == ElemKind::Word16 || t.kind == ElemKind::Word32 ? UnitsPerFrame(t, maxUnits) : 1;
}

}  // namespace fx
