/*
 * Prepares one request-and-reply exchange with the FX driver and replays it for timing. The
 * constructor resets the driver, sets up a poll block or a write entry, and runs the exchange once
 * against a simulated controller, keeping its replies. Run then goes through the same frames with
 * the stored replies, so the simulator takes no part in it.
 */
#include "rounds.h"

#include "FxController.h"
#include "bench_support.h"

namespace fxbench {

namespace {

int32_t IgnoreCallback(int32_t, int32_t, int32_t, int32_t) { return 0; }

bool IsWrite(RoundKind k) { return k == RoundKind::Force || k == RoundKind::WordWrite || k == RoundKind::DBitPair; }

int ReadWords(RoundKind k) { return k == RoundKind::Read2 ? 1 : (k == RoundKind::Read32 ? 16 : 32); }

// After five write entries in a row the scheduler gives the other lists a
// turn; with them empty that turn hands out nothing, and the host asks again.
Protocol* NextFrame()
{
    Protocol* p = ComCommunication();
    return p ? p : ComCommunication();
}

}  // namespace

const char* RoundName(RoundKind kind)
{
    switch (kind) {
    case RoundKind::Read2: return "read_2B";
    case RoundKind::Read32: return "read_32B";
    case RoundKind::Read64: return "read_64B";
    case RoundKind::Force: return "force";
    case RoundKind::WordWrite: return "word_write";
    case RoundKind::DBitPair: return "dbit_pair";
    }
    return "?";
}

RoundRig::RoundRig(RoundKind kind) : kind_(kind), info_(HostRecord(64))
{
    ResetDriver();
    SetComInfo(&info_);
    RegistCallBackFuncIntf(&IgnoreCallback, 0);

    fxsim::FxController plc;
    // Fills D100-D131, the longest block read, with a different value in each word: D100 is
    // 0x1234, D101 is 0x1335.
    for (int i = 0; i < 32; ++i)
        plc.SetWord(fx::RegId::D, 100 + i, 0x1234u + 0x0101u * static_cast<unsigned>(i));
    // Bit 3 is clear in 0x00F0, so setting D_bit 300.3 really changes the word, to 0x00F8.
    plc.SetWord(fx::RegId::D, 300, 0x00F0);

    switch (kind) {
    case RoundKind::Read2:
    case RoundKind::Read32:
    case RoundKind::Read64: {
        QList<Keyboard> vars{Key("D", 100, ReadWords(kind))};
        if (ReCreatReadVarList(vars) != 1)
            return;
        break;
    }
    case RoundKind::Force:
        write_ = fxtest::Var("M", 10, 1, QByteArray(1, '\1'), 3, 7);
        break;
    case RoundKind::WordWrite:
        // Low byte first: 0x34, 0x12 is the word 0x1234.
        write_ = fxtest::Var("D", 200, 1, QByteArray("\x34\x12", 2), 3, 7);
        break;
    case RoundKind::DBitPair:
        // Bits are numbered through the words, 16 to each: 300.3 is element 4803.
        write_ = fxtest::Var("D_bit", 300 * 16 + 3, 1, QByteArray(1, '\1'), 3, 7);
        break;
    }
    if (IsWrite(kind))
        AddListWriteVar(&write_);

    // One round against the controller records the replies and the line
    // characters, and proves that the frames are accepted.
    frames_ = IsWrite(kind) ? (kind == RoundKind::DBitPair ? 2 : 1) : 1;
    for (int f = 0; f < frames_; ++f) {
        Protocol* p = NextFrame();
        if (!p)
            return;
        const QByteArray frame = p->sendData.left(p->sendLen);
        replies_[f] = plc.Answer(frame);
        frameLens_[f] = frame.size();
        chars_ += frame.size() + replies_[f].size();
        if (DataCom(&replies_[f]) != 1)
            return;
    }
    // Reached only when every frame was answered and taken; the early returns leave ok_ false.
    ok_ = plc.GetStats().naks == 0;
}

RoundRig::~RoundRig() { ResetDriver(); }

bool RoundRig::Writes() const { return IsWrite(kind_); }

bool RoundRig::Run()
{
    if (IsWrite(kind_))
        AddListWriteVar(&write_);
    for (int f = 0; f < frames_; ++f) {
        // Replies are matched by position alone, so the driver must hand out its frames in the
        // recorded order.
        if (!NextFrame())
            return false;
        if (DataCom(&replies_[f]) != 1)
            return false;
    }
    return true;
}

}  // namespace fxbench
