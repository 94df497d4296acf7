#include "fault_soak.h"

#include "stress_support.h"

#include "common/FxFrame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fxstress {

const char* LineFaultName(LineFault f)
{
    switch (f) {
    case LineFault::None: return "none";
    case LineFault::Drop: return "drop";
    case LineFault::CorruptOne: return "corrupt-one";
    case LineFault::CorruptMany: return "corrupt-many";
    case LineFault::Truncate: return "truncate";
    case LineFault::Nak: return "nak";
    case LineFault::Late: return "late";
    case LineFault::DropRequest: return "drop-request";
    case LineFault::CorruptRequest: return "corrupt-request";
    case LineFault::Count: break;
    }
    return "?";
}

namespace {

constexpr int kMaxPendingWrites = 48;
constexpr int kMaxPendingOnce = 32;
constexpr size_t kMaxViolations = 20;

// Reply faults are applied here to the controller model's clean answer
// rather than by its Exchange, which re-corrupts any corruption that would
// happen to pass the sum and so could never show what the sum lets through.
// Request faults are the model's own: what it makes of a lost or damaged
// request is exactly what is under test.
class Line {
public:
    explicit Line(uint64_t seed) : rng_(seed) {}

    void Set(LineFault only, double rate)
    {
        only_ = only;
        rate_ = rate;
    }

    LineFault Draw()
    {
        if (only_ == LineFault::None || Unit() >= rate_)
            return LineFault::None;
        if (only_ != LineFault::Count)
            return only_;
        return LineFault(1 + Below(int(LineFault::Count) - 1));  // every kind, in equal shares
    }

    // Applies the fault to a clean reply. A one-byte reply has no shorter
    // non-empty prefix: truncating it loses it.
    LineFault Apply(LineFault f, QByteArray& reply)
    {
        switch (f) {
        case LineFault::None:
        case LineFault::Late:
        case LineFault::DropRequest:
        case LineFault::CorruptRequest:
        case LineFault::Count:
            break;
        case LineFault::Drop:
            reply.clear();
            break;
        case LineFault::CorruptOne:
            Corrupt(reply, 1);
            break;
        case LineFault::CorruptMany:
            Corrupt(reply, 2 + Below(3));
            break;
        case LineFault::Truncate:
            if (reply.size() < 2) {
                reply.clear();
                return LineFault::Drop;
            }
            reply.truncate(1 + Below(reply.size() - 1));
            break;
        case LineFault::Nak:
            reply = QByteArray(1, '\x15');
            break;
        }
        return f;
    }

    int Below(int n) { return n <= 1 ? 0 : int(rng_() % uint64_t(n)); }
    double Unit() { return double(rng_() >> 11) * (1.0 / 9007199254740992.0); }

private:
    // `changes` distinct bytes, each XORed with a non-zero value.
    void Corrupt(QByteArray& bytes, int changes)
    {
        const int size = bytes.size();
        changes = std::min(changes, size);
        int picked[4];
        for (int k = 0; k < changes; ++k) {
            int at = Below(size);
            while (std::find(picked, picked + k, at) != picked + k)
                at = (at + 1) % size;
            picked[k] = at;
            bytes[at] = char(uint8_t(bytes.at(at)) ^ uint8_t(1 + Below(255)));
        }
    }

