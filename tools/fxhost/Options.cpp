#include "Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fxhost {

namespace {

bool ToLong(const std::string& s, long long lo, long long hi, long long* out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool ToDouble(const std::string& s, double lo, double hi, double* out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    if (errno || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

}  // namespace

const char* HelpText()
{
    return R"(Usage: fxhost --port DEVICE [options] [VARIABLE...]

A host runtime for the Mitsubishi FX link driver (libMitsubishi_FX.so.1): it
loads the library with dlopen, polls the variables over a serial line, writes
values and shows what it reads.

Variables:  TYPE ADDRESS [":" COUNT]
  TYPE is the longest register type name the text starts with:
    X Y (inputs, outputs; octal addresses 0-377)   M (0-7999)   S (0-999)
    SM (8000-8255)   T C (contacts 0-255)          D (0-7999)   SD (8000-8255)
    TV (0-255)   CV (0-199)   32CV (32-bit counters 200-255)
    D_bit (one bit of a data register, WORD.BIT, 0.0-7999.15)
  COUNT is the number of elements (bits, registers or counters), default 1.
  Examples: D100  D100:10  M0:16  X0:8  X10  SM8002  SD8000  D_bit100.3
            32CV200:2
  Each variable is checked with the driver's CheckAddrCorrect; a bad one is
  refused with the driver's message before anything is sent.

Options:
  --port DEVICE        serial device, e.g. /dev/ttyUSB0 or a pseudo-terminal
  --lib PATH           driver library (default: the one built beside fxhost)
  --vars-file FILE     variables, one per line, '#' starts a comment (repeatable)
  --write VAR=VALUE    write once at start; VALUE[,VALUE...] for consecutive
                       elements; bits 0/1, 16-bit -32768..65535, 32CV 32-bit
                       (repeatable; sent one after another)
  --baud N             300..230400 (default 9600)
  --data-bits 7|8      (default 7)
  --parity N|E|O       none, even, odd (default E)
  --stop-bits 1|2      (default 1)
  --timeout MS         reply time-out; default: the time the request and the
                       reply take at the baud rate plus --turnaround
  --turnaround MS      controller turnaround allowance (default 100)
  --resync MS          after a time-out or a refused reply, send nothing until
                       the line has been silent this long; bytes that come in
                       meanwhile are discarded and counted as late, and extend
                       the wait (default: 5 x --turnaround, at least the reply
                       time-out). A reply later than the time-out plus this
                       cannot be told from the answer to the next request
  --max-units N        largest request, words or bytes, 1..64 (default 32)
  --station N          station number (default 0)
  --retries N          failed replies tolerated before an entry is given up
                       (default 3)
  --run-mode N         2: writes go to the controller (default); other values
                       write the driver's local image only
  --cycles N           stop after N poll cycles (and once every write has
                       finished and a whole cycle has followed it); a cycle
                       is every poll block tried once: answered, or given up
                       after its retries and passed over
  --duration S         stop after S seconds
  --interval MS        pause between poll cycles (default 0)
  --link-timeout S     give up when no good reply came for S seconds
                       (default 10; 0: never)
  --json               one JSON object per line: cycles, events, summary
  --plain              one text line per cycle even on a terminal
  --trace              every frame sent and received, in words, on stderr
  --verbose            what fxhost does, on stderr
  --no-stdin           do not read commands from standard input
  --check              check the variables and writes and exit; no port
  --help, --version

Output: on a terminal a table refreshed in place every cycle (decimal and hex,
bits as 0/1) with status lines; otherwise one line per cycle, or --json. A
cycle shows the values held, the poll blocks that failed in it (the line is
then degraded; a failed block keeps its last good values) and how long ago
each variable was last read well. Its frames, bytes and time are those of
the poll requests; writes and once-reads in between are shown beside them.
The summary counts the late bytes discarded while resynchronising.

Commands on standard input (a terminal, or lines piped in; a line is at most
4096 bytes, the rest of a longer one is dropped):
  set VAR VALUE[,VALUE...]   write through SetRegisterData; reported done,
                             given up, or not queued (nothing was queued)
  get VAR                    read once from the controller and show it; a
                             get that does not fit into the driver's
                             once-read list (1024 requests) fails at once
  quit                       stop with the summary (Ctrl-C does the same)

Exit codes:
  0  finished: the bound was reached, quit, or Ctrl-C
  1  runtime failure: the line failed or hung up, no good reply came
     within --link-timeout, or --cycles was reached without one poll block
     ever answered
  2  usage: a bad option or value, a bad variable or write, no variables
  3  device: the port cannot be opened, is not a terminal, or refused a setting
  4  library: cannot be loaded, or lacks one of the driver's exported names
  5  finished, but a write failed: given up by the driver (callback result
     2), or not queued (SetRegisterData returned 0, e.g. a full write list)
)";
}

int ResyncMs(const Options& o, int timeoutMs)
{
    // A time that was given is taken as it is, even when it is shorter than the reply time-out.
    if (o.resyncMs > 0)
        return o.resyncMs;
    // The silence waited for is at least as long as a reply may take. With a turnaround of 100 ms
    // the second term is 500: a time-out of 150 gives 500, one of 900 gives 900.
    return std::max(timeoutMs, 5 * o.turnaroundMs);
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        } else if (arg == "-h") {
            arg = "--help";
        } else if (!arg.empty() && arg[0] != '-') {
            o->variables.push_back(arg);
            continue;
        }
        auto need = [&](std::string* v) -> bool {
            if (hasValue) {
                *v = value;
                return true;
            }
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        auto flag = [&]() -> bool {
            if (hasValue) {
                *error = arg + " takes no value";
                return false;
            }
            return true;
        };
        auto integer = [&](long long lo, long long hi, long long* out) -> bool {
            std::string v;
            if (!need(&v))
                return false;
            if (!ToLong(v, lo, hi, out)) {
                *error = arg + ": \"" + v + "\" is not a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi);
                return false;
            }
            return true;
        };
        long long n = 0;
        std::string v;
        if (arg == "--help") {
            if (!flag()) return false;
            o->help = true;
        } else if (arg == "--version") {
            if (!flag()) return false;
            o->version = true;
        } else if (arg == "--port") {
            if (!need(&o->port)) return false;
            if (o->port.empty()) { *error = "--port needs a device path"; return false; }
        } else if (arg == "--lib") {
            if (!need(&o->lib)) return false;
        } else if (arg == "--vars-file") {
            if (!need(&v)) return false;
            o->varFiles.push_back(v);
        } else if (arg == "--write") {
            if (!need(&v)) return false;
            o->writes.push_back(v);
        } else if (arg == "--baud") {
            if (!integer(1, 4000000, &n)) return false;
            if (!IsSupportedBaud(static_cast<int>(n))) {
                *error = "--baud: " + std::to_string(n) +
                         " is not one of 300 600 1200 2400 4800 9600 19200 38400 57600 115200 230400";
                return false;
            }
            o->line.baud = static_cast<int>(n);
        } else if (arg == "--data-bits") {
            if (!integer(7, 8, &n)) return false;
            o->line.dataBits = static_cast<int>(n);
        } else if (arg == "--stop-bits") {
            if (!integer(1, 2, &n)) return false;
            o->line.stopBits = static_cast<int>(n);
        } else if (arg == "--parity") {
            if (!need(&v)) return false;
            std::string p;
            for (char c : v) p += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (p == "n" || p == "none") o->line.parity = 'N';
            else if (p == "e" || p == "even") o->line.parity = 'E';
            else if (p == "o" || p == "odd") o->line.parity = 'O';
            else { *error = "--parity: \"" + v + "\" is not N, E or O (none, even, odd)"; return false; }
        } else if (arg == "--timeout") {
            if (!integer(1, 600000, &n)) return false;
            o->timeoutMs = static_cast<int>(n);
        } else if (arg == "--resync") {
            if (!integer(1, 600000, &n)) return false;
            o->resyncMs = static_cast<int>(n);
        } else if (arg == "--turnaround") {
            if (!integer(0, 600000, &n)) return false;
            o->turnaroundMs = static_cast<int>(n);
        } else if (arg == "--max-units") {
            if (!integer(1, 64, &n)) return false;
            o->maxUnits = static_cast<int>(n);
        } else if (arg == "--station") {
            if (!integer(0, 255, &n)) return false;
            o->station = static_cast<int>(n);
        } else if (arg == "--retries") {
            if (!integer(0, 1000, &n)) return false;
            o->retries = static_cast<int>(n);
        } else if (arg == "--run-mode") {
            if (!integer(-2147483647LL, 2147483647LL, &n)) return false;
            o->runMode = static_cast<int>(n);
        } else if (arg == "--cycles") {
            if (!integer(1, 1000000000000LL, &n)) return false;
            o->cycles = n;
        } else if (arg == "--duration") {
            if (!need(&v)) return false;
            if (!ToDouble(v, 0.001, 1e9, &o->duration)) {
                *error = "--duration: \"" + v + "\" is not a number of seconds above 0";
                return false;
            }
        } else if (arg == "--interval") {
            if (!integer(0, 3600000, &n)) return false;
            o->intervalMs = static_cast<int>(n);
        } else if (arg == "--link-timeout") {
            if (!need(&v)) return false;
            if (!ToDouble(v, 0, 1e9, &o->linkTimeout)) {
                *error = "--link-timeout: \"" + v + "\" is not a number of seconds (0: never)";
                return false;
            }
        } else if (arg == "--json") {
            if (!flag()) return false;
            o->json = true;
        } else if (arg == "--plain") {
            if (!flag()) return false;
            o->plain = true;
        } else if (arg == "--trace") {
            if (!flag()) return false;
            o->trace = true;
        } else if (arg == "--verbose" || arg == "-v") {
            if (!flag()) return false;
            o->verbose = true;
        } else if (arg == "--no-stdin") {
            if (!flag()) return false;
            o->readStdin = false;
        } else if (arg == "--check") {
            if (!flag()) return false;
            o->checkOnly = true;
        } else {
            *error = "unknown option " + arg + " (see fxhost --help)";
            return false;
        }
    }
    return true;
}

}  // namespace fxhost
