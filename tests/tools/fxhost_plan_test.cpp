// The poll plan fxhost keeps for a controller that answers at its scan
// ends: the least forecast cycle of the plans for least wire time and the
// grouping rule's, left in the driver. Forecasts only, nothing timed.
#include "Forecast.h"
#include "Host.h"
#include "Printf.h"
#include "VariablesFile.h"

#include "TestDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace fxhost {
namespace {

// The driver keeps a pointer to it.
ComInfo g_info;

struct Setting {
    int baud;
    int scanMs;
    int jitterMs;
    int turnaroundMs;
};

std::string Name(const std::string& screen, const Setting& s)
{
    return screen + Printf(" at %d, scan %d+%d ms, turnaround %d ms", s.baud, s.scanMs, s.jitterMs, s.turnaroundMs);
}

Options OptionsOf(const Setting& s, PlanMode plan)
{
    Options o;
    o.line.baud = s.baud;
    o.turnaroundMs = s.turnaroundMs;
    o.scanMs = s.scanMs;
    o.scanJitterMs = s.jitterMs;
    o.plan = plan;
    return o;
}

// The poll records of a screen file of the source tree.
QList<Keyboard> Records(const std::string& screen)
{
    std::vector<VariableRow> rows;
    std::vector<Variable> vars;
    std::string error;
    EXPECT_TRUE(ReadVariableRows({}, {std::string(FX_SOURCE_DIR "/") + screen}, &rows, &error)) << error;
    EXPECT_TRUE(ParseVariableRows(Api(), rows, &vars, &error)) << error;
    return PollRecords(vars);
}

// One cycle's frames of the plan in the driver now.
CycleFrames DryRun(int blocks)
{
    CycleFrames f;
    std::string error;
    EXPECT_TRUE(DryRunCycle(Api(), g_info, blocks, &f, &error)) << error;
    return f;
}

// The forecast cycle of the screen planned straight through the driver with
// a charge of turnaroundUs a frame, by the grouping rule for 0.
double ForecastWithCharge(const Options& opts, QList<Keyboard> records, int32_t turnaroundUs)
{
    RegisterComInfo(opts, Api(), &g_info);
    Api().SetLineTiming(turnaroundUs > 0 ? static_cast<int32_t>(std::lround(CharTimeNs(opts.line))) : 0,
                        turnaroundUs);
    const CycleFrames f = DryRun(Api().ReCreatReadVarList(records));
    return ForecastCycle(f, CharTimeNs(opts.line), ControllerModel::Of(opts)).meanMs;
}

// What fxhost charged a frame before: the turnaround and the mean wait for
// a scan end.
int32_t MeanWaitChargeUs(const Options& opts)
{
    const ControllerModel m = ControllerModel::Of(opts);
    return static_cast<int32_t>(std::max(1.0, std::round((m.turnaroundMs + m.MeanScanWaitMs()) * 1000)));
}

struct Chosen {
    PlanInfo plan;
    CycleFrames frames;
    double ms = -1;
};

// PlanForModel, and that the driver is left with the plan it returns: the
// next cycle is the frames it gave, and its forecast the one it told.
Chosen Choose(const Options& opts, QList<Keyboard> records)
{
    Chosen c;
    RegisterComInfo(opts, Api(), &g_info);
    std::string error;
    c.plan = PlanForModel(opts, ControllerModel::Of(opts), Api(), g_info, records, &c.frames, &error);
    EXPECT_EQ(error, "");
    c.ms = ForecastCycle(c.frames, CharTimeNs(opts.line), ControllerModel::Of(opts)).meanMs;
    const CycleFrames again = DryRun(c.plan.blocks);
    EXPECT_EQ(again.frames.size(), c.frames.frames.size());
    for (size_t i = 0; i < std::min(again.frames.size(), c.frames.frames.size()); ++i) {
        EXPECT_EQ(again.frames[i].request, c.frames.frames[i].request) << "frame " << i;
        EXPECT_EQ(again.frames[i].replyLen, c.frames.frames[i].replyLen) << "frame " << i;
    }
    if (opts.plan == PlanMode::Line) {
        EXPECT_DOUBLE_EQ(c.plan.forecastMs, c.ms);
    }
    return c;
}

// Screens on which a frame charged the mean scan wait planned a slower
// cycle than the grouping rule: the plan kept is no slower than the rule's,
// and faster than that one.
TEST(PlanForModel, NoSlowerThanTheRuleWhereTheMeanScanWaitLost)
{
    const struct {
        const char* screen;
        Setting setting;
        bool ruleKept;
    } cases[] = {
        {"bench/screens/scan/sparse_60.screen", {115200, 10, 0, 0}, false},  // as fast as the rule
        {"bench/screens/scan/sparse_20.screen", {9600, 20, 0, 0}, false},    // faster than the rule
        {"bench/screens/oven_recipe.screen", {38400, 10, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(c.screen, c.setting));
        const Options opts = OptionsOf(c.setting, PlanMode::Line);
        const QList<Keyboard> records = Records(c.screen);
        const double meanWaitMs = ForecastWithCharge(opts, records, MeanWaitChargeUs(opts));
        const double ruleMs = ForecastWithCharge(opts, records, 0);
        ASSERT_GT(meanWaitMs, ruleMs);
        const Chosen chosen = Choose(opts, records);
        EXPECT_LE(chosen.ms, ruleMs);
        EXPECT_LT(chosen.ms, meanWaitMs);
        EXPECT_EQ(chosen.plan.lineCost, !c.ruleKept);
        EXPECT_DOUBLE_EQ(chosen.plan.ruleMs, ruleMs);
    }
}

// Every sample screen, and the sparse ones, at the slow and the fast line, on a fixed scan, a
// longer one, a jittering one and none: the plan kept is never slower than
// the rule's nor than one charged the mean scan wait.
TEST(PlanForModel, NeverSlowerThanTheRuleOrTheMeanScanWait)
{
    const char* screens[] = {"bench/screens/alarm_overview.screen", "bench/screens/oven_recipe.screen",
                             "bench/screens/packaging_line.screen", "bench/screens/plant_overview.screen",
                             "bench/screens/pump_station.screen",   "samples/screen_mixed.txt",
                             "bench/screens/scan/sparse_20.screen", "bench/screens/scan/sparse_60.screen"};
    const Setting settings[] = {
        {9600, 10, 0, 0},    {115200, 10, 0, 0}, {9600, 20, 0, 0}, {115200, 20, 0, 0},
        {9600, 10, 10, 0},   {115200, 10, 10, 0}, {9600, 10, 0, 5}, {115200, 0, 0, 10},
    };
    for (const char* screen : screens) {
        const QList<Keyboard> records = Records(screen);
        for (const Setting& s : settings) {
            SCOPED_TRACE(Name(screen, s));
            const Options opts = OptionsOf(s, PlanMode::Line);
            const double ruleMs = ForecastWithCharge(opts, records, 0);
            const double meanWaitMs = ForecastWithCharge(opts, records, MeanWaitChargeUs(opts));
            const Chosen chosen = Choose(opts, records);
            EXPECT_LE(chosen.ms, ruleMs);
            EXPECT_LE(chosen.ms, meanWaitMs);
        }
    }
}

// --plan rule: the grouping rule's plan alone, whatever the scan.
TEST(PlanForModel, PlanRuleKeepsTheRule)
{
    const Setting s{115200, 10, 0, 0};
    const QList<Keyboard> records = Records("samples/screen_mixed.txt");
    const double ruleMs = ForecastWithCharge(OptionsOf(s, PlanMode::Line), records, 0);
    const Chosen chosen = Choose(OptionsOf(s, PlanMode::Rule), records);
    EXPECT_FALSE(chosen.plan.lineCost);
    EXPECT_EQ(chosen.plan.plansForecast, 0);
    EXPECT_DOUBLE_EQ(chosen.ms, ruleMs);
}

}  // namespace
}  // namespace fxhost