    std::mt19937_64 rng_;
    LineFault only_ = LineFault::None;
    double rate_ = 0;
};

struct Expected {
    uint32_t value;
    Owner owner;
};

// Element of one type: the key of the last-write table.
struct Element {
    fx::RegId id;
    int n;
    bool operator<(const Element& o) const { return id != o.id ? id < o.id : n < o.n; }
};

struct Written {
    Element e;
    uint32_t value;
};

const fx::RegisterType* TypeOf(fx::RegId id)
{
    for (const fx::RegisterType& t : fx::kRegisterTypes)
        if (t.id == id)
            return &t;
    return &fx::kRegisterTypes[0];
}

uint32_t ValueIn(const fxsim::FxController& plc, const Element& e)
{
    return IsBitKind(TypeOf(e.id)) ? uint32_t(plc.GetBit(e.id, e.n)) : plc.GetWord(e.id, e.n);
}

bool IsWriteFrame(const QByteArray& frame)
{
    return frame.size() > 1 && (frame.at(1) == fx::CMD_WRITE || frame.at(1) == fx::CMD_FORCE_ON ||
                                frame.at(1) == fx::CMD_FORCE_OFF);
}

// Whether two data replies of one length carry different values, read the
// lenient way the driver reads them ("a" counts as "A").
bool DecodesDifferently(const QByteArray& a, const QByteArray& b)
{
    for (int i = 1; i + 3 < a.size(); ++i)
        if (fx::HexValue(uint8_t(a.at(i))) != fx::HexValue(uint8_t(b.at(i))))
            return true;
    return false;
}

class Soak;
Soak* g_soak = nullptr;

class Soak {
public:
    explicit Soak(const SoakConfig& c)
        : config_(c), retryLimit_(std::max(0, c.retryLimit)), line_(0x5EEDull * c.seed + 1), host_(c.seed)
    {
        // No rates: the model draws only the damage of a request the line hits.
        plc_.SetFaults(fxsim::FxController::FaultRates(), c.seed);
    }

    SoakResult Run()
    {
        ResetDriver();
        SetComInfo(&info_);
        g_soak = this;
        RegistCallBackFuncIntf(&Soak::Callback, 0);

        struct Plan {
            LineFault kind;
            double rate;
        };
        std::vector<Plan> plans;
        for (double rate : config_.rates) {
            for (int k = 1; k < int(LineFault::Count); ++k)
                plans.push_back({LineFault(k), rate});
            plans.push_back({LineFault::Count, rate});  // all kinds together
        }
        const uint64_t perSegment = plans.empty() ? 0 : (config_.frames + plans.size() - 1) / plans.size();
        for (size_t s = 0; s < plans.size(); ++s)
            Segment(plans[s].kind, plans[s].rate, perSegment, uint32_t(s));

        g_soak = nullptr;
        ResetDriver();
        return result_;
    }

private:
    static int32_t Callback(int32_t, int32_t kind, int32_t id, int32_t result)
    {
        g_soak->Finished({kind, id}, result);
        return 0;
    }

    void Violation(const std::string& what)
    {
        if (result_.violations.size() < kMaxViolations)
            result_.violations.push_back(segmentName_ + ": " + what);
    }

    void Finished(const Owner& o, int result)
    {
        auto w = pendingWrites_.find(o);
        if (w != pendingWrites_.end()) {
            // The write list is served in order: no later write of these
            // elements has gone out yet, so the controller holds exactly what
            // this one wrote if it landed.
            bool landed = true;
            for (const Written& x : w->second) {
                auto it = lastWrite_.find(x.e);
                if (it != lastWrite_.end() && it->second.owner.kind == o.kind && it->second.owner.id == o.id)
                    writeResult_[x.e] = result;
                if (ValueIn(plc_, x.e) != x.value)
                    landed = false;
            }
            if (result == 1) {
                ++result_.writesAcknowledged;
                if (!landed) {
                    ++result_.writesAcknowledgedMissing;
                    const Written& x = w->second.front();
                    Violation(std::string("write of ") + TypeOf(x.e.id)->name + " " + std::to_string(x.e.n) +
                              " reported done but not in the controller");
                }
            } else {
                ++result_.writesFailed;
                (landed ? result_.writesFailedLanded : result_.writesFailedMissing) += 1;
            }
            pendingWrites_.erase(w);
            if (result != 1 && result != 2)
                Violation("write callback result " + std::to_string(result));
            return;
        }
        if (pendingOnce_.erase(o)) {
            (result == 1 ? result_.onceReadsDone : result_.onceReadsFailed) += 1;
            return;
        }
        Violation("callback for owner " + std::to_string(o.kind) + "/" + std::to_string(o.id) +
                  " that has nothing pending (twice, or never queued)");
    }

    Owner NextOwner() { return {1 + host_.Below(11), nextId_++}; }

