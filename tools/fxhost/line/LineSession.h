// fxhost's side of the line: sends a request and collects its reply by the
// time it is due, gets the line back in step after a reply that failed (sync
// reads, or with --no-sync a quiet line), opens the line again after a
// hang-up (--reconnect), measures the controller's turnaround and keeps the
// link clock: how long the controller has been asked without answering.
// Communication thread only.
#ifndef FXHOST_LINE_SESSION_H
#define FXHOST_LINE_SESSION_H

#include "Display.h"
#include "InStep.h"
#include "Options.h"
#include "Reports.h"
#include "RunControl.h"
#include "SerialLine.h"
#include "TimingLearner.h"

#include <QByteArray>
#include <string>
#include <vector>

namespace fxhost {

// One request sent and what came back.
struct Transfer {
    QByteArray reply;
    bool lost = false;          // the line hung up and was opened again: no reply
    double turnaroundMs = -1;   // request's end to reply's start; < 0 no reply
    Clock::time_point replyStart;  // when its first character began, if one came
    double firstNs = 0;            // when its first byte was seen, from the send
    Clock::time_point sent;        // when the request was handed to the line
    Clock::time_point collected;   // when the wait for the reply ended

    // As new for the next request, its reply empty: the reply keeps its
    // buffer, so that one Transfer used for every exchange collects replies
    // without allocating once it has held one as long as replyLen.
    void Restart(int replyLen)
    {
        QByteArray buffer;
        buffer.swap(reply);
        *this = Transfer();
        reply.swap(buffer);
        // Reserved, the buffer outlives resize(0).
        reply.reserve(replyLen);
        reply.resize(0);
    }
};

// One sync read sent and what came.
struct SyncAttempt {
    const SyncRead* read = nullptr;
    Clock::time_point sent;
    Clock::time_point collected;  // when the wait for its reply ended
    Clock::time_point lastBytes;  // when bytes came last (before its send: the send's time)
    QByteArray reply;             // its reply; empty when it did not come in time
    QByteArray first;             // the first bytes that came, up to its reply's length
    long long discarded = 0;      // bytes passed over before (and after) it
    long long replies = 0;        // replies begun among them
    bool inStep = false;          // nothing is owed any more
    bool over = false;            // its wait ended; else it is still awaited
};

class LineSession {
public:
    LineSession(const Options& opts, fxserial::Line& line, RunControl& run, LineTotals& totals, Display& display);

    // The end of --duration, which also bounds the reconnection.
    void SetDurationEnd(Clock::time_point end) { durationEnd_ = end; }
    // The controller's timing the reply time-outs and the quiet times go
    // by from the next exchange on.
    void SetTiming(const TimingInUse& t) { timing_ = t; }

    // Sends the frame and collects its reply, up to recvLen bytes or a first
    // byte NAK, until the reply is due to have ended, into *out (restarted
    // first). False when the line failed (*fatal says how) and was not
    // opened again.
    bool Exchange(const QByteArray& frame, int recvLen, Transfer* out, std::string* fatal);
    // With --no-sync, after a reply that failed: nothing is sent until the
    // line has been quiet for the resynchronisation time. False when the
    // line failed or never went quiet.
    bool Resync(int sendLen, int recvLen, std::string* fatal);

    // The controller answered well: the link clock starts again.
    void GoodReply();
    // An exchange that DataCom did not answer with 1: its reply of recvLen
    // bytes may still come, and the line is out of step.
    void Unanswered(int recvLen);
    // Every reply to what was sent has come: the next reply is the next
    // request's.
    bool InStep() const { return step_.InStep(); }
    // Waits for the reply to the sync read under way, sending one first when
    // none is: until its reply, the end of its wait, the next hand-back
    // (HandBackDue), the run's stop or the link time-out. *a tells what came
    // so far, and whether the read's wait is over. Each read unanswered
    // since the line was last in step waits twice as long as the one
    // before. False when the line failed (and was not opened again).
    bool Sync(SyncAttempt* a, std::string* fatal);
    // While out of step, the driver's next entry may be handed back
    // unanswered, unsent: once per time a failed exchange took without sync
    // reads (its reply time-out and the quiet line after it), so that its
    // retries run no faster than on a line without them, and a reply that
    // is only late costs the entry no more retries than it would have.
    bool HandBackDue() const;
    void HandedBack();
    bool EverAnswered() const { return everAnswered_; }
    // Asked for --link-timeout without a good reply; *fatal says so.
    bool LinkTimedOut(std::string* fatal) const;
    // When the link times out if nothing good comes; max() when not asked.
    Clock::time_point LinkDeadline() const;

    // The reply time-out the resynchronisation goes by, in ms.
    int ReplyTimeoutMs(int sendLen, int recvLen) const;
    // The quiet line taken for resynchronisation after such an exchange.
    int ResyncQuietMs(int sendLen, int recvLen) const;

private:
    Clock::time_point ReplyDeadline(Clock::time_point sent, int sendLen, int recvLen) const;
    bool SendAndCollect(const QByteArray& frame, int recvLen, Transfer* out, std::string* fatal);
    void Measure(Clock::time_point sent, int sendLen, Clock::time_point first, Transfer* out) const;
    void NoteFastReplies();
    // Replies seen too fast (Line::FastReplies) before that is told: one
    // can be a scheduling accident.
    static constexpr long long kFastRepliesToNote = 2;
    // The sync read under way.
    struct PendingSync {
        const SyncRead* read = nullptr;
        Clock::time_point sent, deadline, lastBytes;
        SyncScanner scan{0};
        long long matched = 0;  // replies of its length that answered earlier reads
    };
    bool StartSync(std::string* fatal);
    // Reads what came into the read under way until `until`; false when the
    // line failed.
    bool AwaitSync(Clock::time_point until, std::string* fatal);
    void EndSync(SyncAttempt* a);
    // How long sync attempt number `attempt` (from 0) waits for its reply.
    int SyncWaitMs(const SyncRead& s, int attempt) const;
    Clock::time_point HandBackAt() const;
    void Reconnect(const std::string& why);

    const Options& opts_;
    fxserial::Line& line_;
    RunControl& run_;
    LineTotals& totals_;
    Display& display_;
    Clock::time_point durationEnd_ = Clock::time_point::max();
    TimingInUse timing_;
    // The first request sent since the last good reply; max() when every
    // request so far was answered. Idle time with nothing asked is not
    // silence of the controller; pauses between cycles while it is failing
    // are.
    Clock::time_point askedSince_ = Clock::time_point::max();
    bool everAnswered_ = false;
    // The replies still owed since the line was last in step, and the sync
    // reads sent since.
    LineStep step_;
    int syncAttempts_ = 0;
    bool syncing_ = false;  // pending_ holds a sync read under way
    PendingSync pending_;
    QByteArray lastReply_;  // the last reply of the read's length taken from the line
    // From when the next hand-back counts its time: the failure, then the
    // last hand-back.
    Clock::time_point handBackFrom_;
    bool fastNoted_ = false;  // replies faster than the baud were told
};

}  // namespace fxhost

#endif
