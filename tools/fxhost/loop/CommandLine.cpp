#include "CommandLine.h"

#include "Variables.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace fxhost {

namespace {

// {NAME} stands for the written address range of register type NAME.
const char kHelp[] = R"(Usage: fxhost --port DEVICE [options] [VARIABLE...]

A host runtime for the Mitsubishi FX link driver (libMitsubishi_FX.so.1): it
loads the library with dlopen, polls the variables over a serial line, writes
values and shows what it reads.

Variables:  TYPE ADDRESS [":" COUNT] ["/" FORMAT]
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

Options:
  --port DEVICE        serial device, e.g. /dev/ttyUSB0 or a pseudo-terminal,
                       or tcp:HOST:PORT, a serial device server
  --reconnect          when the line hangs up (a lost connection, a vanished
                       device), open it again after 0.2 s, doubling the wait
                       up to 5 s, and go on polling; the summary counts them
  --lib PATH           driver library (default: the one built beside fxhost)
  --vars-file FILE     variables and tags, '#' starts a comment (repeatable;
                       see Variables files)
  --write VAR=VALUE    write once at start; VALUE[,VALUE...] for consecutive
                       values; bits 0/1, words and 32CV as under Values
                       (repeatable; sent one after another). Without
                       variables to poll, fxhost writes, reports each result
                       and exits
  --baud N             300..230400 (default 9600)
  --data-bits 7|8      (default 7)
  --parity N|E|O       none, even, odd (default E)
  --stop-bits 1|2      (default 1)
  --timeout MS         reply time-out; default: the time the request and the
                       reply take at the baud rate plus the longest scan and
                       the turnaround (learned: the longest turnaround seen),
                       with a quarter more once learned
  --turnaround MS|auto the controller's turnaround, a fixed time on top of
                       any scan (default auto: learned from the replies; 100
                       until then)
  --scan-ms S|auto     the controller's program scan, 0..10000 ms: it answers
                       at the end of the scan in progress when the request
                       has arrived. The forecast models the wait for it, and
                       the reply time-out covers S + J (default auto: read
                       from SD8011/SD8012 where the controller keeps them,
                       and learned from the replies; 0 until then)
  --scan-jitter J|auto each scan lasts S to S+J ms, 0..10000 (default auto)
  --resync MS          with --no-sync: after a time-out or a refused reply,
                       send nothing until the line has been silent this long;
                       bytes that come in meanwhile are discarded and counted
                       as late, and extend the wait (default: 5 x the
                       turnaround, or once learned the longest turnaround
                       seen, at least the reply time-out)
  --no-sync            for measurement only: after a reply that failed, wait
                       for a quiet line (--resync) instead of sync reads, so
                       that a late reply can be taken for another request's.
                       By default fxhost then sends sync reads of its own (a
                       read of a few registers from D0 or relay bytes from
                       M0, of a reply length that no reply still owed has)
                       and discards what comes until the reply to one: a
                       controller answers in order, so every late reply has
                       then come and gone, however late
  --max-units N        largest request, words or bytes, 1..254 (default 32;
                       the driver takes at most 127 words; most controllers
                       take at most 64 bytes and refuse a larger block)
  --station N          station number handed to the driver (default 0); the
                       frames of this protocol carry none, so it changes
                       nothing on the wire
  --retries N          failed replies tolerated before an entry is given up
                       (default 3)
  --run-mode N         2: writes go to the controller (default); other values
                       write the driver's local image only
  --cycles N           stop after N poll cycles (and once every write has
                       finished and a whole cycle has followed it); a cycle
                       is every poll block tried once: answered, or given up
                       after its retries and passed over
  --duration S         stop after S seconds
  --interval MS        the poll cycle period: a cycle starts no sooner than
                       MS after the previous one started (default 0: at once)
  --link-timeout S     give up when the controller was asked and no good
                       reply came for S seconds, pauses between cycles
                       included (default 10; 0: never)
  --json               one JSON object per line: cycles, events, summary
  --plain              one text line per cycle even on a terminal
  --csv FILE           one row per poll cycle into FILE: the time, the cycle,
                       its poll time, the blocks failed, then per variable a
                       column per element (headed by its address and format,
                       D0 or D0/h, a tagged one as: tag (D0); empty when never
                       read), its age in ms and a stale flag (1: never read,
                       or its block was given up, the values are held). A
                       file that is there is refused (exit 2) unless --force
                       replaces it or --append adds rows below a header
                       that is this run's; a row that cannot be written ends
                       the run (exit 1)
  --append             with --csv: add rows to the file (see --csv)
  --force              --csv and --record replace a file that is there
  --trace              every frame sent and received, in words and its bytes
                       (hex and ASCII), each line with the time, on stderr
  --verbose            what fxhost does, on stderr
  --no-stdin           do not read commands from standard input
  --record FILE        every frame in both directions with its time, what
                       came back (a reply, none, cut, late bytes) and the
                       driver's results and callbacks, in a pcap file for
                       Wireshark (the package's fx_link.lua dissector) and
                       fxsim --replay; a file that cannot be made, is there
                       (without --force) or a FIFO no program reads is a
                       usage error, found before the port is opened. A
                       thread of its own writes it: a reader that stops
                       never stalls polling, the capture is then declared
                       incomplete and ends there; a write error ends the run
                       (exit 1)
  --check              check the variables and writes and exit; no port
                       (nothing to check is a usage error)
  --plan line|rule     line (default): the driver plans the poll list of
                       least wire time for this line (SetLineTiming with the
                       character time of --baud and the framing, and the
                       controller's timing; planned again when the learned
                       timing moves a frame's cost by more than a tenth);
                       rule: the driver's grouping rule
  --forecast           plan the variables, work out the frames of one poll
                       cycle by a dry run of the driver's loop and print the
                       cycle time at the line's speed and at 9600..115200
                       baud (text or --json); no port, so nothing is
                       learned: timings left to auto are assumed as above
  --help, --version

Output: on a terminal a live table with status lines, scrolled with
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

Commands on standard input (a terminal, or lines piped in; a line is at most
4096 bytes, the rest of a longer one is dropped). A session of commands
needs no variables to poll; without them the end of the input ends the run
once its writes and gets are reported:
  set VAR VALUE[,VALUE...]   write through SetRegisterData; reported done,
                             given up, or not queued (nothing was queued)
  get VAR                    read once from the controller and show it; a
                             get that does not fit into the driver's
                             once-read list (1024 requests) fails at once
  quit                       stop with the summary (Ctrl-C does the same)

Exit codes:
  0  finished: the bound was reached, quit, or Ctrl-C
  1  runtime failure: the line failed or hung up (a serial device gone, a
     device server's connection lost) without --reconnect; the controller
     was asked and gave no good reply for --link-timeout, also when
     --duration or --cycles came first; --cycles or --duration was reached
     without one poll block ever answered; or no request was ever answered
  2  usage: a bad option or value, a bad variable or write, a malformed
     tcp: address, --forecast or --check with --port, nothing to do (no
     variables, no --write and no commands on standard input), nothing to
     check
  3  device: the port cannot be opened, is not a terminal, or refused a setting
  4  library: cannot be loaded, or lacks one of the driver's exported names
  5  finished, but a write or a get failed: given up by the driver
     (callback result 2), or not queued (SetRegisterData returned 0, e.g. a
     full write list; a get that does not fit into the once-read list)
)";

// "0-7999", "8000-8255", "0-377" (octal), "0.0-7999.15".
std::string WrittenRange(const std::string& name)
{
    const fx::RegisterType* t = fx::FindRegisterType(QString::fromStdString(name));
    return t ? WrittenNumber(*t, 0) + "-" + t->limitText : name;
}

// Digits with at most one decimal point: no sign, space or exponent, as the
// whole-number options read.
bool ToDouble(const std::string& s, double lo, double hi, double* out)
{
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos ||
        s.find('.') != s.rfind('.') || s == ".")
        return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    if (errno || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// One row of the option table: its spelling, whether it takes a value, and
// what it sets. A setter gets the option's name for its messages.
using Setter = bool (*)(const char* name, const std::string& value, Options* o, std::string* error);

struct OptionRow {
    const char* name;
    const char* alias;  // a one-letter spelling, or nullptr
    bool takesValue;
    Setter set;
};

template <auto Member>
bool SetFlag(const char*, const std::string&, Options* o, std::string*)
{
    o->*Member = true;
    return true;
}

template <auto Member>
bool ClearFlag(const char*, const std::string&, Options* o, std::string*)
{
    o->*Member = false;
    return true;
}

template <auto Member>
bool SetText(const char*, const std::string& value, Options* o, std::string*)
{
    o->*Member = value;
    return true;
}

template <auto Member>
bool AddText(const char*, const std::string& value, Options* o, std::string*)
{
    (o->*Member).push_back(value);
    return true;
}

template <auto Member, long long Lo, long long Hi>
bool SetNumber(const char* name, const std::string& value, Options* o, std::string* error)
{
    long long n = 0;
    if (!fxserial::ParseWholeNumber(name, value, Lo, Hi, &n, error))
        return false;
    o->*Member = static_cast<std::remove_reference_t<decltype(o->*Member)>>(n);
    return true;
}

// A value that names something, a device or a file: never empty.
template <auto Member, const char* What>
bool SetName(const char* name, const std::string& value, Options* o, std::string* error)
{
    if (value.empty()) {
        *error = std::string(name) + " needs " + What;
        return false;
    }
    o->*Member = value;
    return true;
}
constexpr char kDevicePath[] = "a device path";
constexpr char kFileName[] = "a file name";

bool SetDuration(const char*, const std::string& value, Options* o, std::string* error)
{
    if (ToDouble(value, 0.001, 1e9, &o->duration))
        return true;
    *error = "--duration: \"" + value + "\" is not a number of seconds above 0";
    return false;
}

bool SetLinkTimeout(const char*, const std::string& value, Options* o, std::string* error)
{
    if (ToDouble(value, 0, 1e9, &o->linkTimeout))
        return true;
    *error = "--link-timeout: \"" + value + "\" is not a number of seconds (0: never)";
    return false;
}

// A timing of the controller's: a number fixes it, "auto" learns it.
template <auto Member, auto Told, long long Hi>
bool SetTiming(const char* name, const std::string& value, Options* o, std::string* error)
{
    if (value == "auto") {
        o->*Told = false;
        return true;
    }
    if (!SetNumber<Member, 0, Hi>(name, value, o, error)) {
        *error += " (or auto)";
        return false;
    }
    o->*Told = true;
    return true;
}

bool SetPlan(const char*, const std::string& value, Options* o, std::string* error)
{
    if (value == "line" || value == "rule") {
        o->plan = value == "line" ? PlanMode::Line : PlanMode::Rule;
        return true;
    }
    *error = "--plan: \"" + value + "\" is neither line nor rule";
    return false;
}

constexpr bool kFlag = false;
constexpr bool kValue = true;

// The line options (--baud, --parity, --data-bits, --stop-bits) are the
// serial line's own: fxserial::FindLineOption.
const OptionRow kOptions[] = {
    {"--help", "-h", kFlag, SetFlag<&Options::help>},
    {"--version", nullptr, kFlag, SetFlag<&Options::version>},
    {"--port", nullptr, kValue, SetName<&Options::port, kDevicePath>},
    {"--lib", nullptr, kValue, SetText<&Options::lib>},
    {"--vars-file", nullptr, kValue, AddText<&Options::varFiles>},
    {"--write", nullptr, kValue, AddText<&Options::writes>},
    {"--timeout", nullptr, kValue, SetNumber<&Options::timeoutMs, 1, 600000>},
    {"--resync", nullptr, kValue, SetNumber<&Options::resyncMs, 1, 600000>},
    {"--no-sync", nullptr, kFlag, ClearFlag<&Options::sync>},
    {"--turnaround", nullptr, kValue, SetTiming<&Options::turnaroundMs, &Options::turnaroundTold, 600000>},
    {"--scan-ms", nullptr, kValue, SetTiming<&Options::scanMs, &Options::scanTold, 10000>},
    {"--scan-jitter", nullptr, kValue, SetTiming<&Options::scanJitterMs, &Options::scanJitterTold, 10000>},
    {"--max-units", nullptr, kValue, SetNumber<&Options::maxUnits, 1, 254>},
    {"--station", nullptr, kValue, SetNumber<&Options::station, 0, 255>},
    {"--retries", nullptr, kValue, SetNumber<&Options::retries, 0, 1000>},
    {"--run-mode", nullptr, kValue, SetNumber<&Options::runMode, -2147483647LL, 2147483647LL>},
    {"--cycles", nullptr, kValue, SetNumber<&Options::cycles, 1, 1000000000000LL>},
    {"--duration", nullptr, kValue, SetDuration},
    {"--interval", nullptr, kValue, SetNumber<&Options::intervalMs, 0, 3600000>},
    {"--link-timeout", nullptr, kValue, SetLinkTimeout},
    {"--json", nullptr, kFlag, SetFlag<&Options::json>},
    {"--plain", nullptr, kFlag, SetFlag<&Options::plain>},
    {"--trace", nullptr, kFlag, SetFlag<&Options::trace>},
    {"--csv", nullptr, kValue, SetText<&Options::csvFile>},
    {"--append", nullptr, kFlag, SetFlag<&Options::csvAppend>},
    {"--force", nullptr, kFlag, SetFlag<&Options::force>},
    {"--verbose", "-v", kFlag, SetFlag<&Options::verbose>},
    {"--no-stdin", nullptr, kFlag, ClearFlag<&Options::readStdin>},
    {"--check", nullptr, kFlag, SetFlag<&Options::checkOnly>},
    {"--forecast", nullptr, kFlag, SetFlag<&Options::forecast>},
    {"--reconnect", nullptr, kFlag, SetFlag<&Options::reconnect>},
    {"--plan", nullptr, kValue, SetPlan},
    {"--record", nullptr, kValue, SetName<&Options::record, kFileName>},
};

const OptionRow* FindOption(const std::string& arg)
{
    for (const OptionRow& row : kOptions)
        if (arg == row.name || (row.alias && arg == row.alias))
            return &row;
    return nullptr;
}

// "--name=value" into its two halves; false for an argument without one.
bool SplitValue(std::string* arg, std::string* value)
{
    const size_t eq = arg->find('=');
    if (arg->rfind("--", 0) != 0 || eq == std::string::npos)
        return false;
    *value = arg->substr(eq + 1);
    arg->erase(eq);
    return true;
}

}  // namespace

std::string HelpText()
{
    std::string text = kHelp;
    for (size_t open; (open = text.find('{')) != std::string::npos;) {
        const size_t close = text.find('}', open);
        text.replace(open, close + 1 - open, WrittenRange(text.substr(open + 1, close - open - 1)));
    }
    return text;
}

bool CheckModes(const Options& o, std::string* error)
{
    // --forecast and --check open no port: a --port beside them would be
    // silently ignored.
    if (o.forecast && o.checkOnly)
        *error = "--forecast and --check are two runs: give one";
    else if ((o.forecast || o.checkOnly) && !o.port.empty())
        *error = std::string(o.forecast ? "--forecast" : "--check") + " opens no port: leave out --port";
    return error->empty();
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.empty()) {
            *error = "an empty argument where a variable or an option belongs (see fxhost --help)";
            return false;
        }
        if (arg[0] != '-') {
            o->variables.push_back(arg);
            continue;
        }
        std::string value;
        const bool hasValue = SplitValue(&arg, &value);
        const OptionRow* row = FindOption(arg);
        const fxserial::LineOption* line = row ? nullptr : fxserial::FindLineOption(arg);
        if (!row && !line) {
            *error = "unknown option " + arg + " (see fxhost --help)";
            return false;
        }
        if (row && !row->takesValue && hasValue) {
            *error = arg + " takes no value";
            return false;
        }
        if ((line || row->takesValue) && !hasValue) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (!(line ? line->parse(value, &o->line, error) : row->set(row->name, value, o, error)))
            return false;
    }
    return CheckModes(*o, error);
}

}  // namespace fxhost
