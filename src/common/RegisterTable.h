// The one table of register types: names, image areas, device bases, element
// sizes and address ranges. Frames, storing, image access, planning and the
// editor's address services all read it.
#ifndef FX_REGISTER_TABLE_H
#define FX_REGISTER_TABLE_H

#include <QString>
#include <algorithm>
#include <cstdint>

namespace fx {

enum class RegId : int8_t { X, Y, M, SM, S, T, C, D, SD, TV, CV, CV32, DBit, None };

enum class ElemKind : int8_t {
    Bit,     // one bit of a byte area, read in whole bytes, forced bit by bit
    Word16,  // 16-bit word area
    Word32,  // 32-bit counter area
    DBit,    // one bit of a data register (area D)
};

// Which array of the local image holds the type.
enum class AreaId : int8_t { X, Y, M, S, SM, T, C, D, SD, TV, CV, CV32, None };

struct RegisterType {
    RegId id;
    const char* name;         // exact, case-sensitive register type name
    ElemKind kind;
    AreaId area;
    int bucket;               // poll-planning bucket, 0..11 ("D_bit" shares "D"'s)
    uint16_t readBase;        // block read/write device address of element 0
    int32_t forceBase;        // force bit address of element 0, -1: never written
    int capacity;             // elements in use (0 .. capacity-1)
    int numberBase;           // 8 for octal address texts, else 10
    int writtenOffset;        // written number = element + offset (8000, 200)
    int writtenLimit;         // first written number past the range
    const char* limitText;    // largest written address
};

// All thirteen types, in the order X Y M SM S T C D SD TV CV 32CV D_bit.
extern const RegisterType kRegisterTypes[13];

// Exact lookup; nullptr for a name outside the vocabulary.
const RegisterType* FindRegisterType(const QString& name);

// Bytes of the local image arrays, in elements of the array's own type.
constexpr int kAreaXBytes = 33;
constexpr int kAreaYBytes = 33;
constexpr int kAreaMBytes = 1000;
constexpr int kAreaSBytes = 150;
constexpr int kAreaSMBytes = 40;
constexpr int kAreaTBytes = 40;
constexpr int kAreaCBytes = 40;
constexpr int kAreaDWords = 8000;
constexpr int kAreaSDWords = 256;
constexpr int kAreaTVWords = 256;
constexpr int kAreaCVWords = 200;
constexpr int kArea32CVWords = 56;

// Bytes one element occupies in the host value format.
inline int HostBytesPerElement(ElemKind k) { return k == ElemKind::Word16 ? 2 : (k == ElemKind::Word32 ? 4 : 1); }

// Frame limits. The byte count of a frame has 8 bits, so one frame carries at
// most 255 data bytes whatever the host's maxUnits says; a maxUnits of 0 or
// less is taken as 1.
inline int WordsPerFrame(int maxUnits) { return std::clamp(maxUnits, 1, 127); }
// Bytes of bit devices per piece; a piece that starts inside a byte is read
// with one byte more.
inline int BitBytesPerFrame(int maxUnits) { return std::clamp(maxUnits, 1, 254); }
// Whole 32-bit counters within maxUnits words, at least one.
inline int CountersPerFrame(int maxUnits) { return std::max(1, WordsPerFrame(maxUnits) / 2); }

// Division rounding toward minus infinity, for element numbers of any sign.
inline int FloorDiv(int a, int b)
{
    return static_cast<int>(a >= 0 ? a / b : -((-static_cast<long long>(a) + b - 1) / b));
}

// Division rounding up, for counts of 0 or more.
inline int CeilDiv(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

// A host count in elements of the type: "32CV" counts two units per counter
// (an odd count rounds down).
inline int CountInElements(const RegisterType* t, int count) { return t->kind == ElemKind::Word32 ? count / 2 : count; }
// And back: the host count of `elems` elements.
inline long long HostCountOf(const RegisterType* t, long long elems) { return t->kind == ElemKind::Word32 ? 2 * elems : elems; }

}  // namespace fx

#endif
