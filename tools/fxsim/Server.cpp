#include "Server.h"

#include "Printable.h"
#include "StopSignals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <time.h>

namespace fxsim {

Server::Server(const Options& o, FxController& plc, fxserial::Line& line, fxserial::Listener& listener, int wakeFd)
    : o_(o), plc_(plc), line_(line), listener_(listener), wakeFd_(wakeFd), start_(NowNs()),
      pace_(o.pace && (listener.Fd() >= 0 || line.IsPty())), charNs_(o.line.CharNs()),
      scans_(o.scanMs * kNsPerMs, o.scanJitterMs * kNsPerMs, o.seed), scansAhead_(scans_), rx_(charNs_),
      mismatch_(pace_ ? o.baudMismatch : MismatchMode::Off, o.line)
{
}

int Server::Run()
{
    while (!StopRequested()) {
        const int64_t now = Now();
        ScanStep(now);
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
            Report(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        if (ready == 0 || StopRequested()) continue;
        // The line first: a client that has just gone frees its place for
        // one waiting to be accepted.
        if (lineAt >= 0 && !Serve(fds[lineAt].revents))
            return 1;
        if (listenerAt >= 0 && (fds[listenerAt].revents & POLLIN) && !AcceptClient())
            return 1;
    }
    TellRefusals(Now());
    return 0;
}

int64_t Server::Now() const
{
    return NowNs() - start_;
}

int64_t Server::NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// With --scan, the model's scan advanced in whole milliseconds once a step
// of it is due.
void Server::ScanStep(int64_t now)
{
    if (!o_.scan || now - lastScan_ < kScanStepMs * kNsPerMs) return;
    const int64_t ms = (now - lastScan_) / kNsPerMs;
    plc_.Scan(static_cast<int>(ms));
    lastScan_ += ms * kNsPerMs;
}

// What the line's events ask for; false when the line failed.
bool Server::Serve(short revents)
{
    if ((revents & (POLLHUP | POLLERR)) && !line_.IsSocket()) {
        if (!line_.IsPty()) {
            std::fprintf(stderr, "fxsim: %s: device hung up\n", line_.Path().c_str());
            return false;
        }
        BackOff();
    }
    // A socket's end shows as a read of nothing, with or without POLLHUP.
    const bool readable = (revents & POLLIN) || (line_.IsSocket() && (revents & (POLLHUP | POLLERR)));
    if (readable && !ReadRequests())
        return false;
    if ((revents & POLLOUT) && line_.IsOpen() && !out_.empty() && !WriteReply())
        return false;
    return true;
}

// The hang-up triage of reads and writes: a TCP client gone is dropped and
// a host that hung up the pseudo-terminal's master is waited out, both
// ending the step; a serial device gone or any other failure ends serving.
Server::Next Server::AfterIo(fxserial::Io io, const std::string& error)
{
    if (io == fxserial::Io::Hangup && line_.IsSocket()) {
        DropClient();
        return Next::Done;
    }
    if (io == fxserial::Io::Hangup && line_.IsPty()) {
        BackOff();
        return Next::Done;
    }
    if (io != fxserial::Io::Ok) {
        Report(error);
        return Next::Fail;
    }
    return Next::Go;
}

void Server::BackOff()
{
    quietUntil_ = Now() + kHangupBackOffMs * kNsPerMs;
}

void Server::Report(const std::string& error)
{
    std::fprintf(stderr, "fxsim: %s\n", error.c_str());
}

// One client at a time: a new one is turned away while the connected one is
// there, so that nobody takes the line from a working host by connecting; one
// that vanished is told by keepalive or --client-timeout. With --takeover the
// new one replaces it (a host that reconnects has given up on the old
// connection). False when accepting failed.
bool Server::AcceptClient()
{
    if (line_.IsOpen() && !o_.takeover && ClientClosed()) DropClient();
    if (line_.IsOpen() && !o_.takeover) return TurnAway();
    const std::string before = line_.IsOpen() ? line_.Path() : std::string();
    const Next next = Accept(&line_);
    if (next != Next::Go) return next == Next::Done;
    if (o_.verbose && !before.empty()) std::fprintf(stderr, "fxsim: %s replaced\n", before.c_str());
    if (o_.verbose) std::fprintf(stderr, "fxsim: %s connected\n", line_.Path().c_str());
    ForgetClient();
    return true;
}

// Accepts the waiting client and closes it at once. False when accepting
// failed.
bool Server::TurnAway()
{
    fxserial::Line refused;
    const Next next = Accept(&refused);
    if (next != Next::Go) return next == Next::Done;
    // A client that retries at once would fill stderr: the first few are
    // told one by one, the rest counted and told every kRefusalReportMs.
    const int64_t now = Now();
    if (++refused_ <= kRefusalsTold) {
        std::fprintf(stderr, "fxsim: %s refused: %s is connected (--takeover lets a new client replace it)%s\n",
                     refused.Path().c_str(), line_.Path().c_str(),
                     refused_ == kRefusalsTold ? "; further refusals are counted, a line every 10 s" : "");
        refusalsToldAt_ = now;
        return true;
    }
    ++refusalsUntold_;
    if (now - refusalsToldAt_ >= kRefusalReportMs * kNsPerMs) TellRefusals(now);
    return true;
}

void Server::TellRefusals(int64_t now)
{
    if (refusalsUntold_ == 0) return;
    std::fprintf(stderr, "fxsim: %llu more client(s) refused in the last %.0f s (%llu in all)\n",
                 static_cast<unsigned long long>(refusalsUntold_), (now - refusalsToldAt_) / 1e9,
                 static_cast<unsigned long long>(refused_));
    refusalsUntold_ = 0;
    refusalsToldAt_ = now;
}

// A waiting client into *into (Go); Done when nobody was waiting after all.
Server::Next Server::Accept(fxserial::Line* into)
{
    std::string error;
    if (listener_.Accept(into, o_.line, &error)) return Next::Go;
    if (error.empty()) return Next::Done;
    Report(error);
    return Next::Fail;
}

// The client has closed its side, its last bytes perhaps still unread: it is
// leaving, and one waiting may take its place.
bool Server::ClientClosed() const
{
    pollfd p{line_.Fd(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// When a TCP client that is silent and owed nothing is dropped: its time
// starts again with each byte in or out, and not before the due time of the
// last reply queued for it.
int64_t Server::ClientDeadline() const
{
    const int64_t from = out_.empty() ? lastActive_ : std::max(lastActive_, out_.back().due);
    return from + o_.clientTimeoutS * 1000 * kNsPerMs;
}

// The TCP client is gone.
void Server::DropClient()
{
    if (o_.verbose) std::fprintf(stderr, "fxsim: %s gone\n", line_.Path().c_str());
    line_.Close();
    ForgetClient();
}

// What was on the way to the last client or from it goes with it: its
// replies, its request in part, and its bytes' time on the paced line.
void Server::ForgetClient()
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

// When the next write of the reply may go: with pacing, once the last byte
// it takes has had its character time on the wire after the one before;
// without, the reply's due time. -1 for nothing to send.
int64_t Server::NextByteAt()
{
    if (out_.empty() || !line_.IsOpen()) return -1;
    Outgoing& front = out_.front();
    if (!pace_) return front.due;
    if (front.start < 0) front.start = std::max(front.due, txFree_);
    return front.start + TransferNs(WriteEnd(front.bytes.size(), outOffset_));
}

// Where the paced write that starts at byte `from` of a reply of `size`
// ends. A pseudo-terminal takes a byte at a time. A TCP client takes the
// first byte alone, so that the reply is seen to start on time, and the rest
// in at most kTcpPieces writes: byte by byte, a reply is a segment a byte,
// the host, asleep until its reply is complete, acknowledges none of them,
// and once they fill the congestion window the rest waits in the send queue
// for a loss probe or the host's time-out.
int Server::WriteEnd(int size, int from) const
{
    if (!line_.IsSocket() || from == 0 || from >= size) return std::min(size, from + 1);
    // A reply of one byte has no rest to cut.
    const int piece = std::max(1, (size - 1 + kTcpPieces - 1) / kTcpPieces);
    return std::min(size, 1 + ((from - 1) / piece + 1) * piece);
}

// Until the next thing due: a reply byte, a scan step, the end of a back-off;
// -1 for none.
int64_t Server::Timeout(int64_t now, int64_t sendAt, bool sendNow, bool listen) const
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
bool Server::ReadRequests()
{
    char buf[4096];
    int got = 0;
    std::string error;
    const fxserial::Io io = line_.ReadSome(buf, sizeof buf, &got, &error);
    const Next next = AfterIo(io, error);
    if (next != Next::Go) return next == Next::Done;
    if (got == 0) return true;
    if (o_.verbose) std::fprintf(stderr, "fxsim: <- %s\n", Printable(buf, got).c_str());
    const int64_t readAt = Now();
    lastActive_ = readAt;
    // The host has set its side of the line by the time it sends.
    mismatch_.Look(line_);
    const QByteArray in = mismatch_.Received(QByteArray::fromRawData(buf, got));
    if (!pace_) {
        Take(in.constData(), in.size(), readAt);
        return true;
    }
    // Byte by byte: a request is complete when its last byte has arrived.
    for (int i = 0; i < in.size(); ++i)
        Take(in.constData() + i, 1, rx_.Arrive(readAt));
    return true;
}

// With --scan-ms, SD8010..SD8012 as a controller keeps them: the last, the
// shortest and the longest scan in 0.1 ms, those run up to the reply to a
// request complete at `arrived` (its scan in progress included).
void Server::ShowScans(int64_t arrived)
{
    if (o_.scanMs <= 0) return;
    scansAhead_.EndOfScanAt(arrived);
    const ScanLengths& ran = scansAhead_.Ran();
    plc_.SetWord(fx::RegId::SD, 10, ScanTenthsOfMs(ran.lastNs));
    plc_.SetWord(fx::RegId::SD, 11, ScanTenthsOfMs(ran.shortestNs));
    plc_.SetWord(fx::RegId::SD, 12, ScanTenthsOfMs(ran.longestNs));
}

// The answers to bytes that arrived at `arrived`: the model's, or with
// --replay the recording's at their recorded times.
void Server::Take(const char* bytes, int n, int64_t arrived)
{
    ShowScans(arrived);
    if (replay_) {
        replayed_.clear();
        replay_->Feed(plc_, bytes, n, &replayed_);
        for (const Replay::Part& p : replayed_) {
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

void Server::Queue(const FxController::Delivery& d, int64_t arrived)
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
void Server::Push(const QByteArray& sent, int64_t due)
{
    const QByteArray bytes = mismatch_.Sent(sent);
    if (bytes.isEmpty()) return;
    if (outBytes_ + bytes.size() > kMaxQueued) {
        ++overflow_;
        return;
    }
    if (due < lastDue_) due = lastDue_;
    lastDue_ = due;
    out_.push_back({bytes, due});
    outBytes_ += bytes.size();
}

// Writes what is due of the front reply: all of it unpaced, else the writes
// whose time has come. False when the line failed.
bool Server::WriteReply()
{
    Outgoing& front = out_.front();
    const int size = front.bytes.size();
    int len = size - outOffset_;
    if (pace_) {
        const int64_t now = Now();
        int end = outOffset_;
        for (int next = WriteEnd(size, end); end < size && front.start + TransferNs(next) <= now;
             next = WriteEnd(size, end))
            end = next;
        len = end - outOffset_;
    }
    if (len == 0) return true;
    int put = 0;
    std::string error;
    const fxserial::Io io = line_.WriteSome(front.bytes.constData() + outOffset_, len, &put, &error);
    const Next next = AfterIo(io, error);
    if (next != Next::Go) return next == Next::Done;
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

}  // namespace fxsim
