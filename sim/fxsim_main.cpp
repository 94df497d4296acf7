// fxsim: a simulated FX controller on a pseudo-terminal or a serial port.
//
// Exit status: 0 after SIGINT/SIGTERM/SIGHUP, 1 when the device fails, the
// memory dump cannot be written (opened, written, flushed or closed) or a
// second stop signal cuts the exit short, 2 for a bad command line or memory
// file.
#include "FxController.h"
#include "common/FxFrame.h"

#include <QString>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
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
    "  --link PATH        create a symlink PATH to the device (removed at exit)\n"
    "  --baud N           300..230400 (default 9600)\n"
    "  --parity P         none, even or odd (default even)\n"
    "  --data-bits N      7 or 8 (default 7)\n"
    "  --stop-bits N      1 or 2 (default 1)\n"
    "                     A pseudo-terminal that refuses the framing runs 8N1\n"
    "                     (framing means nothing there); --verbose says so.\n"
    "  --delay MS         reply turnaround, 0..60000 (default 0)\n"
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

int64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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
    std::string link;
    int baud = 9600;
    char parity = 'E';
    int dataBits = 7;
    int stopBits = 1;
    int delayMs = 0;
    int lateMs = 1000;
    uint32_t seed = 1;
    FxController::FaultRates rates;
    std::string memory;
    std::string dump;
    bool scan = false;
    bool verbose = false;
};

long long Integer(const std::string& opt, const std::string& v, long long low, long long high)
{
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < low || n > high)
        Usage(opt + " " + v + ": expected a whole number " + std::to_string(low) + ".." + std::to_string(high));
    return n;
}

double Rate(const std::string& opt, const std::string& v)
{
    std::string text = v;
    const bool percent = !text.empty() && text.back() == '%';
    if (percent) text.pop_back();
    errno = 0;
    char* end = nullptr;
    double r = std::strtod(text.c_str(), &end);
    const bool number = !text.empty() && *end == '\0' && errno == 0 && r == r;
    if (number && (percent || r > 1)) r /= 100;
    if (!number || r < 0 || r > 1)
        Usage(opt + " " + v + ": a rate is 0..1, or 0..100 as a percentage");
    return r;
}

speed_t BaudConstant(int baud)
{
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

// The command line: each option with whether it takes a value and what it
// does with it. Values come as "--opt VALUE" or "--opt=VALUE".
struct OptionSpec {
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

void SetBaud(Options& o, Arg opt, Arg v)
{
    o.baud = static_cast<int>(Integer(opt, v, 1, 4000000));
    if (BaudConstant(o.baud) == B0)
        Usage("--baud " + v + ": not a supported rate (300, 600, 1200, 1800, 2400, 4800, 9600, "
                              "19200, 38400, 57600, 115200, 230400)");
}

void SetParity(Options& o, Arg, Arg v)
{
    if (v == "none") o.parity = 'N';
    else if (v == "even") o.parity = 'E';
    else if (v == "odd") o.parity = 'O';
    else Usage("--parity " + v + ": expected none, even or odd");
}

void SetDataBits(Options& o, Arg, Arg v)
{
    if (v != "7" && v != "8") Usage("--data-bits " + v + ": expected 7 or 8");
    o.dataBits = v == "7" ? 7 : 8;
}

void SetStopBits(Options& o, Arg, Arg v)
{
    if (v != "1" && v != "2") Usage("--stop-bits " + v + ": expected 1 or 2");
    o.stopBits = v == "1" ? 1 : 2;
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

const OptionSpec kOptions[] = {
    {"--port", true, SetPort},
    {"--link", true, SetLink},
    {"--baud", true, SetBaud},
    {"--parity", true, SetParity},
    {"--data-bits", true, SetDataBits},
    {"--stop-bits", true, SetStopBits},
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
};

const OptionSpec* FindOption(const std::string& name)
{
    for (const OptionSpec& spec : kOptions) {
        if (name == spec.name)
            return &spec;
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
        const OptionSpec* spec = FindOption(opt);
        if (!spec)
            Usage(opt.rfind("--", 0) == 0 ? "unknown option " + opt : "unexpected argument " + opt);
        if (!spec->takesValue && hasValue)
            Usage(opt + " takes no value");
        if (spec->takesValue && !hasValue) {
            if (i + 1 >= argc) Usage(opt + " needs a value");
            value = argv[++i];
        }
        spec->apply(o, opt, value);
    }
    const FxController::FaultRates& r = o.rates;
    if (r.drop + r.corruptOne + r.corruptMany + r.truncate + r.nak + r.late + r.dropRequest + r.corruptRequest >
        1 + 1e-9)
        Usage("the fault rates add up to more than 1");
    return o;
}

std::string FramingText(const Options& o)
{
    return std::to_string(o.baud) + " baud " + std::to_string(o.dataBits) + std::string(1, o.parity) +
           std::to_string(o.stopBits);
}

// Raw mode with the requested framing; on a pseudo-terminal that refuses the
// framing, raw 8N1. A real port that refuses any part is an error.
void ConfigureLine(int fd, const std::string& dev, const Options& o, bool pty)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        Fail(dev + ": not a terminal device (" + std::strerror(errno) + ")");
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t speed = BaudConstant(o.baud);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    termios plain = t;  // raw 8N1

    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= o.dataBits == 7 ? CS7 : CS8;
    if (o.parity != 'N') t.c_cflag |= PARENB;
    if (o.parity == 'O') t.c_cflag |= PARODD;
    if (o.stopBits == 2) t.c_cflag |= CSTOPB;
    if (o.parity != 'N') t.c_iflag |= INPCK;

    // tcsetattr reports success when any part was applied; read it back.
    auto applied = [&](const termios& want) {
        termios now;
        if (tcgetattr(fd, &now) != 0) return false;
        const tcflag_t mask = CSIZE | PARENB | PARODD | CSTOPB;
        return (now.c_cflag & mask) == (want.c_cflag & mask) && cfgetospeed(&now) == cfgetospeed(&want);
    };
    std::string refusal;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        refusal = std::strerror(errno);
    else if (!applied(t))
        refusal = "setting not kept";
    if (refusal.empty()) {
        if (o.verbose) std::fprintf(stderr, "fxsim: %s: line set to %s\n", dev.c_str(), FramingText(o).c_str());
        return;
    }
    if (!pty)
        Fail(dev + " refuses " + FramingText(o) + " (" + refusal + ")");
    plain.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    plain.c_cflag |= CS8;
    if (tcsetattr(fd, TCSANOW, &plain) != 0)
        Fail(dev + ": cannot set raw mode (" + std::strerror(errno) + ")");
    if (o.verbose)
        std::fprintf(stderr, "fxsim: %s: pseudo-terminal refuses %s (%s); running raw 8N1, framing means nothing here\n",
                     dev.c_str(), FramingText(o).c_str(), refusal.c_str());
}

bool IsPtySlave(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;  // Unix98 pseudo-terminal slaves
}

void SetNonBlocking(int fd, const std::string& dev)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        Fail(dev + ": " + std::strerror(errno));
}

void MakeLink(const std::string& link, const std::string& target)
{
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            Fail("--link " + link + ": exists and is not a symbolic link");
        if (unlink(link.c_str()) != 0)
            Fail("--link " + link + ": " + std::strerror(errno));
    }
    if (symlink(target.c_str(), link.c_str()) != 0)
        Fail("--link " + link + ": " + std::strerror(errno));
}

