#include "OptionTable.h"

#include <cstdio>
#include <cstdlib>

namespace fxsim {

void Usage(const std::string& what)
{
    std::fprintf(stderr, "fxsim: %s (see --help)\n", what.c_str());
    std::exit(2);
}

namespace {

long long Integer(const std::string& opt, const std::string& v, long long low, long long high)
{
    long long n = 0;
    std::string error;
    if (!fxserial::ParseWholeNumber(opt, v, low, high, &n, &error)) Usage(error);
    return n;
}

// Decimal digits with at most one point, the way ParseWholeNumber reads
// whole numbers: no sign, no spaces, no exponent.
bool IsDecimal(const std::string& text)
{
    int digits = 0;
    int points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    return digits > 0 && points <= 1;
}

double Rate(const std::string& opt, const std::string& v)
{
    std::string text = v;
    const bool percent = !text.empty() && text.back() == '%';
    if (percent) text.pop_back();
    const bool number = IsDecimal(text);
    double r = number ? std::strtod(text.c_str(), nullptr) : 0;
    if (number && (percent || r > 1)) r /= 100;
    if (!number || r < 0 || r > 1)
        Usage(opt + " " + v + ": a rate is 0..1, or 0..100 as a percentage");
    return r;
}

void SetPort(Options& o, Arg, Arg v)
{
    if (v.empty()) Usage("--port needs a device path");
    o.port = v;
}

void SetLink(Options& o, Arg, Arg v)
{
    if (v.empty()) Usage("--link needs a path");
    o.link = v;
}

void SetListen(Options& o, Arg, Arg v)
{
    if (!fxserial::IsTcpAddress(v)) Usage("--listen " + v + ": expected tcp:[HOST:]PORT");
    std::string host;
    int port = 0;
    std::string error;
    if (!fxserial::ParseTcpAddress(v, false, &host, &port, &error)) Usage("--listen " + error);
    // A simulated controller takes writes from anyone who reaches it: other
    // machines only when asked for.
    o.listen = host.empty() ? "127.0.0.1:" + std::to_string(port) : v.substr(4);
}

void SetMismatch(Options& o, Arg, Arg v)
{
    if (v == "both")
        o.baudMismatch = MismatchMode::Both;
    else if (v == "replies")
        o.baudMismatch = MismatchMode::Replies;
    else if (v == "off")
        o.baudMismatch = MismatchMode::Off;
    else
        Usage("--baud-mismatch " + v + ": expected both, replies or off");
}

void SetDump(Options& o, Arg, Arg v)
{
    if (v.empty()) Usage("--dump needs a file name");
    o.dump = v;
}

// A whole number lo..hi into an int member.
template <int Options::*Member, long long Lo, long long Hi>
void SetInt(Options& o, Arg opt, Arg v)
{
    o.*Member = static_cast<int>(Integer(opt, v, Lo, Hi));
}

// A fault rate option, for the member of FaultRates it sets.
template <double FxController::FaultRates::*Member>
void SetRate(Options& o, Arg opt, Arg v)
{
    o.rates.*Member = Rate(opt, v);
}

void Help(Options&, Arg, Arg)
{
    std::fputs(HelpText().c_str(), stdout);
    std::exit(0);
}

void Version(Options&, Arg, Arg)
{
    std::printf("fxsim %s\n", FXSIM_VERSION);
    std::exit(0);
}

using FR = FxController::FaultRates;
using G = OptionGroup;
constexpr bool kFlag = false;
constexpr bool kValue = true;

}  // namespace

const char kSummary[] = "a simulated FX-series controller on the FX link protocol";

const char kIntro[] =
    "A simulated FX-series controller answering the FX link protocol (block read, block write, force on/off). "
    "Without --port it opens a pseudo-terminal and prints \"fxsim: listening on /dev/pts/N\" as its first line; "
    "a host opens that.";

const char kAtExit[] = "At exit fxsim prints the counts of frames and faults on stderr.";

const char kExitStatus[] = "0 stopped by a signal, 1 device failure or a failed --dump, 2 bad arguments.";

const GroupText kGroups[] = {
    {G::Line, "Line", "Line", "", true},
    {G::FaultsIn, "Faults on the way to the controller",
     "On the way to the controller (drawn first; such a request gets no reply fault)",
     "Faults (seeded, reproducible; at most one per request). A rate is a fraction 0..1, or a percentage written "
     "with %, or a number above 1 up to 100 taken as percent (--drop 0.05, --drop 5%, --drop 5 are the same); "
     "together <= 1.",
     true},
    {G::FaultsOut, "Faults on the way back", "On the way back", "", false},
    {G::Memory, "Memory", "Memory", "", true},
    {G::Replay, "Replay", "Replay", "", true},
    {G::General, "General", nullptr, "", true},
};
const size_t kGroupCount = sizeof kGroups / sizeof kGroups[0];

const OptionRow kOptions[] = {
    {"--port", nullptr, kValue, SetPort, G::Line, "DEV", "@device",
     "serve a serial device instead of a pseudo-terminal"},
    {"--listen", nullptr, kValue, SetListen, G::Line, "tcp:[HOST:]PORT", "tcp:",
     "serve TCP clients instead, one at a time, the line's bytes raw (a serial device server). HOST left out is "
     "127.0.0.1, this machine only; tcp:0.0.0.0:PORT listens on every IPv4 address, tcp:[::]:PORT on every "
     "address. PORT 0 takes a free port. The first line printed is then \"fxsim: listening on tcp:HOST:PORT\". "
     "While a client is connected, a new one is accepted and closed at once, with a line on stderr (the first "
     "three; then a count every 10~s). One that vanished without closing is dropped after about 8~s of "
     "unanswered TCP keepalive probes. What was on the way to or from a client that went (a request in part, "
     "replies owed, its time on the paced line) goes with it."},
    {"--takeover", nullptr, kFlag, [](Options& o, Arg, Arg) { o.takeover = true; }, G::Line, nullptr, "",
     "a new TCP client replaces the connected one instead"},
    {"--client-timeout", nullptr, kValue, SetInt<&Options::clientTimeoutS, 0, 86400>, G::Line, "S", "",
     "drop a TCP client after S seconds in which it sent nothing, nothing was sent to it and no reply was owed "
     "to it; 0..86400, 0 for never (default 30)"},
    {"--link", nullptr, kValue, SetLink, G::Line, "PATH", "@file",
     "create a symlink PATH to the device (removed at exit)"},
    {"--baud", nullptr, kValue, nullptr, G::Line, "N", "@baud",
     "300, 600, 1200, 1800, 2400, 4800, 9600 (default), 19200, 38400, 57600, 115200 or 230400"},
    {"--parity", nullptr, kValue, nullptr, G::Line, "P", "N E O none even odd",
     "N, E or O, or none, even, odd, in any case (default E)"},
    {"--data-bits", nullptr, kValue, nullptr, G::Line, "N", "7 8", "7 or 8 (default 7)"},
    {"--stop-bits", nullptr, kValue, nullptr, G::Line, "N", "1 2",
     "1 or 2 (default 1)\nA pseudo-terminal that refuses the framing runs 8N1 (framing means nothing there); "
     "--verbose says so."},
    {"--baud-mismatch", nullptr, kValue, SetMismatch, G::Line, "M", "replies both off",
     "replies (default), both or off. On a pseudo-terminal made here fxsim reads the speed the host set on its "
     "side; where it differs (told once on stderr), what fxsim sends is reframed bit by bit as the host's UART "
     "would read it. both: what it receives as well, as its own UART would, as on a real line, where the "
     "controller then hardly ever sees a request. Framing does not show on a pseudo-terminal: the host's is "
     "taken as fxsim's. A line not paced (--no-pace) has no speed to disagree with."},
    {"--no-pace", nullptr, kFlag, [](Options& o, Arg, Arg) { o.pace = false; }, G::Line, nullptr, "",
     "answer at once. By default a pseudo-terminal or a TCP client is paced as the line would be: a request "
     "counts as received when its characters would have arrived at the baud rate and framing (1 start bit, the "
     "data bits, the parity bit if any, the stop bits), and each reply byte leaves at the character rate (to a "
     "TCP client the first byte, then the rest in three pieces, each when its last byte would have arrived). A "
     "serial device is paced by its UART and never here."},
    {"--scan-ms", nullptr, kValue, SetInt<&Options::scanMs, 0, 10000>, G::Line, "S", "",
     "program scan, 0..10000~ms (default 0: none): a reply waits for the end of the scan in progress when the "
     "request arrived; scans run back to back from the start. SD8010, SD8011, SD8012 hold the last, shortest "
     "and longest scan in 0.1~ms, over any --memory value"},
    {"--scan-jitter", nullptr, kValue, SetInt<&Options::scanJitterMs, 0, 10000>, G::Line, "J", "",
     "each scan lasts S to S+J ms, drawn with --seed, 0..10000 (default 0)"},
    {"--delay", nullptr, kValue, SetInt<&Options::delayMs, 0, 60000>, G::Line, "MS", "",
     "reply turnaround on top of the scan, 0..60000 (default 0)"},
    {"--max-bytes", nullptr, kValue, SetInt<&Options::maxBytes, 1, 255>, G::Line, "N", "",
     "the largest block read or write taken, 1..255 (default 64, what every FX model takes); a larger one gets "
     "a NAK"},
    {"--drop-request", nullptr, kValue, SetRate<&FR::dropRequest>, G::FaultsIn, "P", "",
     "the request is lost: no reply, memory unchanged"},
    {"--corrupt-request", nullptr, kValue, SetRate<&FR::corruptRequest>, G::FaultsIn, "P", "",
     "one byte of the request changed (never into STX): the controller refuses it with NAK, or ignores it when "
     "the STX was hit; a frame left incomplete gets its NAK when the next request starts. It is never "
     "executed."},
    {"--drop", nullptr, kValue, SetRate<&FR::drop>, G::FaultsOut, "P", "", "no reply"},
    {"--corrupt", nullptr, kValue, SetRate<&FR::corruptOne>, G::FaultsOut, "P", "", "one byte of the reply changed"},
    {"--corrupt-many", nullptr, kValue, SetRate<&FR::corruptMany>, G::FaultsOut, "P", "", "two to four bytes changed"},
    {"--truncate", nullptr, kValue, SetRate<&FR::truncate>, G::FaultsOut, "P", "", "only a prefix of the reply"},
    {"--nak", nullptr, kValue, SetRate<&FR::nak>, G::FaultsOut, "P", "", "a NAK instead of the reply"},
    {"--late", nullptr, kValue, SetRate<&FR::late>, G::FaultsOut, "P", "", "the reply sent --late-ms later than due"},
    {"--late-ms", nullptr, kValue, SetInt<&Options::lateMs, 1, 600000>, G::FaultsOut, "MS", "",
     "lateness of a late reply, 1..600000 (default 1000)"},
    {"--seed", nullptr, kValue,
     [](Options& o, Arg opt, Arg v) { o.seed = static_cast<uint32_t>(Integer(opt, v, 0, 4294967295LL)); },
     G::FaultsOut, "N", "", "0..4294967295 (default 1)"},
    {"--memory", nullptr, kValue, [](Options& o, Arg, Arg v) { o.memory = v; }, G::Memory, "FILE", "@file",
     "initial memory, lines like D100=1234, M5=1, X10=1 (X, Y octal), 32CV200=100000, SD8000=5, D_bit100.3=1, "
     "# comments"},
    {"--scan", nullptr, kFlag, [](Options& o, Arg, Arg) { o.scan = true; }, G::Memory, nullptr, "",
     "make values move: X0-X7, TV0/T0, CV0/C0, 32CV200, SM8013"},
    {"--dump", nullptr, kValue, SetDump, G::Memory, "FILE", "@file",
     "write the memory in the --memory format at exit; a dump that cannot be written fully is an error (exit "
     "status 1)"},
    {"--replay", nullptr, kValue, [](Options& o, Arg, Arg v) { o.replay = v; }, G::Replay, "FILE", "@file",
     "answer with the replies and timing of a line fxhost recorded (--record): each request gets the next "
     "unused recorded answer to the same bytes, late, cut, corrupted or missing as it was; one the recording "
     "does not hold is answered from the memory and named on stderr. The recorded line (baud, framing) and "
     "fxhost's scan are run and printed; a line or scan option given here wins, and the printed line says so. "
     "The fault options do not apply. A file that is damaged or asks for more than fxsim replays (over 1048576 "
     "packets, 1~MiB of late bytes in one, 64~MiB in all) is refused naming the packet and its offset, exit "
     "status 2. At exit: the frames replayed, those not in the recording and the recorded ones never asked."},
    {"--verbose", nullptr, kFlag, [](Options& o, Arg, Arg) { o.verbose = true; }, G::General, nullptr, "",
     "trace every request and reply on stderr"},
    {"--help", "-h", kFlag, Help, G::General, nullptr, "", "this text"},
    {"--version", nullptr, kFlag, Version, G::General, nullptr, "", "fxsim's version"},
};
const size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

}  // namespace fxsim
