// A bounded fault soak for every build: 100,000 exchanges under faults, the
// full run being scripts/soak.sh.
#include "fault_soak.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

using namespace fxstress;

TEST(FaultSoak, EveryFaultKindAtOneTenAndThirtyPercent)
{
    SoakConfig config;
    config.frames = 100000;
    const SoakResult r = RunSoak(config);
    std::printf("%s", Describe(r).c_str());

    EXPECT_TRUE(r.violations.empty());
    EXPECT_GE(r.frames, config.frames);
    EXPECT_EQ(r.corruptOneAccepted, 0u);
    EXPECT_EQ(r.segments.size(), 27u);
    for (int f = 1; f < int(LineFault::Count); ++f)
        EXPECT_GT(r.faults[f], 0u) << LineFaultName(LineFault(f));
    EXPECT_EQ(r.writesAcknowledged + r.writesFailed, r.writes);
    EXPECT_EQ(r.onceReadsDone + r.onceReadsFailed, r.onceReads);
    EXPECT_GT(r.writesFailed, 0u) << "the faults never cost a write: the soak is too gentle";

    // Writes lost on the way: reported given up, never done.
    EXPECT_EQ(r.writesAcknowledgedMissing, 0u);
    EXPECT_EQ(r.unwrittenBytesChanged, 0u);
    EXPECT_EQ(r.writesFailedLanded + r.writesFailedMissing, r.writesFailed);
    EXPECT_GT(r.writeFramesHit, 0u);
    EXPECT_GT(r.writesFailedMissing, 0u) << "no write was ever lost: the request faults never bit";
    EXPECT_GT(r.writesFailedLanded, 0u) << "no write landed with its reply lost";
    EXPECT_GT(r.damagedRefused, 0u);
    EXPECT_GT(r.damagedUnanswered, 0u);
    EXPECT_GT(r.strayNaks, 0u) << "no damaged frame was left incomplete";
}

// A frame refused every time is given up after exactly retryLimit + 1 sends,
// for every retry limit the soak could be run with; a negative limit is
// taken as 0, as the driver takes it.
TEST(FaultSoak, RetryLimits)
{
    for (int limit : {0, 5, -1, INT_MIN}) {
        SoakConfig config;
        config.frames = 20000;
        config.retryLimit = limit;
        config.rates = {0.30};
        const SoakResult r = RunSoak(config);
        EXPECT_TRUE(r.violations.empty()) << "retry limit " << limit << "\n" << Describe(r);
        EXPECT_GT(r.writesFailed, 0u) << "retry limit " << limit;
    }
}

// The driver gives up at the first failure for any limit <= 0: a run with a
// negative limit is the run with 0, figure for figure.
TEST(FaultSoak, NegativeRetryLimitRunsLikeZero)
{
    SoakConfig config;
    config.frames = 20000;
    config.rates = {0.30};
    config.retryLimit = 0;
    const std::string zero = Describe(RunSoak(config));
    config.retryLimit = -3;
    EXPECT_EQ(Describe(RunSoak(config)), zero);
}

}  // namespace
