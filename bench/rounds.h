// One exchange of the host loop, set up for a benchmark: the request is taken
// from ComCommunication and the reply handed to DataCom, through the exported
// functions. The controller's replies are recorded once in the set-up, so a
// timed round costs the driver's work only.
#ifndef FXBENCH_ROUNDS_H
#define FXBENCH_ROUNDS_H

#include "Mitsubishi_FX.h"

#include <QByteArray>

namespace fxbench {

enum class RoundKind {
    Read2,     // poll block D100, 1 word: 2 data bytes
    Read32,    // poll block D100-D115: 32 data bytes
    Read64,    // poll block D100-D131: 64 data bytes
    Force,     // write entry M10 = 1: one force frame
    WordWrite, // write entry D200 = 0x1234: one block write of one word
    DBitPair,  // write entry D_bit 300.3 = 1: read D300, then write it back
};

constexpr RoundKind kRoundKinds[] = {RoundKind::Read2, RoundKind::Read32, RoundKind::Read64,
                                     RoundKind::Force, RoundKind::WordWrite, RoundKind::DBitPair};

const char* RoundName(RoundKind kind);

// Owns the driver instance while it lives (resets it on entry and exit); one
// rig at a time.
class RoundRig {
public:
    explicit RoundRig(RoundKind kind);
    ~RoundRig();
    RoundRig(const RoundRig&) = delete;
    RoundRig& operator=(const RoundRig&) = delete;

    // One round: a write kind first queues its entry with AddListWriteVar.
    // False when a frame was missing or a reply not taken as good.
    bool Run();

    bool ok() const { return ok_; }
    // A write kind: each round queues a write entry first.
    bool Writes() const;
    int Frames() const { return frames_; }
    // Bytes of request frame f (0 or 1) of a round.
    int FrameLen(int f) const { return f >= 0 && f < frames_ ? frameLens_[f] : 0; }
    // Characters on the line for one round, requests and replies.
    int WireChars() const { return chars_; }
    // Line time of those characters at `baud`, 10 bits per character (7E1).
    double WireMicros(int baud) const { return 1e6 * 10.0 * chars_ / baud; }

private:
    RoundKind kind_;
    ComInfo info_;
    RW_VAR write_;
    QByteArray replies_[2];
    int frameLens_[2] = {0, 0};
    int frames_ = 0;
    int chars_ = 0;
    bool ok_ = false;
};

}  // namespace fxbench

#endif
