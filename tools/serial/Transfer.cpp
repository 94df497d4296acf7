// Reads and writes on an open line, whatever carries it: the single steps,
// dropping stray input, the quiet wait, sending, and the reply wait paced by
// the far line's character time.
#include "LineInternal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace fxserial {

using detail::ErrnoText;

namespace {

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count() > INT_MAX ? INT_MAX : left.count());
}

long long MsSince(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
}

// The other side is gone: poll says so and nothing is left to read. A hung-up
// terminal reports POLLIN with POLLHUP, and its reads return nothing.
bool HungUpAfter(short revents, int bytesRead) { return bytesRead == 0 && (revents & (POLLHUP | POLLERR)); }

// A read or write, made again when a signal cut it short.
template <typename Call>
ssize_t AgainAfterSignal(Call call)
{
    ssize_t n;
    while ((n = call()) < 0 && errno == EINTR) {
    }
    return n;
}

}  // namespace

Io Line::Failed(const char* what, int err, std::string* error) const
{
    if (err == EAGAIN || err == EWOULDBLOCK)
        return Io::Ok;
    if (err == EIO || (socket_ && (err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ETIMEDOUT)))
        return HungUp(error);
    *error = path_ + ": " + what + " failed: " + ErrnoText(err);
    return Io::Error;
}

Io Line::HungUp(std::string* error) const
{
    *error = path_ + ": the line hung up (the other side closed it)";
    return Io::Hangup;
}

bool Line::Poll(short events, int ms, short* revents, std::string* error) const
{
    pollfd p{fd_, events, 0};
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) {
        *error = path_ + ": poll failed: " + ErrnoText(errno);
        return false;
    }
    *revents = r > 0 ? p.revents : 0;
    return true;
}

Io Line::ReadSome(char* buf, int capacity, int* done, std::string* error)
{
    if (fd_ < 0)
        return HungUp(error);
    const ssize_t n = AgainAfterSignal([&] { return ::read(fd_, buf, static_cast<size_t>(capacity)); });
    *done = n > 0 ? static_cast<int>(n) : 0;
    // A socket reads nothing only at its end: the peer closed it.
    if (n == 0 && socket_ && capacity > 0)
        return HungUp(error);
    return n >= 0 ? Io::Ok : Failed("read", errno, error);
}

Io Line::WriteSome(const char* data, int len, int* done, std::string* error)
{
    if (fd_ < 0)
        return HungUp(error);
    // MSG_NOSIGNAL: a peer gone is EPIPE here, never SIGPIPE.
    const ssize_t n = AgainAfterSignal([&] {
        return socket_ ? ::send(fd_, data, static_cast<size_t>(len), MSG_NOSIGNAL)
                       : ::write(fd_, data, static_cast<size_t>(len));
    });
    *done = n > 0 ? static_cast<int>(n) : 0;
    return n >= 0 ? Io::Ok : Failed("write", errno, error);
}

long long Line::Drain()
{
    if (fd_ < 0)
        return 0;
    // Nothing there is the rule before every request: one read says so.
    // Bytes that did come are a late reply still arriving; a terminal's
    // input buffers are flushed after them too.
    char buf[256];
    long long dropped = 0;
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0)
        dropped += n;
    if (dropped > 0 && !socket_) {
        int queued = 0;
        if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0)
            dropped += queued;
        tcflush(fd_, TCIFLUSH);
        while ((n = ::read(fd_, buf, sizeof buf)) > 0)
            dropped += n;
    }
    return dropped;
}

Io Line::WaitQuiet(int quietMs, long long maxMs, const std::atomic<bool>& stop, long long* dropped,
                   std::string* error)
{
    const auto start = std::chrono::steady_clock::now();
    auto quietFrom = start;
    char buf[512];
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        const long long quiet = MsSince(quietFrom, now);
        if (quiet >= quietMs)
            return Io::Ok;
        const long long spent = MsSince(start, now);
        if (stop.load() || spent >= maxMs)
            return Io::Timeout;
        // Short slices, so that a stop is seen soon.
        const long long slice = std::min<long long>({quietMs - quiet, maxMs - spent, 100});
        short revents = 0;
        if (!Poll(POLLIN, static_cast<int>(std::max<long long>(1, slice)), &revents, error))
            return Io::Error;
        if (revents == 0)
            continue;
        int got = 0;
        const Io io = ReadSome(buf, sizeof buf, &got, error);
        if (io != Io::Ok)
            return io;
        if (HungUpAfter(revents, got))
            return HungUp(error);
        if (got > 0) {
            *dropped += got;
            quietFrom = std::chrono::steady_clock::now();
        }
    }
}

