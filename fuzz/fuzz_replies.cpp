// Replies: a fuzzed host drives the communication calls. Each input is a
// sequence of host actions (queue writes and once-reads, re-plan, write
// values) and exchanges whose reply is the controller's right answer, no
// reply, ACK, NAK, raw bytes, the answer to an earlier request, a damaged
// answer or a well-framed frame with any content.
//
// Invariants: DataCom accepts exactly the replies that are a lone ACK or a
// frame of the expected length with STX, ETX and a correct sum; a refused
// reply leaves the image as it was; an accepted one changes nothing outside
// the elements of its request; a refused frame is handed out again, never
// more than the retry limit allows; return codes are those of the owner
// kind; and once the line is clean, every write and once-read entry ends
// exactly once, through one callback for its owner.
#include "FxController.h"
#include "fuzz_support.h"

#include <map>
#include <set>
#include <vector>

namespace {

using fxfuzz::Input;

using fxtest::Owner;

struct State {
    std::map<Owner, int> pending;  // queued owners, expected to be heard once
    std::vector<QByteArray> answers;  // earlier right answers, for wrong-request replies
    int nextId = 0;
};
State* g_state = nullptr;

int32_t Callback(int32_t, int32_t kind, int32_t id, int32_t result)
{
    FUZZ_CHECK(result == 1 || result == 2, "callback result %d", result);
    if (kind == 0 && id == -1)
        return 0;  // SetRegisterData's entries share this owner
    auto it = g_state->pending.find({kind, id});
    FUZZ_CHECK(it != g_state->pending.end(), "callback for owner %d/%d: twice, or never queued", kind, id);
    g_state->pending.erase(it);
    return 0;
}

// What the link protocol accepts, written apart from the driver's check.
bool WellFormed(const QByteArray& r, int expectedLen)
{
    return r.size() == expectedLen && fxtest::HostAccepts(r);
}

// Image bytes a good data reply to `p` may change: the elements of its request.
fxfuzz::ByteRange StoreRange(const Protocol& p)
{
    const fx::RegisterType* t = fx::FindRegisterType(p.var.regType);
    if (!t || p.reqKind != 1)
        return {};
    switch (t->kind) {
    case fx::ElemKind::Bit:
        return fxfuzz::ElementBytes(t->area, (long long)(p.var.regAddr) - ((p.var.regAddr % 8) + 8) % 8,
                                    8LL * (p.dataLen / 2), 8);
    case fx::ElemKind::Word16:
    case fx::ElemKind::DBit:
        return fxfuzz::ElementBytes(t->area, p.var.regAddr, p.dataLen / 4, 1);
    case fx::ElemKind::Word32:
        return fxfuzz::ElementBytes(t->area, p.var.regAddr, p.dataLen / 8, 1);
    }
    return {};
}

RW_VAR FuzzVar(Input& in)
{
    RW_VAR v = fxfuzz::FuzzRecord(in);
    v.stationNo = in.Byte() % 4;
    v.accessKind = in.Byte() % 3;
    v.data = in.Bytes(12);
    return v;
}

class Host {
public:
    Host(Input& in, State& st) : in_(in), st_(st)
    {
        info_.maxUnits = in.Bit() ? in.Range(1, 64) : in.Range(-2, 300);
        info_.retryLimit = in.Range(0, 4);
        info_.runMode = in.Byte() % 4 == 0 ? 0 : 2;
        info_.useVarStation = in.Bit();
        info_.defaultStation = in.Byte() % 4;
        info_.callbackArg = 3;
        SetComInfo(&info_);
        RegistCallBackFuncIntf(&Callback, 0);
        for (int i = 0; i < 16; ++i) {
            const uint16_t at = in.U16();
            plc_.SetByteAt(at, in.Byte());
        }
    }

    void Run()
    {
        for (int step = 0; step < 3000 && !in_.Empty(); ++step) {
            switch (in_.Byte() % 12) {
            case 0: QueueWrite(); break;
            case 1: QueueOnceRead(); break;
            case 2: Replan(); break;
            case 3: WriteValues(); break;
            case 4: AddPollBlock(); break;
            case 5: StrayReply(); break;
            default: Exchange(false); break;
            }
        }
        Drain();
    }

private:
    void QueueWrite()
    {
        RW_VAR v = FuzzVar(in_);
        v.ownerKind = in_.Byte() % 13;
        v.ownerId = st_.nextId++;
        const int before = PLC_driver.writeList.size();
        const int after = AddListWriteVar(&v);
        FUZZ_CHECK(after == (before < fx_contract::kListLimit ? before + 1 : 0), "write list %d -> %d", before, after);
        if (after > before)
            st_.pending[{v.ownerKind, v.ownerId}] = 1;
    }

