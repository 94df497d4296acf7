/*
 * Runs a terminal device raw and non-blocking, and turns its system calls into four outcomes. Open
 * must succeed before Send, Receive or WaitQuiet, which all work on the one descriptor it leaves.
 * Send and Receive try the transfer first and poll only when nothing moved, while WaitQuiet polls
 * before it reads. Time is taken from the steady clock, so setting the wall clock neither
 * stretches nor cuts a wait. EIO and a hang-up told by poll both end as Hangup, apart from other
 * errors.
 */
#include "SerialPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace fxhost {

namespace {

struct BaudEntry {
    int baud;
    speed_t code;
};
const BaudEntry kBauds[] = {
    {300, B300},     {600, B600},     {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400},
};

speed_t BaudCode(int baud)
{
    for (const BaudEntry& e : kBauds)
        if (e.baud == baud)
            return e.code;
    // B0 is not in the table, so it doubles as the answer for an unsupported rate, which
    // IsSupportedBaud relies on.
    return B0;
}

tcflag_t SizeFlag(int bits)
{
    switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// The bits that make up the framing: Compose clears them before setting its own, and Apply
// compares just these when it reads the settings back.
constexpr tcflag_t kFramingMask = CSIZE | PARENB | PARODD | CSTOPB;

void Compose(termios* t, const LineSettings& s)
{
    cfmakeraw(t);
    // cfmakeraw leaves CSTOPB and CRTSCTS as the last user of the port had them, so without this a
    // leftover second stop bit or hardware flow control would survive.
    t->c_cflag &= ~(kFramingMask | CRTSCTS);
    t->c_cflag |= CLOCAL | CREAD | SizeFlag(s.dataBits);
    if (s.parity != 'N') {
        t->c_cflag |= PARENB;
        if (s.parity == 'O')
            t->c_cflag |= PARODD;
        // Without INPCK the parity bit would be received but not checked.
        t->c_iflag |= INPCK;
    }
    if (s.stopBits == 2)
        t->c_cflag |= CSTOPB;
    t->c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once, and a result of 0 means that nothing has arrived yet,
    // not the end of the file. The read loops below count on that.
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    cfsetispeed(t, BaudCode(s.baud));
    cfsetospeed(t, BaudCode(s.baud));
}

// Applies and reads back: tcsetattr succeeds when any part was taken.
bool Apply(int fd, const LineSettings& s, int* err)
{
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        *err = errno;
        return false;
    }
    Compose(&t, s);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        *err = errno;
        return false;
    }
    termios r;
    if (tcgetattr(fd, &r) != 0) {
        *err = errno;
        return false;
    }
    // A driver may keep 8 data bits when 7 were asked for and still report success, so the framing
    // and the output speed are compared with what was requested. EINVAL stands in as the error,
    // since no call failed.
    if ((r.c_cflag & kFramingMask) != (t.c_cflag & kFramingMask) || cfgetospeed(&r) != cfgetospeed(&t)) {
        *err = EINVAL;
        return false;
    }
    return true;
}

bool IsPseudoTerminal(int fd, const std::string& path)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        // The device number decides first; the path is looked at only when that does not settle
        // it.
        const unsigned maj = major(st.st_rdev);
        if (maj >= 136 && maj <= 143)  // Unix98 pty slaves
            return true;
    }
    // Resolving the path lets a symbolic link to a pseudo-terminal be recognised by its target.
    // realpath returns null on failure, which counts as no, and free accepts null.
    char* real = realpath(path.c_str(), nullptr);
    bool pts = real && std::strncmp(real, "/dev/pts/", 9) == 0;
    std::free(real);
    return pts;
}

// Whole milliseconds, rounded down, so the last fraction of a millisecond already counts as
// expired. The upper limit keeps the value within poll's int.
int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count() > INT_MAX ? INT_MAX : left.count());
}

}  // namespace

std::string LineSettings::Text() const
{
    return std::to_string(baud) + " " + std::to_string(dataBits) + parity + std::to_string(stopBits);
}

bool IsSupportedBaud(int baud) { return BaudCode(baud) != B0; }

SerialPort::~SerialPort() { Close(); }

void SerialPort::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// The new descriptor stays local until every step has passed, so a failed call leaves the port
// closed and each error path closes what it opened.
bool SerialPort::Open(const std::string& path, const LineSettings& settings, std::string* error)
{
    Close();
    path_ = path;
    settings_ = settings;
    note_.clear();
    // O_NOCTTY keeps the line from becoming the controlling terminal of the process. O_NONBLOCK
    // keeps the open from waiting for a carrier, and later makes a full output queue return EAGAIN
    // instead of blocking.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot open the port: " + std::strerror(errno);
        return false;
    }
    if (!isatty(fd)) {
        *error = path + ": not a terminal device (a serial port or pseudo-terminal is needed)";
        ::close(fd);
        return false;
    }
    pty_ = IsPseudoTerminal(fd, path);
    int err = 0;
    if (!Apply(fd, settings, &err)) {
        if (!pty_) {
            *error = path + ": the port refused " + settings.Text() + ": " + std::strerror(err);
            ::close(fd);
            return false;
        }
        // Only the framing is replaced; the speed stays as asked. settings_ keeps the requested
        // framing, so the note alone tells of the fallback.
        LineSettings plain = settings;
        plain.dataBits = 8;
        plain.parity = 'N';
        plain.stopBits = 1;
        int err2 = 0;
        if (!Apply(fd, plain, &err2)) {
            *error = path + ": the pseudo-terminal refused raw 8N1 as well: " + std::strerror(err2);
            ::close(fd);
            return false;
        }
        note_ = path + " is a pseudo-terminal that refused " + settings.Text() + " (" + std::strerror(err) +
                "); running it 8N1, where framing has no effect";
    } else if (pty_) {
        note_ = path + " is a pseudo-terminal; " + settings.Text() + " applied";
    }
    fd_ = fd;
    // Bytes queued before the settings took effect belong to no exchange of this run.
    tcflush(fd_, TCIOFLUSH);
    return true;
}

