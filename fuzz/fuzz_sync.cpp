// fxhost's sync exchange on a line that answers in order: driver requests
// and sync reads, one exchange a slot, each reply on time, late by some
// slots, lost, duplicated, a NAK instead, with a byte changed, cut short or
// split over two slots; the host collecting, judging and getting the line
// back in step with LineStep and SyncScanner as fxhost does.
//
// A reply never comes before the reply to an earlier request: a late one
// holds up all those behind it, as fxsim and a buffering device server do.
// What a slot brought and the host did not read is drained before the next
// send, but for what is left after a failed exchange: it is still waiting
// when the sync read goes out, and the scanner looks through it first.
// A frame's characters spell its request's number, and the line knows
// which reply each byte it carries belongs to (an ACK tells nothing), so
// that what is accepted can be traced to its request.
//
// Invariants: no reply accepted (a driver exchange judged good, a sync
// read's reply found) is another request's; a sync read, of at most 64 data
// bytes, has a length nothing owes; what was owed stays owed in its order,
// and every reply still to come is owed, until the line is in step, when
// nothing more is to come; a reply found is one sent, whole; the scanner
// accounts for every byte it passed over; once every reply comes on time, at
// most kMaxLate + 2 sync reads go out before the line is in step.
//
// When every sync length is owed, the host takes the owed replies for lost
// (Forget) and the line for in step, which it may not be: fxhost waits for a
// quiet line then. No claim is made from then on until a slot begins with
// nothing left to come.
#include "InStep.h"
#include "common/FxFrame.h"
#include "fuzz_support.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

namespace {

using fxfuzz::Input;
using fxhost::LineStep;
using fxhost::SyncRead;
using fxhost::SyncScanner;

// Two characters number a request: no more sends than they can tell apart.
constexpr int kMaxSends = 256;
// Driver requests stop here, leaving sends for the line to get in step.
constexpr int kDriverSends = 192;
constexpr int kMaxLate = 8;

enum Fate { kOnTime, kLate, kLost, kDuplicated, kNak, kChanged, kCut, kSplit, kFates };

template <typename Lens>
bool Holds(const Lens& lens, int len)
{
    return std::find(lens.begin(), lens.end(), len) != lens.end();
}

// The reply to request `id`: an ACK, or a frame whose characters repeat the
// request's number.
QByteArray ReplyOf(int id, int len)
{
    if (len == 1)
        return QByteArray(1, fx::ACK);
    QByteArray r(len, '0');
    r[0] = fx::STX;
    for (int i = 1; i <= len - 4; ++i)
        r[i] = fx::HexChar(i % 2 ? unsigned(id) >> 4 : unsigned(id));
    r[len - 3] = fx::ETX;
    fx::PutSum(r, len - 3);
    return r;
}

int NumberOf(const QByteArray& frame)
{
    return int(fx::HexValue(uchar(frame[1])) << 4 | fx::HexValue(uchar(frame[2])));
}

// One character changed. In a frame it stays a hexadecimal character, so
// that the sum tells it (the rule relies on the sum, as the driver does); an
// ACK becomes a byte that belongs in no frame.
void Change(QByteArray* b, int pos, int to)
{
    const int len = b->size();
    if (len == 1) {
        (*b)[0] = "GHIJKLMNOPQRSTUV"[to % 16];
        return;
    }
    // The data characters, then the two of the sum.
    const int k = pos % (len - 2);
    const int at = k < len - 4 ? 1 + k : k + 2;
    (*b)[at] = fx::HexChar(fx::HexValue(uchar((*b)[at])) + 1 + unsigned(to % 15));
}

// Bytes, each with the request whose reply it belongs to.
struct Bytes {
    QByteArray data;
    std::vector<int> from;

