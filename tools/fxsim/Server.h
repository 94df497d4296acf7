// The serving loop of fxsim: requests read from the line go to the
// controller model, its replies wait in a queue for their due time and go out
// in order of arrival (a serial line never reorders).
//
// The line is a pseudo-terminal, a serial device or the TCP client of the
// moment. TCP clients come one at a time: a new one is turned away while one
// is connected, or replaces it with --takeover; one that vanished goes by
// keepalive (the listener's) or by --client-timeout. A pseudo-terminal and a
// TCP client are paced at the line's baud rate and framing (a TCP client's
// replies in a few pieces each), a serial device by its UART. With --scan-ms
// replies wait for the end of the program scan and SD8010..SD8012 hold its
// lengths, and with --scan the model's values move.
#ifndef FXSIM_SERVER_H
#define FXSIM_SERVER_H

#include "FxController.h"
#include "Mismatch.h"
#include "Options.h"
#include "Replay.h"
#include "ReplyTiming.h"
#include "SerialLine.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <deque>
#include <string>

namespace fxsim {

class Server {
public:
    // wakeFd becomes readable when the loop is to look at StopRequested().
    Server(const Options& o, FxController& plc, fxserial::Line& line, fxserial::Listener& listener, int wakeFd);

    // Until a stop signal or a line failure; the exit status.
    int Run();

    // Replies not sent because the host was not reading them.
    uint64_t Overflow() const { return overflow_; }
    // Answer from a recorded line instead of the model's fault draws.
    void SetReplay(Replay* replay) { replay_ = replay; }

private:
    // Times are nanoseconds from the start.
    static constexpr int64_t kNsPerMs = 1000000;
    static constexpr int64_t kMaxQueued = 64 * 1024;
    static constexpr int kScanStepMs = 50;
    // How long the line is not read after the host hung up a pseudo-terminal:
    // the master reports the hang-up until someone opens the slave again.
    static constexpr int kHangupBackOffMs = 100;
    // A paced reply to a TCP client goes in its first byte and at most this
    // many writes after it (see WriteEnd).
    static constexpr int kTcpPieces = 3;
    // Refused TCP clients told one by one, then counted and told this often.
    static constexpr uint64_t kRefusalsTold = 3;
    static constexpr int kRefusalReportMs = 10000;

    struct Outgoing {
        QByteArray bytes;
        int64_t due;         // when its first byte may start
        int64_t start = -1;  // when it started, once it is the one on the line
    };

    // What the loop does after a call on the line or the listener: go on
    // with the step, end it (what happened has been dealt with) or stop
    // serving (the line failed, and it has been reported).
    enum class Next { Go, Done, Fail };

    int64_t Now() const;
    static int64_t NowNs();

    void ScanStep(int64_t now);
    bool Serve(short revents);
    Next AfterIo(fxserial::Io io, const std::string& error);
    void BackOff();
    static void Report(const std::string& error);

    bool AcceptClient();
    bool TurnAway();
    void TellRefusals(int64_t now);
    Next Accept(fxserial::Line* into);
    bool ClientClosed() const;
    int64_t ClientDeadline() const;
    void DropClient();
    void ForgetClient();

    int64_t NextByteAt();
    int WriteEnd(int size, int from) const;
    // Replies reach the host at its side's character rate: with a mismatch
    // the host reads more or fewer characters in the same time.
    int64_t TransferNs(int chars) const { return mismatch_.HostSide().TransferNs(chars); }
    int64_t Timeout(int64_t now, int64_t sendAt, bool sendNow, bool listen) const;

    bool ReadRequests();
    void ShowScans(int64_t arrived);
    void Take(const char* bytes, int n, int64_t arrived);
    void Queue(const FxController::Delivery& d, int64_t arrived);
    void Push(const QByteArray& bytes, int64_t due);
    bool WriteReply();

    const Options& o_;
    FxController& plc_;
    fxserial::Line& line_;
    fxserial::Listener& listener_;
    const int wakeFd_;
    const int64_t start_;
    const bool pace_;
    const int64_t charNs_;
    // The scans as they run, asked only at real times, and a copy of them
    // asked at the arrival times of the client's requests, which pacing can
    // put far ahead; a new client starts from the real one.
    ScanClock scans_;
    ScanClock scansAhead_;
    ReceiveClock rx_;
    std::deque<Outgoing> out_;
    int outOffset_ = 0;
    int64_t outBytes_ = 0;
    uint64_t overflow_ = 0;
    int64_t lastDue_ = 0;
    int64_t txFree_ = 0;  // when the line is free for the next reply
    int64_t lastScan_ = 0;
    int64_t quietUntil_ = 0;  // back-off after a hang-up of the master
    int64_t lastActive_ = 0;  // the last byte to or from the TCP client
    QList<FxController::Delivery> deliveries_;
    uint64_t refused_ = 0;         // TCP clients turned away
    uint64_t refusalsUntold_ = 0;  // of them, not yet on stderr
    int64_t refusalsToldAt_ = 0;
    // A line not paced has no speed of its own to disagree with the host's.
    MismatchWatch mismatch_;
    Replay* replay_ = nullptr;
    std::vector<Replay::Part> replayed_;
};

}  // namespace fxsim

#endif
