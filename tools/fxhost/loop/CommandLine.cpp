#include "CommandLine.h"

#include "OptionTable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <vector>

namespace fxhost {

namespace {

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

}  // namespace

using G = OptionGroup;

const OptionRow kOptions[] = {
    // Line
    {"--port", nullptr, kValue, SetName<&Options::port, kDevicePath>, G::Line, "DEVICE", "@device tcp:",
     "serial device, e.g. /dev/ttyUSB0, /dev/serial/by-id/... or a pseudo-terminal, or tcp:HOST:PORT, a serial "
     "device server"},
    {"--baud", nullptr, kValue, nullptr, G::Line, "N", "@baud", "300..230400 (default 9600)"},
    {"--data-bits", nullptr, kValue, nullptr, G::Line, "7|8", "7 8", "(default 7)"},
    {"--parity", nullptr, kValue, nullptr, G::Line, "N|E|O", "N E O", "none, even, odd (default E)"},
    {"--stop-bits", nullptr, kValue, nullptr, G::Line, "1|2", "1 2", "(default 1)"},
    {"--station", nullptr, kValue, SetNumber<&Options::station, 0, 255>, G::Line, "N",
     "station number handed to the driver (default 0); the frames of this protocol carry none, so it changes "
     "nothing on the wire"},
    {"--reconnect", nullptr, kFlag, SetFlag<&Options::reconnect>, G::Line, nullptr,
     "when the line hangs up (a lost connection, a vanished device), open it again after 0.2 s, doubling the "
     "wait up to 5 s, and go on polling; the summary counts them"},
    {"--link-timeout", nullptr, kValue, SetLinkTimeout, G::Line, "S",
     "give up when the controller was asked and no good reply came for S seconds, pauses between cycles "
     "included (default 10; 0: never)"},
    // Timing
    {"--timeout", nullptr, kValue, SetNumber<&Options::timeoutMs, 1, 600000>, G::Timing, "MS",
     "reply time-out; default: the time the request and the reply take at the baud rate plus the longest scan "
     "and the turnaround (learned: the longest turnaround seen), with a quarter more once learned"},
    {"--turnaround", nullptr, kValue, SetTiming<&Options::turnaroundMs, &Options::turnaroundTold, 600000>,
     G::Timing, "MS|auto", "auto",
     "the controller's turnaround, a fixed time on top of any scan (default auto: learned from the replies; "
     "100 until then)"},
    {"--scan-ms", nullptr, kValue, SetTiming<&Options::scanMs, &Options::scanTold, 10000>, G::Timing, "S|auto",
     "auto",
     "the controller's program scan, 0..10000 ms: it answers at the end of the scan in progress when the "
     "request has arrived. The forecast models the wait for it, and the reply time-out covers S + J (default "
     "auto: read from SD8011/SD8012 where the controller keeps them, and learned from the replies; 0 until "
     "then)"},
    {"--scan-jitter", nullptr, kValue, SetTiming<&Options::scanJitterMs, &Options::scanJitterTold, 10000>,
     G::Timing, "J|auto", "auto", "each scan lasts S to S+J ms, 0..10000 (default auto)"},
    {"--resync", nullptr, kValue, SetNumber<&Options::resyncMs, 1, 600000>, G::Timing, "MS",
     "with --no-sync: after a time-out or a refused reply, send nothing until the line has been silent this "
     "long; bytes that come in meanwhile are discarded and counted as late, and extend the wait (default: 5 x "
     "the turnaround, or once learned the longest turnaround seen, at least the reply time-out)"},
    {"--no-sync", nullptr, kFlag, ClearFlag<&Options::sync>, G::Timing, nullptr,
     "for measurement only: after a reply that failed, wait for a quiet line (--resync) instead of sync reads, "
     "so that a late reply can be taken for another request's. By default fxhost then sends sync reads of its "
     "own (a read of a few registers from D0 or relay bytes from M0, of a reply length that no reply still "
     "owed has) and discards what comes until the reply to one: a controller answers in order, so every late "
     "reply has then come and gone, however late"},
    {"--retries", nullptr, kValue, SetNumber<&Options::retries, 0, 1000>, G::Timing, "N",
     "failed replies tolerated before an entry is given up (default 3)"},
    {"--max-units", nullptr, kValue, SetNumber<&Options::maxUnits, 1, 254>, G::Timing, "N",
     "largest request, words or bytes, 1..254 (default 32; the driver takes at most 127 words; most "
     "controllers take at most 64 bytes and refuse a larger block)"},
    {"--plan", nullptr, kValue, SetPlan, G::Timing, "line|rule", "line rule",
     "line (default): the driver plans the poll list of least wire time for this line (SetLineTiming with the "
     "character time of --baud and the framing, and the controller's timing; planned again when the learned "
     "timing moves a frame's cost by more than a tenth); rule: the driver's grouping rule"},
    {"--interval", nullptr, kValue, SetNumber<&Options::intervalMs, 0, 3600000>, G::Timing, "MS",
     "the poll cycle period: a cycle starts no sooner than MS after the previous one started (default 0: at "
     "once)"},
    // Variables and formats
    {"--vars-file", nullptr, kValue, AddText<&Options::varFiles>, G::Variables, "FILE", "@file",
     "variables and tags, '#' starts a comment (repeatable; see Variables files)"},
    {"--write", nullptr, kValue, AddText<&Options::writes>, G::Variables, "VAR=VALUE",
     "write once at start; VAR:N=V1,..,VN for N consecutive values; VAR may be a tag; bits 0/1 or ON/OFF, "
     "words and 32CV as under Values (repeatable; sent one after another). Without variables to poll, fxhost "
     "writes, reports each result and exits"},
    {"--run-mode", nullptr, kValue, SetNumber<&Options::runMode, -2147483647LL, 2147483647LL>, G::Variables, "N",
     "2: writes go to the controller (default); other values write the driver's local image only"},
    // Output and logs
    {"--json", nullptr, kFlag, SetFlag<&Options::json>, G::Output, nullptr,
     "one JSON object per line: cycles, events, summary"},
    {"--plain", nullptr, kFlag, SetFlag<&Options::plain>, G::Output, nullptr,
     "one text line per cycle even on a terminal"},
    {"--csv", nullptr, kValue, SetText<&Options::csvFile>, G::Output, "FILE", "@file",
     "one row per poll cycle into FILE: the time, the cycle, its poll time, the blocks failed, then per "
     "variable a column per element (headed by its address and format, D0 or D0/h, a tagged one as: tag (D0); "
     "empty when never read), its age in ms and a stale flag (1: never read, or its block was given up, the "
     "values are held). A file that is there is refused (exit 2) unless --force replaces it or --append adds "
     "rows below a header that is this run's; a row that cannot be written ends the run (exit 1)"},
    {"--append", nullptr, kFlag, SetFlag<&Options::csvAppend>, G::Output, nullptr,
     "with --csv: add rows to the file (see --csv)"},
    {"--force", nullptr, kFlag, SetFlag<&Options::force>, G::Output, nullptr,
     "--csv and --record replace a file that is there"},
    {"--no-stdin", nullptr, kFlag, ClearFlag<&Options::readStdin>, G::Output, nullptr,
     "do not read commands from standard input"},
    // Field support
    {"--trace", nullptr, kFlag, SetFlag<&Options::trace>, G::Field, nullptr,
     "every frame sent and received, in words and its bytes (hex and ASCII), each line with the time, on "
     "stderr"},
    {"--verbose", "-v", kFlag, SetFlag<&Options::verbose>, G::Field, nullptr, "what fxhost does, on stderr"},
    {"--record", nullptr, kValue, SetName<&Options::record, kFileName>, G::Field, "FILE", "@file",
     "every frame in both directions with its time, what came back (a reply, none, cut, late bytes) and the "
     "driver's results and callbacks, in a pcap file for Wireshark (the package's fx_link.lua dissector) and "
     "fxsim --replay; a file that cannot be made, is there (without --force) or a FIFO no program reads is a "
     "usage error, found before the port is opened. A thread of its own writes it: a reader that stops never "
     "stalls polling, the capture is then declared incomplete and ends there; a write error ends the run "
     "(exit 1)"},
    // Modes
    {"--cycles", nullptr, kValue, SetNumber<&Options::cycles, 1, 1000000000000LL>, G::Modes, "N",
     "stop after N poll cycles (and once every write has finished and a whole cycle has followed it); a cycle "
     "is every poll block tried once: answered, or given up after its retries and passed over"},
    {"--duration", nullptr, kValue, SetDuration, G::Modes, "S", "stop after S seconds"},
    {"--check", nullptr, kFlag, SetFlag<&Options::checkOnly>, G::Modes, nullptr,
     "check the variables and writes and exit; no port (nothing to check is a usage error)"},
    {"--forecast", nullptr, kFlag, SetFlag<&Options::forecast>, G::Modes, nullptr,
     "plan the variables, work out the frames of one poll cycle by a dry run of the driver's loop and print "
     "the cycle time at the line's speed and at 9600..115200 baud (text or --json); no port, so nothing is "
     "learned: timings left to auto are assumed as under Timing"},
    {"--lib", nullptr, kValue, SetText<&Options::lib>, G::Modes, "PATH", "@file",
     "driver library (default: the one built beside fxhost)"},
    {"--help", "-h", kFlag, SetFlag<&Options::help>, G::Modes, nullptr, "this text"},
    {"--version", nullptr, kFlag, SetFlag<&Options::version>, G::Modes, nullptr, "fxhost's version"},
};
const size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

namespace {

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

// Edits (a character added, dropped, changed, or two neighbours swapped)
// that make a into b.
size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string WithoutDashes(const std::string& s) { return s.substr(std::min(s.find_first_not_of('-'), s.size())); }

// "; did you mean --port?" for an option a typing slip away from arg: one
// edit on a short name, two on a longer one; empty when none is that close.
// Names equally close are all given.
std::string Suggestion(const std::string& arg)
{
    const std::string typed = WithoutDashes(arg);
    size_t best = typed.size() <= 4 ? 1 : 2;
    std::vector<const char*> names;
    for (const OptionRow& row : kOptions) {
        const std::string name = WithoutDashes(row.name);
        const size_t d = EditDistance(typed, name);
        if (d > best || d >= name.size())
            continue;
        if (d < best)
            names.clear();
        best = d;
        names.push_back(row.name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "; did you mean " : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text.empty() ? text : text + "?";
}

}  // namespace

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
        if (!row) {
            const std::string near = Suggestion(arg);
            *error = "unknown option " + arg + (near.empty() ? " (see fxhost --help)" : near);
            return false;
        }
        const fxserial::LineOption* line = row->set ? nullptr : fxserial::FindLineOption(row->name);
        if (!row->set && !line) {
            *error = std::string(row->name) + ": not an option of the serial line";
            return false;
        }
        if (!row->takesValue && hasValue) {
            *error = arg + " takes no value";
            return false;
        }
        if (row->takesValue && !hasValue) {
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
