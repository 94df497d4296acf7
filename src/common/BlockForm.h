// The block form: how the requests of each register type count what they
// read and write on the line, and how much of it one frame carries.
//
// A block counts units: bytes of bits for bit types (a block starts on a
// byte), data registers of area D for "D_bit", words for word types, 32-bit
// counters for "32CV". A read record in block form (a poll block or a
// once-read piece) holds in regAddr the bit number of its first byte (bit
// types) or the number of its first unit (all others), and in regCount its
// units, for "32CV" its counters + 1. Write entries keep the host's count
// (RegisterTable.h, CountInElements / HostCountOf).
#ifndef FX_BLOCK_FORM_H
#define FX_BLOCK_FORM_H

#include "RegisterTable.h"

namespace fx {

// Whether the type's blocks are whole bytes of bits, addressed by bit number.
inline bool BlocksOfBytes(const RegisterType& t) { return t.kind == ElemKind::Bit; }

// Units one frame carries at the host's maxUnits (clamped to the frame limits).
int UnitsPerFrame(const RegisterType& t, int maxUnits);
// Units of the type's range ("D_bit": all data registers of area D).
int CapacityUnits(const RegisterType& t);
// Data bytes one unit takes in a frame.
int WireBytesPerUnit(const RegisterType& t);

// The count of a read record of `units` units, and back: "32CV" counts its
// counters + 1, every other type its units.
inline int CountOfUnits(const RegisterType& t, int units) { return t.kind == ElemKind::Word32 ? units + 1 : units; }
inline long long UnitsOfCount(const RegisterType& t, int count)
{
    return t.kind == ElemKind::Word32 ? count - 1LL : count;
}

// The unit a read record's regAddr starts in (bit types: regAddr / 8), and
// the regAddr of a unit (bit types: 8 x unit). AddrOfUnit also converts a
// length in units into a length in regAddr positions.
inline long long UnitOfAddr(const RegisterType& t, int regAddr) { return BlocksOfBytes(t) ? regAddr / 8 : regAddr; }
inline int AddrOfUnit(const RegisterType& t, int unit) { return BlocksOfBytes(t) ? 8 * unit : unit; }

// Device address and data bytes of a read record's frame, worked out wide;
// the builder cuts them to the frame's fields.
long long BlockAddress(const RegisterType& t, int regAddr);
long long BlockBytes(const RegisterType& t, int regCount);

// Units from `first`, `units` of them.
struct UnitRun {
    int first;
    long long units;
};

// The units that hold exactly the elements first .. first+count-1 (count > 0,
// first >= 0): bit types bytes, "D_bit" data registers, others themselves.
UnitRun ExactUnits(const RegisterType& t, int first, int count);

// The units a read of `elems` elements from element `first` reaches, as the
// grouping rule and once-reads take it: bit types and "D_bit" from the unit
// of `first` to the unit after the one holding the last element (one more
// also when the last element ends its unit); "D_bit" is cut at the last data
// register of area D. Word types and counters: the elements themselves.
UnitRun ReadReach(const RegisterType& t, int first, int elems);

// Elements one write entry of the host's SetRegisterData holds: one bit for
// bit types and "D_bit" (each its own force or read-then-write), else a
// frame's words or counters.
int WriteEntryElements(const RegisterType& t, int maxUnits);

}  // namespace fx

#endif
