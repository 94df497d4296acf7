// fxsim: a simulated FX controller on a pseudo-terminal, a serial port or a
// TCP port (as a serial device server carries a line).
//
// Exit status: 0 after SIGINT/SIGTERM/SIGHUP, 1 when the device fails, the
// memory dump cannot be written (opened, written, flushed or closed) or a
// second stop signal cuts the exit short, 2 for a bad command line or memory
// file.
#include "FxController.h"
#include "Replay.h"
#include "ReplyTiming.h"
#include "SerialLine.h"
#include "common/FxFrame.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace {

using fxsim::FxController;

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
    "                     a line on stderr. One that vanished without closing is\n"
    "                     dropped after about 8 s of unanswered TCP keepalive\n"
    "                     probes. What was on the way to or from a client that went\n"
    "                     (a request in part, replies owed, its time on the paced\n"
    "                     line) goes with it.\n"
    "  --takeover         a new TCP client replaces the connected one instead\n"
    "  --client-timeout S drop a TCP client after S seconds in which it sent nothing,\n"
    "                     nothing was sent to it and no reply was owed to it;\n"
    "                     0..86400, 0 for never (default 30)\n"
    "  --link PATH        create a symlink PATH to the device (removed at exit)\n"
    "  --baud N           300, 600, 1200, 1800, 2400, 4800, 9600 (default), 19200,\n"
    "                     38400, 57600, 115200 or 230400\n"
    "  --parity P         N, E or O, or none, even, odd, in any case (default E)\n"
    "  --data-bits N      7 or 8 (default 7)\n"
    "  --stop-bits N      1 or 2 (default 1)\n"
    "                     A pseudo-terminal that refuses the framing runs 8N1\n"
    "                     (framing means nothing there); --verbose says so.\n"
    "  --no-pace          answer at once. By default a pseudo-terminal or a TCP\n"
    "                     client is paced as the line would be: a request counts\n"
    "                     as received when its characters would have arrived at\n"
    "                     the baud rate and framing (1 start bit, the data bits,\n"
    "                     the parity bit if any, the stop bits), and each reply\n"
    "                     byte leaves at the character rate. A serial device is\n"
    "                     paced by its UART and never here.\n"
    "  --scan-ms S        program scan, 0..10000 ms (default 0: none): a reply\n"
    "                     waits for the end of the scan in progress when the\n"
    "                     request arrived; scans run back to back from the start\n"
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
    "  --replay FILE      answer with the replies and timing of a line fxhost recorded\n"
    "                     (--record): each request gets the next unused recorded\n"
    "                     answer to the same bytes, late, cut, corrupted or missing\n"
    "                     as it was; one the recording does not hold is answered from\n"
    "                     the memory and named on stderr. The fault options do not\n"
    "                     apply; the counts are printed at exit.\n"
    "\n"
    "  --verbose          trace every request and reply on stderr\n"
    "  --help             this text\n"
    "At exit fxsim prints the counts of frames and faults on stderr.\n"
    "Exit status: 0 stopped by a signal, 1 device failure or a failed --dump,\n"
    "2 bad arguments.\n";

volatile sig_atomic_t g_stop = 0;
int g_wakeFd = -1;  // write end of the self-pipe that wakes poll()

// The first stop signal ends the loop; a second one ends the program even
// when it is stuck writing to a full standard error.
void OnSignal(int)
{
    if (g_stop) _exit(1);
    g_stop = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_wakeFd, &byte, 1);
}

[[noreturn]] void Usage(const std::string& what)
{
    std::fprintf(stderr, "fxsim: %s (see --help)\n", what.c_str());
    std::exit(2);
}

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "fxsim: %s\n", what.c_str());
    std::exit(1);
}

struct Options {
    std::string port;
    std::string listen;  // HOST:PORT, without "tcp:"
    bool takeover = false;
    int clientTimeoutS = 30;
    std::string link;
    fxserial::Settings line;
    bool pace = true;
    int scanMs = 0;
    int scanJitterMs = 0;
    int maxBytes = FxController::kPortableBlockBytes;
    int delayMs = 0;
    int lateMs = 1000;
    uint32_t seed = 1;
    FxController::FaultRates rates;
    std::string memory;
    std::string dump;
    bool scan = false;
    bool verbose = false;
    std::string replay;
};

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

std::string Printable(const char* p, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        switch (c) {
        case static_cast<unsigned char>(fx::STX): s += "<STX>"; break;
        case static_cast<unsigned char>(fx::ETX): s += "<ETX>"; break;
        case static_cast<unsigned char>(fx::ACK): s += "<ACK>"; break;
        case static_cast<unsigned char>(fx::NAK): s += "<NAK>"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                s += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "<%02X>", c);
                s += hex;
            }
        }
    }
    return s;
}

