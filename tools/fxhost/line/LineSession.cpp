#include "LineSession.h"

#include "Forecast.h"
#include "Stamp.h"
#include "common/FxFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fxhost {

namespace {

// The least allowance past a reply's due end for the scheduling of the
// controller and of fxhost.
constexpr int kReplySlackMs = 5;

}  // namespace

LineSession::LineSession(const Options& opts, fxserial::Line& line, RunControl& run, LineTotals& totals,
                         Display& display)
    : opts_(opts), line_(line), run_(run), totals_(totals), display_(display), step_(opts.maxUnits)
{
    timing_.model = ControllerModel::Of(opts);
}

int LineSession::ReplyTimeoutMs(int sendLen, int recvLen) const
{
    if (opts_.timeoutMs > 0)
        return opts_.timeoutMs;
    // Both directions at the line's speed, then the longest scan and the
    // controller's turnaround.
    return static_cast<int>(std::ceil(static_cast<double>(sendLen + recvLen) * CharTimeNs(opts_.line) / 1e6)) +
           timing_.ReplyAllowanceMs();
}

int LineSession::ResyncQuietMs(int sendLen, int recvLen) const
{
    return ResyncMs(opts_, ReplyTimeoutMs(sendLen, recvLen), timing_.TurnaroundAllowanceMs());
}

Clock::time_point LineSession::ReplyDeadline(Clock::time_point sent, int sendLen, int recvLen) const
{
    if (opts_.timeoutMs > 0)
        return sent + std::chrono::milliseconds(opts_.timeoutMs);
    // The request goes out at the line's speed, the reply follows it at the
    // same speed after the end of the scan in progress (at most the longest
    // scan) and the turnaround: the wait ends when the reply is due to have
    // ended, plus an allowance for the scheduling of both ends (two
    // characters and kReplySlackMs), so that a controller that takes
    // exactly that long is not cut off.
    const double ns = static_cast<double>(sendLen + recvLen + 2) * CharTimeNs(opts_.line);
    return sent + std::chrono::nanoseconds(static_cast<long long>(std::ceil(ns))) +
           std::chrono::milliseconds(timing_.ReplyAllowanceMs() + kReplySlackMs);
}

void LineSession::GoodReply()
{
    askedSince_ = Clock::time_point::max();
    everAnswered_ = true;
}

void LineSession::Unanswered(int recvLen)
{
    if (!opts_.sync)
        return;
    if (step_.InStep())
        handBackFrom_ = Clock::now();
    step_.Owe(recvLen);
}

Clock::time_point LineSession::HandBackAt() const
{
    const int timeoutMs = ReplyTimeoutMs(fx::kReadFrameLen, step_.Awaited());
    return handBackFrom_ +
           std::chrono::milliseconds(timeoutMs + ResyncMs(opts_, timeoutMs, timing_.TurnaroundAllowanceMs()));
}

bool LineSession::HandBackDue() const { return Clock::now() >= HandBackAt(); }

void LineSession::HandedBack() { handBackFrom_ = Clock::now(); }

Clock::time_point LineSession::LinkDeadline() const
{
    if (opts_.linkTimeout <= 0 || askedSince_ == Clock::time_point::max())
        return Clock::time_point::max();
    return askedSince_ + std::chrono::microseconds(static_cast<long long>(opts_.linkTimeout * 1e6));
}

bool LineSession::LinkTimedOut(std::string* fatal) const
{
    if (Clock::now() <= LinkDeadline())
        return false;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", opts_.linkTimeout);
    *fatal = line_.Path() + ": no good reply from the controller for " + seconds + " s";
    return true;
}

bool LineSession::Exchange(const QByteArray& frame, int recvLen, Transfer* out, std::string* fatal)
{
    out->Restart(recvLen);
    askedSince_ = std::min(askedSince_, Clock::now());
    if (SendAndCollect(frame, recvLen, out, fatal))
        return true;
    if (!out->lost || !opts_.reconnect)
        return false;
    // The driver hears of the request as unanswered and repeats it on the
    // new connection, which holds nothing stale to resynchronise.
    Reconnect(*fatal);
    fatal->clear();
    out->reply.clear();
    return true;
}