    // A write of one to four elements somewhere on the screen, from its own owner.
    void QueueWrite()
    {
        const QList<ScreenVar>& vars = Screen();
        const ScreenVar& v = vars.at(host_.Below(vars.size()));
        const fx::RegisterType* t = fx::FindRegisterType(S(v.type));
        if (t->id == fx::RegId::X)
            return;
        const Owner o = NextOwner();
        RW_VAR w = Var(v.type, 0, 0, QByteArray(), o.kind, o.id);
        w.accessKind = 1;
        std::vector<Written> touched;
        const int elems = fx::CountInElements(t, v.count);
        switch (t->kind) {
        case fx::ElemKind::Bit: {
            const int n = v.addr + host_.Below(elems);
            const uint8_t on = uint8_t(host_.Below(2));
            w.regAddr = n;
            w.regCount = 1;
            w.data = QByteArray(1, char(on));
            Expect({v.id, n}, on, o, touched);
            break;
        }
        case fx::ElemKind::DBit: {
            // Bit writes go to D3000-D3099, one fixed bit per register: the
            // read-modify-write of a register never touches a bit whose last
            // write is checked.
            const int word = 3000 + host_.Below(100);
            const int n = word * 16 + word % 16;
            const uint8_t on = uint8_t(host_.Below(2));
            w.regAddr = n;
            w.regCount = 1;
            w.data = QByteArray(1, char(on));
            Expect({fx::RegId::DBit, n}, on, o, touched);
            break;
        }
        case fx::ElemKind::Word16: {
            if (t->id == fx::RegId::D && v.addr == 3000)
                return;  // the bit writes' registers
            const int first = v.addr + host_.Below(elems);
            const int n = std::min(1 + host_.Below(4), v.addr + elems - first);
            w.regAddr = first;
            w.regCount = n;
            for (int i = 0; i < n; ++i) {
                const uint16_t value = uint16_t(host_.Below(65536));
                w.data.append(char(value & 0xFF)).append(char(value >> 8));
                Expect({v.id, first + i}, value, o, touched);
            }
            break;
        }
        case fx::ElemKind::Word32: {
            const int first = v.addr + host_.Below(elems);
            const int n = std::min(1 + host_.Below(3), v.addr + elems - first);
            w.regAddr = first;
            w.regCount = 2 * n;
            for (int i = 0; i < n; ++i) {
                const uint32_t value = uint32_t(host_.Below(65536)) << 16 | uint32_t(host_.Below(65536));
                for (int b = 0; b < 4; ++b)
                    w.data.append(char(value >> (8 * b)));
                Expect({v.id, first + i}, value, o, touched);
            }
            break;
        }
        }
        const int before = PLC_driver.writeList.size();
        if (AddListWriteVar(&w) != before + 1) {
            Violation("a write was dropped with room in the list");
            return;
        }
        pendingWrites_[o] = touched;
        ++result_.writes;
    }

    void Expect(const Element& e, uint32_t value, const Owner& o, std::vector<Written>& touched)
    {
        lastWrite_[e] = {value, o};
        writeResult_.erase(e);
        touched.push_back({e, value});
        if (IsBitKind(TypeOf(e.id)))
            written_.SetBit(e.id, e.n, true);
        else
            written_.SetWord(e.id, e.n, 0xFFFFFFFFu);
    }

    void QueueOnceRead()
    {
        const QList<ScreenVar>& vars = Screen();
        const ScreenVar& v = vars.at(host_.Below(vars.size()));
        const Owner o = NextOwner();
        RW_VAR r = Var(v.type, v.addr, v.count, QByteArray(), o.kind, o.id);
        const int before = PLC_driver.onceReadList.size();
        if (AddListOnceReadVar(&r) > before) {
            pendingOnce_.insert(o);
            ++result_.onceReads;
        }
    }

