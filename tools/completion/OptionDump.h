// The option table of a tool as lines of text, for the build to make its
// manual page and bash completion from (make_docs.py reads them). A line is
// a kind and its fields, separated by tabs; a field's tabs, newlines and
// backslashes are written \t, \n and \\.
//   tool      NAME  VERSION
//   summary   TEXT              the manual page's NAME line
//   synopsis  TEXT
//   text      SECTION  TEXT     a paragraph of a section (DESCRIPTION, ...)
//   group     TITLE  INTRO      the options below it, up to the next group
//   option    NAME  ALIAS  VALUE  COMPLETE  HELP
//   prose     TEXT              after the group's options
//   operand   COMPLETE          a word that is not an option
// COMPLETE: "" nothing to offer; "@file" file names; "@device" device
// files; "@formats W..." VARIABLE/FORMAT for the formats W; else the words
// the value takes, separated by spaces.
#ifndef FX_OPTION_DUMP_H
#define FX_OPTION_DUMP_H

#include <initializer_list>
#include <string>

namespace fxdocs {

inline std::string Escaped(const char* text)
{
    std::string out;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == '\\')
            out += "\\\\";
        else if (*c == '\n')
            out += "\\n";
        else if (*c == '\t')
            out += "\\t";
        else
            out += *c;
    }
    return out;
}

inline std::string Line(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const std::string& f : fields)
        line += (line.empty() ? "" : "\t") + Escaped(f.c_str());
    return line + "\n";
}

}  // namespace fxdocs

#endif
