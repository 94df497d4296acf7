#include "Options.h"

#include <cstdio>
#include <cstdlib>

namespace fxsim {
namespace {

const char kUsage[] =
    "usage: fxsim [options]\n"
    "A simulated FX-series controller answering the FX link protocol (block read,\n"
    "block write, force on/off). Without --port it opens a pseudo-terminal and\n"
    "prints \"fxsim: listening on /dev/pts/N\" as its first line; a host opens that.\n"
    "\n"
    "Line:\n"
    "  --port DEV         serve a serial device instead of a pseudo-terminal\n"
    "  --listen tcp:[HOST:]PORT\n"
    "                     serve TCP clients instead, one at a time, the line's bytes\n"
    "                     raw (a serial device server). HOST left out is 127.0.0.1,\n"
    "                     this machine only; tcp:0.0.0.0:PORT listens on every IPv4\n"
    "                     address, tcp:[::]:PORT on every address. PORT 0 takes a\n"
    "                     free port. The first line printed is then\n"
    "                     \"fxsim: listening on tcp:HOST:PORT\". While a client is\n"
    "                     connected, a new one is accepted and closed at once, with\n"
    "                     a line on stderr (the first three; then a count every\n"
    "                     10 s). One that vanished without closing is\n"
    "                     dropped after about 8 s of unanswered TCP keepalive\n"
    "                     probes. What was on the way to or from a client that went\n"
    "                     (a request in part, replies owed, its time on the paced\n"
    "                     line) goes with it.\n"
    "  --takeover         a new TCP client replaces the connected one instead\n"
    "  --client-timeout S drop a TCP client after S seconds in which it sent\n"
    "                     nothing, nothing was sent to it and no reply was owed\n"
    "                     to it; 0..86400, 0 for never (default 30)\n"
    "  --link PATH        create a symlink PATH to the device (removed at exit)\n"
    "  --baud N           300, 600, 1200, 1800, 2400, 4800, 9600 (default), 19200,\n"
    "                     38400, 57600, 115200 or 230400\n"
    "  --parity P         N, E or O, or none, even, odd, in any case (default E)\n"
    "  --data-bits N      7 or 8 (default 7)\n"
    "  --stop-bits N      1 or 2 (default 1)\n"
    "                     A pseudo-terminal that refuses the framing runs 8N1\n"
    "                     (framing means nothing there); --verbose says so.\n"
    "  --baud-mismatch M  replies (default), both or off. On a pseudo-terminal\n"
    "                     made here fxsim reads the speed the host set on its\n"
    "                     side; where it differs (told once on stderr), what\n"
    "                     fxsim sends is reframed bit by bit as the host's UART\n"
    "                     would read it. both: what it receives as well, as its\n"
    "                     own UART would, as on a real line, where the\n"
    "                     controller then hardly ever sees a request. Framing\n"
    "                     does not show on a pseudo-terminal: the host's is\n"
    "                     taken as fxsim's. A line not paced (--no-pace) has no\n"
    "                     speed to disagree with.\n"
    "  --no-pace          answer at once. By default a pseudo-terminal or a TCP\n"
    "                     client is paced as the line would be: a request counts\n"
    "                     as received when its characters would have arrived at\n"
    "                     the baud rate and framing (1 start bit, the data bits,\n"
    "                     the parity bit if any, the stop bits), and each reply\n"
    "                     byte leaves at the character rate (to a TCP client\n"
    "                     the first byte, then the rest in three pieces, each\n"
    "                     when its last byte would have arrived). A serial\n"
    "                     device is paced by its UART and never here.\n"
    "  --scan-ms S        program scan, 0..10000 ms (default 0: none): a reply\n"
    "                     waits for the end of the scan in progress when the\n"
    "                     request arrived; scans run back to back from the start.\n"
    "                     SD8010, SD8011, SD8012 hold the last, shortest and\n"
    "                     longest scan in 0.1 ms, over any --memory value\n"
    "  --scan-jitter J    each scan lasts S to S+J ms, drawn with --seed, 0..10000\n"
    "                     (default 0)\n"
    "  --delay MS         reply turnaround on top of the scan, 0..60000 (default 0)\n"
    "  --max-bytes N      the largest block read or write taken, 1..255 (default 64,\n"
    "                     what every FX model takes); a larger one gets a NAK\n"
    "\n"
    "Faults (seeded, reproducible; at most one per request). A rate is a fraction\n"
    "0..1, or a percentage written with %, or a number above 1 up to 100 taken as\n"
    "percent (--drop 0.05, --drop 5%, --drop 5 are the same); together <= 1.\n"
    "On the way to the controller (drawn first; such a request gets no reply fault):\n"
    "  --drop-request P   the request is lost: no reply, memory unchanged\n"
    "  --corrupt-request P\n"
    "                     one byte of the request changed (never into STX): the\n"
    "                     controller refuses it with NAK, or ignores it when the STX\n"
    "                     was hit; a frame left incomplete gets its NAK when the\n"
    "                     next request starts. It is never executed.\n"
    "On the way back:\n"
    "  --drop P           no reply\n"
    "  --corrupt P        one byte of the reply changed\n"
    "  --corrupt-many P   two to four bytes changed\n"
    "  --truncate P       only a prefix of the reply\n"
    "  --nak P            a NAK instead of the reply\n"
    "  --late P           the reply sent --late-ms later than due\n"
    "  --late-ms MS       lateness of a late reply, 1..600000 (default 1000)\n"
    "  --seed N           0..4294967295 (default 1)\n"
    "\n"
    "Memory:\n"
    "  --memory FILE      initial memory, lines like D100=1234, M5=1, X10=1 (X, Y\n"
    "                     octal), 32CV200=100000, SD8000=5, D_bit100.3=1, # comments\n"
    "  --scan             make values move: X0-X7, TV0/T0, CV0/C0, 32CV200, SM8013\n"
    "  --dump FILE        write the memory in the --memory format at exit; a dump\n"
    "                     that cannot be written fully is an error (exit status 1)\n"
    "\n"
    "Replay:\n"
    "  --replay FILE      answer with the replies and timing of a line fxhost\n"
    "                     recorded (--record): each request gets the next unused\n"
    "                     recorded answer to the same bytes, late, cut,\n"
    "                     corrupted or missing as it was; one the recording does\n"
    "                     not hold is answered from the memory and named on\n"
    "                     stderr. The recorded line (baud, framing) and fxhost's\n"
    "                     scan are run and printed; a line or scan option given\n"
    "                     here wins, and the printed line says so. The fault\n"
    "                     options do not apply. A file that is damaged or asks\n"
    "                     for more than fxsim replays (over 1048576 packets,\n"
    "                     1 MiB of late bytes in one, 64 MiB in all) is refused\n"
    "                     naming the packet and its offset, exit status 2. At\n"
    "                     exit: the frames replayed, those not in the recording\n"
    "                     and the recorded ones never asked.\n"
    "\n"
    "  --verbose          trace every request and reply on stderr\n"
    "  --help             this text\n"
    "At exit fxsim prints the counts of frames and faults on stderr.\n"
    "Exit status: 0 stopped by a signal, 1 device failure or a failed --dump,\n"
    "2 bad arguments.\n";

[[noreturn]] void Usage(const std::string& what)
{
    std::fprintf(stderr, "fxsim: %s (see --help)\n", what.c_str());
    std::exit(2);
}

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

// The command line: each option with whether it takes a value and what it
// does with it. Values come as "--opt VALUE" or "--opt=VALUE".
struct OptionRow {
    const char* name;
    bool takesValue;
    void (*apply)(Options& o, const std::string& opt, const std::string& value);
};

using Arg = const std::string&;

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

// A fault rate option, for the member of FaultRates it sets.
template <double FxController::FaultRates::*Member>
void SetRate(Options& o, Arg opt, Arg v)
{
    o.rates.*Member = Rate(opt, v);
}

using FR = FxController::FaultRates;

const OptionRow kOptions[] = {
    {"--port", true, SetPort},
    {"--link", true, SetLink},
    {"--listen", true, SetListen},
    {"--takeover", false, [](Options& o, Arg, Arg) { o.takeover = true; }},
    {"--client-timeout", true,
     [](Options& o, Arg opt, Arg v) { o.clientTimeoutS = static_cast<int>(Integer(opt, v, 0, 86400)); }},
    {"--baud-mismatch", true, SetMismatch},
    {"--no-pace", false, [](Options& o, Arg, Arg) { o.pace = false; }},
    {"--scan-ms", true, [](Options& o, Arg opt, Arg v) { o.scanMs = static_cast<int>(Integer(opt, v, 0, 10000)); }},
    {"--scan-jitter", true,
     [](Options& o, Arg opt, Arg v) { o.scanJitterMs = static_cast<int>(Integer(opt, v, 0, 10000)); }},
    {"--max-bytes", true, [](Options& o, Arg opt, Arg v) { o.maxBytes = static_cast<int>(Integer(opt, v, 1, 255)); }},
    {"--delay", true, [](Options& o, Arg opt, Arg v) { o.delayMs = static_cast<int>(Integer(opt, v, 0, 60000)); }},
    {"--seed", true, [](Options& o, Arg opt, Arg v) { o.seed = static_cast<uint32_t>(Integer(opt, v, 0, 4294967295LL)); }},
    {"--drop", true, SetRate<&FR::drop>},
    {"--corrupt", true, SetRate<&FR::corruptOne>},
    {"--corrupt-many", true, SetRate<&FR::corruptMany>},
    {"--truncate", true, SetRate<&FR::truncate>},
    {"--nak", true, SetRate<&FR::nak>},
    {"--late", true, SetRate<&FR::late>},
    {"--late-ms", true, [](Options& o, Arg opt, Arg v) { o.lateMs = static_cast<int>(Integer(opt, v, 1, 600000)); }},
    {"--memory", true, [](Options& o, Arg, Arg v) { o.memory = v; }},
    {"--dump", true, SetDump},
    {"--drop-request", true, SetRate<&FR::dropRequest>},
    {"--corrupt-request", true, SetRate<&FR::corruptRequest>},
    {"--scan", false, [](Options& o, Arg, Arg) { o.scan = true; }},
    {"--verbose", false, [](Options& o, Arg, Arg) { o.verbose = true; }},
    {"--replay", true, [](Options& o, Arg, Arg v) { o.replay = v; }},
};

const OptionRow* FindOption(const std::string& name)
{
    for (const OptionRow& row : kOptions) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

}  // namespace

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
        if (opt == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (const fxserial::LineOption* line = fxserial::FindLineOption(opt)) {
            if (!hasValue) {
                if (i + 1 >= argc) Usage(opt + " needs a value");
                value = argv[++i];
            }
            std::string error;
            if (!line->parse(value, &o.line, &error)) Usage(error);
            o.given.insert(opt);
            continue;
        }
        const OptionRow* row = FindOption(opt);
        if (!row)
            Usage(opt.rfind("--", 0) == 0 ? "unknown option " + opt : "unexpected argument " + opt);
        if (!row->takesValue && hasValue)
            Usage(opt + " takes no value");
        if (row->takesValue && !hasValue) {
            if (i + 1 >= argc) Usage(opt + " needs a value");
            value = argv[++i];
        }
        row->apply(o, opt, value);
        o.given.insert(opt);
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
