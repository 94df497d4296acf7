// fxhost --help, made from the option table: the options in groups, each
// option's text wrapped under its name, and after a group's options the
// prose that explains its terms.
#include "CommandLine.h"

#include "Formats.h"
#include "OptionDump.h"
#include "OptionTable.h"
#include "Texts.h"
#include "Variables.h"

#include <algorithm>

namespace fxhost {

namespace {

const char kSummary[] = "a host runtime for the Mitsubishi FX link driver, on a serial line";
const char kUsage[] = "fxhost --port DEVICE [options] [VARIABLE...]";

// What --help starts with after its usage line. {NAME} stands for the written address range of
// register type NAME, here and in the groups' prose.
const char kIntro[] = R"(A host runtime for the Mitsubishi FX link driver (libMitsubishi_FX.so.1): it
loads the library with dlopen, polls the variables over a serial line, writes
values and shows what it reads.
)";

struct GroupText {
    OptionGroup group;
    const char* title;
    const char* prose;  // after the options, a paragraph of its own; "" none
};

const GroupText kGroups[] = {
    {OptionGroup::Line, "Line", ""},
    {OptionGroup::Timing, "Timing", ""},
    {OptionGroup::Variables, "Variables and formats", R"(Variables:  TYPE ADDRESS [":" COUNT] ["/" FORMAT]
  TYPE is the longest register type name the text starts with (upper case):
    X Y (inputs, outputs; octal addresses {X})   M ({M})   S ({S})
    SM ({SM})   T C (contacts {T})          D ({D})   SD ({SD})
    TV ({TV})   CV ({CV})   32CV (32-bit counters {32CV})
    D_bit (one bit of a data register, WORD.BIT, {D_bit})
  COUNT is the number of values (bits, registers, counters or pairs),
  default 1.
  FORMAT, for words (D SD TV CV) and 32CV; bits take none:
    s  signed (the default)   u  unsigned   h  hex   b  BCD
    32 a signed 32-bit value in two registers, low word first (D and SD only)
    f  an IEEE 754 float in two registers, low word first (D and SD only)
  Examples: D100  D100:10  M0:16  X0:8  X10  SM8002  SD8000  D_bit100.3
            32CV200:2  D100/h  D100:4/32 (D100..D107)  D200/f
  Each variable is checked with the driver's CheckAddrCorrect; a bad one is
  refused with the driver's message, and a hint where fxhost can tell what
  was meant, before anything is sent.

Variables files (--vars-file): '#' starts a comment; a line holds one or
more variables, or one variable and its tag, e.g.
    D0 line_speed_sp     # set point
  The second word of a line of two is a tag unless it starts like a
  variable: a register type name, in any case, then a digit or nothing
  (M5, d100, SD). A tag is letters, digits and _, not starting with a
  digit, and is given once. Every bad line is reported as FILE:LINE.

Values: as the format shows them: decimal (s, u, 32), 0x001F (h), the
digits of BCD (?0x12AF for a word that is not BCD), the float (f). A write
takes the same forms (h: 1F or 0x1F; f: 1.5) and the controller's K
(decimal) and H (hex) prefixes on any word: K100, H1F. Without a format a
16-bit word takes -32768..65535 and a 32CV -2147483648..4294967295; s and u
take their own range, b 0..9999 (0..99999999 on 32CV). JSON has a number
where the value is one, else the text shown as a string ("0x001F", "nan").
)"},
    {OptionGroup::Output, "Output and logs", R"(Output: on a terminal a live table with status lines, scrolled with
PgUp/PgDn, the arrows, Home and End when it does not fit, commands typed on
its bottom line (Ctrl-D on an empty line ends the input); otherwise one line
per cycle, or --json (every record with "time" and "t_ms"). A cycle is every
poll block answered once or given up; it shows the values held ('-', in JSON
null, before the first good read), the poll blocks that failed in it (the
line is then degraded, or down when all failed, with what to check; a failed
block keeps its last good values) and how long ago each variable was last
read well. Its frames, bytes and time are exactly those of its poll
requests, repeated ones and the sync reads after a failure included; writes
and once-reads in between are shown beside them, not in them. The summary
gives the mean measured cycle beside the forecast one and counts the sync
reads and the late bytes and replies discarded while getting back in step.
A reader of standard output or a --csv file that stops taking lines never
stalls polling: what fxhost's queue (1024 records) cannot hold is dropped,
counted once output moves again and in the summary. Variables of one type
given twice or overlapping (D0 D0:2 D0/h) are warned of at start and kept
apart: each element's key carries its format (D0, D0/h) in JSON's "values"
and "ages_ms" and in the CSV's header.
)"},
    {OptionGroup::Field, "Field support", ""},
    {OptionGroup::Modes, "Modes", ""},
};

// After the groups: the commands, then the exit codes.
const char kCommands[] = R"(Commands on standard input (a terminal, or lines piped in; a line is at most
4096 bytes, the rest of a longer one is dropped). A session of commands
needs no variables to poll; without them the end of the input ends the run
once its writes and gets are reported:
  set VAR VALUE[,VALUE...]   write through SetRegisterData (VAR:N for N
                             values); reported done, given up, or not
                             queued (nothing was queued)
  get VAR                    read once from the controller and show it; a
                             get that does not fit into the driver's
                             once-read list (1024 requests) fails at once
  quit                       stop with the summary (Ctrl-C does the same)
