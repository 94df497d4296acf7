// The variables of a run: those of the command line, then those of each
// variables file, with the tags the files give them.
//
// A variables file: "#" starts a comment; a line holds one or more
// variables, or one variable and its tag:
//
//   D0 line_speed_sp     # set point
//   D100:4 M0:16 X0:8
//
// The second word of a line of two is a tag unless it starts like a
// variable: a register type name, in any case, then a digit or nothing
// (M5, d100, 32CV200, SD). A tag is letters, digits and "_", not starting
// with a digit, and names one variable of the run only. A tag before its
// variable ("speed D60") is a fault of the line.
#ifndef FXHOST_VARIABLES_FILE_H
#define FXHOST_VARIABLES_FILE_H

#include "Variables.h"

#include <string>
#include <vector>

namespace fxhost {

// The longest line and the largest file a variables file may be: a screen's
// variables are far fewer, and a device or an endless pipe named by mistake
// ends with a message, not with the memory's end.
constexpr size_t kMaxVariablesLine = 4096;
constexpr long long kMaxVariablesFile = 1 << 20;

struct VariableRow {
    std::string text;   // the variable; empty for a line that is a fault
    std::string tag;
    std::string where;  // "FILE:LINE"; empty on the command line
    std::string fault;  // what is wrong with the line, found reading it
};

// The command line's variables, then each file's rows in order. False only
// for a file that cannot be read as text at all (missing, unreadable, a
// directory, a NUL byte, a line or the file past its bound), with the
// reason; faults of lines are in the rows.
bool ReadVariableRows(const std::vector<std::string>& args, const std::vector<std::string>& files,
                      std::vector<VariableRow>* rows, std::string* error);

// Each row checked by the driver, with its tag. False when any row is bad:
// *error has one line for each, "FILE:LINE: ..." for a file's, in order.
bool ParseVariableRows(const DriverApi& api, const std::vector<VariableRow>& rows, std::vector<Variable>* vars,
                       std::string* error);

// A tag as the files take it.
bool IsTag(const std::string& word);

}  // namespace fxhost

#endif
