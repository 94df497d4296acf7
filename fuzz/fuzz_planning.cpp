// Poll planning: any list of variables, any maxUnits and any line timing into
// ReCreatReadVarList, by the grouping rule and, with the line timing set, for
// least wire time.
//
// Invariants of both plans: every element of every variable that starts
// inside its type's range, up to the range's end, is covered by a block of
// its area; no block leaves the range or exceeds a frame (words <=
// WordsPerFrame, counters <= CountersPerFrame, bit bytes <= BitBytesPerFrame,
// for the grouping rule + 1 where a piece starts inside a byte); bit blocks
// start on a byte; and the controller answers the frame of every block. The
// line-aware plan never takes more wire time on the line than the rule's
// plan where that keeps to BitBytesPerFrame; a line timing of zero or less
// plans exactly by the rule.
#include "FxController.h"
#include "fuzz_support.h"

#include <algorithm>
#include <vector>

namespace {

using fxfuzz::Input;

// Elements covered per area, in the block's own units: bits for bit areas,
// words for D (shared by "D" and "D_bit"), counters for 32CV.
struct Coverage {
    std::vector<char> covered[13];
    std::vector<char>& Of(fx::AreaId a) { return covered[int(a)]; }

    Coverage()
    {
        for (const fx::RegisterType& t : fx::kRegisterTypes) {
            const long long n = t.kind == fx::ElemKind::Bit ? (t.capacity + 7) / 8 * 8 : (t.kind == fx::ElemKind::DBit ? fx::kAreaDWords : t.capacity);
            Of(t.area).assign(size_t(n), 0);
        }
    }
};

// Frame limits for the host record's maxUnits; bitSlack is the byte more a
// bit block of the grouping rule may read.
struct Limits {
    int words, counters, bitBytes, bitSlack;
};

// A poll block inside its type's range and one frame; marks what it covers.
void CheckBlock(const RW_VAR& b, const Limits& l, Coverage& cov)
{
    const fx::RegisterType* t = fx::FindRegisterType(b.regType);
    FUZZ_CHECK(t != nullptr, "a block of unknown type %s", b.regType.toLatin1().constData());
    FUZZ_CHECK(b.ownerKind == 0 && b.accessKind == 0, "a poll block with owner kind %d, access %d", b.ownerKind,
               b.accessKind);
    std::vector<char>& c = cov.Of(t->area);
    long long from = 0, to = 0;  // covered units
    switch (t->kind) {
    case fx::ElemKind::Bit:
        FUZZ_CHECK(b.regAddr >= 0 && b.regAddr % 8 == 0, "%s block at %d", t->name, b.regAddr);
        FUZZ_CHECK(b.regCount >= 1 && b.regCount <= l.bitBytes + l.bitSlack, "%s block of %d bytes, frame allows %d + %d",
                   t->name, b.regCount, l.bitBytes, l.bitSlack);
        FUZZ_CHECK(b.regAddr / 8 + b.regCount <= (t->capacity + 7) / 8, "%s block %d + %d bytes past the range",
                   t->name, b.regAddr, b.regCount);
        from = b.regAddr;
        to = b.regAddr + 8LL * b.regCount;
        break;
    case fx::ElemKind::Word16:
    case fx::ElemKind::DBit: {
        const int cap = t->kind == fx::ElemKind::DBit ? fx::kAreaDWords : t->capacity;
        FUZZ_CHECK(b.regAddr >= 0 && b.regCount >= 1 && b.regCount <= l.words && b.regAddr + b.regCount <= cap,
                   "%s block %d + %d words (frame %d, range %d)", t->name, b.regAddr, b.regCount, l.words, cap);
        from = b.regAddr;
        to = b.regAddr + (long long)b.regCount;
        break;
    }
    case fx::ElemKind::Word32:
        // The block count of counters is one more than the counters it spans.
        FUZZ_CHECK(b.regAddr >= 0 && b.regCount >= 2 && b.regCount - 1 <= l.counters &&
                       b.regAddr + b.regCount - 1 <= t->capacity,
                   "32CV block %d count %d (frame %d counters)", b.regAddr, b.regCount, l.counters);
        from = b.regAddr;
        to = b.regAddr + (long long)b.regCount - 1;
        break;
    }
    for (long long u = from; u < to; ++u)
        c[size_t(u)] = 1;
}

// Every element of a variable that starts inside its range is covered, up to
// the range's end. A variable that starts below element 0 is no address the
// editor accepts; the planner leaves it out.
void CheckCovered(const Keyboard& k, Coverage& cov)
{
    const fx::RegisterType* t = fx::FindRegisterType(k.regType);
    if (!t || k.regAddr < 0)
        return;
    const long long n = fx::CountInElements(t, k.regCount);
    const long long lo = std::max<long long>(k.regAddr, 0);
    const long long hi = std::min<long long>((long long)k.regAddr + std::max<long long>(n, 0), t->capacity);
    if (hi <= lo)
        return;
    std::vector<char>& c = cov.Of(t->area);
    const bool bitOfWord = t->kind == fx::ElemKind::DBit;
    const long long from = bitOfWord ? lo / 16 : lo, to = bitOfWord ? (hi - 1) / 16 + 1 : hi;
    for (long long u = from; u < to; ++u) {
        FUZZ_CHECK(c[size_t(u)], "%s %s %lld of the variable at %d (%d) is polled by no block", t->name,
                   bitOfWord ? "word" : "element", u, k.regAddr, k.regCount);
    }
}

// Data bytes of a block's reply: bit blocks count bytes, counter blocks
// counters + 1, word blocks words.
// Stated apart from common/BlockForm on purpose: an independent oracle of the plan's wire time.
int DataBytes(const RW_VAR& b)
{
    const fx::RegisterType* t = fx::FindRegisterType(b.regType);
    switch (t->kind) {
    case fx::ElemKind::Bit: return b.regCount;
    case fx::ElemKind::Word32: return 4 * (b.regCount - 1);
    case fx::ElemKind::Word16:
    case fx::ElemKind::DBit: break;
    }
    return 2 * b.regCount;
}

// One poll cycle on the line in ns: an 11-character request and a reply of
// 2N + 4 characters per block, and the turnaround once per block.
int64_t WireNs(const QList<RW_VAR>& plan, int32_t charNs, int32_t turnaroundUs)
{
    int64_t ns = 0;
    for (const RW_VAR& b : plan)
        ns += (15 + 2LL * DataBytes(b)) * charNs + 1000LL * turnaroundUs;
    return ns;
}

// Whether every bit block keeps to BitBytesPerFrame, as the line-aware plan does.
bool BitBlocksWithin(const QList<RW_VAR>& plan, int bitBytes)
{
    for (const RW_VAR& b : plan) {
        const fx::RegisterType* t = fx::FindRegisterType(b.regType);
        if (t->kind == fx::ElemKind::Bit && b.regCount > bitBytes)
            return false;
    }
    return true;
}

bool SamePlan(const QList<RW_VAR>& a, const QList<RW_VAR>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].regType != b[i].regType || a[i].auxText != b[i].auxText || a[i].regAddr != b[i].regAddr ||
            a[i].regCount != b[i].regCount || a[i].stationNo != b[i].stationNo)
            return false;
    }
    return true;
}

