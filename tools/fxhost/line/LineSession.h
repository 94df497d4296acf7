// fxhost's side of the line: sends a request and collects its reply by the
// time it is due, resynchronises after a reply that failed, opens the line
// again after a hang-up (--reconnect), measures the controller's turnaround
// and keeps the link clock: how long the controller has been asked without
// answering. Communication thread only.
#ifndef FXHOST_LINE_SESSION_H
#define FXHOST_LINE_SESSION_H

#include "Display.h"
#include "Options.h"
#include "RunControl.h"
#include "SerialLine.h"
#include "Reports.h"

#include <QByteArray>
#include <string>

namespace fxhost {

// One request sent and what came back.
struct Transfer {
    QByteArray reply;
    bool lost = false;          // the line hung up and was opened again: no reply
    bool stale = false;         // a late reply to an earlier request, discarded
    bool early = false;         // its first byte came before the request can have left the line
    double turnaroundMs = -1;   // request's end to reply's start; < 0 no reply
    Clock::time_point replyStart;  // when its first character began, if one came
    double firstNs = 0;            // when its first byte was seen, from the send
    Clock::time_point sent;        // when the request was handed to the line
    Clock::time_point collected;   // when the wait for the reply ended
};

class LineSession {
public:
    LineSession(const Options& opts, fxserial::Line& line, RunControl& run, LineTotals& totals, Display& display);

    // The end of --duration, which also bounds the reconnection.
    void SetDurationEnd(Clock::time_point end) { durationEnd_ = end; }

    // Sends the frame and collects its reply, up to recvLen bytes or a first
    // byte NAK, until the reply is due to have ended. False when the line
    // failed (*fatal says how) and was not opened again.
    bool Exchange(const QByteArray& frame, int recvLen, Transfer* out, std::string* fatal);
    // After a reply that failed: nothing is sent until the line has been
    // quiet for the resynchronisation time. False when the line failed or
    // never went quiet.
    bool Resync(int sendLen, int recvLen, std::string* fatal);

    // The controller answered well: the link clock starts again. Good
    // replies tell whether the line is paced: one that came before its
    // request can have left the line shows one that is not (a simulator
    // without pacing), and the guard then goes by the quiet after a reply
    // alone.
    void GoodReply(const Transfer& t);
    // An exchange that DataCom did not answer with 1: for the late-reply
    // horizon from now every exchange is guarded.
    void Unanswered(int sendLen, int recvLen);
    bool EverAnswered() const { return everAnswered_; }
    // Asked for --link-timeout without a good reply; *fatal says so.
    bool LinkTimedOut(std::string* fatal) const;
    // When the link times out if nothing good comes; max() when not asked.
    Clock::time_point LinkDeadline() const;

    // The reply time-out the resynchronisation goes by, in ms.
    int ReplyTimeoutMs(int sendLen, int recvLen) const;

private:
    Clock::time_point ReplyDeadline(Clock::time_point sent, int sendLen, int recvLen) const;
    bool SendAndCollect(const QByteArray& frame, int recvLen, Transfer* out, std::string* fatal);
    void Measure(Clock::time_point sent, int sendLen, Clock::time_point first, Transfer* out) const;
    bool Stale(const Transfer& t, Clock::time_point sent, int sendLen);
    void Reconnect(const std::string& why);

    const Options& opts_;
    fxserial::Line& line_;
    RunControl& run_;
    LineTotals& totals_;
    Display& display_;
    Clock::time_point durationEnd_ = Clock::time_point::max();
    // The first request sent since the last good reply; max() when every
    // request so far was answered. Idle time with nothing asked is not
    // silence of the controller; pauses between cycles while it is failing
    // are.
    Clock::time_point askedSince_ = Clock::time_point::max();
    bool everAnswered_ = false;
    // Until when exchanges are guarded against late replies; min() none.
    Clock::time_point guardUntil_ = Clock::time_point::min();
    // Whether the line is paced, as the good replies showed: one that came
    // sooner than a line allows shows it is not; until one came, unknown.
    enum class Pacing { Unknown, Paced, Unpaced };
    Pacing pacing_ = Pacing::Unknown;
};

}  // namespace fxhost

#endif