// What came by the time the reply is due, up to a first byte NAK. False when
// the line failed.
bool LineSession::SendAndCollect(const QByteArray& frame, int recvLen, Transfer* out, std::string* fatal)
{
    // Nothing should be there: the line is in step and a good reply is read
    // to its last byte.
    totals_.lateBytes += line_.Drain();
    const auto sent = Clock::now();
    out->sent = sent;
    const auto deadline = ReplyDeadline(sent, frame.size(), recvLen);
    std::string err;
    fxserial::Io io = line_.Send(frame.constData(), frame.size(), std::max(MsUntil(deadline), 1000), &err);
    if (io == fxserial::Io::Ok) {
        Clock::time_point first = Clock::time_point::min();
        io = line_.Receive(&out->reply, recvLen, MsUntil(deadline), fx::NAK, &err, &first);
        NoteFastReplies();
        if (io == fxserial::Io::Ok || io == fxserial::Io::Timeout) {
            out->collected = Clock::now();
            Measure(sent, frame.size(), first, out);
            return true;
        }
    }
    out->lost = io == fxserial::Io::Hangup;
    *fatal = err.empty() ? line_.Path() + ": the request could not be sent in time" : err;
    return false;
}

// A controller at a higher baud than the line's is still read where the
// UARTs tolerate it, or over a pseudo-terminal, but its replies come too
// fast: told once, as the settings to check.
void LineSession::NoteFastReplies()
{
    if (fastNoted_ || line_.FastReplies() < kFastRepliesToNote)
        return;
    fastNoted_ = true;
    const std::string baud = std::to_string(opts_.line.baud);
    display_.Message("replies arrive faster than " + baud +
                     " baud allows: check that the controller's baud rate is " + baud + " (--baud)");
}

// The request's last character left the line sendLen characters after it
// was sent; the reply's first was seen one character after it began.
void LineSession::Measure(Clock::time_point sent, int sendLen, Clock::time_point first, Transfer* out) const
{
    if (out->reply.isEmpty() || first == Clock::time_point::min())
        return;
    const double charNs = CharTimeNs(opts_.line);
    out->replyStart = first - std::chrono::nanoseconds(static_cast<long long>(charNs));
    out->firstNs = 1e9 * Seconds(first - sent);
    out->turnaroundMs = std::max(0.0, (out->firstNs - static_cast<double>(sendLen + 1) * charNs) / 1e6);
}

bool LineSession::Resync(int sendLen, int recvLen, std::string* fatal)
{
    const int quietMs = ResyncQuietMs(sendLen, recvLen);
    const long long maxMs =
        opts_.linkTimeout > 0 ? static_cast<long long>(opts_.linkTimeout * 1000.0) + quietMs : 1LL << 50;
    long long dropped = 0;
    std::string err;
    const auto from = Clock::now();
    const fxserial::Io io = line_.WaitQuiet(quietMs, maxMs, run_.StopFlag(), &dropped, &err);
    ++totals_.resyncs;
    totals_.lateBytes += dropped;
    if (opts_.trace)
        std::fprintf(stderr, "%sresync: %lld late byte(s) discarded, %.1f ms\n", TracePrefix().c_str(), dropped,
                     1000.0 * Seconds(Clock::now() - from));
    if (io == fxserial::Io::Hangup && opts_.reconnect) {
        Reconnect(err);
        return true;
    }
    if (io == fxserial::Io::Hangup || io == fxserial::Io::Error) {
        *fatal = err;
        return false;
    }
    if (io == fxserial::Io::Timeout && !run_.Stopped()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d ms in %g s", quietMs, static_cast<double>(maxMs) / 1000.0);
        *fatal = line_.Path() + ": the line was never quiet for " + buf + ": bytes keep coming";
        return false;
    }
    return true;
}

// The line hung up (why says how): open it again, waiting 0.2 s before the
// first try and twice as long after each failed one, up to 5 s, until it
// opens, the run stops or --duration ends. The link clock runs on: a
// connection that opens and answers nothing is no better than none.
void LineSession::Reconnect(const std::string& why)
{
    display_.Message(opts_.port + ": connection lost (" + why + "); reconnecting");
    line_.Close();
    auto delay = std::chrono::milliseconds(200);
    for (int attempt = 1; !run_.Stopped(); ++attempt) {
        run_.Sleep(std::min({Clock::now() + delay, durationEnd_, LinkDeadline()}));
        if (run_.Stopped() || Clock::now() >= durationEnd_ || Clock::now() > LinkDeadline())
            return;
        std::string err;
        if (line_.Open(opts_.port, opts_.line, &err)) {
            ++totals_.reconnects;
            // A new connection carries no reply to anything asked before.
            step_.Forget();
            syncing_ = false;
            syncAttempts_ = 0;
            display_.Message("reconnected to " + opts_.port + " at attempt " + std::to_string(attempt));
            return;
        }
        if (opts_.verbose)
            std::fprintf(stderr, "fxhost: reconnect attempt %d: %s\n", attempt, err.c_str());
        delay = std::min(2 * delay, std::chrono::milliseconds(5000));
    }
}

}  // namespace fxhost
