// What one poll cycle costs on a line: the screen planned through the
// driver, the frames of one cycle obtained by a dry run of the driver's loop,
// and the cycle time they take at a line speed.
#ifndef FXHOST_FORECAST_H
#define FXHOST_FORECAST_H

#include "ControllerModel.h"
#include "DriverApi.h"
#include "Options.h"
#include "Variables.h"

#include <QList>
#include <string>
#include <vector>

namespace fxhost {

// Time of one character on the line, start and stop bits included.
double CharTimeNs(const fxserial::Settings& line);

// The screen as poll records for ReCreatReadVarList: counters one record
// each, so that the planner merges neighbours and asks exactly those covered.
QList<Keyboard> PollRecords(const std::vector<Variable>& vars);

// Which planner ReCreatReadVarList used, for --verbose and the forecast.
struct PlanInfo {
    int blocks = 0;
    bool lineCost = false;     // planned for least wire time (SetLineTiming)
    bool extension = false;    // the library has SetLineTiming
    int32_t charTimeNs = 0;
    int32_t turnaroundUs = 0;  // what the plan in place charged a frame
    // With --plan line: the distinct plans forecast on the model, the
    // forecast cycle of the one in place, of the best for least wire time
    // and of the grouping rule's, in ms. No plans forecast with --plan rule.
    int plansForecast = 0;
    double scanMs = 0;
    double scanJitterMs = 0;
    double forecastMs = -1;
    double lineMs = -1;
    double ruleMs = -1;
    std::string Text() const;  // one line
};

// Plans the poll list for the controller of that model and leaves the driver
// planned with it. With --plan line and a library that has SetLineTiming,
// the screen is planned for least wire time with several charges a frame
// and by the grouping rule, one poll cycle of each dry-run and forecast on
// the model, and the least forecast kept; otherwise by the rule alone.
// *frames are the frames of one cycle of the plan in place; the driver's
// image holds the dry runs' zeros. When a dry run fails (see DryRunCycle)
// *error says why, *frames is empty and the plan in place is the one tried.
PlanInfo PlanForModel(const Options& opts, const ControllerModel& model, const DriverApi& api, const ComInfo& info,
                      QList<Keyboard>& records, CycleFrames* frames, std::string* error);

// Plans the poll list for the controller of that model without a dry run,
// as between two cycles of a run, where the driver's image holds what was
// read: for least wire time with the first charge a frame PlanForModel
// tries (--plan line and the extension), else by the rule.
PlanInfo PlanScreen(const Options& opts, const ControllerModel& model, const DriverApi& api,
                    QList<Keyboard>& records);

// One cycle of the driver's loop without a line: each poll request answered
// at once with a well-formed reply of the length it states and a right sum,
// until every one of `blocks` poll blocks has been answered once. Only poll
// entries may be due (no write or once-read queued). The driver's image holds
// the replies' zeros afterwards. False with *error when the driver asked for
// something else or never finished the cycle.
bool DryRunCycle(const DriverApi& api, const ComInfo& info, int blocks, CycleFrames* out, std::string* error);

// --forecast: the plan, the frames and the cycle time at the configured line
// and at the usual speeds, as text or one JSON object.
std::string ForecastText(const Options& opts, const PlanInfo& plan, const CycleFrames& cycle);
std::string ForecastJson(const Options& opts, const PlanInfo& plan, const CycleFrames& cycle);

// An entry of fxhost's poll list, as ReCreatReadVarList builds them.
inline bool IsPollEntry(const RW_VAR& var)
{
    return var.accessKind == fx_contract::kAccessRead && var.ownerKind == fx_contract::kDriverOwnerKind &&
           var.ownerId == fx_contract::kDriverOwnerId;
}

}  // namespace fxhost

#endif
