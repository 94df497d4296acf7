// The serial line of the tools: a terminal device (a serial port, or either
// side of a pseudo-terminal) run raw with termios, read and written without
// blocking, with deadlines. fxhost and fxsim share it, and with it the
// spellings and values of the line options and the character timing.
//
// A line can also be a TCP connection to a serial device server, which
// carries the line's bytes raw, as they would go over the wire:
//   - client side: Line::Open("tcp:HOST:PORT", settings, &error), or
//     Line::ConnectTcp(host, port, settings, &error); HOST is a name, an
//     IPv4 address or a bracketed IPv6 address ("tcp:[::1]:5020"). It returns
//     once connected (false with a message after kConnectTimeoutMs).
//   - server side: Listener::Listen("[HOST:]PORT"), then Listener::Accept
//     into a Line for each client.
// Send, Receive, WaitQuiet, ReadSome, WriteSome and Drain work on such a line
// exactly as on a terminal. The peer gone (closed, reset, or the line closed
// under a write) gives Io::Hangup with a message, the same result as a
// vanished serial device or a pseudo-terminal whose other side was closed;
// the line stays unusable until it is opened again. Settings are kept, not
// applied (there is no UART): Requested() and Applied() both return them, so
// that the timing of the far line is known; Note() says it is a connection.
#ifndef FX_TOOLS_SERIAL_LINE_H
#define FX_TOOLS_SERIAL_LINE_H

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>


