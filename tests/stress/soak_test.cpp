// A bounded fault soak for every build: 100,000 exchanges under faults, the
// full run being scripts/soak.sh.
#include "fault_soak.h"

#include <gtest/gtest.h>

#include <cstdio>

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
    EXPECT_EQ(r.segments.size(), 21u);
    for (int f = 1; f < int(LineFault::Count); ++f)
        EXPECT_GT(r.faults[f], 0u) << LineFaultName(LineFault(f));
    EXPECT_EQ(r.writesAcknowledged + r.writesFailed, r.writes);
    EXPECT_EQ(r.onceReadsDone + r.onceReadsFailed, r.onceReads);
    EXPECT_GT(r.writesFailed, 0u) << "the faults never cost a write: the soak is too gentle";
}

// A frame refused every time is given up after exactly retryLimit + 1 sends,
// for every retry limit the soak could be run with.
TEST(FaultSoak, RetryLimitsZeroAndFive)
{
    for (int limit : {0, 5}) {
        SoakConfig config;
        config.frames = 20000;
        config.retryLimit = limit;
        config.rates = {0.30};
        const SoakResult r = RunSoak(config);
        EXPECT_TRUE(r.violations.empty()) << "retry limit " << limit << "\n" << Describe(r);
    }
}

}  // namespace