Io Line::Send(const char* data, int len, int timeoutMs, std::string* error)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int sent = 0;
    while (sent < len) {
        int put = 0;
        const Io io = WriteSome(data + sent, len - sent, &put, error);
        if (io != Io::Ok)
            return io;
        sent += put;
        if (put > 0)
            continue;
        const int left = RemainingMs(deadline);
        if (left == 0) {
            *error = path_ + ": the line does not take data (output blocked)";
            return Io::Timeout;
        }
        short revents = 0;
        if (!Poll(POLLOUT, left, &revents, error))
            return Io::Error;
        if (revents & (POLLHUP | POLLERR)) {
            *error = path_ + ": the line hung up";
            return Io::Hangup;
        }
    }
    return Io::Ok;
}

bool Line::ReadyAt(int bytes)
{
    bytes = std::max(1, std::min(bytes, 255));
    if (bytes == readyAt_)
        return true;
    // A terminal's VMIN does not gate poll: n_tty wakes the poller for every
    // byte and only then looks at the count, so raising it costs two
    // tcsetattr calls a reply and saves no wake-up. A socket's low-water
    // mark keeps the reader asleep until that much has come.
    if (fd_ < 0 || !socket_)
        return false;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0)
        return false;
    readyAt_ = bytes;
    return true;
}

Io Line::Receive(QByteArray* reply, int want, int timeoutMs, int endOnFirst, std::string* error,
                 std::chrono::steady_clock::time_point* firstAt)
{
    using Clock = std::chrono::steady_clock;
    if (fd_ < 0)
        return HungUp(error);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    struct Restore {
        Line* line;
        ~Restore() { line->ReadyAt(1); }
    } restore{this};
    char buf[512];
    // After the sleep over the line time the rest is normally there: it is
    // read first, and what is still missing then polled for (on a socket,
    // all of it at once), not slept for again: a device server that sends
    // a reply in pieces delivers the last one at the line's time.
    bool slept = false;
    while (reply->size() < want) {
        const int rest = want - reply->size();
        const int left = RemainingMs(deadline);
        short revents = 0;
        const bool afterSleep = slept;
        if (!slept) {
            // The first byte alone, so that a refusal ends the wait at once.
            ReadyAt(reply->isEmpty() ? 1 : rest);
            if (!Poll(POLLIN, left, &revents, error))
                return Io::Error;
        }
        slept = false;
        const auto seen = Clock::now();
        // Read even when the poll timed out: a cut reply may lie below the
        // low-water mark.
        int got = 0;
        const Io io = ReadSome(buf, std::min<int>(static_cast<int>(sizeof buf), rest), &got, error);
        if (io != Io::Ok)
            return io;
        if (HungUpAfter(revents, got))
            return HungUp(error);
        if (got == 0) {
            if (left == 0)
                return Io::Timeout;
            continue;
        }
        if (reply->isEmpty() && firstAt)
            *firstAt = seen;
        reply->append(buf, got);
        if (endOnFirst >= 0 && want > 1 && reply->at(0) == static_cast<char>(endOnFirst))
            return Io::Ok;
        if (reply->size() < want && left > 0 && !afterSleep) {
            CheckPace(want - reply->size(), seen, deadline);
            SleepOverLine(want - reply->size() - 1, seen, deadline);
            slept = true;
        }
    }
    return Io::Ok;
}

void Line::SleepOverLine(int chars, std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point deadline) const
{
    const auto until = std::min(deadline, from + std::chrono::nanoseconds(requested_.TransferNs(chars)));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
    if (ns.count() <= 0)
        return;
    // No events asked for: arriving bytes do not wake the sleep, a hang-up
    // (POLLHUP, POLLERR) does, and the read or the poll after it reports that.
    pollfd p{fd_, 0, 0};
    const timespec ts{static_cast<time_t>(ns.count() / 1000000000), static_cast<long>(ns.count() % 1000000000)};
    ::ppoll(&p, 1, &ts, nullptr);
}

void Line::CheckPace(int rest, std::chrono::steady_clock::time_point from,
                     std::chrono::steady_clock::time_point deadline)
{
    if (socket_ || rest < kPaceCheckChars)
        return;
    const long long n = paceChecks_++;
    if (n >= kPaceCheckFirst && n % kPaceCheckEvery != 0)
        return;
    SleepOverLine(rest / 2, from, deadline);
    int queued = 0;
    const int64_t charNs = requested_.CharNs();
    if (charNs <= 0 || ::ioctl(fd_, FIONREAD, &queued) != 0)
        return;
    const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - from);
    const double carried = static_cast<double>(spent.count()) / static_cast<double>(charNs);
    if (queued > carried * kPaceTolerance + kPaceSlackChars)
        ++fastReplies_;
}

}  // namespace fxserial