namespace fxserial {

// Speed and framing.
struct Settings {
    int baud = 9600;
    int dataBits = 7;
    char parity = 'E';  // 'N', 'E' or 'O'
    int stopBits = 1;
    // Bits on the wire per character, start and stop bits included.
    int BitsPerChar() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
    std::string Text() const;  // "9600 7E1"
    // The time one character takes on the wire, and n characters back to
    // back, in nanoseconds (exact for n, not n roundings of one).
    int64_t CharNs() const { return TransferNs(1); }
    int64_t TransferNs(int64_t chars) const
    {
        return baud > 0 ? chars * BitsPerChar() * 1000000000LL / baud : 0;
    }
};

// The line options, the same in every tool:
//   --baud N          a rate of the baud table (SupportedBauds())
//   --parity P        N, E, O, none, even or odd, in any case
//   --data-bits 7|8
//   --stop-bits 1|2
// Each parser sets its field of *s from the option's value, or returns false
// with a one-line message that names the option.
using OptionParser = bool (*)(const std::string& value, Settings* s, std::string* error);
bool ParseBaud(const std::string& value, Settings* s, std::string* error);
bool ParseParity(const std::string& value, Settings* s, std::string* error);
bool ParseDataBits(const std::string& value, Settings* s, std::string* error);
bool ParseStopBits(const std::string& value, Settings* s, std::string* error);

struct LineOption {
    const char* name;  // "--baud"
    OptionParser parse;
};
// The four line options by spelling; nullptr for any other word.
const LineOption* FindLineOption(const std::string& name);

bool IsSupportedBaud(int baud);
// Every rate of the table, ascending, separated by spaces.
std::string SupportedBauds();

// A whole number lo..hi written in decimal digits alone (a leading '-' only
// where lo is negative; no '+', no spaces), as the numeric line options take
// it; on failure *error is `option: "text" is not a whole number from lo to
// hi`. Tools use it for their other numeric options too, so that all read
// alike.
bool ParseWholeNumber(const std::string& option, const std::string& text, long long lo, long long hi,
                      long long* out, std::string* error);

// The outcome of a read or a write. A hang-up is the other side gone (EIO
// on a terminal, POLLHUP); Timeout and Hangup come with a message in *error
// where the caller is told why, Error always does.
enum class Io { Ok, Timeout, Hangup, Error };

// Why Line::Open gave no terminal line, for a caller that tells the person
// what to do next; the message of Open says what happened.
enum class OpenFault {
    None,
    NoDevice,      // nothing at the path, or no device behind its node (ENOENT, ENODEV, ENXIO)
    NoPermission,  // EACCES, EPERM
    InUse,         // held exclusively (EBUSY) or named by a live lock file
    NotTerminal,
    Refused,       // the port refused the settings
    Other,         // any other error, a device server's included
};

struct OpenFailure {
    OpenFault fault = OpenFault::None;
    int err = 0;           // the errno of the failed call; 0 none
    std::string device;    // the path with its symbolic links followed; empty when they lead nowhere
    std::string lockFile;  // InUse: the lock file that names the holder; empty none
    long holder = 0;       // the holder's PID from the lock file; 0 unknown
};

// The lock directories of the serial ports' convention, where a program that
// has a port writes LCK..NAME holding its PID.
constexpr const char* kLockDirs[] = {"/run/lock", "/var/lock"};

class Line {
public:
    Line();
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Opens an existing terminal device (a serial port, or the slave side of
    // a pseudo-terminal someone else made), configures it and drops what it
    // held. A device that a live process has locked (LCK..NAME in a lock
    // directory, NAME the device's file name, or its path under /dev with
    // '/' as '_') is in use and not opened; a lock whose process is gone is
    // passed over. On failure Failure() says why.
    // A path "tcp:HOST:PORT" connects to a device server instead
    // (ConnectTcp).
    bool Open(const std::string& path, const Settings& settings, std::string* error);
    // Connects to a serial device server; Path() is then "tcp:HOST:PORT".
    static constexpr int kConnectTimeoutMs = 5000;
    bool ConnectTcp(const std::string& host, int port, const Settings& settings, std::string* error);
    // Takes over a connected socket (as Listener::Accept does); peer names it.
    void AdoptSocket(int fd, const std::string& peer, const Settings& settings);
    // Makes a new pseudo-terminal and configures it. This line is its master
    // side; Path() names the slave side, which the other program opens. The
    // slave stays open here too, so that the master keeps reading (no EIO,
    // no hang-up) while nobody else has it open.
    bool CreatePty(const Settings& settings, std::string* error);
    // Applies the settings, raw, and reads them back: tcsetattr succeeds when
    // any part was taken. A pseudo-terminal that refuses the framing (some
    // kernels refuse 7 data bits or parity there) is run 8N1, where framing
    // has no effect, and Note() says so; a real port that refuses any part is
    // an error.
    bool Configure(const Settings& settings, std::string* error);
    // Of a pseudo-terminal made here: the settings the program on its slave
    // side runs, read from the slave's termios; false for any other line. A
    // Linux pseudo-terminal keeps the speed a program sets, but runs 8 data
    // bits without parity whatever it is told, so the framing read here is
    // that, not what was asked for.
    bool PeerSettings(Settings* out) const;
    // A symbolic link at linkPath to Path(). A symbolic link already there is
    // replaced, any other file is an error. Close() removes it while it still
    // points to Path().
    bool Link(const std::string& linkPath, std::string* error);
    void Close();

    // Drops whatever arrived and was not asked for; returns the bytes dropped.
    long long Drain();
    // Resynchronisation: reads and drops input until none came for quietMs,
    // each byte starting the quiet time again. Ok once the line was quiet;
    // Timeout (no message) when it was not within maxMs or stop was set.
    // *dropped counts the bytes read.
    Io WaitQuiet(int quietMs, long long maxMs, const std::atomic<bool>& stop, long long* dropped,
                 std::string* error);
    // Writes all of data within timeoutMs.
    Io Send(const char* data, int len, int timeoutMs, std::string* error);
    // Appends to *reply until it holds `want` bytes; Timeout (no message)
    // when the time is up first, with what came. A first byte equal to
    // endOnFirst (a refusal, which nothing follows) ends the wait early; -1
    // for none. *firstAt, when given, is set to when the first byte of the
    // reply was seen (the controller's turnaround ends there).
    //
    // A reply costs about two wake-ups however its bytes trickle in: one for
    // the first byte, then a sleep for the line time of the rest that only a
    // hang-up cuts short, after which the rest is normally there; on a
    // socket the wait for it ends only once all of it is queued
    // (SO_RCVLOWAT). Outside Receive a socket reports any byte as readable
    // again, for WaitQuiet, Drain and callers that poll Fd() themselves.
    Io Receive(QByteArray* reply, int want, int timeoutMs, int endOnFirst, std::string* error,
               std::chrono::steady_clock::time_point* firstAt = nullptr);
    // Replies on a terminal whose bytes came faster than the line's baud
    // and framing carry them: a far end at a higher baud, or a pseudo-
    // terminal nobody paces. Receive looks on a long reply (kPaceCheckChars
    // after its first read, whose bytes may have queued and are not counted)
    // once in kPaceCheckEvery, the first kPaceCheckFirst always, halfway
    // through its sleep: more than kPaceTolerance times the characters the
    // line could have carried since, plus kPaceSlackChars, is too fast. A
    // socket is never looked at: a device server may buffer.
    long long FastReplies() const { return fastReplies_; }
    static constexpr int kPaceCheckChars = 16;
    static constexpr int kPaceCheckFirst = 8;
    static constexpr int kPaceCheckEvery = 16;
    static constexpr double kPaceTolerance = 1.25;
    static constexpr int kPaceSlackChars = 2;

    // One step each, for a caller that waits on Fd() itself: what can be read
    // or written now, *done bytes of it, 0 when the line would block.
    Io ReadSome(char* buf, int capacity, int* done, std::string* error);
    Io WriteSome(const char* data, int len, int* done, std::string* error);

    // Why the last Open failed; fault None after one that succeeded.
    const OpenFailure& Failure() const { return failure_; }

    int Fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    bool IsPty() const { return pty_; }
    // A TCP connection rather than a terminal: nothing paces its bytes.
    bool IsSocket() const { return socket_; }
    // For --verbose: how a pseudo-terminal took the settings; empty for a
    // real port, which takes them all or fails.
    const std::string& Note() const { return note_; }
    const std::string& Path() const { return path_; }
    const Settings& Requested() const { return requested_; }
    // What the line runs: the request, or 8N1 at its speed after the
    // pseudo-terminal fallback.
    const Settings& Applied() const { return applied_; }

private:
    // What a read or write that returned -1 with err means.
    Io Failed(const char* what, int err, std::string* error) const;
    // Waits for events up to ms; false when poll failed for another reason
    // than a signal. *revents is 0 when nothing happened.
    bool Poll(short events, int ms, short* revents, std::string* error) const;
    Io HungUp(std::string* error) const;
    // Makes a poll on the line report readable only once `bytes` (1..255)
    // are queued; false when the line cannot (a terminal, whose VMIN does
    // not gate poll) or the call failed.
    bool ReadyAt(int bytes);
    // Sleeps until `chars` more characters can have come after `from` on the
    // far line (not past deadline); only a hang-up wakes it early.
    void SleepOverLine(int chars, std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point deadline) const;
    // The look at a long reply's pace (FastReplies): sleeps over half of
    // `rest` characters after `from`, then counts what has queued.
    void CheckPace(int rest, std::chrono::steady_clock::time_point from,
                   std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    int slave_ = -1;  // the slave side of a pseudo-terminal made here
    bool pty_ = false;
    bool socket_ = false;
    std::string path_;
    std::string link_;
    std::string note_;
    Settings requested_;
    Settings applied_;
    // The socket's low-water mark now; 1 is the default.
    int readyAt_ = 1;
    // Set by Open, kept by Close.
    OpenFailure failure_;
    long long paceChecks_ = 0;  // long replies on a terminal, looked at or not
    long long fastReplies_ = 0;
};

// Parses "tcp:HOST:PORT" (the client form; false for a path without the
// prefix and for a bad one, with *error set only then).
bool IsTcpAddress(const std::string& path);
bool ParseTcpAddress(const std::string& text, bool hostRequired, std::string* host, int* port,
                     std::string* error);

// The server side of a serial device server: one listening socket. Each
// Accept hands a connected client to a Line; the caller decides what to do
// with the one it had (fxsim serves one client at a time and turns a new one
// away while it has one, unless told to let it replace the old). An accepted
// client that vanishes without closing (power, cable) is a hang-up within
// kDeadPeerS seconds: TCP keepalive probes it after kKeepIdleS seconds idle,
// every kKeepIntervalS, kKeepProbes times, and data it leaves unacknowledged
// that long ends the connection too.
class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    static constexpr int kKeepIdleS = 5;
    static constexpr int kKeepIntervalS = 1;
    static constexpr int kKeepProbes = 3;
    static constexpr int kDeadPeerS = kKeepIdleS + kKeepIntervalS * kKeepProbes;

    // "[HOST:]PORT": every address when HOST is left out or is "::" (IPv4
    // too where the system has IPv6), "0.0.0.0" every IPv4 one; PORT 0 takes
    // a free one (Port() says which).
    bool Listen(const std::string& address, std::string* error);
    // A client that is waiting, into *line, which is closed first only then;
    // false and no error when nobody is waiting (*line untouched).
    bool Accept(Line* line, const Settings& settings, std::string* error);
    void Close();
    int Fd() const { return fd_; }
    int Port() const { return port_; }
    // "HOST:PORT" as bound.
    const std::string& Address() const { return address_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::string address_;
};

}  // namespace fxserial

#endif
