// How a variable's values are shown and written back: one home for the text
// and the JSON of a value, so that the table, the plain lines, JSON, the trace
// and the write echo always agree, and for the value texts a write takes.
//
// A variable may name a format after "/": s signed, u unsigned, h hex, b BCD
// (16-bit words and 32-bit counters), 32 a signed 32-bit pair and f an IEEE
// float pair of data registers (D and SD), low word first. Without one,
// words and counters are signed, as the controller's own monitor shows them.
#ifndef FXHOST_FORMATS_H
#define FXHOST_FORMATS_H

#include "Variable.h"

#include <QJsonObject>
#include <QJsonValue>
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

// Sets v's format from the text after "/" (empty: the type's default); false
// with a one-line reason when the type does not take it. v's type must be set.
bool ApplyFormat(const std::string& name, Variable* v, std::string* error);
// "/s /u /h /b /32 /f".
std::string FormatNames();

// One value of a variable (as DecodeValues gives it) as shown: decimal for
// s, u and 32; "0x001F" for h; the digits for BCD, "?0x12AF" for a pattern
// that is not BCD; the shortest text that reads back as the same float, or
// nan, inf, -inf.
std::string ValueText(const Variable& v, int64_t value);
// The same value in JSON: a number where it is one, else the text above as a
// string (hex, a pattern that is not BCD, a float that is nan or infinite).
QJsonValue ValueJson(const Variable& v, int64_t value);
// A word of the type in its default format, from its bit pattern, as the
// trace shows the words of a frame.
std::string DefaultValueText(const fx::RegisterType& t, uint32_t pattern);

// The value a text means for v: 0/1 (ON/OFF, TRUE/FALSE in any case) for
// bits; for words and counters a
// decimal number within the format's range (BCD: its digits), a hex pattern
// for h, a decimal number for f; the controller's prefixes K (decimal) and
// H (a hex pattern) and 0x (a hex pattern) on any of them. False with a
// one-line reason.
bool ParseValue(const Variable& v, const std::string& text, int64_t* value, std::string* error);

// What a variable covers in the controller and what its values are, as
// --check lists it: "D30..D31, one signed 32-bit value", "bit 3 of D100",
// "X0..X7, 8 bits", "32CV200..32CV201, two 32-bit counters".
std::string Covered(const Variable& v);
// "one", "two", else the digits: a count in a sentence.
std::string CountWord(int n);

// "1,2,3" for words, "0110" for bits: the values of v as plain lines show them.
std::string JoinValues(const Variable& v, const std::vector<int64_t>& vals);
// {"D100":1,"D101":2}: the values of v by element name.
QJsonObject ValuesJson(const Variable& v, const std::vector<int64_t>& vals);

}  // namespace fxhost

#endif
