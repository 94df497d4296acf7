/*
 * Converts the register numbers and counts of a record into units, device addresses and data
 * bytes, choosing by the type's kind. UnitsPerFrame bounds a frame, BlockAddress and BlockBytes
 * place and size it, and ExactUnits and ReadReach widen an element range to whole units. No state
 * is kept.
 */
#include "BlockForm.h"

#include <algorithm>

namespace fx {

// A maxUnits of 200 gives 200 bytes of bits, 127 words or 63 counters, so the data fits an 8-bit
// byte count.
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

// "M" 16 lies in byte 2, hence 0x0102. For "D_bit" regAddr must already be a register number, not
// a bit number.
long long BlockAddress(const RegisterType& t, int regAddr)
{
    return t.readBase + WireBytesPerUnit(t) * UnitOfAddr(t, regAddr);
}

// A "32CV" count of 3 means 2 counters, so 8 bytes.
long long BlockBytes(const RegisterType& t, int regCount) { return WireBytesPerUnit(t) * UnitsOfCount(t, regCount); }

namespace {

// The units from the unit of `first` to the one holding the last element, E
// elements a unit; E is a constant so that the divisions are shifts.
template <int E>
UnitRun Covering(int first, int count)
{
    // Bits 6..9 give bytes 0 and 1. Division truncates toward zero, hence first >= 0.
    const int lo = first / E;
    return UnitRun{lo, (first + count - 1) / E - lo + 1LL};
}

template <int E>
UnitRun Reaching(int first, int elems)
{
    // FloorDiv keeps the offset within the unit at 0..E-1 even for a negative first: -3 with E = 8
    // is unit -1, offset 5. Elements 0..7 reach 2 units here, but Covering gives 1.
    const int unit = FloorDiv(first, E);
    return UnitRun{unit, (static_cast<long long>(first) - static_cast<long long>(E) * unit + elems) / E + 1};
}

}  // namespace

UnitRun ExactUnits(const RegisterType& t, int first, int count)
{
    switch (t.kind) {
    case ElemKind::Bit: return Covering<8>(first, count);
    case ElemKind::DBit: return Covering<16>(first, count);
    case ElemKind::Word16:
    case ElemKind::Word32: break;
    }
    return UnitRun{first, count};
}

UnitRun ReadReach(const RegisterType& t, int first, int elems)
{
    switch (t.kind) {
    case ElemKind::Bit: return Reaching<8>(first, elems);
    case ElemKind::DBit: {
        const UnitRun r = Reaching<16>(first, elems);
        // Bit 127999 reaches 2 registers from 7999 and is cut to 1; a start past the area gives 0,
        // not a negative count.
        return UnitRun{r.first, std::min<long long>(r.units, std::max(0, kAreaDWords - r.first))};
    }
    case ElemKind::Word16:
    case ElemKind::Word32: break;
    }
    return UnitRun{first, elems};
}

int WriteEntryElements(const RegisterType& t, int maxUnits)
{
    return t.kind == ElemKind::Word16 || t.kind == ElemKind::Word32 ? UnitsPerFrame(t, maxUnits) : 1;
}

}  // namespace fx
