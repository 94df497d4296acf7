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
    if (!syncing_ && !StartSync(fatal))
        return false;
    // The link time-out and --duration end a wait too: the loop then ends
    // the run.
    const auto until = std::min({pending_.deadline, HandBackAt(), LinkDeadline(), durationEnd_});
    bool ok = AwaitSync(until, fatal);
    // What came so far, whether or not the read's wait is over.
    a->read = pending_.read;
    a->first = pending_.scan.FirstBytes();
    if (!ok || step_.InStep() || Clock::now() >= pending_.deadline)
        EndSync(a);
    if (!ok && !line_.IsOpen() && opts_.reconnect) {
        Reconnect(*fatal);
        fatal->clear();
        ok = true;
    }
    return ok;
}

bool LineSession::StartSync(std::string* fatal)
{
    const SyncRead* next = step_.NextSync();
    if (!next) {
        // Every length a sync read can have is owed: what is still to come
        // cannot be told apart by its length. A quiet line is the best left.
        ++totals_.syncsExhausted;
        if (!Resync(0, 0, fatal))
            return false;
        step_.Forget();
        next = step_.NextSync();
    }
    const SyncRead& s = *next;
    pending_ = PendingSync();
    pending_.read = &s;
    pending_.scan = SyncScanner(s.replyLen);
    std::string err;
    char buf[kReadChunk];
    // What waits on the line is owed: it is passed over, not taken for the
    // reply to a read not yet sent.
    fxserial::Io io = fxserial::Io::Ok;
    for (int done = 1; done > 0 && io == fxserial::Io::Ok;) {
        io = line_.ReadSome(buf, sizeof buf, &done, &err);
        pending_.scan.PassOver(buf, done);
    }
    pending_.sent = pending_.lastBytes = Clock::now();
    pending_.deadline = pending_.sent + std::chrono::milliseconds(SyncWaitMs(s, syncAttempts_));
    syncing_ = true;
    ++totals_.syncs;
    if (io == fxserial::Io::Ok)
        io = line_.Send(s.frame.constData(), s.frame.size(), std::max(MsUntil(pending_.deadline), 1000), &err);
    if (io == fxserial::Io::Ok)
        return true;
    if (io == fxserial::Io::Hangup)
        line_.Close();
    *fatal = err.empty() ? line_.Path() + ": the sync read could not be sent in time" : err;
    SyncAttempt ended;
    EndSync(&ended);
    return false;
}

bool LineSession::AwaitSync(Clock::time_point until, std::string* fatal)
{
    const int len = pending_.read->replyLen;
    char buf[kReadChunk];
    std::string err;
    while (!step_.InStep()) {
        int done = 0;
        const fxserial::Io io = line_.ReadSome(buf, sizeof buf, &done, &err);
        if (io != fxserial::Io::Ok) {
            if (io == fxserial::Io::Hangup)
                line_.Close();
            *fatal = err;
            return false;
        }
        if (done > 0) {
            pending_.lastBytes = Clock::now();
            SyncScanner& scan = pending_.scan;
            for (bool found = scan.Feed(buf, done); found && !step_.InStep(); found = scan.Feed(nullptr, 0)) {
                lastReply_ = scan.Take();
                step_.Matched(len);
                pending_.matched += step_.InStep() ? 0 : 1;
            }
            continue;
        }
        if (Clock::now() >= until || run_.Stopped())
            break;
        WaitReadable({line_.Fd(), run_.StopFd()}, until);
    }
    return true;
}

void LineSession::EndSync(SyncAttempt* a)
{
    PendingSync& p = pending_;
    p.scan.Finish();
    a->sent = p.sent;
    a->collected = Clock::now();
    a->lastBytes = p.lastBytes;
    a->inStep = step_.InStep();
    a->reply = a->inStep ? lastReply_ : QByteArray();
    a->discarded = p.scan.Discarded() + p.matched * p.read->replyLen;
    a->replies = p.scan.RepliesDiscarded() + p.matched;
    a->over = true;
    totals_.lateBytes += a->discarded;
    totals_.syncDiscardedReplies += a->replies;
    syncing_ = false;
    lastReply_.clear();
    ++syncAttempts_;
    if (a->inStep)
        syncAttempts_ = 0;
}

}  // namespace fxhost
