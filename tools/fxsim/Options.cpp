#include "Options.h"

#include "OptionDump.h"
#include "OptionTable.h"

#include <algorithm>

namespace fxsim {
namespace {

// Where an option's text starts, and the width nothing passes.
constexpr size_t kTextColumn = 21;
constexpr size_t kWidth = 79;

std::string Spaced(std::string text)
{
    std::replace(text.begin(), text.end(), '~', ' ');
    return text;
}

// Whether the space at text[at] stands between double quotes: a quoted
// message is kept on one line, whole for a search.
bool Quoted(const std::string& text, size_t at)
{
    size_t quotes = 0;
    for (size_t i = 0; i < at; ++i)
        quotes += text[i] == '"';
    return quotes % 2 == 1;
}

// text in lines of at most width, broken at spaces outside quotes; a word
// longer than the width stands on a line of its own. A ~ is a space that
// keeps its neighbours on one line.
std::string Wrapped(const std::string& text, size_t width, const std::string& indent)
{
    std::string out;
    size_t from = 0;
    while (text.size() - from > width) {
        size_t cut = from + width + 1;
        do
            cut = text.rfind(' ', cut - 1);
        while (cut != std::string::npos && cut > from && Quoted(text, cut));
        if (cut == std::string::npos || cut <= from) {
            cut = text.find(' ', from + width);
            while (cut != std::string::npos && Quoted(text, cut))
                cut = text.find(' ', cut + 1);
        }
        if (cut == std::string::npos)
            break;
        out += indent + Spaced(text.substr(from, cut - from)) + "\n";
        from = text.find_first_not_of(' ', cut);
        if (from == std::string::npos)
            return out;
    }
    return out + indent + Spaced(text.substr(from)) + "\n";
}

std::string Head(const OptionRow& row)
{
    return std::string("  ") + row.name + (row.alias ? std::string(", ") + row.alias : "") +
           (row.value ? std::string(" ") + row.value : "");
}

// "  --port DEV         serve ..." and its wrapped lines, each paragraph of
// the text under the option's column; the text starts on the next line
// where the name and value reach it.
std::string OptionLines(const OptionRow& row)
{
    std::string head = Head(row);
    std::string text;
    if (head.size() + 1 > kTextColumn) {
        text = head + "\n";
        head.clear();
    }
    head.resize(kTextColumn, ' ');
    const std::string help = row.help;
    for (size_t from = 0; from <= help.size();) {
        size_t end = help.find('\n', from);
        if (end == std::string::npos)
            end = help.size();
        std::string lines = Wrapped(help.substr(from, end - from), kWidth - kTextColumn, std::string(kTextColumn, ' '));
        text += head + lines.substr(kTextColumn);
        head.assign(kTextColumn, ' ');
        from = end + 1;
    }
    return text;
}

const OptionRow* FindOption(const std::string& name)
{
    for (size_t i = 0; i < kOptionCount; ++i) {
        const OptionRow& row = kOptions[i];
        if (name == row.name || (row.alias && name == row.alias))
            return &row;
    }
    return nullptr;
}

// The words of a completion, with the serial line's baud table in place of
// "@baud".
std::string CompletionWords(const char* complete)
{
    return std::string(complete) == "@baud" ? fxserial::SupportedBauds() : complete;
}

}  // namespace

std::string HelpText()
{
    std::string text = "usage: fxsim [options]\n" + Wrapped(kIntro, kWidth, "");
    for (size_t g = 0; g < kGroupCount; ++g) {
        const GroupText& group = kGroups[g];
        if (group.newSection)
            text += "\n";
        if (*group.intro)
            text += Wrapped(group.intro, kWidth, "");
        if (group.heading)
            text += std::string(group.heading) + ":\n";
        for (size_t i = 0; i < kOptionCount; ++i)
            if (kOptions[i].group == group.group)
                text += OptionLines(kOptions[i]);
    }
    return text + Wrapped(kAtExit, kWidth, "") + Wrapped(std::string("Exit status: ") + kExitStatus, kWidth, "");
}

std::string OptionTableText()
{
    using fxdocs::Line;
    std::string text = Line({"tool", "fxsim", FXSIM_VERSION}) + Line({"summary", kSummary}) +
                       Line({"synopsis", "fxsim [options]"}) + Line({"text", "DESCRIPTION", kIntro}) +
                       Line({"text", "DESCRIPTION", kAtExit});
    for (size_t g = 0; g < kGroupCount; ++g) {
        // The manual page's subsection carries --help's heading where that
        // says more than its title.
        const GroupText& group = kGroups[g];
        std::string intro = group.intro;
        if (group.heading && std::string(group.heading) != group.title)
            intro += (intro.empty() ? "" : "\n\n") + std::string(group.heading) + ":";
        text += Line({"group", group.title, intro});
        for (size_t i = 0; i < kOptionCount; ++i) {
            const OptionRow& row = kOptions[i];
            if (row.group == group.group)
                text += Line({"option", row.name, row.alias ? row.alias : "", row.value ? row.value : "",
                              CompletionWords(row.complete), Spaced(row.help)});
        }
    }
    return text + Line({"text", "EXIT STATUS", kExitStatus});
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        std::string value;
        bool hasValue = false;
        const size_t eq = opt.find('=');
        if (opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
            hasValue = true;
        }
        const OptionRow* row = FindOption(opt);
        if (!row)
            Usage(opt.rfind("--", 0) == 0 ? "unknown option " + opt : "unexpected argument " + opt);
        const fxserial::LineOption* line = row->apply ? nullptr : fxserial::FindLineOption(row->name);
        if (!row->apply && !line)
            Usage(std::string(row->name) + ": not an option of the serial line");
        if (!row->takesValue && hasValue)
            Usage(opt + " takes no value");
        if (row->takesValue && !hasValue) {
            if (i + 1 >= argc) Usage(opt + " needs a value");
            value = argv[++i];
        }
        if (line) {
            std::string error;
            if (!line->parse(value, &o.line, &error)) Usage(error);
        } else {
            row->apply(o, opt, value);
        }
        o.given.insert(row->name);
    }
    const FxController::FaultRates& r = o.rates;
    if (r.drop + r.corruptOne + r.corruptMany + r.truncate + r.nak + r.late + r.dropRequest + r.corruptRequest >
        1 + 1e-9)
        Usage("the fault rates add up to more than 1");
    if (!o.listen.empty() && !o.port.empty())
        Usage("--listen and --port exclude each other");
    if (!o.listen.empty() && !o.link.empty())
        Usage("--link needs a device; --listen serves none");
    return o;
}

}  // namespace fxsim