    int Size() const { return data.size(); }
    void Append(const QByteArray& b, int id)
    {
        data.append(b);
        from.insert(from.end(), size_t(b.size()), id);
    }
    void Append(const Bytes& b, int pos = 0)
    {
        data.append(b.data.mid(pos));
        from.insert(from.end(), b.from.begin() + pos, b.from.end());
    }
};

// The line: replies queued in the order their requests were sent, each with
// the slot it comes in.
class Line {
public:
    void Answer(long long slot, int id, const QByteArray& reply, Input& in)
    {
        const int len = reply.size();
        const int fate = in.Byte() % kFates;
        const int p = fate == kLate || fate == kChanged || fate == kCut || fate == kSplit ? in.Byte() : 0;
        const long long at = std::max(slot, last_);
        switch (fate) {
        case kOnTime: Put(at, id, reply); break;
        case kLate: Put(std::max(slot + 1 + p % kMaxLate, last_), id, reply); break;
        case kLost: break;
        case kDuplicated: Put(at, id, reply + reply); break;
        case kNak: Put(at, id, QByteArray(1, fx::NAK)); break;
        case kChanged: {
            QByteArray b = reply;
            Change(&b, p, in.Byte());
            Put(at, id, b);
            break;
        }
        case kCut:
            if (len > 1)
                Put(at, id, reply.left(1 + p % (len - 1)));
            break;
        case kSplit: {
            const int head = len > 1 ? 1 + p % (len - 1) : len;
            Put(at, id, reply.left(head));
            if (head < len)
                Put(at + 1, id, reply.mid(head));
            break;
        }
        }
    }
    // What comes in the slot; nothing is queued for an earlier one.
    Bytes Take(long long slot)
    {
        Bytes got;
        while (!queue_.empty() && queue_.front().slot <= slot) {
            FUZZ_CHECK(queue_.front().slot == slot, "a reply for slot %lld still queued in %lld", queue_.front().slot,
                       slot);
            got.Append(queue_.front().bytes, queue_.front().id);
            queue_.pop_front();
        }
        return got;
    }
    bool Idle() const { return queue_.empty(); }
    // The requests whose replies (or what is left of them) are still to come.
    std::vector<int> Coming() const
    {
        std::vector<int> ids;
        for (const Piece& p : queue_)
            ids.push_back(p.id);
        return ids;
    }

private:
    struct Piece {
        long long slot;
        int id;
        QByteArray bytes;
    };
    void Put(long long slot, int id, const QByteArray& bytes)
    {
        queue_.push_back({slot, id, bytes});
        last_ = slot;
    }

    std::deque<Piece> queue_;
    long long last_ = 0;  // the slot of the last reply queued: none comes before it
};

class Host {
public:
    Host(int maxUnits, Input& in) : in_(in), step_(maxUnits), choices_(fxhost::SyncReadChoices(maxUnits)) {}

    void Run()
    {
        for (;;) {
            int onTime = 0;
            while (!step_.InStep() && sends_ < kMaxSends) {
                // From when the input is spent every reply comes on time, and
                // those late ones still queued within kMaxLate slots.
                onTime += in_.Empty();
                FUZZ_CHECK(onTime <= kMaxLate + 2, "still out of step after %d sync reads on time", onTime - 1);
                Sync();
            }
            if (sends_ >= kDriverSends || in_.Empty())
                return;
            Driver();
        }
    }

private:
    // A request goes out in the next slot; its number.
    int Send(int replyLen)
    {
        if (!claimed_ && line_.Idle() && waiting_.Size() == 0)
            claimed_ = true;
        const int id = sends_++;
        replies_.push_back(ReplyOf(id, replyLen));
        line_.Answer(++slot_, id, replies_.back(), in_);
        return id;
    }

    void Driver()
    {
        const int kind = in_.Byte() % 65;
        const int len = kind == 0 ? 1 : fx::DataReplyLen(kind);
        const int id = Send(len);
        const Bytes got = line_.Take(slot_);
        // Up to the reply's length, or a NAK alone.
        const int n = got.Size() > 0 && got.data[0] == fx::NAK ? 1 : std::min(len, got.Size());
        const QByteArray reply = got.data.left(n);
        const bool good = len == 1 ? reply.size() == 1 && reply[0] == fx::ACK
                                   : reply.size() == len && fx::IsDataReply(reply.constData(), len);
        if (good) {
            for (int i = 0; i < n && claimed_; ++i)
                FUZZ_CHECK(got.from[size_t(i)] == id, "request %d (a reply of %d bytes) took request %d's reply", id,
                           len, got.from[size_t(i)]);
            return;
        }
        step_.Owe(len);
        waiting_ = Bytes();
        waiting_.Append(got, n);
    }

