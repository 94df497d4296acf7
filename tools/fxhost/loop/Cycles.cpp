#include "Cycles.h"

#include "Forecast.h"
#include "FrameTrace.h"
#include "Requests.h"
#include "Stamp.h"

#include <algorithm>
#include <cstdio>

namespace fxhost {

std::string VariableName(const Variable& v) { return v.tag.empty() ? v.Label() : v.Label() + " " + v.tag; }

CycleAccount::CycleAccount(const std::vector<Variable>& vars, Display& display, const Options& opts)
    : vars_(vars), display_(display), opts_(opts)
{
    for (const Variable& v : vars_) {
        varUnits_.push_back(UnitsOf(v));
        readAt_.emplace_back(static_cast<size_t>(varUnits_.back().hi - varUnits_.back().lo));
    }
}

void CycleAccount::Count(const ExchangeRecord& x)
{
    const bool pollEntry = IsPollEntry(x.var);
    Traffic& t = pollEntry ? cyclePoll_ : (IsWriteEntry(x.var) ? cycleWrites_ : cycleGets_);
    if (!x.handedBack) {
        ++totals_.frames;
        totals_.bytesSent += x.Sent();
        totals_.bytesReceived += x.Received();
        ++t.frames;
        t.bytes += x.Sent() + x.Received();
    }
    t.ms += x.ms;
    CountResult(x, pollEntry);
    if (pollEntry)
        SeePollFrame(x);
    // A poll block is one entry served in turn: it has had its turn when its
    // last frame was answered well or when it was given up.
    if (pollEntry && ((x.Good() && x.batchComplete) || x.GivenUp())) {
        ++pollTurns_;
        if (!x.Good())
            ++cycleFailedBlocks_;
        NoteBlockState(x);
    }
}

void CycleAccount::CountResult(const ExchangeRecord& x, bool pollEntry)
{
    if (x.Good()) {
        if (pollEntry)
            ++goodPollReplies_;
        if (x.var.accessKind == fx_contract::kAccessRead)
            MarkRead(x.var);
        if (x.turnaroundMs >= 0)
            turnarounds_.Add(x.turnaroundMs);
        return;
    }
    ++totals_.failed;
    ++totals_.codes[x.rc];
    if (pollEntry)
        ++cycleFailed_;
    // A give-up repeats the last reply's failure; what came is counted once.
    lastFault_ = FaultOf(x.frame, x.var.regType, !x.handedBack, x.reply, x.expected);
    ++totals_.faults[FaultWord(lastFault_.fault)];
    if (opts_.trace)
        std::fprintf(stderr, "%sDataCom returned %d (%s): %s\n", TracePrefix().c_str(), x.rc,
                     x.rc == fx_contract::kDataComRepeat ? "bad reply, the request is repeated" : "given up after the retries",
                     FaultWord(lastFault_.fault).c_str());
}

void CycleAccount::SeePollFrame(const ExchangeRecord& x)
{
    if (!x.Good()) {
        seenClean_ = false;
        return;
    }
    if (seen_.frames.size() <= seenCount_)
        seen_.frames.emplace_back();
    CycleFrame& f = seen_.frames[seenCount_++];
    f.regType = x.var.regType;
    f.regAddr = x.var.regAddr;
    f.regCount = x.var.regCount;
    // A copy into the slot's own buffer: one shared with the driver's frame
    // would make the driver copy its buffer when it builds the next frame.
    f.request.resize(x.frame.size());
    std::copy(x.frame.constBegin(), x.frame.constEnd(), f.request.begin());
    f.replyLen = x.expected;
}

// A good data reply: the elements of its block are as of now.
void CycleAccount::MarkRead(const RW_VAR& block)
{
    const UnitRange b = UnitsOfBlock(block.regType, block.regAddr, block.regCount);
    if (!b.Valid())
        return;
    const auto now = Clock::now();
    for (size_t vi = 0; vi < varUnits_.size(); ++vi) {
        const UnitRange& u = varUnits_[vi];
        if (!u.Overlaps(b))
            continue;
        for (long long k = std::max(u.lo, b.lo); k < std::min(u.hi, b.hi); ++k)
            readAt_[vi][static_cast<size_t>(k - u.lo)] = now;
    }
}

// "M496..M503 (M500:4)": the block's elements and the variables in it.
std::string CycleAccount::BlockText(const ExchangeRecord& x, UnitRange units) const
{
    std::string elements = BlockElements(x.frame, x.var.regType);
    if (elements.empty())
        elements = x.var.regType.toStdString() + " " + std::to_string(x.var.regAddr);
    std::string names;
    for (size_t vi = 0; vi < vars_.size(); ++vi)
        if (varUnits_[vi].Overlaps(units))
            names += (names.empty() ? "" : ", ") + VariableName(vars_[vi]);
    return names.empty() || names == elements ? elements : elements + " (" + names + ")";
}

// A poll block given up is told once, when it starts failing, and again when
// it is answered after that; the cycles show it failing in between.
void CycleAccount::NoteBlockState(const ExchangeRecord& x)
{
    const RW_VAR& var = x.var;
    // Looked up at every poll block's turn: the key is the entry's own type
    // name, shared, not a converted copy.
    const auto key = std::make_pair(var.regType, var.regAddr);
    const bool failing = failingBlocks_.count(key) > 0;
    if (!x.Good())
        cycleReason_ = FaultAdvice(lastFault_, opts_);
    if (!x.Good() == failing)
        return;
    const UnitRange units = UnitsOfBlock(var.regType, var.regAddr, var.regCount);
    const std::string block = BlockText(x, units);
    QJsonObject json{{QStringLiteral("event"), QStringLiteral("block")},
                     {QStringLiteral("block"), QString::fromStdString(block)}};
    if (!x.Good()) {
        failingBlocks_[key] = units;
        json.insert(QStringLiteral("status"), QStringLiteral("given up"));
        json.insert(QStringLiteral("code"), x.rc);
        json.insert(QStringLiteral("text"), QString::fromStdString(CodeMeaning(x.rc)));
        json.insert(QStringLiteral("fault"), QString::fromStdString(FaultKey(FaultWord(lastFault_.fault))));
        json.insert(QStringLiteral("reason"), QString::fromStdString(cycleReason_));
        display_.Event("poll block " + block + " given up: " + cycleReason_ + " (code " + std::to_string(x.rc) + ")",
                       json);
    } else {
        failingBlocks_.erase(key);
        json.insert(QStringLiteral("status"), QStringLiteral("answered"));
        display_.Event("poll block " + block + " answered again", json);
    }
}

std::vector<bool> CycleAccount::Failing() const
{
    std::vector<bool> failing(vars_.size(), false);
    for (const auto& kv : failingBlocks_)
        for (size_t vi = 0; vi < varUnits_.size(); ++vi)
            failing[vi] = failing[vi] || varUnits_[vi].Overlaps(kv.second);
    return failing;
}

// A variable is as old as its element read longest ago; < 0 never read.
std::vector<double> CycleAccount::AgesMs(Clock::time_point now) const
{
    std::vector<double> ages;
    for (const auto& times : readAt_) {
        auto oldest = Clock::time_point::max();
        for (const auto& t : times)
            oldest = std::min(oldest, t);
        ages.push_back(times.empty() || oldest == Clock::time_point() ? -1.0 : 1000.0 * Seconds(now - oldest));
    }
    return ages;
}

CycleReport CycleAccount::EndCycle(std::vector<std::vector<int64_t>> values)
{
    ++cycles_;
    pollTurns_ -= pollBlocks_;
    const auto now = Clock::now();
    CycleReport r;
    r.cycle = cycles_;
    r.poll = cyclePoll_;
    r.wallMs = 1000.0 * Seconds(now - cycleStart_);
    r.failed = cycleFailed_;
    r.blocks = pollBlocks_;
    r.failedBlocks = cycleFailedBlocks_;
    r.reason = cycleReason_;
    r.failing = Failing();
    r.writes = cycleWrites_;
    r.gets = cycleGets_;
    r.totals = totals_;
    r.values = std::move(values);
    r.agesMs = AgesMs(now);
    pollMsTotal_ += cyclePoll_.ms;
    if (seenClean_ && seenCount_ > 0) {
        seen_.frames.resize(seenCount_);
        seen_.blocks = pollBlocks_;
        std::swap(seen_, lastClean_);
        lastCleanNumber_ = cycles_;
    }
    seenCount_ = 0;
    seenClean_ = true;
    cyclePoll_ = cycleWrites_ = cycleGets_ = Traffic();
    cycleFailed_ = 0;
    cycleFailedBlocks_ = 0;
    cycleReason_.clear();
    return r;
}

}  // namespace fxhost
