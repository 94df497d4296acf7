#include "Cycles.h"

#include "Forecast.h"
#include "Requests.h"

#include <algorithm>
#include <cstdio>

namespace fxhost {

std::string CodeMeaning(int32_t rc)
{
    if (rc >= 11 && rc <= 22)
        return "check failed: a bad frame or sum, or a refusal (NAK)";
    if (rc >= 41 && rc <= 52)
        return "no reply";
    if (rc >= 71 && rc <= 82)
        return "wrong length: a refusal (NAK) or a reply cut off";
    return "given up";
}

CycleAccount::CycleAccount(const std::vector<Variable>& vars, Display& display, bool trace)
    : vars_(vars), display_(display), trace_(trace)
{
    for (const Variable& v : vars_) {
        varUnits_.push_back(UnitsOf(v));
        readAt_.emplace_back(static_cast<size_t>(varUnits_.back().hi - varUnits_.back().lo));
    }
}

void CycleAccount::Count(const ExchangeRecord& x)
{
    const bool pollEntry = IsPollEntry(x.var);
    ++totals_.frames;
    totals_.bytesSent += x.sent;
    totals_.bytesReceived += x.received;
    Traffic& t = pollEntry ? cyclePoll_ : (IsWriteEntry(x.var) ? cycleWrites_ : cycleGets_);
    ++t.frames;
    t.bytes += x.sent + x.received;
    t.ms += x.ms;
    CountResult(x, pollEntry);
    // A poll block is one entry served in turn: it has had its turn when its
    // last frame was answered well or when it was given up.
    if (pollEntry && ((x.rc == 1 && x.batchComplete) || (x.rc != 1 && x.rc != 0))) {
        ++pollTurns_;
        if (x.rc != 1)
            ++cycleFailedBlocks_;
        NoteBlockState(x.var, x.rc);
    }
}

void CycleAccount::CountResult(const ExchangeRecord& x, bool pollEntry)
{
    if (x.rc == 1) {
        if (pollEntry)
            ++goodPollReplies_;
        if (x.var.accessKind == 0)
            MarkRead(x.var);
        if (x.turnaroundMs >= 0) {
            turnarounds_.Add(x.turnaroundMs);
            replyPeriod_.Reply(1000.0 * Seconds(x.replyStart.time_since_epoch()));
        } else {
            replyPeriod_.Broken();
        }
        return;
    }
    replyPeriod_.Broken();
    ++totals_.failed;
    ++totals_.codes[x.rc];
    if (pollEntry)
        ++cycleFailed_;
    if (trace_)
        std::fprintf(stderr, "fxhost: DataCom returned %d (%s)\n", x.rc,
                     x.rc == 0 ? "bad reply, the request is repeated" : "given up after the retries");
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
        // The ranges are half-open and the index counts from the variable's own start: with u =
        // [500, 504) and b = [496, 502), k takes 500 and 501 and stamps slots 0 and 1.
        for (long long k = std::max(u.lo, b.lo); k < std::min(u.hi, b.hi); ++k)
            readAt_[vi][static_cast<size_t>(k - u.lo)] = now;
    }
}

// A poll block given up is told once, when it starts failing, and again when
// it is answered after that; the cycles show it failing in between.
void CycleAccount::NoteBlockState(const RW_VAR& var, int32_t rc)
{
    const auto key = std::make_pair(var.regType.toStdString(), var.regAddr);
    const bool failing = failingBlocks_.count(key) > 0;
    if ((rc != 1) == failing)
        return;
    const std::string block = var.regType.toStdString() + " " + std::to_string(var.regAddr) + " (" +
                              std::to_string(var.regCount) + " units)";
    if (rc != 1) {
        failingBlocks_.insert(key);
        display_.Event("poll block " + block + " given up: code " + std::to_string(rc) + ", " + CodeMeaning(rc),
                       "\"event\":\"block\",\"block\":" + Display::JsonString(block) +
                           ",\"status\":\"given up\",\"code\":" + std::to_string(rc) +
                           ",\"text\":" + Display::JsonString(CodeMeaning(rc)));
    } else {
        failingBlocks_.erase(key);
        display_.Event("poll block " + block + " answered again",
                       "\"event\":\"block\",\"block\":" + Display::JsonString(block) + ",\"status\":\"answered\"");
    }
}

// A variable is as old as its element read longest ago; < 0 never read.
std::vector<double> CycleAccount::AgesMs(Clock::time_point now) const
{
    std::vector<double> ages;
    for (const auto& times : readAt_) {
        auto oldest = Clock::time_point::max();
        for (const auto& t : times)
            oldest = std::min(oldest, t);
        // An unread unit still holds the default time_point, which wins the minimum, so one unread
        // element makes the whole variable -1.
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
    r.writes = cycleWrites_;
    r.gets = cycleGets_;
    r.totals = totals_;
    r.values = std::move(values);
    r.agesMs = AgesMs(now);
    pollMsTotal_ += cyclePoll_.ms;
    cyclePoll_ = cycleWrites_ = cycleGets_ = Traffic();
    cycleFailed_ = 0;
    cycleFailedBlocks_ = 0;
    return r;
}

}  // namespace fxhost