    // The request on the line and what comes back: `clean` is the
    // controller's answer, `stray` a NAK for a frame a damaged request left
    // incomplete; returns the reply the host reads and sets the fault.
    QByteArray Transmit(const QByteArray& frame, LineFault planned, LineFault& fault, QByteArray& clean,
                        QByteArray& stray)
    {
        fault = planned;
        if (planned == LineFault::DropRequest || planned == LineFault::CorruptRequest) {
            using Fault = fxsim::FxController::Fault;
            const QByteArray reply =
                plc_.Exchange(frame, planned == LineFault::DropRequest ? Fault::DropRequest : Fault::CorruptRequest)
                    .bytes;
            if (planned == LineFault::DropRequest) {
                ++result_.requestsLost;
            } else {
                ++result_.requestsDamaged;
                (reply.contains(fx::NAK) ? result_.damagedRefused : result_.damagedUnanswered) += 1;
            }
            if (IsWriteFrame(frame))
                ++result_.writeFramesHit;
            return reply;
        }
        // Through the byte-stream parser: a frame that a damaged request
        // left incomplete is refused when this one's STX arrives, and that
        // NAK reaches the host ahead of the reply.
        QList<fxsim::FxController::Delivery> out;
        plc_.Feed(frame.constData(), frame.size(), out);
        for (int i = 0; i + 1 < out.size(); ++i)
            stray += out.at(i).bytes;
        if (!out.isEmpty())
            clean = out.last().bytes;
        QByteArray reply = clean;
        fault = line_.Apply(planned, reply);
        if (fault == LineFault::Late) {
            rx_ = reply;
            reply.clear();
        }
        return stray + reply;
    }

    // What DataCom made of a reply the line hit: never a reply it must refuse.
    void CheckVerdict(int r, LineFault fault, const QByteArray& clean, const QByteArray& reply, bool strayNak)
    {
        if (strayNak) {
            ++result_.strayNaks;
            if (r == 1)
                Violation("a reply behind a stray NAK was accepted");
            return;
        }
        switch (fault) {
        case LineFault::None:
            if (r != 1)
                Violation("a clean reply was refused: " + std::to_string(r));
            break;
        case LineFault::CorruptOne:
            if (r == 1) {
                ++result_.corruptOneAccepted;
                Violation("a reply with one byte changed was accepted");
            }
            break;
        case LineFault::CorruptMany:
            if (clean.size() > 1) {
                ++result_.corruptManyData;
                if (r == 1) {
                    ++result_.corruptManyAccepted;
                    if (DecodesDifferently(clean, reply))
                        ++result_.corruptManyWrongValues;
                }
            } else if (r == 1) {
                Violation("a changed acknowledgement was accepted");
            }
            break;
        default:
            if (r == 1)
                Violation(std::string("a reply hit by ") + LineFaultName(fault) + " was accepted");
            break;
        }
    }

    // One exchange; the fault decides what the host hands to DataCom.
    bool Exchange(LineFault planned)
    {
        Protocol* p = ComCommunication();
        if (!p)
            return false;
        const QByteArray frame = p->sendData.left(p->sendLen);
        const int ownerKind = p->var.ownerKind;
        const bool bitWriteRead = p->var.accessKind == 2;  // regAddr is then the register
        const int bitWriteRegister = p->var.regAddr;
        ++result_.frames;

        if (repeatDue_ && frame != lastFrame_)
            Violation("a refused frame was not handed out again");
        // The host flushes its receive buffer before it transmits: bytes that
        // arrived after it gave up on the last exchange are dropped here.
        result_.lateBytesDrained += uint64_t(rx_.size());
        rx_.clear();

        LineFault fault = planned;
        QByteArray clean;
        QByteArray stray;
        QByteArray reply = Transmit(frame, planned, fault, clean, stray);
        ++result_.faults[int(fault)];

        const bool faulted = fault != LineFault::None || !stray.isEmpty();
        if (faulted)
            std::memcpy(&before_, &PLC_driver.localImage, sizeof before_);
        const int r = DataCom(&reply);

        if (!IsReplyCode(r, ownerKind))
            Violation("DataCom returned " + std::to_string(r));
        if (r != 1 && faulted && std::memcmp(&before_, &PLC_driver.localImage, sizeof before_) != 0)
            Violation("a refused reply changed the image");
        if (r != 0 && r != 1)
            ++result_.giveUps;
        // The read half of a bit write taken with wrong values writes them
        // back into the register's other bits: those bits now count as written.
        if (r == 1 && bitWriteRead && fault == LineFault::CorruptMany && DecodesDifferently(clean, reply))
            written_.SetWord(fx::RegId::D, bitWriteRegister, 0xFFFF);
        CheckVerdict(r, fault, clean, reply, !stray.isEmpty());

        if (info_.failCount < 0 || info_.failCount > retryLimit_)
            Violation("failCount " + std::to_string(info_.failCount) + " past the retry limit");
        zeros_ = r == 0 ? zeros_ + 1 : 0;
        if (zeros_ > retryLimit_)
            Violation("a frame was repeated past the retry limit");
        repeatDue_ = r == 0;
        lastFrame_ = frame;
        return true;
    }

