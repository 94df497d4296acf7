// Variables as a user writes them: a register type name and an address text
// the way the editor takes them, with an optional element count and format.
//
//   TYPE ADDRESS [":" COUNT] ["/" FORMAT]
//        D100  D100:10  M0:16  X0:8  SM8002  D_bit100.3  32CV200:2
//        D100/h  D100:4/32  D200/f
//
// TYPE is the longest register type name that prefixes the text; FORMAT is
// one of Formats.h.
#ifndef FXHOST_VARIABLES_H
#define FXHOST_VARIABLES_H

#include "DriverApi.h"
#include "Formats.h"
#include "Variable.h"

#include <QByteArray>
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

// Parses and validates one variable with the driver's own address check
// (CheckAddrCorrect, English messages), a hint after the driver's text where
// fxhost can tell what was meant and the driver takes what the hint
// proposes. countOverride > 0 replaces the count written in the text. A
// variable holds no spaces. With tagged (the run's variables), a tag of one
// of them stands for its variable. On failure returns false with a one-line
// reason.
bool ParseVariable(const DriverApi& api, const std::string& text, int countOverride, Variable* out,
                   std::string* error, const std::vector<Variable>* tagged = nullptr);

// "D100=1234" or "D100:3=1,2,3" (consecutive values), each value a text
// ParseValue takes for the variable's format. A variable takes as many
// values as its count: no more (a decimal comma is no second value), and no
// fewer.
struct WriteRequest {
    Variable var;
    std::vector<int64_t> values;  // as DecodeValues gives them
    QByteArray bytes;  // host value format
    // The registers written and their values, for every line and record
    // that reports the write: "D20..D21 = 1.5", "D5 = 7", "D12..D14 = 1,2,3",
    // by its tag where it has one: "temp_c (D200..D201) = 22.5".
    std::string Describe() const;
};
bool ParseWrite(const DriverApi& api, const std::string& text, WriteRequest* out, std::string* error,
                const std::vector<Variable>* tagged = nullptr);
// The same from the two words of an interactive "set VAR VALUE[,VALUE...]".
bool ParseWrite(const DriverApi& api, const std::string& var, const std::string& values, WriteRequest* out,
                std::string* error, const std::vector<Variable>* tagged = nullptr);

}  // namespace fxhost

#endif
