// fxhost's cycle accounting and the timing it reads: which exchanges count
// in a cycle's failed poll replies, the turnarounds' least and most, and the
// mean wait for a scan end that the forecast assumes.
#include "ControllerModel.h"
#include "Cycles.h"
#include "ReplyStats.h"
#include "Requests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace fxhost {
namespace {

// The rest of the scan in progress, averaged over landings at evenly spaced
// times on scans laid back to back, their lengths evenly spaced over
// S..S+J: what a request landing at a random time waits, found without the
// size-biased mean the model uses.
double WaitOfLandings(double s, double j)
{
    constexpr int kScans = 1000;
    constexpr int kLandings = 10000000;
    std::vector<double> ends;
    double t = 0;
    for (int i = 0; i < kScans; ++i) {
        t += s + j * (i + 0.5) / kScans;
        ends.push_back(t);
    }
    double sum = 0;
    size_t scan = 0;
    for (int k = 0; k < kLandings; ++k) {
        const double at = t * (k + 0.5) / kLandings;
        while (ends[scan] <= at)
            ++scan;
        sum += ends[scan] - at;
    }
    return sum / kLandings;
}

TEST(ControllerModel, MeanScanWaitIsTheRestOfTheScanARandomLandingIsIn)
{
    const struct {
        int scanMs, jitterMs;
        double waitMs;  // E[L^2] / 2E[L], worked by hand
    } cases[] = {
        {0, 0, 0},       // no scan
        {0, 10, 0},      // no scan: the jitter alone is none
        {10, 0, 5},      // half a fixed scan
        {10, 10, 7.778},
        {5, 20, 8.611},
        {1, 30, 10.344},
        {20, 2, 10.508},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("scan " + std::to_string(c.scanMs) + " ms, jitter " + std::to_string(c.jitterMs) + " ms");
        ControllerModel m;
        m.scanMs = c.scanMs;
        m.scanJitterMs = c.jitterMs;
        EXPECT_NEAR(m.MeanScanWaitMs(), c.waitMs, 0.001);
        if (c.scanMs > 0) {
            EXPECT_NEAR(m.MeanScanWaitMs(), WaitOfLandings(c.scanMs, c.jitterMs), 0.001);
        }
    }
}

TEST(TurnaroundSampler, LeastMostMeanAndMedianOfWhatWasAdded)
{
    const struct {
        const char* name;
        std::vector<double> added;
        Turnaround want;  // samples, mean, min, median, max
    } cases[] = {
        {"none", {}, {0, 0, 0, 0, 0}},
        {"one", {3.5}, {1, 3.5, 3.5, 3.5, 3.5}},
        {"the least first", {1, 2, 6}, {3, 3, 1, 2, 6}},
        {"the least last", {5, 3, 7, 0.5}, {4, 3.875, 0.5, 5, 7}},
        {"all alike", {12, 12, 12}, {3, 12, 12, 12, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TurnaroundSampler s;
        for (double ms : c.added)
            s.Add(ms);
        const Turnaround t = s.Get();
        EXPECT_EQ(t.samples, c.want.samples);
        EXPECT_DOUBLE_EQ(t.meanMs, c.want.meanMs);
        EXPECT_DOUBLE_EQ(t.minMs, c.want.minMs);
        EXPECT_DOUBLE_EQ(t.medianMs, c.want.medianMs);
        EXPECT_DOUBLE_EQ(t.maxMs, c.want.maxMs);
    }
}

RW_VAR Entry(int32_t ownerKind, int32_t ownerId, int32_t accessKind)
{
    RW_VAR v;
    v.ownerKind = ownerKind;
    v.ownerId = ownerId;
    v.accessKind = accessKind;
    v.regType = QStringLiteral("D");
    v.regAddr = 100;
    v.regCount = 1;
    return v;
}

// One exchange in a cycle of one poll block: a failed poll reply counts in
// the cycle's failures, a failed write or get only in the run's.
TEST(CycleAccount, OnlyPollRepliesCountInTheCyclesFailures)
{
    const RW_VAR poll = Entry(fx_contract::kDriverOwnerKind, fx_contract::kDriverOwnerId, fx_contract::kAccessRead);
    const RW_VAR write = Entry(fx_contract::kDriverOwnerKind, fx_contract::kDriverOwnerId, fx_contract::kAccessWrite);
    const RW_VAR get = Entry(kGetOwnerKind, 1, fx_contract::kAccessRead);
    constexpr int kGivenUp = 16;
    const struct {
        const char* name;
        RW_VAR var;
        int32_t rc;
        int failed, failedBlocks, runFailed;
        int pollFrames, writeFrames, getFrames;
    } cases[] = {
        {"poll block answered", poll, fx_contract::kDataComGood, 0, 0, 0, 1, 0, 0},
        {"poll reply repeated", poll, fx_contract::kDataComRepeat, 1, 0, 1, 1, 0, 0},
        {"poll block given up", poll, kGivenUp, 1, 1, 1, 1, 0, 0},
        {"write done", write, fx_contract::kDataComGood, 0, 0, 0, 0, 1, 0},
        {"write repeated", write, fx_contract::kDataComRepeat, 0, 0, 1, 0, 1, 0},
        {"write given up", write, kGivenUp, 0, 0, 1, 0, 1, 0},
        {"get repeated", get, fx_contract::kDataComRepeat, 0, 0, 1, 0, 0, 1},
        {"get given up", get, kGivenUp, 0, 0, 1, 0, 0, 1},
    };
    Options opts;
    std::vector<Variable> none;
    Display display(Display::Mode::Lines, none, std::string(), false, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CycleAccount account(none, display, opts);
        account.SetPollBlocks(1);
        ExchangeRecord x;
        x.var = c.var;
        x.rc = c.rc;
        x.frame = QByteArray("request");
        x.expected = 6;
        x.batchComplete = true;
        account.Count(x);
        const CycleReport r = account.EndCycle({});
        EXPECT_EQ(r.failed, c.failed);
        EXPECT_EQ(r.failedBlocks, c.failedBlocks);
        EXPECT_EQ(r.totals.failed, c.runFailed);
        EXPECT_EQ(r.poll.frames, c.pollFrames);
        EXPECT_EQ(r.writes.frames, c.writeFrames);
        EXPECT_EQ(r.gets.frames, c.getFrames);
    }
}

}  // namespace
}  // namespace fxhost