// The line served: the pty master made here (its slave kept open as well,
// so that the master keeps reading, no EIO and no hang-up, while no host has
// it), the serial port, or the TCP client of the moment.
void OpenLine(const Options& o, fxserial::Line* line, fxserial::Listener* listener)
{
    std::string error;
    if (!o.listen.empty()) {
        if (!listener->Listen(o.listen, &error)) Fail(error);
        return;
    }
    const bool ok = o.port.empty() ? line->CreatePty(o.line, &error) : line->Open(o.port, o.line, &error);
    if (!ok) Fail(error);
    if (o.verbose && !line->Note().empty()) std::fprintf(stderr, "fxsim: %s\n", line->Note().c_str());
    if (!o.link.empty() && !line->Link(o.link, &error)) Fail("--link " + error);
}

// The self-pipe and the stop signals; returns the pipe's read end.
int InstallStopSignals()
{
    int wake[2];
    if (pipe(wake) != 0)
        Fail(std::string("pipe: ") + std::strerror(errno));
    for (int end : wake)
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    g_wakeFd = wake[1];
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return wake[0];
}

struct Outgoing {
    QByteArray bytes;
    int64_t due;         // ns from the start: when its first byte may start
    int64_t start = -1;  // when it started, once it is the one on the line
};

constexpr int64_t kNsPerMs = 1000000;

// The serving loop: requests read from the line go to the controller, its
// replies wait in a queue for their due time and go out in order of arrival
// (a serial line never reorders). Times are nanoseconds from the start.
class Server {
public:
    Server(const Options& o, FxController& plc, fxserial::Line& line, fxserial::Listener& listener, int wakeFd)
        : o_(o), plc_(plc), line_(line), listener_(listener), wakeFd_(wakeFd), start_(NowNs()),
          pace_(o.pace && (listener.Fd() >= 0 || line.IsPty())), charNs_(o.line.CharNs()),
          scans_(o.scanMs * kNsPerMs, o.scanJitterMs * kNsPerMs, o.seed), scansAhead_(scans_), rx_(charNs_)
    {
    }

    // Until a stop signal or a line failure; the exit status.
    int Run()
    {
        while (!g_stop) {
            const int64_t now = Now();
            if (o_.scan && now - lastScan_ >= kScanStepMs * kNsPerMs) {
                const int64_t ms = (now - lastScan_) / kNsPerMs;
                plc_.Scan(static_cast<int>(ms));
                lastScan_ += ms * kNsPerMs;
            }
            if (line_.IsSocket() && o_.clientTimeoutS > 0 && now >= ClientDeadline()) {
                std::fprintf(stderr, "fxsim: %s: nothing from it or to it for %d s (--client-timeout): closed\n",
                             line_.Path().c_str(), o_.clientTimeoutS);
                DropClient();
            }
            const int64_t sendAt = NextByteAt();
            const bool sendNow = sendAt >= 0 && sendAt <= now;
            const bool listen = now >= quietUntil_;
            pollfd fds[3];
            int n = 0;
            fds[n++] = {wakeFd_, POLLIN, 0};
            const int lineAt = line_.IsOpen() && (listen || sendNow) ? n++ : -1;
            if (lineAt >= 0)
                fds[lineAt] = {line_.Fd(), static_cast<short>((listen ? POLLIN : 0) | (sendNow ? POLLOUT : 0)), 0};
            const int listenerAt = listener_.Fd() >= 0 ? n++ : -1;
            if (listenerAt >= 0)
                fds[listenerAt] = {listener_.Fd(), POLLIN, 0};
            const int64_t wait = Timeout(now, sendAt, sendNow, listen);
            timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
            const int ready = ppoll(fds, static_cast<nfds_t>(n), wait < 0 ? nullptr : &ts, nullptr);
            if (ready < 0) {
                if (errno == EINTR) continue;
                std::fprintf(stderr, "fxsim: poll: %s\n", std::strerror(errno));
                return 1;
            }
            if (ready == 0 || g_stop) continue;
            // The line first: a client that has just gone frees its place for
            // one waiting to be accepted.
            if (lineAt >= 0 && !Serve(fds[lineAt].revents))
                return 1;
            if (listenerAt >= 0 && (fds[listenerAt].revents & POLLIN) && !AcceptClient())
                return 1;
        }
        return 0;
    }

