// fxhost's guard against late replies: a line carrying a stale reply (a late
// answer to an earlier request, at any time) and the genuine one, which a
// controller sends after it and which begins within its longest turnaround
// once the request is on its side; the reply collected as fxhost collects it
// (the bytes that came since the request was sent, up to its length or a
// first byte NAK, by its deadline) and then judged by the guard.
//
// Invariants: a complete reply the guard takes for genuine holds genuine
// bytes only (but for a stale prefix completed by a genuine NAK, which the
// driver's frame checks refuse); on a line with no stale reply, a complete genuine reply is
// never rejected; the quiet time after a reply never ends before the
// genuine reply's first byte is due, nor before the collection ended.
#include "ReplyGuard.h"
#include "fuzz_support.h"

#include <algorithm>
#include <vector>

namespace {

using fxfuzz::Input;
using fxhost::GuardedExchange;
using fxhost::GuardVerdict;

constexpr char kNak = 0x15;
// Character times: 300 to 230400 baud, 10 or 11 bits a character.
constexpr int kBauds[] = {300, 1200, 9600, 19200, 38400, 57600, 115200, 230400};

struct Byte {
    double seenNs;  // from the request's send
    char value;
    bool genuine;
};

// Bytes one after another at a character time each, the first seen a
// character after startNs.
void Stream(std::vector<Byte>* line, double startNs, int count, double charNs, bool nakFirst, bool genuine,
            Input& in)
{
    for (int i = 0; i < count; ++i) {
        const char value = i == 0 && nakFirst ? kNak : char('0' + in.Byte() % 16);
        line->push_back({startNs + (i + 1) * charNs, value, genuine});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    GuardedExchange x;
    x.requestChars = in.Range(1, 300);
    const int want = in.Range(1, 300);
    x.charNs = in.Range(10, 11) * 1e9 / kBauds[in.Range(0, 7)];
    x.longestTurnaroundMs = in.Range(0, 500);
    x.pacedLine = in.Bit();
    const double requestNs = x.requestChars * x.charNs;

    // The stale reply: anywhere from before the send to past the deadline.
    std::vector<Byte> line;
    const bool stale = in.Bit();
    const double deadlineNs = (x.requestChars + want + 2) * x.charNs + x.longestTurnaroundMs * 1e6;
    double freeNs = -1e18;
    if (stale) {
        const double startNs = (in.Range(-1000, 1000) / 1000.0) * deadlineNs;
        const int count = in.Range(1, 300);
        Stream(&line, startNs, count, x.charNs, in.Bit(), false, in);
        freeNs = startNs + count * x.charNs;
    }
    // The genuine reply, after the stale one on the line.
    const bool nak = in.Bit();
    const double genuineNs = std::max(requestNs + in.Range(0, 1000) / 1000.0 * x.longestTurnaroundMs * 1e6, freeNs);
    Stream(&line, genuineNs, nak ? 1 : want, x.charNs, nak, true, in);

    // What was there before the send is drained; the rest is collected.
    std::vector<Byte> reply;
    size_t next = 0;
    while (next < line.size() && line[next].seenNs < 0)
        ++next;
    x.collectedNs = deadlineNs;
    for (; next < line.size() && line[next].seenNs <= deadlineNs; ++next) {
        reply.push_back(line[next]);
        if (int(reply.size()) == want || (want > 1 && reply[0].value == kNak)) {
            x.collectedNs = line[next].seenNs;
            ++next;
            break;
        }
    }
    x.haveReply = !reply.empty();
    x.firstByteNs = x.haveReply ? reply[0].seenNs : 0;
    const bool complete = int(reply.size()) == want || (x.haveReply && reply[0].value == kNak);

    const double quietUntil = fxhost::QuietUntilNs(x);
    FUZZ_CHECK(quietUntil >= x.collectedNs, "quiet until %.0f, collected %.0f", quietUntil, x.collectedNs);
    FUZZ_CHECK(quietUntil + 1 >= requestNs + x.charNs + x.longestTurnaroundMs * 1e6, "quiet until %.0f", quietUntil);
    // The line is quiet until then, that instant included (to a ns of rounding).
    long long inQuiet = 0;
    for (size_t i = next; i < line.size() && line[i].seenNs <= quietUntil + 1; ++i)
        ++inQuiet;
    const GuardVerdict v = fxhost::Judge(x, inQuiet);

    FUZZ_CHECK((v == GuardVerdict::NoReply) == reply.empty(), "verdict %d on %zu bytes", int(v), reply.size());
    // A stale reply shorter than the genuine one's slot can be followed by a
    // genuine NAK that fills it exactly: nothing on the line tells them
    // apart, but such a reply ends in a NAK where a frame has its sum, and
    // the driver's frame checks refuse it.
    if (v == GuardVerdict::Genuine && complete && !(nak && reply.back().value == kNak && reply.back().genuine))
        for (const Byte& b : reply)
            FUZZ_CHECK(b.genuine, "a stale byte taken for genuine (first seen %.0f ns)", x.firstByteNs);
    if (!stale && complete)
        FUZZ_CHECK(v == GuardVerdict::Genuine, "a clean genuine reply rejected: verdict %d", int(v));
    return 0;
}