// Plans the keys and checks the plan's blocks and their coverage.
QList<RW_VAR> PlanAndCheck(QList<Keyboard>& keys, const Limits& limits)
{
    const int blocks = ReCreatReadVarList(keys);
    FUZZ_CHECK(blocks == PLC_driver.readList.size(), "returned %d, list holds %d", blocks,
               PLC_driver.readList.size());
    Coverage cov;
    for (const RW_VAR& b : PLC_driver.readList)
        CheckBlock(b, limits, cov);
    for (const Keyboard& k : keys)
        CheckCovered(k, cov);
    return PLC_driver.readList;
}

// The line timing from the input: none, a host's line (a 7E1 character at
// 9600 to 115200 baud, a turnaround of up to 20 ms, 0 included), any two
// values at all, or small ones where a frame is cheap next to a byte.
struct Timing {
    bool set = false;
    int32_t charNs = 0;
    int32_t turnaroundUs = 0;
};

Timing FuzzTiming(Input& in)
{
    static const int32_t kCharNs[] = {1041667, 520833, 260417, 86806};
    Timing t;
    switch (in.Byte() % 4) {
    case 0: return t;
    case 1:
        t.charNs = kCharNs[in.Byte() % 4];
        t.turnaroundUs = in.Range(0, 20000);
        break;
    case 2:
        t.charNs = int32_t(in.U32());
        t.turnaroundUs = int32_t(in.U32());
        break;
    default:
        t.charNs = in.Range(1, 1000);
        t.turnaroundUs = in.Range(1, 3);
        break;
    }
    t.set = true;
    return t;
}