    uint64_t Overflow() const { return overflow_; }
    void SetReplay(fxsim::Replay* replay) { replay_ = replay; }

private:
    static constexpr int64_t kMaxQueued = 64 * 1024;
    static constexpr int kScanStepMs = 50;

    int64_t Now() const { return NowNs() - start_; }

    static int64_t NowNs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    // What the line's events ask for; false when the line failed.
    bool Serve(short revents)
    {
        if ((revents & (POLLHUP | POLLERR)) && !line_.IsSocket()) {
            if (!line_.IsPty()) {
                std::fprintf(stderr, "fxsim: %s: device hung up\n", line_.Path().c_str());
                return false;
            }
            quietUntil_ = Now() + 100 * kNsPerMs;
        }
        // A socket's end shows as a read of nothing, with or without POLLHUP.
        const bool readable = (revents & POLLIN) || (line_.IsSocket() && (revents & (POLLHUP | POLLERR)));
        if (readable && !ReadRequests())
            return false;
        if ((revents & POLLOUT) && line_.IsOpen() && !out_.empty() && !WriteReply())
            return false;
        return true;
    }

    // One client at a time: a new one is turned away while the connected one
    // is there, so that nobody takes the line from a working host by
    // connecting; one that vanished is told by keepalive or --client-timeout.
    // With --takeover the new one replaces it (a host that reconnects has
    // given up on the old connection). False when accepting failed.
    bool AcceptClient()
    {
        if (line_.IsOpen() && !o_.takeover && ClientClosed()) DropClient();
        if (line_.IsOpen() && !o_.takeover) return TurnAway();
        const std::string before = line_.IsOpen() ? line_.Path() : std::string();
        std::string error;
        if (!listener_.Accept(&line_, o_.line, &error)) {
            if (error.empty()) return true;
            std::fprintf(stderr, "fxsim: %s\n", error.c_str());
            return false;
        }
        if (o_.verbose && !before.empty()) std::fprintf(stderr, "fxsim: %s replaced\n", before.c_str());
        if (o_.verbose) std::fprintf(stderr, "fxsim: %s connected\n", line_.Path().c_str());
        ForgetClient();
        return true;
    }

    // Accepts the waiting client and closes it at once. False when accepting
    // failed.
    bool TurnAway()
    {
        fxserial::Line refused;
        std::string error;
        if (!listener_.Accept(&refused, o_.line, &error)) {
            if (error.empty()) return true;
            std::fprintf(stderr, "fxsim: %s\n", error.c_str());
            return false;
        }
        std::fprintf(stderr, "fxsim: %s refused: %s is connected (--takeover lets a new client replace it)\n",
                     refused.Path().c_str(), line_.Path().c_str());
        return true;
    }