    int PendingFrames() const
    {
        int frames = 0;
        for (const RW_VAR& w : PLC_driver.writeList)
            frames += w.regType == S("D_bit") ? 2 : 1;
        return frames + PLC_driver.onceReadList.size();
    }

    void Segment(LineFault kind, double rate, uint64_t frames, uint32_t index)
    {
        SoakSegment seg;
        seg.name = std::string(kind == LineFault::Count ? "all" : LineFaultName(kind)) + "@" +
                   std::to_string(int(rate * 100 + 0.5)) + "%";
        segmentName_ = seg.name;
        QList<Keyboard> keys = StartSegment(index);

        line_.Set(kind, rate);
        uint64_t idle = 0;
        while (seg.frames < frames) {
            if (pendingWrites_.size() < size_t(kMaxPendingWrites) && host_.Below(8) == 0)
                QueueWrite();
            if (pendingOnce_.size() < size_t(kMaxPendingOnce) && host_.Below(16) == 0)
                QueueOnceRead();
            if (host_.Below(5000) == 0)
                ReCreatReadVarList(keys);
            if (Exchange(line_.Draw()))
                ++seg.frames;
            else if (++idle > frames)
                break;
        }

        line_.Set(LineFault::None, 0);
        Settle(seg);
        CheckSegmentEnd();
        result_.segments.push_back(seg);
    }

    // Fresh controller values for the screen, the start of the segment
    // remembered, the screen planned; returns the screen.
    QList<Keyboard> StartSegment(uint32_t index)
    {
        FillController(plc_, Screen(), config_.seed * 1000 + index);
        for (int a = 0; a < fxsim::FxController::kMemoryBytes; ++a)
            start_[size_t(a)] = plc_.ByteAt(uint16_t(a));
        written_.ClearMemory();
        lastWrite_.clear();
        writeResult_.clear();
        QList<Keyboard> keys = Keys(Screen());
        ReCreatReadVarList(keys);
        return keys;
    }

    // Faults have stopped. The pending writes and once-reads go first, then
    // one poll cycle; after that every polled element must be right. One more
    // exchange for the NAK of a frame a damaged request left incomplete.
    void Settle(SoakSegment& seg)
    {
        seg.settleBound = uint64_t(PendingFrames()) + uint64_t(PLC_driver.writeList.size() + PLC_driver.onceReadList.size()) / 5 +
                          2 + uint64_t(retryLimit_) + 1 + uint64_t(PLC_driver.readList.size()) + 1;
        uint64_t settle = 0;
        while ((!PLC_driver.writeList.isEmpty() || !PLC_driver.onceReadList.isEmpty() ||
                !PLC_driver.sendQueue.isEmpty()) &&
               settle < 100000) {
            if (Exchange(LineFault::None))
                ++settle;
            else
                break;
        }
        for (int i = 0; i < PLC_driver.readList.size(); ++i)
            settle += Exchange(LineFault::None) ? 1 : 0;
        seg.settleFrames = settle;
        if (settle > seg.settleBound)
            Violation("settling took " + std::to_string(settle) + " exchanges, more than " +
                      std::to_string(seg.settleBound));
    }

