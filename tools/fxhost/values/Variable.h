// One variable: where its elements lie in the controller, how many there
// are, and what its values mean (the format a user gave it). Values travel
// as the driver's host value format (1 byte a bit, 2 a word low byte first,
// 4 a 32-bit counter) and are held as the numbers the format shows.
#ifndef FXHOST_VARIABLE_H
#define FXHOST_VARIABLE_H

#include "common/RegisterTable.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

using fx::ElemKind;

// Bits of one data register, as "D_bit" numbers them.
inline int BitsPerRegister() { return 8 * fx::HostBytesPerElement(ElemKind::Word16); }

// The number of element elem of a type as the user writes it: octal where the
// type numbers so (X, Y), from the written offset (SM8000, 32CV200), as
// WORD.BIT for "D_bit" (100.3).
std::string WrittenNumber(const fx::RegisterType& t, int elem);

// The type a variable text starts with: the longest name that prefixes it,
// so that "D_bit" wins over "D", "SM" over "S"; nullptr for none. With
// anyCase, letters match in either case ("d100" starts with "D").
const fx::RegisterType* TypeAtStart(const std::string& text, bool anyCase = false);

// What a value means. Signed and Unsigned are numbers; Hex, Bcd and Float are
// held as their bit pattern and only their text says what it means.
enum class ValueFormat : int8_t { Bit, Signed, Unsigned, Hex, Bcd, Float };

struct Variable {
    std::string text;   // as given, for messages
    std::string tag;    // the user's name for the variable; empty when none
    QString type;       // register type name
    QString addrText;   // address part
    const fx::RegisterType* reg = nullptr;  // the type's row of the device map
    int elem = 0;       // element number of the first element
    int count = 1;      // values: bits, words, 32-bit counters or register pairs
    ElemKind kind = ElemKind::Word16;
    ValueFormat format = ValueFormat::Signed;
    bool pair = false;      // each value is two data registers, low word first
    std::string suffix;     // the format as written ("/h"); empty: the type's default

    // A value spans 32 bits: a 32-bit counter or a pair of registers.
    bool TwoWords() const { return kind == ElemKind::Word32 || pair; }
    int ValueBits() const { return TwoWords() ? 32 : 16; }
    // Elements of the type one value takes: 2 for a pair.
    int Stride() const { return pair ? 2 : 1; }
    // regCount for GetRegisterData/SetRegisterData: 16-bit units for "32CV"
    // and for pairs.
    int RegCountOf(int values) const { return TwoWords() ? 2 * values : values; }
    int RegCount() const { return RegCountOf(count); }
    int BytesPerElement() const { return pair ? 4 : fx::HostBytesPerElement(kind); }
    bool IsBit() const { return kind == ElemKind::Bit || kind == ElemKind::DBit; }
    // A bit device with no force address (the inputs, X) is never written to
    // the controller.
    bool Writable() const { return !(kind == ElemKind::Bit && reg && reg->forceBase < 0); }
    // Display name of value i of the variable (D101, X17, D_bit100.4; for a
    // pair its first register, D102).
    std::string ElementName(int i) const;
    std::string Label() const;  // "D100", "D100:10", "D100:4/32"
    // The elements it covers, a pair as its registers: "D5", "D20..D21"
    // (D20/f), "X0..X7", "D_bit100.3..D_bit100.5".
    std::string Span() const;
    std::string Name() const { return tag.empty() ? Label() : tag; }
    // "temp_c (D0)" for a tagged variable, "D0" otherwise: the user's name
    // with the place it stands for.
    std::string TaggedLabel() const { return tag.empty() ? Label() : tag + " (" + Label() + ")"; }

    // The value of a bit pattern of ValueBits() bits as the format holds it:
    // sign-extended for Signed, the pattern itself otherwise.
    int64_t ValueOf(uint32_t pattern) const;
    // The bit pattern of a value as ValueOf gives it.
    uint32_t PatternOf(int64_t value) const;
};

// Values of a variable decoded from the host value format, one a value (a
// pair gives one); missing bytes read as 0.
std::vector<int64_t> DecodeValues(const Variable& v, const QByteArray& bytes);
// The host value format of one value.
QByteArray EncodeValue(const Variable& v, int64_t value);

// Pieces the driver cuts a once-read of the variable into at maxUnits, as
// AddListOnceReadVar does: bit types in whole bytes from the byte of the
// first element, "D_bit" in whole data registers, "32CV" in whole counters.
int OnceReadPieces(const Variable& v, int maxUnits);

// Where the elements of a variable, or of a block-form request of the driver,
// lie: an area of the controller and a range of its units (bits, data
// registers for "D" and "D_bit" alike, words, counters), end exclusive.
struct UnitRange {
    fx::AreaId area = fx::AreaId::None;
    long long lo = 0;
    long long hi = 0;
    bool Valid() const { return area != fx::AreaId::None; }
    bool Overlaps(const UnitRange& o) const { return Valid() && area == o.area && lo < o.hi && o.lo < hi; }
};
UnitRange UnitsOf(const Variable& v);
// From a record in block form (a poll block or a once-read piece); not
// Valid() for a type outside the vocabulary.
UnitRange UnitsOfBlock(const QString& type, int regAddr, int regCount);

}  // namespace fxhost

#endif
