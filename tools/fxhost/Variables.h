// Variables as a user writes them: a register type name and an address text
// the way the editor takes them, with an optional element count.
//
//   TYPE ADDRESS [":" COUNT]      D100  D100:10  M0:16  X0:8  SM8002
//                                 D_bit100.3  32CV200:2
//
// TYPE is the longest register type name that prefixes the text.
#ifndef FXHOST_VARIABLES_H
#define FXHOST_VARIABLES_H

#include "DriverApi.h"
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

struct Variable {
    std::string text;   // as given, for messages
    std::string tag;    // the user's name for the variable; empty when none
    QString type;       // register type name
    QString addrText;   // address part
    const fx::RegisterType* reg = nullptr;  // the type's row of the device map
    int elem = 0;       // element number of the first element
    int count = 1;      // elements: bits, words or 32-bit counters
    ElemKind kind = ElemKind::Word16;

    // regCount for GetRegisterData/SetRegisterData: 16-bit units for "32CV".
    int RegCount() const { return kind == ElemKind::Word32 ? 2 * count : count; }
    int BytesPerElement() const { return fx::HostBytesPerElement(kind); }
    bool IsBit() const { return kind == ElemKind::Bit || kind == ElemKind::DBit; }
    // A bit device with no force address (the inputs, X) is never written to
    // the controller.
    bool Writable() const { return !(kind == ElemKind::Bit && reg && reg->forceBase < 0); }
    // Display name of element i of the variable (D101, X17, D_bit100.4, ...).
    std::string ElementName(int i) const;
    std::string Label() const;  // "D100" or "D100:10"
};

// Parses and validates one variable with the driver's own address check
// (CheckAddrCorrect, English messages). countOverride > 0 replaces the count
// written in the text (used by writes, whose count is the number of values).
// On failure returns false with a one-line reason.
bool ParseVariable(const DriverApi& api, const std::string& text, int countOverride, Variable* out,
                   std::string* error);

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

// Element values of a variable decoded from the host value format; missing
// bytes read as 0.
std::vector<int64_t> DecodeValues(const Variable& v, const QByteArray& bytes);

// "D100=1234" or "D100=1,2,3" (consecutive elements). Values: 0/1 for bits,
// -32768..65535 for words, -2147483648..4294967295 for 32-bit counters.
struct WriteRequest {
    Variable var;
    std::vector<int64_t> values;
    QByteArray bytes;  // host value format
    std::string Describe() const;
};
bool ParseWrite(const DriverApi& api, const std::string& text, WriteRequest* out, std::string* error);
// The same from the two words of an interactive "set VAR VALUE[,VALUE...]".
bool ParseWrite(const DriverApi& api, const std::string& var, const std::string& values,
                WriteRequest* out, std::string* error);

// Reads a variables file: one or more variables per line, "#" starts a comment.
bool ReadVariablesFile(const std::string& path, std::vector<std::string>* texts, std::string* error);

}  // namespace fxhost

#endif
