// The sync exchange: after a reply that failed, a sync read of a reply
// length that nothing owed has, until the reply to one comes. A controller
// answers in order, so by then every reply owed has come and gone, however
// late: what came before it is discarded, and the next reply read is the
// next request's. A line that has not failed sends none.
#include "LineSession.h"

#include "Forecast.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace fxhost {

namespace {

// The longest one sync read waits: a line whose replies are held up for
// longer is asked again every so often.
constexpr int kSyncWaitCapMs = 5000;
constexpr int kReadChunk = 256;

}  // namespace

int LineSession::SyncWaitMs(const SyncRead& s, int attempt) const
{
    // The owed replies come first, at the line's speed.
    const auto& owed = step_.Owed();
    const long long owedChars = std::accumulate(owed.begin(), owed.end(), 0LL);
    const long long base =
        ReplyTimeoutMs(s.frame.size(), s.replyLen) +
        static_cast<long long>(std::ceil(static_cast<double>(owedChars) * CharTimeNs(opts_.line) / 1e6));
    const long long wait = base << std::min(attempt, 16);
    return static_cast<int>(std::min(wait, std::max<long long>(base, kSyncWaitCapMs)));
}

bool LineSession::Sync(SyncAttempt* a, std::string* fatal)
{
    const SyncRead& s = step_.NextSync();
    a->read = &s;
    // The link time-out and --duration end a wait too: the loop then ends
    // the run.
    const auto deadline = std::min({Clock::now() + std::chrono::milliseconds(SyncWaitMs(s, syncAttempts_)),
                                    LinkDeadline(), durationEnd_});
    const bool ok = SyncOnce(s, deadline, a, fatal);
    ++syncAttempts_;
    ++totals_.syncs;
    totals_.lateBytes += a->discarded;
    totals_.syncDiscardedReplies += a->replies;
    a->inStep = step_.InStep();
    if (a->inStep)
        syncAttempts_ = 0;
    if (!ok && !line_.IsOpen() && opts_.reconnect) {
        Reconnect(*fatal);
        fatal->clear();
        syncAttempts_ = 0;
        return true;
    }
    return ok;
}

bool LineSession::SyncOnce(const SyncRead& s, Clock::time_point deadline, SyncAttempt* a, std::string* fatal)
{
    SyncScanner scan(s.replyLen);
    long long matched = 0;  // replies of the length that answered earlier reads
    char buf[kReadChunk];
    std::string err;
    // What waits on the line is owed: it is passed over, not taken for the
    // reply to a read not yet sent.
    fxserial::Io io = fxserial::Io::Ok;
    for (int done = 1; done > 0 && io == fxserial::Io::Ok;) {
        io = line_.ReadSome(buf, sizeof buf, &done, &err);
        scan.PassOver(buf, done);
    }
    a->sent = Clock::now();
    a->lastBytes = a->sent;
    if (io == fxserial::Io::Ok)
        io = line_.Send(s.frame.constData(), s.frame.size(), std::max(MsUntil(deadline), 1000), &err);
    while (io == fxserial::Io::Ok && !step_.InStep()) {
        int done = 0;
        io = line_.ReadSome(buf, sizeof buf, &done, &err);
        if (io != fxserial::Io::Ok)
            break;
        if (done > 0) {
            a->lastBytes = Clock::now();
            for (bool found = scan.Feed(buf, done); found && !step_.InStep(); found = scan.Feed(nullptr, 0)) {
                a->reply = scan.Take();
                step_.Matched(s.replyLen);
                matched += step_.InStep() ? 0 : 1;
            }
            continue;
        }
        if (Clock::now() >= deadline || run_.Stopped())
            break;
        WaitReadable({line_.Fd(), run_.StopFd()}, deadline);
    }
    a->collected = Clock::now();
    if (!step_.InStep())
        a->reply.clear();
    scan.Finish();
    a->first = scan.FirstBytes();
    a->discarded = scan.Discarded() + matched * s.replyLen;
    a->replies = scan.RepliesDiscarded() + matched;
    if (io == fxserial::Io::Ok)
        return true;
    if (io == fxserial::Io::Hangup)
        line_.Close();
    *fatal = err.empty() ? line_.Path() + ": the sync read could not be sent in time" : err;
    return false;
}

}  // namespace fxhost
