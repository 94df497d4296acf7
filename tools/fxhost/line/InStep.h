// Whether the line is in step: every reply to what was sent has come, so
// that the next reply read is the next request's. After an exchange that
// failed the line may still owe replies (the failed request's, late; those
// of sync reads that timed out). A controller, and a serial device server,
// answers one request after the other: once the reply to a request whose
// reply length differs from every reply still owed has come, all those owed
// before it have come and gone. A sync read is such a request: a harmless
// read of a few registers or relays, of a reply length nothing owes.
//
// Pure bookkeeping on lengths and bytes, so that the rules can be driven
// without a line. Communication thread only.
#ifndef FXHOST_IN_STEP_H
#define FXHOST_IN_STEP_H

#include <QByteArray>
#include <string>
#include <vector>

namespace fxhost {

// A read sent only to get the line back in step.
struct SyncRead {
    QByteArray frame;  // a block read, from the link protocol's frame builder
    int dataBytes = 0;
    int replyLen = 0;
    std::string what;  // "D0..D3", for the trace
};

// The sync reads a controller that takes blocks of maxUnits words or relay
// bytes (at most 64 data bytes) answers, one for each reply length, the
// shortest reply first: data registers from D0 and relay bytes from M0,
// which every FX model has. Never empty.
std::vector<SyncRead> SyncReadChoices(int maxUnits);

class LineStep {
public:
    explicit LineStep(int maxUnits);

    bool InStep() const { return owed_.empty(); }
    // A request went out and no good reply to it came: it may still come.
    void Owe(int replyLen);
    // The sync read to send next, of a reply length nothing owed has; its
    // reply is owed from now. nullptr when every length of the choices is
    // owed.
    const SyncRead* NextSync();
    // The reply to the last sync read came: nothing is owed.
    void Synced();
    // Nothing can be owed any more (a new connection), or the owed replies
    // are given up for lost (no sync read is left to tell them apart).
    void Forget() { owed_.clear(); }
    // The reply length of the last sync read sent; 0 when none is awaited.
    int Awaited() const { return awaited_; }
    const std::vector<int>& Owed() const { return owed_; }

private:
    bool IsOwed(int len) const;

    std::vector<SyncRead> choices_;
    std::vector<int> owed_;  // reply lengths, in the order they were owed
    int awaited_ = 0;
};

// Where in bytes[0, n) the first well-framed data reply of exactly len
// bytes begins: STX, hexadecimal characters, ETX and the right sum. -1 when
// there is none. Control characters are no hexadecimal characters, so a
// window over the end of one reply and the start of the next is no frame.
int FindFramedReply(const char* bytes, int n, int len);

// Looks for the reply to a sync read in what comes, piece by piece, keeping
// no more than a reply's length of what was passed over.
class SyncScanner {
public:
    explicit SyncScanner(int replyLen) : len_(replyLen) {}
    // The bytes that came next; true once the reply is among what came.
    // Bytes after it in the same piece are discarded with the rest.
    bool Feed(const char* bytes, int n);
    bool Found() const { return found_; }
    const QByteArray& Reply() const { return reply_; }
    // Bytes passed over: owed replies, and anything else on the line.
    long long Discarded() const { return discarded_; }
    // Replies begun among them (an STX, an ACK or a NAK each).
    long long RepliesDiscarded() const { return replies_; }

private:
    void Drop(const char* bytes, int n);

    int len_;
    QByteArray window_;
    QByteArray reply_;
    bool found_ = false;
    long long discarded_ = 0;
    long long replies_ = 0;
};

}  // namespace fxhost

#endif