void RemoveLink(const std::string& link, const std::string& target)
{
    char buf[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == target)
        unlink(link.c_str());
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

// The device served: the pty master (its slave kept open here as well, so
// that the master keeps reading, no EIO and no hang-up, while no host has
// it) or the serial port.
struct Device {
    int fd = -1;
    int slaveFd = -1;
    std::string dev;
    bool pty = false;
};

Device OpenDevice(const Options& o)
{
    Device d;
    if (o.port.empty()) {
        d.fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (d.fd < 0 || grantpt(d.fd) != 0 || unlockpt(d.fd) != 0)
            Fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        const char* name = ptsname(d.fd);
        if (!name) Fail(std::string("cannot name the pseudo-terminal: ") + std::strerror(errno));
        d.dev = name;
        d.slaveFd = open(d.dev.c_str(), O_RDWR | O_NOCTTY);
        if (d.slaveFd < 0) Fail(d.dev + ": " + std::strerror(errno));
        d.pty = true;
        ConfigureLine(d.slaveFd, d.dev, o, true);
    } else {
        d.dev = o.port;
        d.fd = open(d.dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (d.fd < 0) Fail(d.dev + ": " + std::strerror(errno));
        if (!isatty(d.fd)) Fail(d.dev + ": not a terminal device");
        d.pty = IsPtySlave(d.fd);
        ConfigureLine(d.fd, d.dev, o, d.pty);
        tcflush(d.fd, TCIOFLUSH);
    }
    SetNonBlocking(d.fd, d.dev);
    if (!o.link.empty()) MakeLink(o.link, d.dev);
    return d;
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
    int64_t due;
};

// The serving loop: requests read from the device go to the controller, its
// replies wait in a queue for their due time and go out in order of arrival
// (a serial line never reorders).
class Server {
public:
    Server(const Options& o, FxController& plc, const Device& d, int wakeFd)
        : o_(o), plc_(plc), d_(d), wakeFd_(wakeFd), lastScan_(NowMs())
    {
    }

    // Until a stop signal or a device failure; the exit status.
    int Run()
    {
        while (!g_stop) {
            const int64_t now = NowMs();
            if (o_.scan && now - lastScan_ >= kScanStepMs) {
                plc_.Scan(static_cast<int>(now - lastScan_));
                lastScan_ = now;
            }
            const bool sendNow = !out_.empty() && out_.front().due <= now;
            const bool listen = now >= quietUntil_;
            pollfd fds[2] = {{d_.fd, static_cast<short>((listen ? POLLIN : 0) | (sendNow ? POLLOUT : 0)), 0},
                             {wakeFd_, POLLIN, 0}};
            const int ready = poll(fds, 2, Timeout(now, sendNow, listen));
            if (ready < 0) {
                if (errno == EINTR) continue;
                std::fprintf(stderr, "fxsim: poll: %s\n", std::strerror(errno));
                return 1;
            }
            if (ready == 0 || g_stop) continue;

            const pollfd& p = fds[0];
            if (p.revents & (POLLHUP | POLLERR)) {
                if (!d_.pty) {
                    std::fprintf(stderr, "fxsim: %s: device hung up\n", d_.dev.c_str());
                    return 1;
                }
                quietUntil_ = NowMs() + 100;
            }
            if ((p.revents & POLLIN) && !ReadRequests())
                return 1;
            if ((p.revents & POLLOUT) && !out_.empty() && !WriteReply())
                return 1;
        }
        return 0;
    }

    uint64_t Overflow() const { return overflow_; }

private:
    static constexpr int64_t kMaxQueued = 64 * 1024;
    static constexpr int kScanStepMs = 50;

    // Until the next thing due: a queued reply, a scan step, the end of a
    // back-off; -1 for none.
    int Timeout(int64_t now, bool sendNow, bool listen) const
    {
        int64_t wait = -1;
        auto until = [&](int64_t t) {
            const int64_t d = t > now ? t - now : 0;
            if (wait < 0 || d < wait) wait = d;
        };
        if (!out_.empty() && !sendNow) until(out_.front().due);
        if (o_.scan) until(lastScan_ + kScanStepMs);
        if (!listen) until(quietUntil_);
        return wait < 0 ? -1 : static_cast<int>(wait < INT_MAX ? wait : INT_MAX);
    }

    // False when the device failed.
    bool ReadRequests()
    {
        char buf[4096];
        const ssize_t n = read(d_.fd, buf, sizeof buf);
        if (n > 0) {
            if (o_.verbose)
                std::fprintf(stderr, "fxsim: <- %s\n", Printable(buf, static_cast<int>(n)).c_str());
            deliveries_.clear();
            plc_.Feed(buf, static_cast<int>(n), deliveries_);
            const int64_t arrived = NowMs();
            for (const FxController::Delivery& d : deliveries_)
                Queue(d, arrived);
        } else if (n < 0 && errno == EIO && d_.pty) {
            quietUntil_ = NowMs() + 100;  // the host hung up the master
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            std::fprintf(stderr, "fxsim: %s: read: %s\n", d_.dev.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }

    void Queue(const FxController::Delivery& d, int64_t arrived)
    {
        if (o_.verbose)
            std::fprintf(stderr, "fxsim: -> %s%s%s\n",
                         d.bytes.isEmpty() ? "(nothing)" : Printable(d.bytes.constData(), d.bytes.size()).c_str(),
                         d.fault == FxController::Fault::None ? "" : "  fault: ",
                         d.fault == FxController::Fault::None ? "" : FxController::FaultName(d.fault));
        if (d.bytes.isEmpty()) return;
        if (outBytes_ + d.bytes.size() > kMaxQueued) {
            ++overflow_;
            return;
        }
        int64_t due = arrived + o_.delayMs + (d.fault == FxController::Fault::Late ? o_.lateMs : 0);
        if (due < lastDue_) due = lastDue_;
        lastDue_ = due;
        out_.push_back({d.bytes, due});
        outBytes_ += d.bytes.size();
    }

    // False when the device failed.
    bool WriteReply()
    {
        const QByteArray& front = out_.front().bytes;
        const ssize_t n = write(d_.fd, front.constData() + outOffset_, static_cast<size_t>(front.size() - outOffset_));
        if (n > 0) {
            outOffset_ += static_cast<int>(n);
            if (outOffset_ == front.size()) {
                outBytes_ -= front.size();
                out_.pop_front();
                outOffset_ = 0;
            }
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            std::fprintf(stderr, "fxsim: %s: write: %s\n", d_.dev.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }

    const Options& o_;
    FxController& plc_;
    const Device& d_;
    const int wakeFd_;
    std::deque<Outgoing> out_;
    int outOffset_ = 0;
    int64_t outBytes_ = 0;
    uint64_t overflow_ = 0;
    int64_t lastDue_ = 0;
    int64_t lastScan_;
    int64_t quietUntil_ = 0;  // back-off after a hang-up of the master
    QList<FxController::Delivery> deliveries_;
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

    const Device d = OpenDevice(o);
    const int wakeFd = InstallStopSignals();
    std::printf("fxsim: listening on %s\n", d.dev.c_str());
    std::fflush(stdout);

    Server server(o, plc, d, wakeFd);
    int status = server.Run();
    PrintCounts(plc.GetStats(), server.Overflow());

    if (!o.dump.empty() && !MemoryFileDone(plc.SaveMemory(QString::fromLocal8Bit(o.dump.c_str()), &error), error))
        status = 1;
    if (!o.link.empty()) RemoveLink(o.link, d.dev);
    if (d.slaveFd >= 0) close(d.slaveFd);
    close(d.fd);
    return status;
}
