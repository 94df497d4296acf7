// fxsim's option table: every option's spelling, whether it takes a value,
// what it sets, and how --help, the manual page and the completion show it.
// The parser and the help (Options.cpp) both read it.
//
// A row:
//   {"--name", alias or nullptr, takes a value, setter, OptionGroup::G,
//    "VALUE" (how --help names the value; nullptr for a flag),
//    completion of the value ("" none; "@file" file names, "@device" device
//    files, else the words it takes, separated by spaces),
//    "what it does, one flowing text: --help wraps it; \n starts a
//    paragraph under the same option, ~ is a space no line breaks at
//    (10~s)"}
#ifndef FXSIM_OPTION_TABLE_H
#define FXSIM_OPTION_TABLE_H

#include "Options.h"

#include <cstddef>
#include <string>

namespace fxsim {

using Arg = const std::string&;
// Sets what the option stands for in o, or ends the run with Usage().
using Apply = void (*)(Options& o, Arg opt, Arg value);

// The groups of --help, in the order it shows them.
enum class OptionGroup { Line, FaultsIn, FaultsOut, Memory, Replay, General };

struct OptionRow {
    const char* name;
    const char* alias;  // a one-letter spelling, or nullptr
    bool takesValue;
    // nullptr for a line option, which the serial line parses
    // (fxserial::FindLineOption by the same name), as fxhost's does.
    Apply apply;
    OptionGroup group;
    const char* value;
    const char* complete;
    const char* help;
};

struct GroupText {
    OptionGroup group;
    const char* title;    // the manual page's subsection
    const char* heading;  // --help's "Heading:" line, nullptr none
    const char* intro;    // a paragraph above the heading, "" none
    bool newSection;      // --help leaves a blank line above it
};

extern const OptionRow kOptions[];
extern const size_t kOptionCount;
extern const GroupText kGroups[];
extern const size_t kGroupCount;

// What --help says above the groups and below them.
extern const char kSummary[];
extern const char kIntro[];
extern const char kAtExit[];
extern const char kExitStatus[];

// A bad command line: the message on stderr, exit status 2.
[[noreturn]] void Usage(const std::string& what);

}  // namespace fxsim

#endif