    void QueueOnceRead()
    {
        RW_VAR v = FuzzVar(in_);
        v.ownerKind = in_.Byte() % 13;
        v.ownerId = st_.nextId++;
        const Owner o{v.ownerKind, v.ownerId};
        const int before = PLC_driver.onceReadList.size();
        const int after = AddListOnceReadVar(&v);
        FUZZ_CHECK(after <= fx_contract::kListLimit, "once-read list holds %d", after);
        FUZZ_CHECK(after > 0 || PLC_driver.onceReadList.size() == before, "returned 0, list %d -> %d", before,
                   PLC_driver.onceReadList.size());
        if (PLC_driver.onceReadList.size() > before)
            st_.pending[o] = 2;
    }

    void Replan()
    {
        QList<Keyboard> keys;
        const int n = in_.Byte() % 6;
        for (int i = 0; i < n; ++i)
            keys.append(fxfuzz::FuzzKey(in_));
        const int blocks = ReCreatReadVarList(keys);
        FUZZ_CHECK(blocks == PLC_driver.readList.size(), "planned %d, list holds %d", blocks,
                   PLC_driver.readList.size());
    }

    void WriteValues()
    {
        const QString type = in_.Type();
        const int addr = in_.Number();
        int count = in_.Count();
        if (count > 4096 || count < -4096)
            count %= 4096;  // a huge count is the host calls target's concern
        QByteArray values = in_.Bytes(16);
        SetRegisterData(type, addr, in_.Byte(), &values, count);
    }

    // A block given as it is, in whatever form.
    void AddPollBlock()
    {
        RW_VAR v = FuzzVar(in_);
        v.ownerId = -1;
        AddListReadVar(&v);
    }

    // A reply with nothing asked: nothing may change.
    void StrayReply()
    {
        if (!PLC_driver.sendQueue.isEmpty())
            return;
        QByteArray r = in_.Bytes(20);
        fxfuzz::ImageCopy before;
        before.Take();
        const int w = PLC_driver.writeList.size(), o = PLC_driver.onceReadList.size();
        const int code = DataCom(&r);
        FUZZ_CHECK(code == 100, "DataCom with nothing asked returned %d", code);
        FUZZ_CHECK(before.Same() && w == PLC_driver.writeList.size() && o == PLC_driver.onceReadList.size(),
                   "a reply with nothing asked changed the driver");
    }

    QByteArray ChooseReply(const Protocol& p, const QByteArray& frame, bool clean, bool& none)
    {
        const QByteArray right = plc_.Answer(frame);
        none = false;
        if (clean)
            return right;
        switch (in_.Byte() % 10) {
        case 0: return QByteArray();
        case 1: return QByteArray(1, '\x06');
        case 2: return QByteArray(1, '\x15');
        case 3: return in_.Bytes(64);
        case 4:
            if (!st_.answers.empty())
                return st_.answers[in_.Byte() % st_.answers.size()];
            return right;
        case 5: {
            QByteArray r = right;
            const int n = 1 + in_.Byte() % 3;
            for (int i = 0; i < n && !r.isEmpty(); ++i) {
                const int at = in_.Byte() % r.size();
                r[at] = char(r.at(at) ^ (in_.Byte() | 1));
            }
            return r;
        }
        case 6: {
            // Well framed, right length or a little off, any characters.
            const long long want = (long long)p.recvLen + (in_.Byte() % 4 == 0 ? int(in_.Byte() % 5) - 2 : 0);
            if (want < 6 || want > 600)
                return right;
            const int len = int(want);
            QByteArray chars;
            for (int i = 1; i < len - 3; ++i)
                chars.append(char(in_.Byte()));
            return fxtest::Framed(chars);
        }
        case 7:
            none = true;
            return QByteArray();
        default: return right;
        }
    }