long long SerialPort::DiscardInput()
{
    if (fd_ < 0)
        return 0;
    long long dropped = 0;
    int queued = 0;
    // The flush does not say how much it dropped, so the queued bytes are counted before it.
    if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0)
        dropped += queued;
    tcflush(fd_, TCIFLUSH);
    // A pty may still hold bytes the flush did not see; read them away.
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0)
        dropped += n;
    return dropped;
}

SerialPort::Io SerialPort::WaitQuiet(int quietMs, long long maxMs, const std::atomic<bool>& stop,
                                     long long* dropped, std::string* error)
{
    const auto start = std::chrono::steady_clock::now();
    // A byte moves this forward but not start. With quietMs 50 and a last byte at 30 ms, Ok comes
    // at about 80 ms, provided maxMs has not run out by then.
    auto quietFrom = start;
    char buf[512];
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        const long long quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - quietFrom).count();
        // Tested before the stop and the limit, so a line that has been quiet long enough is Ok
        // even when the time ran out in the same round.
        if (quiet >= quietMs)
            return Io::Ok;
        const long long spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        if (stop.load() || spent >= maxMs)
            return Io::Timeout;
        // Short slices, so that a stop is seen soon.
        const long long slice = std::min<long long>({quietMs - quiet, maxMs - spent, 100});
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, slice)));
        if (r < 0 && errno != EINTR) {
            *error = path_ + ": poll failed: " + std::strerror(errno);
            return Io::Error;
        }
        if (r <= 0)
            continue;
        // A hang-up can come together with unread input. While POLLIN is set the bytes are read
        // first, and the hang-up is reported in a later round.
        if (!(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR))) {
            *error = path_ + ": the line hung up (the other side closed it)";
            return Io::Hangup;
        }
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            *dropped += n;
            quietFrom = std::chrono::steady_clock::now();
        } else if (n < 0 && errno == EIO) {
            *error = path_ + ": the line hung up (the other side closed it)";
            return Io::Hangup;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            *error = path_ + ": read failed: " + std::strerror(errno);
            return Io::Error;
        }
    }
}

// One deadline covers the whole buffer, however many partial writes it takes. Ok means that the
// kernel has accepted all bytes, not that they have left on the wire.
SerialPort::Io SerialPort::Send(const char* data, int len, int timeoutMs, std::string* error)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int done = 0;
    while (done < len) {
        ssize_t n = ::write(fd_, data + done, static_cast<size_t>(len - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO) {
            *error = path_ + ": the line hung up (the other side closed it)";
            return Io::Hangup;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = path_ + ": write failed: " + std::strerror(errno);
            return Io::Error;
        }
        // The deadline is looked at only when a write moved nothing, so even a timeoutMs of 0 gets
        // one attempt.
        const int left = RemainingMs(deadline);
        if (left == 0) {
            *error = path_ + ": the line does not take data (output blocked)";
            return Io::Timeout;
        }
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR) {
            *error = path_ + ": poll failed: " + std::strerror(errno);
            return Io::Error;
        }
        // After a timeout or an interruption revents is 0, and the loop goes back to another write
        // and the deadline test.
        if (p.revents & (POLLHUP | POLLERR)) {
            *error = path_ + ": the line hung up";
            return Io::Hangup;
        }
    }
    return Io::Ok;
}

// want is the total size of *reply, so bytes already in it count. On Timeout, whatever arrived
// stays in *reply for the caller to look at.
SerialPort::Io SerialPort::Receive(QByteArray* reply, int want, int timeoutMs, bool stopOnNak, std::string* error)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[512];
    while (reply->size() < want) {
        // No more than the missing bytes are taken, so anything after the wanted reply stays
        // queued, where DiscardInput can find and count it.
        const int room = std::min<int>(static_cast<int>(sizeof buf), want - reply->size());
        ssize_t n = ::read(fd_, buf, static_cast<size_t>(room));
        if (n > 0) {
            reply->append(buf, static_cast<int>(n));
            // Ok can therefore come with fewer bytes than want: with want 8 and a first byte of
            // 0x15, *reply may hold just that one. The caller has to check the content, not only
            // the result. A want of 1 needs no special case, as any byte completes it.
            if (stopOnNak && want > 1 && reply->size() >= 1 && reply->at(0) == 0x15)
                return Io::Ok;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO) {
            *error = path_ + ": the line hung up (the other side closed it)";
            return Io::Hangup;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = path_ + ": read failed: " + std::strerror(errno);
            return Io::Error;
        }
        const int left = RemainingMs(deadline);
        if (left == 0)
            return Io::Timeout;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno != EINTR) {
            *error = path_ + ": poll failed: " + std::strerror(errno);
            return Io::Error;
        }
        if (r > 0 && !(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR))) {
            *error = path_ + ": the line hung up (the other side closed it)";
            return Io::Hangup;
        }
    }
    return Io::Ok;
}

}  // namespace fxhost