// Every block's frame is one the controller answers with data. The sizes and
// ranges hold for all blocks; a plan of thousands of one-byte blocks is
// answered in part, to keep the run fast.
void AnswerBlocks(int blocks)
{
    fxsim::FxController plc;
    for (int i = 0; i < std::min(blocks, 512); ++i) {
        Protocol* p = ComCommunication();
        FUZZ_CHECK(p != nullptr, "block %d built no frame", i);
        const RW_VAR var = p->var;
        QByteArray reply = plc.Answer(p->sendData.left(p->sendLen));
        FUZZ_CHECK(reply.size() > 1, "the controller refused the frame of %s %d count %d",
                   var.regType.toLatin1().constData(), var.regAddr, var.regCount);
        FUZZ_CHECK(DataCom(&reply) == 1, "the answer to %s %d count %d was refused", var.regType.toLatin1().constData(),
                   var.regAddr, var.regCount);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fxfuzz::ResetDriver();
    Input in(data, size);
    ComInfo info;
    const int pick = in.Byte() % 8;
    info.maxUnits = pick == 0 ? in.Range(-5, 600) : (pick == 1 ? 1 : in.Range(1, 64));
    info.retryLimit = 0;
    SetComInfo(&info);
    const Timing timing = FuzzTiming(in);

    QList<Keyboard> keys;
    while (!in.Empty() && keys.size() < 64)
        keys.append(fxfuzz::FuzzKey(in));
    const int bitBytes = fx::BitBytesPerFrame(info.maxUnits);
    const Limits ruleLimits{fx::WordsPerFrame(info.maxUnits), fx::CountersPerFrame(info.maxUnits), bitBytes, 1};
    const QList<RW_VAR> rule = PlanAndCheck(keys, ruleLimits);
    AnswerBlocks(rule.size());

    if (timing.set) {
        SetLineTiming(timing.charNs, timing.turnaroundUs);
        const bool known = timing.charNs > 0 && timing.turnaroundUs > 0;
        Limits limits = ruleLimits;
        limits.bitSlack = known ? 0 : 1;
        const QList<RW_VAR> plan = PlanAndCheck(keys, limits);
        if (!known) {
            FUZZ_CHECK(SamePlan(plan, rule), "line timing %d ns, %d us is no line, yet the plan is not the rule's",
                       timing.charNs, timing.turnaroundUs);
        } else if (BitBlocksWithin(rule, bitBytes)) {
            const int64_t mine = WireNs(plan, timing.charNs, timing.turnaroundUs);
            const int64_t rules = WireNs(rule, timing.charNs, timing.turnaroundUs);
            FUZZ_CHECK(mine <= rules, "at %d ns a character and %d us turnaround the plan takes %lld ns, the rule's %lld",
                       timing.charNs, timing.turnaroundUs, (long long)mine, (long long)rules);
        }
        AnswerBlocks(plan.size());
    }
    fxfuzz::ResetDriver();
    return 0;
}
