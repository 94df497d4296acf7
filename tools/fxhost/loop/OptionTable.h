// fxhost's option table: every option's spelling, whether it takes a value,
// what it sets, and how --help shows it. The parser (CommandLine.cpp) and
// the help (HelpText.cpp) both read it, and so may whatever else is made
// from the options (manual page, completion).
//
// A row:
//   {"--name", alias or nullptr, kFlag or kValue, setter,
//    OptionGroup::G, "VALUE" (how --help names the value; nullptr for a flag),
//    [completion of the value: "@file" file names, "@device" device files
//     (and the words after it), "@baud" the serial line's rates, else the
//     words it takes, separated by spaces; left out: nothing to offer,]
//    "what it does, one flowing text: --help wraps it"}
// A row of the first four fields alone still builds, but shows in no group
// of --help, and fxhost_command_line_test then fails until it has the rest.
#ifndef FXHOST_OPTION_TABLE_H
#define FXHOST_OPTION_TABLE_H

#include "Options.h"

#include <cstddef>
#include <string>

namespace fxhost {

// A setter gets the option's name for its messages.
using Setter = bool (*)(const char* name, const std::string& value, Options* o, std::string* error);

// The groups of --help, in the order it shows them.
enum class OptionGroup { None, Line, Timing, Variables, Output, Field, Modes };

struct OptionRow {
    const char* name;
    const char* alias;  // a one-letter spelling, or nullptr
    bool takesValue;
    // nullptr for a line option, which the serial line parses
    // (fxserial::FindLineOption by the same name), as fxsim's does.
    Setter set;
    OptionGroup group = OptionGroup::None;
    const char* value = nullptr;  // "DEVICE": the value's name in --help
    const char* help = nullptr;
    const char* complete = "";

    constexpr OptionRow(const char* n, const char* a, bool v, Setter s) : name(n), alias(a), takesValue(v), set(s) {}
    constexpr OptionRow(const char* n, const char* a, bool v, Setter s, OptionGroup g, const char* val,
                        const char* h)
        : name(n), alias(a), takesValue(v), set(s), group(g), value(val), help(h)
    {
    }
    constexpr OptionRow(const char* n, const char* a, bool v, Setter s, OptionGroup g, const char* val,
                        const char* c, const char* h)
        : name(n), alias(a), takesValue(v), set(s), group(g), value(val), help(h), complete(c)
    {
    }
};

constexpr bool kFlag = false;
constexpr bool kValue = true;

// The table, in --help's order within each group.
extern const OptionRow kOptions[];
extern const size_t kOptionCount;

// The table and the texts of --help as lines for the manual page and the
// bash completion (tools/completion/OptionDump.h).
std::string OptionTableText();

}  // namespace fxhost

#endif
