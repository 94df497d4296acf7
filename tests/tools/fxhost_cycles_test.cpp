// fxhost's cycle accounting and the timing it reads: the mean wait for a
// scan end that the forecast assumes.
#include "ControllerModel.h"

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

}  // namespace
}  // namespace fxhost