    void Sync()
    {
        const std::deque<int> owed = step_.Owed();
        const SyncRead* next = step_.NextSync();
        if (!next) {
            for (const SyncRead& c : choices_)
                FUZZ_CHECK(Holds(owed, c.replyLen), "no sync read left, yet length %d is not owed", c.replyLen);
            step_.Forget();
            claimed_ = false;
            waiting_ = Bytes();
            return;
        }
        const SyncRead& read = *next;
        const int len = read.replyLen;
        FUZZ_CHECK(!Holds(owed, len), "a sync read of %d bytes, a length owed", len);
        FUZZ_CHECK(read.dataBytes >= 1 && read.dataBytes <= 64 && len == fx::DataReplyLen(read.dataBytes),
                   "a sync read of %d data bytes, a reply of %d", read.dataBytes, len);
        FUZZ_CHECK(step_.Awaited() == len && step_.Owed().size() == owed.size() + 1 && step_.Owed().back() == len &&
                       std::equal(owed.begin(), owed.end(), step_.Owed().begin()),
                   "the owed replies before a sync read of %d changed", len);

        const int id = Send(len);
        Bytes seen = waiting_;
        waiting_ = Bytes();
        seen.Append(line_.Take(slot_));
        // The line hands bytes over in pieces of any size.
        SyncScanner scan(len);
        const int piece = 1 + id % 8;
        long long taken = 0;
        for (int at = 0; at < seen.Size() && !step_.InStep(); at += piece) {
            for (bool found = scan.Feed(seen.data.constData() + at, std::min(piece, seen.Size() - at));
                 found && !step_.InStep(); found = scan.Feed(nullptr, 0)) {
                const QByteArray reply = scan.Take();
                FUZZ_CHECK(reply.size() == len && reply[0] == fx::STX, "a reply of %d bytes found for %d",
                           int(reply.size()), len);
                const int from = NumberOf(reply);
                FUZZ_CHECK(from < sends_ && reply == replies_[size_t(from)], "a reply found is no reply sent, whole");
                step_.Matched(len);
                ++taken;
                if (step_.InStep() && claimed_)
                    FUZZ_CHECK(from == id, "sync read %d (a reply of %d bytes) took request %d's reply", id, len, from);
            }
        }
        scan.Finish();
        const long long starts = std::count_if(seen.data.begin(), seen.data.end(),
                                               [](char c) { return c == fx::STX || c == fx::ACK || c == fx::NAK; });
        const long long passed = std::min<long long>(seen.Size(), scan.Discarded() + taken * len);
        FUZZ_CHECK(step_.InStep() ? passed <= seen.Size() : passed == seen.Size(),
                   "%lld bytes passed over and taken of %d", passed, seen.Size());
        FUZZ_CHECK(step_.InStep() || scan.RepliesDiscarded() + taken == starts, "%lld replies passed over of %lld",
                   scan.RepliesDiscarded() + taken, starts);
        // What is still to come is owed; in step, nothing is.
        for (int coming : claimed_ ? line_.Coming() : std::vector<int>())
            FUZZ_CHECK(!step_.InStep() && Holds(step_.Owed(), replies_[size_t(coming)].size()),
                       "request %d's reply is still to come, yet not owed%s", coming,
                       step_.InStep() ? " (in step)" : "");
    }

    Input& in_;
    LineStep step_;
    const std::vector<SyncRead> choices_;
    Line line_;
    Bytes waiting_;  // left after a failed exchange, before the sync read's send
    std::vector<QByteArray> replies_;  // by request number, as sent
    long long slot_ = 0;
    int sends_ = 0;
    bool claimed_ = true;  // false from a Forget until nothing is left to come
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    // 0 stands for a usual controller's 32.
    const int units = in.Byte();
    Host host(units == 0 ? 32 : units, in);
    host.Run();
    return 0;
}