    // After settling: the image, the owners, the acknowledged writes and the
    // bits nobody wrote.
    void CheckSegmentEnd()
    {
        std::string first;
        if (const int bad = CountImageMismatches(plc_, Screen(), &first))
            Violation(std::to_string(bad) + " polled elements differ from the controller after one cycle; " + first);
        if (!pendingWrites_.empty())
            Violation(std::to_string(pendingWrites_.size()) + " writes never reported");
        if (!pendingOnce_.empty())
            Violation(std::to_string(pendingOnce_.size()) + " once-reads never reported");
        pendingWrites_.clear();
        pendingOnce_.clear();

        // An acknowledged last write is what the controller holds.
        for (const auto& [e, res] : writeResult_) {
            if (res != 1)
                continue;
            if (ValueIn(plc_, e) != lastWrite_[e].value) {
                Violation(std::string("acknowledged write of ") + TypeOf(e.id)->name + " " + std::to_string(e.n) +
                          " not in the controller");
                break;
            }
        }

        // Bits nobody wrote are what the segment started with, all over the
        // controller's memory.
        int changed = 0;
        for (int a = 0; a < fxsim::FxController::kMemoryBytes; ++a) {
            const uint8_t stray = uint8_t((plc_.ByteAt(uint16_t(a)) ^ start_[size_t(a)]) & ~written_.ByteAt(uint16_t(a)));
            if (stray && changed++ == 0) {
                char where[64];
                std::snprintf(where, sizeof where, "byte 0x%04X bits 0x%02X", a, stray);
                Violation(std::string("unwritten bits changed in the controller, first ") + where);
            }
        }
        result_.unwrittenBytesChanged += uint64_t(changed);
    }

    SoakConfig config_;
    int retryLimit_;  // as the driver takes it
    ComInfo info_ = HostRecord(config_.maxUnits, config_.retryLimit, 9);
    fxsim::FxController plc_;
    fxsim::FxController written_;  // as a bit mask: the bits some write of this segment set
    std::vector<uint8_t> start_ = std::vector<uint8_t>(size_t(fxsim::FxController::kMemoryBytes));
    Line line_;
    Line host_;  // the host's own choices, apart from the line's
    QByteArray rx_;
    QByteArray lastFrame_;
    bool repeatDue_ = false;
    int zeros_ = 0;
    int nextId_ = 0;
    std::string segmentName_;
    std::map<Owner, std::vector<Written>> pendingWrites_;
    std::set<Owner> pendingOnce_;
    std::map<Element, Expected> lastWrite_;
    std::map<Element, int> writeResult_;
    fx::LocalImage before_;
    SoakResult result_;
};

}  // namespace

SoakResult RunSoak(const SoakConfig& config)
{
    auto soak = std::make_unique<Soak>(config);
    return soak->Run();
}

std::string Describe(const SoakResult& r)
{
    std::ostringstream o;
    o << "frames " << r.frames << "\n";
    for (int f = 0; f < int(LineFault::Count); ++f)
        o << "  " << LineFaultName(LineFault(f)) << " " << r.faults[f] << "\n";
    o << "corrupt-many on data replies " << r.corruptManyData << ", accepted by the sum " << r.corruptManyAccepted
      << " (" << r.corruptManyWrongValues << " with wrong values)\n";
    o << "corrupt-one accepted " << r.corruptOneAccepted << "\n";
    o << "late bytes flushed " << r.lateBytesDrained << "\n";
    o << "requests lost " << r.requestsLost << ", damaged " << r.requestsDamaged << " (refused " << r.damagedRefused
      << ", unanswered " << r.damagedUnanswered << "); write frames among them " << r.writeFramesHit
      << "; replies behind a stray NAK " << r.strayNaks << "\n";
    o << "writes " << r.writes << ": acknowledged " << r.writesAcknowledged << " (not in the controller "
      << r.writesAcknowledgedMissing << "), reported failed " << r.writesFailed << " (in the controller "
      << r.writesFailedLanded << ", not " << r.writesFailedMissing << ")\n";
    o << "unwritten bytes changed " << r.unwrittenBytesChanged << "\n";
    o << "once-reads " << r.onceReads << ": done " << r.onceReadsDone << ", reported failed " << r.onceReadsFailed
      << "\n";
    o << "entries given up " << r.giveUps << "\n";
    uint64_t worst = 0, bound = 0;
    for (const SoakSegment& s : r.segments) {
        if (s.settleFrames > worst) {
            worst = s.settleFrames;
            bound = s.settleBound;
        }
    }
    o << "segments " << r.segments.size() << ", longest settling " << worst << " exchanges (allowed " << bound
      << ")\n";
    o << "violations " << r.violations.size() << "\n";
    for (const std::string& v : r.violations)
        o << "  " << v << "\n";
    return o.str();
}

}  // namespace fxstress
