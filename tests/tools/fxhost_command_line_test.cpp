// fxhost's command line: --help made from the option table (grouped, every
// option in it, within 79 columns) and an unknown option's message with the
// option a typing slip away.
#include "CommandLine.h"
#include "OptionTable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace fxhost {
namespace {

std::vector<std::string> HelpLines()
{
    std::vector<std::string> lines;
    std::istringstream in(HelpText());
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

TEST(CommandLine, HelpShowsEveryOptionOfTheTableInItsGroupWithin79Columns)
{
    const std::vector<std::string> lines = HelpLines();
    for (const std::string& l : lines)
        EXPECT_LE(l.size(), 79u) << l;
    // The group of each option line: the last "Title:" line above it.
    const std::vector<std::pair<OptionGroup, std::string>> titles = {
        {OptionGroup::Line, "Line:"},       {OptionGroup::Timing, "Timing:"},
        {OptionGroup::Variables, "Variables and formats:"}, {OptionGroup::Output, "Output and logs:"},
        {OptionGroup::Field, "Field support:"}, {OptionGroup::Modes, "Modes:"}};
    for (size_t i = 0; i < kOptionCount; ++i) {
        const OptionRow& row = kOptions[i];
        EXPECT_NE(row.group, OptionGroup::None) << row.name << " has no group in --help";
        EXPECT_TRUE(row.help && *row.help) << row.name << " has no help text";
        EXPECT_EQ(row.takesValue, row.value != nullptr) << row.name << ": a value needs its name in --help";
        if (!row.set) {
            EXPECT_NE(fxserial::FindLineOption(row.name), nullptr) << row.name << " is not a line option";
        }
        std::string group;
        bool shown = false;
        for (const std::string& l : lines) {
            if (!l.empty() && l.back() == ':' && l[0] != ' ')
                group = l;
            const std::string head = std::string("  ") + row.name;
            if (l.rfind(head, 0) == 0 && (l.size() == head.size() || l[head.size()] == ' ' || l[head.size()] == ',')) {
                shown = true;
                for (const auto& t : titles) {
                    if (t.first == row.group) {
                        EXPECT_EQ(group, t.second) << row.name;
                    }
                }
            }
        }
        EXPECT_TRUE(shown) << row.name << " is not in --help";
    }
}

// Parses the words given; the message of the failure, or "" for none.
std::string ParseError(std::vector<std::string> words, Options* o)
{
    words.insert(words.begin(), "fxhost");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    std::string error;
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), o, &error) ? "" : error;
}

TEST(CommandLine, UnknownOptionNamesTheNearestWhenItIsClose)
{
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    const Case cases[] = {
        {{"--prot", "/dev/ttyUSB0"}, "unknown option --prot; did you mean --port?"},
        {{"--prot=/dev/ttyUSB0"}, "unknown option --prot; did you mean --port?"},
        {{"-port"}, "unknown option -port; did you mean --port?"},
        {{"--verbos"}, "unknown option --verbos; did you mean --verbose?"},
        {{"--bad", "9600"}, "unknown option --bad; did you mean --baud?"},
        {{"--sacn-ms", "5"}, "unknown option --sacn-ms; did you mean --scan-ms?"},
        // Equally close: both, in the table's order.
        {{"--plai"}, "unknown option --plai; did you mean --plan or --plain?"},
        // Nothing close: no guess.
        {{"--frobnicate"}, "unknown option --frobnicate (see fxhost --help)"},
        {{"--scan"}, "unknown option --scan (see fxhost --help)"},
        {{"-x"}, "unknown option -x (see fxhost --help)"},
    };
    for (const Case& c : cases) {
        Options o;
        EXPECT_EQ(ParseError(c.words, &o), c.message) << c.words[0];
    }
}

TEST(CommandLine, LineOptionsOfTheTableAreParsedByTheSerialLine)
{
    Options o;
    EXPECT_EQ(ParseError({"--baud", "19200", "--parity=odd", "--data-bits", "8", "--stop-bits", "2"}, &o), "");
    EXPECT_EQ(o.line.Text(), "19200 8O2");
    EXPECT_NE(ParseError({"--baud", "12345"}, &o).find("--baud"), std::string::npos);
}

}  // namespace
}  // namespace fxhost
