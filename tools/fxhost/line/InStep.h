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
#include <deque>
#include <string>
#include <vector>

namespace fxhost {

// A read sent only to get the line back in step.
struct SyncRead {
    QByteArray frame;  // a block read, from the link protocol's frame builder
    const char* type = "";  // the register type read, "D" or "M"
    int count = 0;          // its elements read, from 0
    int dataBytes = 0;
    int replyLen = 0;
    std::string what;       // "D0..D3", for the trace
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
    // A well-framed reply of replyLen bytes came: it answers the first
    // request owed with that length or a later one, so that one and every
    // one before it have come or are lost. In step once nothing is owed.
    void Matched(int replyLen);
    // Nothing can be owed any more (a new connection), or the owed replies
    // are taken for lost (no sync read is left to tell them apart).
    void Forget() { owed_.clear(); }
    // The reply length of the last sync read sent.
    int Awaited() const { return awaited_; }
    const std::deque<int>& Owed() const { return owed_; }

private:
    std::vector<SyncRead> choices_;
    std::deque<int> owed_;  // reply lengths, in the order they were sent
    int awaited_ = 0;
};

// Where in bytes[0, n) the first well-framed data reply of exactly len
// bytes begins: STX, hexadecimal characters, ETX and the right sum. -1 when
// there is none. Control characters are no hexadecimal characters, so a
// window over the end of one reply and the start of the next is no frame.
int FindFramedReply(const char* bytes, int n, int len);

// Looks for replies of one length in what comes, piece by piece, keeping no
// more than a reply's length of what was passed over.
class SyncScanner {
public:
    explicit SyncScanner(int replyLen) : len_(replyLen) {}
    // The bytes that came next; true when a reply of the length is among
    // what came and not yet taken.
    bool Feed(const char* bytes, int n);
    // Takes the reply found: what came after it is looked through again by
    // the next Feed.
    QByteArray Take();
    // Bytes that cannot hold the reply (they came before its request):
    // discarded and counted.
    void PassOver(const char* bytes, int n) { Drop(bytes, n); }
    // The wait is over: what is left unlooked-at is discarded and counted.
    void Finish();
    // Bytes passed over: owed replies, and anything else on the line.
    long long Discarded() const { return discarded_; }
    // Replies begun among them (an STX, an ACK or a NAK each).
    long long RepliesDiscarded() const { return replies_; }
    // The first bytes that came, up to a reply's length: what an exchange
    // of that length would have collected, for what the line showed.
    const QByteArray& FirstBytes() const { return first_; }

private:
    void Drop(const char* bytes, int n);

    int len_;
    QByteArray window_;
    int at_ = -1;  // where in window_ a reply was found; -1 none
    long long discarded_ = 0;
    long long replies_ = 0;
    QByteArray first_;
};

}  // namespace fxhost

#endif
