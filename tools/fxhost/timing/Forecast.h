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
    bool lineCost = false;     // SetLineTiming was called before planning
    bool extension = false;    // the library has SetLineTiming
    int32_t charTimeNs = 0;
    int32_t turnaroundUs = 0;
    std::string Text() const;  // one line
};

// Tells the driver the line's cost with a controller of that model (unless
// --plan rule or the library lacks the extension) and plans the poll list.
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