    // One exchange; false when nothing was due.
    bool Exchange(bool clean)
    {
        Protocol* p = ComCommunication();
        if (!p) {
            FUZZ_CHECK(!repeatDue_, "a refused frame was not handed out again");
            return false;
        }
        FUZZ_CHECK(p == &PLC_driver.sendQueue.first(), "the request handed out is not the first queued");
        const Protocol sent = *p;
        const QByteArray frame = p->sendData.left(p->sendLen);
        if (repeatDue_)
            FUZZ_CHECK(frame == lastFrame_, "a refused frame was not handed out again");

        bool none = false;
        QByteArray reply = ChooseReply(sent, frame, clean, none);
        fxfuzz::ImageCopy before;
        before.Take();
        const int code = DataCom(none ? nullptr : &reply);
        const QByteArray& got = none ? QByteArray() : reply;

        FUZZ_CHECK(fxtest::IsReplyCode(code, sent.var.ownerKind), "DataCom returned %d for owner kind %d", code,
                   sent.var.ownerKind);
        const bool good = WellFormed(got, sent.recvLen);
        FUZZ_CHECK((code == 1) == good, "reply of %d bytes for a %d-byte answer: DataCom %d, well formed %d",
                   int(got.size()), sent.recvLen, code, int(good));
        if (code != 1) {
            FUZZ_CHECK(before.Same(), "a refused reply changed the image at byte %ld", before.FirstChange());
        } else {
            const fxfuzz::ByteRange r = got.size() == 1 ? fxfuzz::ByteRange{} : StoreRange(sent);
            FUZZ_CHECK(before.ChangesWithin(r.from, r.to),
                       "a reply for %s %d (%d characters) changed image byte %ld outside [%zu, %zu)",
                       sent.var.regType.toLatin1().constData(), sent.var.regAddr, sent.dataLen,
                       before.FirstChange(), r.from, r.to);
            if (got.size() > 1 && st_.answers.size() < 8)
                st_.answers.push_back(got);
        }
        FUZZ_CHECK(info_.failCount >= 0 && info_.failCount <= info_.retryLimit, "failCount %d, retry limit %d",
                   info_.failCount, info_.retryLimit);
        zeros_ = code == 0 ? zeros_ + 1 : 0;
        FUZZ_CHECK(zeros_ <= info_.retryLimit, "%d refusals in a row with retry limit %d", zeros_,
                   info_.retryLimit);
        repeatDue_ = code == 0;
        lastFrame_ = frame;
        return true;
    }

    // The line is clean from here on: every entry must end, each owner once.
    void Drain()
    {
        // Frames still to come: a bit write is a pair, a write entry longer than
        // one frame can carry goes out in several.
        long long frames = PLC_driver.onceReadList.size() + 2;
        for (const RW_VAR& w : PLC_driver.writeList) {
            const fx::RegisterType* t = fx::FindRegisterType(w.regType);
            const bool counters = t && t->kind == fx::ElemKind::Word32;
            const long long per = counters ? 2LL * fx::CountersPerFrame(info_.maxUnits) : fx::WordsPerFrame(info_.maxUnits);
            // An entry longer than one frame and inside its range holds at most
            // a whole area; one past its range is given up without a frame.
            const long long units = std::min<long long>(w.regCount, fx::kAreaDWords);
            frames += w.regCount > 127 ? (units + per - 1) / per : 2;
        }
        const long long retries = std::max(0, info_.retryLimit) + 1LL;
        const long long bound = frames * retries * 2 + 4LL * (PLC_driver.readList.size() + 1);
        for (long long i = 0; i < bound; ++i) {
            if (PLC_driver.writeList.isEmpty() && PLC_driver.onceReadList.isEmpty() &&
                PLC_driver.sendQueue.isEmpty())
                break;
            Exchange(true);
        }
        FUZZ_CHECK(PLC_driver.writeList.isEmpty() && PLC_driver.onceReadList.isEmpty(),
                   "entries left after %lld clean exchanges: %d writes, %d once-reads", bound,
                   PLC_driver.writeList.size(), PLC_driver.onceReadList.size());
        FUZZ_CHECK(st_.pending.empty(), "%zu owners never heard back (first %d/%d)", st_.pending.size(),
                   st_.pending.begin()->first.kind, st_.pending.begin()->first.id);
    }

    Input& in_;
    State& st_;
    ComInfo info_;
    fxsim::FxController plc_;
    QByteArray lastFrame_;
    bool repeatDue_ = false;
    int zeros_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fxfuzz::ResetDriver();
    State st;
    g_state = &st;
    Input in(data, size);
    {
        Host host(in, st);
        host.Run();
    }
    g_state = nullptr;
    fxfuzz::ResetDriver();
    return 0;
}