VAR may be a tag of --vars-file.
)";

const char kExitCodesTitle[] = "Exit codes:\n";
const char kExitCodes[] = R"(  0  finished: the bound was reached, quit, or Ctrl-C
  1  runtime failure: the line failed or hung up (a serial device gone, a
     device server's connection lost) without --reconnect; the controller
     was asked and gave no good reply for --link-timeout, also when
     --duration or --cycles came first; --cycles or --duration was reached
     without one poll block ever answered; no request was ever answered
     well (a NAK is no answer); or --record could not be finished
  2  usage: a bad option or value, a bad variable or write, a malformed
     tcp: address, --forecast or --check with --port, nothing to do (no
     variables, no --write and no commands on standard input), nothing to
     check
  3  device: the port cannot be opened, is not a terminal, or refused a setting
  4  library: cannot be loaded, or lacks one of the driver's exported names
  5  finished, but a write or a get failed: given up by the driver
     (callback result 2), or not queued (SetRegisterData returned 0, e.g. a
     full write list; a get that does not fit into the once-read list)
  Where 1 and 5 both apply, 1 wins: a run whose controller never answered
  well exits 1 even when its writes or gets failed, each still reported
)";

// Where an option's text starts, and the width nothing passes.
constexpr size_t kTextColumn = 23;
constexpr size_t kWidth = 79;

// "0-7999", "8000-8255", "0-377" (octal), "0.0-7999.15".
std::string WrittenRange(const std::string& name)
{
    const fx::RegisterType* t = fx::FindRegisterType(QString::fromStdString(name));
    return t ? WrittenNumber(*t, 0) + "-" + t->limitText : name;
}

std::string WithRanges(std::string text)
{
    for (size_t open; (open = text.find('{')) != std::string::npos;) {
        const size_t close = text.find('}', open);
        text.replace(open, close + 1 - open, WrittenRange(text.substr(open + 1, close - open - 1)));
    }
    return text;
}

// "  --port DEVICE        serial device, ..." and its wrapped lines; the
// text starts on the next line where the name and value reach its column.
std::string OptionLines(const OptionRow& row)
{
    std::string head = std::string("  ") + row.name + (row.alias ? std::string(", ") + row.alias : "") +
                       (row.value ? std::string(" ") + row.value : "");
    std::string text;
    if (head.size() + 1 > kTextColumn) {
        text = head + "\n";
        head.clear();
    }
    head.resize(kTextColumn, ' ');
    for (const std::string& piece : Wrapped(row.help ? row.help : "", kWidth - kTextColumn)) {
        text += head + piece + "\n";
        head.assign(kTextColumn, ' ');
    }
    return text;
}

}  // namespace

std::string HelpText()
{
    std::string text = std::string("Usage: ") + kUsage + "\n\n" + kIntro;
    for (const GroupText& g : kGroups) {
        text += std::string("\n") + g.title + ":\n";
        for (size_t i = 0; i < kOptionCount; ++i)
            if (kOptions[i].group == g.group)
                text += OptionLines(kOptions[i]);
        if (*g.prose)
            text += std::string("\n") + g.prose;
    }
    return WithRanges(text + "\n" + kCommands + "\n" + kExitCodesTitle + kExitCodes);
}

std::string OptionTableText()
{
    using fxdocs::Line;
    std::string formats = FormatNames();
    formats.erase(std::remove(formats.begin(), formats.end(), '/'), formats.end());
    std::string text = Line({"tool", "fxhost", FXHOST_VERSION}) + Line({"summary", kSummary}) +
                       Line({"synopsis", kUsage}) + Line({"text", "DESCRIPTION", kIntro}) +
                       Line({"operand", "@formats " + formats});
    for (const GroupText& g : kGroups) {
        text += Line({"group", g.title, ""});
        for (size_t i = 0; i < kOptionCount; ++i) {
            const OptionRow& row = kOptions[i];
            if (row.group != g.group)
                continue;
            const std::string complete = row.complete;
            text += Line({"option", row.name, row.alias ? row.alias : "", row.value ? row.value : "",
                          complete == "@baud" ? fxserial::SupportedBauds() : complete, row.help});
        }
        if (*g.prose)
            text += Line({"prose", WithRanges(g.prose)});
    }
    return text + Line({"text", "COMMANDS", kCommands}) + Line({"text", "EXIT STATUS", kExitCodes});
}

}  // namespace fxhost
