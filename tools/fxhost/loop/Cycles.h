// The cycle accounting of a run: which exchanges belong to the poll cycle
// under way, when a cycle is over (every poll block answered once or given
// up), how old each variable's value is, which poll blocks are failing, and
// the run's line totals and turnarounds that the cycle report and the
// summary both read. Communication thread only.
#ifndef FXHOST_CYCLES_H
#define FXHOST_CYCLES_H

#include "ControllerModel.h"
#include "Display.h"
#include "DriverApi.h"
#include "Failures.h"
#include "Options.h"
#include "RunControl.h"
#include "ReplyStats.h"
#include "Requests.h"
#include "Variables.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fxhost {

// One exchange as the accounting sees it.
struct ExchangeRecord {
    RW_VAR var;                // the entry the driver served
    double ms = 0;             // send to the end of any resynchronisation
    double turnaroundMs = -1;  // < 0: no reply came
    Clock::time_point replyStart;
    int32_t rc = 0;            // DataCom's result
    QByteArray frame;          // the request
    QByteArray reply;          // what came back, as handed to DataCom
    int expected = 0;          // bytes of the reply asked for
    bool batchComplete = false;  // the entry's last frame was answered
    // Not sent (the line was out of step): frame is the one that was due, no
    // bytes went either way.
    bool handedBack = false;

    int Sent() const { return frame.size(); }
    int Received() const { return reply.size(); }
    bool Good() const { return rc == fx_contract::kDataComGood; }
    // The entry was given up after its retries: neither good nor repeated.
    bool GivenUp() const { return !Good() && rc != fx_contract::kDataComRepeat; }
    // The writer's own entry was given up: the give-up is the write in
    // flight's, and no other entry's is.
    bool OwnWriteGivenUp() const { return GivenUp() && IsOwnWriteEntry(var); }
};

class CycleAccount {
public:
    CycleAccount(const std::vector<Variable>& vars, Display& display, const Options& opts);

    void SetPollBlocks(int blocks) { pollBlocks_ = blocks; }
    int PollBlocks() const { return pollBlocks_; }
    LineTotals& Totals() { return totals_; }
    const LineTotals& Totals() const { return totals_; }

    void Count(const ExchangeRecord& x);
    // Every poll block has had its turn since the last cycle ended.
    bool CycleDue() const { return pollBlocks_ > 0 && pollTurns_ >= pollBlocks_; }
    // Ends the cycle under way: its report, with the values the image holds.
    CycleReport EndCycle(std::vector<std::vector<int64_t>> values);

    // The next cycle starts now (after a pause between cycles).
    void StartCycle() { cycleStart_ = Clock::now(); }
    Clock::time_point CycleStart() const { return cycleStart_; }

    long long Cycles() const { return cycles_; }
    long long GoodPollReplies() const { return goodPollReplies_; }
    // Mean poll time of the cycles completed; < 0 none.
    double MeanCycleMs() const { return cycles_ > 0 ? pollMsTotal_ / static_cast<double>(cycles_) : -1; }
    Turnaround MeasuredTurnaround() const { return turnarounds_.Get(); }
    // Poll time of the cycles completed, summed.
    double PollMsTotal() const { return pollMsTotal_; }
    // The frames of the last cycle in which every poll block was answered
    // well at its first frame, and that cycle's number; 0 none yet.
    const CycleFrames& LastCleanCycle() const { return lastClean_; }
    long long LastCleanCycleNumber() const { return lastCleanNumber_; }

private:
    void CountResult(const ExchangeRecord& x, bool pollEntry);
    void SeePollFrame(const ExchangeRecord& x);
    void MarkRead(const RW_VAR& block);
    void NoteBlockState(const ExchangeRecord& x);
    std::string BlockText(const ExchangeRecord& x, UnitRange units) const;
    std::vector<bool> Failing() const;
    std::vector<double> AgesMs(Clock::time_point now) const;

    const std::vector<Variable>& vars_;
    Display& display_;
    const Options& opts_;
    LineTotals totals_;
    TurnaroundSampler turnarounds_;
    // The poll frames of the cycle under way (the first seenCount_), while
    // none failed; their storage is kept from cycle to cycle.
    CycleFrames seen_, lastClean_;
    size_t seenCount_ = 0;
    bool seenClean_ = true;
    long long lastCleanNumber_ = 0;
    long long goodPollReplies_ = 0;  // poll blocks answered well, the whole run
    long long cycles_ = 0;
    int pollBlocks_ = 0;   // poll blocks the driver planned
    int pollTurns_ = 0;    // poll blocks that had their turn in this cycle
    double pollMsTotal_ = 0;  // poll time of the cycles completed
    int cycleFailed_ = 0, cycleFailedBlocks_ = 0;
    Traffic cyclePoll_, cycleWrites_, cycleGets_;
    Clock::time_point cycleStart_ = Clock::now();
    // Poll blocks given up on their last turn, and the units they cover.
    std::map<std::pair<QString, int>, UnitRange> failingBlocks_;
    FaultSeen lastFault_;       // the last failed exchange
    std::string cycleReason_;   // what to check, for the last block given up in this cycle
    // Per variable, per unit of UnitsOf(): when it was last read well.
    std::vector<UnitRange> varUnits_;
    std::vector<std::vector<Clock::time_point>> readAt_;
};

// How a user names a variable in messages: "M500:4", "M500:4 speed".
std::string VariableName(const Variable& v);

}  // namespace fxhost

#endif