    // The client has closed its side, its last bytes perhaps still unread:
    // it is leaving, and one waiting may take its place.
    bool ClientClosed() const
    {
        pollfd p{line_.Fd(), POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

    // When a TCP client that is silent and owed nothing is dropped: its time
    // starts again with each byte in or out, and not before the due time of
    // the last reply queued for it.
    int64_t ClientDeadline() const
    {
        const int64_t from = out_.empty() ? lastActive_ : std::max(lastActive_, out_.back().due);
        return from + o_.clientTimeoutS * 1000 * kNsPerMs;
    }

    // The TCP client is gone.
    void DropClient()
    {
        if (o_.verbose) std::fprintf(stderr, "fxsim: %s gone\n", line_.Path().c_str());
        line_.Close();
        ForgetClient();
    }

    // What was on the way to the last client or from it goes with it: its
    // replies, its request in part, and its bytes' time on the paced line.
    void ForgetClient()
    {
        out_.clear();
        outBytes_ = 0;
        outOffset_ = 0;
        plc_.DropPartialFrame();
        rx_.Reset();
        scans_.EndOfScanAt(Now());
        scansAhead_ = scans_;
        lastDue_ = 0;
        txFree_ = 0;
        lastActive_ = Now();
    }

    // When the next reply byte may be written: with pacing, each byte once it
    // has had its character time on the wire after the one before; without,
    // the reply's due time. -1 for nothing to send.
    int64_t NextByteAt()
    {
        if (out_.empty() || !line_.IsOpen()) return -1;
        Outgoing& front = out_.front();
        if (!pace_) return front.due;
        if (front.start < 0) front.start = std::max(front.due, txFree_);
        return front.start + TransferNs(outOffset_ + 1);
    }

    int64_t TransferNs(int chars) const { return o_.line.TransferNs(chars); }

    // Until the next thing due: a reply byte, a scan step, the end of a
    // back-off; -1 for none.
    int64_t Timeout(int64_t now, int64_t sendAt, bool sendNow, bool listen) const
    {
        int64_t wait = -1;
        auto until = [&](int64_t t) {
            const int64_t d = t > now ? t - now : 0;
            if (wait < 0 || d < wait) wait = d;
        };
        if (sendAt >= 0 && !sendNow) until(sendAt);
        if (line_.IsSocket() && o_.clientTimeoutS > 0) until(ClientDeadline());
        if (o_.scan) until(lastScan_ + kScanStepMs * kNsPerMs);
        if (!listen) until(quietUntil_);
        return wait;
    }

    // False when the line failed.
    bool ReadRequests()
    {
        char buf[4096];
        int got = 0;
        std::string error;
        const fxserial::Io io = line_.ReadSome(buf, sizeof buf, &got, &error);
        if (io == fxserial::Io::Hangup && line_.IsSocket()) {
            DropClient();
            return true;
        }
        if (io == fxserial::Io::Hangup && line_.IsPty()) {
            quietUntil_ = Now() + 100 * kNsPerMs;  // the host hung up the master
            return true;
        }
        if (io != fxserial::Io::Ok) {
            std::fprintf(stderr, "fxsim: %s\n", error.c_str());
            return false;
        }
        if (got == 0) return true;
        if (o_.verbose) std::fprintf(stderr, "fxsim: <- %s\n", Printable(buf, got).c_str());
        const int64_t readAt = Now();
        lastActive_ = readAt;
        if (!pace_) {
            Take(buf, got, readAt);
            return true;
        }
        // Byte by byte: a request is complete when its last byte has arrived.
        for (int i = 0; i < got; ++i)
            Take(buf + i, 1, rx_.Arrive(readAt));
        return true;
    }

    // The answers to bytes that arrived at `arrived`: the model's, or with
    // --replay the recording's at their recorded times.
    void Take(const char* bytes, int n, int64_t arrived)
    {
        if (replay_) {
            replayed_.clear();
            replay_->Feed(plc_, bytes, n, &replayed_);
            for (const fxsim::Replay::Part& p : replayed_) {
                if (p.fromModel)
                    Queue({p.bytes, FxController::Fault::None}, arrived);
                else
                    Push(p.bytes, arrived + p.afterNs);
            }
            return;
        }
        deliveries_.clear();
        plc_.Feed(bytes, n, deliveries_);
        for (const FxController::Delivery& d : deliveries_)
            Queue(d, arrived);
    }

    void Queue(const FxController::Delivery& d, int64_t arrived)
    {
        if (o_.verbose)
            std::fprintf(stderr, "fxsim: -> %s%s%s\n",
                         d.bytes.isEmpty() ? "(nothing)" : Printable(d.bytes.constData(), d.bytes.size()).c_str(),
                         d.fault == FxController::Fault::None ? "" : "  fault: ",
                         d.fault == FxController::Fault::None ? "" : FxController::FaultName(d.fault));
        if (d.bytes.isEmpty()) return;
        const int64_t late = d.fault == FxController::Fault::Late ? o_.lateMs : 0;
        Push(d.bytes, scansAhead_.EndOfScanAt(arrived) + (o_.delayMs + late) * kNsPerMs);
    }

    // A reply whose first byte may start at due, after those queued before it.
    void Push(const QByteArray& bytes, int64_t due)
    {
        if (outBytes_ + bytes.size() > kMaxQueued) {
            ++overflow_;
            return;
        }
        if (due < lastDue_) due = lastDue_;
        lastDue_ = due;
        out_.push_back({bytes, due});
        outBytes_ += bytes.size();
    }

    // Writes what is due of the front reply: all of it unpaced, else the
    // bytes whose time has come. False when the line failed.
    bool WriteReply()
    {
        Outgoing& front = out_.front();
        int len = front.bytes.size() - outOffset_;
        if (pace_) {
            const int64_t now = Now();
            int dueBytes = 0;
            while (dueBytes < len && front.start + TransferNs(outOffset_ + dueBytes + 1) <= now)
                ++dueBytes;
            len = dueBytes;
        }
        if (len == 0) return true;
        int put = 0;
        std::string error;
        const fxserial::Io io = line_.WriteSome(front.bytes.constData() + outOffset_, len, &put, &error);
        if (io == fxserial::Io::Hangup && line_.IsSocket()) {
            DropClient();
            return true;
        }
        if (io == fxserial::Io::Hangup && line_.IsPty()) {
            quietUntil_ = Now() + 100 * kNsPerMs;
            return true;
        }
        if (io != fxserial::Io::Ok) {
            std::fprintf(stderr, "fxsim: %s\n", error.c_str());
            return false;
        }
        outOffset_ += put;
        if (put > 0) lastActive_ = Now();
        if (outOffset_ == front.bytes.size()) {
            if (pace_) txFree_ = std::max(front.start + TransferNs(front.bytes.size()), Now());
            outBytes_ -= front.bytes.size();
            out_.pop_front();
            outOffset_ = 0;
        }
        return true;
    }

    const Options& o_;
    FxController& plc_;
    fxserial::Line& line_;
    fxserial::Listener& listener_;
    const int wakeFd_;
    const int64_t start_;
    const bool pace_;
    const int64_t charNs_;
    // The scans as they run, asked only at real times, and a copy of them
    // asked at the arrival times of the client's requests, which pacing can
    // put far ahead; a new client starts from the real one.
    fxsim::ScanClock scans_;
    fxsim::ScanClock scansAhead_;
    fxsim::ReceiveClock rx_;
    std::deque<Outgoing> out_;
    int outOffset_ = 0;
    int64_t outBytes_ = 0;
    uint64_t overflow_ = 0;
    int64_t lastDue_ = 0;
    int64_t txFree_ = 0;  // when the line is free for the next reply
    int64_t lastScan_ = 0;
    int64_t quietUntil_ = 0;  // back-off after a hang-up of the master
    int64_t lastActive_ = 0;  // the last byte to or from the TCP client
    QList<FxController::Delivery> deliveries_;
    fxsim::Replay* replay_ = nullptr;
    std::vector<fxsim::Replay::Part> replayed_;
};

void PrintCounts(const FxController::Stats& s, uint64_t overflow)
{
    auto f = [&s](FxController::Fault k) { return static_cast<unsigned long long>(s.faults[static_cast<int>(k)]); };
    std::fprintf(stderr,
                 "fxsim: %llu frames: %llu reads, %llu writes, %llu forces, %llu refused; faults: %llu drop, "
                 "%llu corrupt, %llu corrupt-many, %llu truncate, %llu nak, %llu late, %llu drop-request, "
                 "%llu corrupt-request; %llu stray bytes%s\n",
                 static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.reads),
                 static_cast<unsigned long long>(s.writes), static_cast<unsigned long long>(s.forces),
                 static_cast<unsigned long long>(s.naks), f(FxController::Fault::Drop),
                 f(FxController::Fault::CorruptOne), f(FxController::Fault::CorruptMany),
                 f(FxController::Fault::Truncate), f(FxController::Fault::Nak), f(FxController::Fault::Late),
                 f(FxController::Fault::DropRequest), f(FxController::Fault::CorruptRequest),
                 static_cast<unsigned long long>(s.discarded),
                 overflow ? (", " + std::to_string(overflow) + " replies not sent (host not reading)").c_str() : "");
}

// The memory file's load or the dump's save; false with the reason printed.
bool MemoryFileDone(bool ok, const QString& error)
{
    if (!ok)
        std::fprintf(stderr, "fxsim: %s\n", error.toLocal8Bit().constData());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = ParseOptions(argc, argv);

    FxController plc;
    QString error;
    if (!o.memory.empty() && !MemoryFileDone(plc.LoadMemory(QString::fromLocal8Bit(o.memory.c_str()), &error), error))
        return 2;
    plc.SetFaults(o.rates, o.seed);

    plc.SetMaxBlockBytes(o.maxBytes);
    fxsim::Replay replay;
    std::string replayError;
    if (!o.replay.empty() && !replay.Load(o.replay, &replayError)) {
        std::fprintf(stderr, "fxsim: --replay %s\n", replayError.c_str());
        return 2;
    }

    fxserial::Line line;
    fxserial::Listener listener;
    OpenLine(o, &line, &listener);
    const int wakeFd = InstallStopSignals();
    const std::string where = listener.Fd() >= 0 ? "tcp:" + listener.Address() : line.Path();
    std::printf("fxsim: listening on %s\n", where.c_str());
    std::fflush(stdout);

    Server server(o, plc, line, listener, wakeFd);
    if (!o.replay.empty()) server.SetReplay(&replay);
    int status = server.Run();
    PrintCounts(plc.GetStats(), server.Overflow());
    if (!o.replay.empty()) replay.PrintSummary();

    if (!o.dump.empty() && !MemoryFileDone(plc.SaveMemory(QString::fromLocal8Bit(o.dump.c_str()), &error), error))
        status = 1;
    line.Close();
    listener.Close();
    return status;
}
