// What one poll cycle costs on a line: the screen planned through the
// driver, the frames of one cycle obtained by a dry run of the driver's loop,
// and the cycle time they take at a line speed.
#ifndef FXHOST_FORECAST_H
#define FXHOST_FORECAST_H

#include "DriverApi.h"
#include "Options.h"
#include "Stats.h"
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

// Tells the driver the line's cost (unless --plan rule or the library lacks
// the extension) and plans the poll list.
PlanInfo PlanScreen(const Options& opts, const DriverApi& api, QList<Keyboard>& records);

struct CycleFrame {
    QString regType;
    int32_t regAddr = 0;
    int32_t regCount = 0;
    QByteArray request;
    int replyLen = 0;
};

struct CycleFrames {
    std::vector<CycleFrame> frames;
    int blocks = 0;
    long long Characters() const;
    // characters x character time + turnaround per frame, in ms.
    double CycleMs(double charTimeNs, double turnaroundMs) const;
};

// What fxhost assumes of the controller's answer: it starts at the end of
// the program scan in progress when the request has arrived (scans of
// scanMs..scanMs + scanJitterMs, back to back; none when scanMs is 0), plus
// a fixed turnaround.
struct ControllerModel {
    double turnaroundMs = 0;
    int scanMs = 0;
    int scanJitterMs = 0;
    // Cycles start every intervalMs (--interval): one shorter than that is
    // followed by a pause, and the next starts at a random point of a scan;
    // a longer one, and any without an interval, by the next right away.
    bool pausedCycles = false;
    int intervalMs = 0;
    static ControllerModel Of(const Options& opts);
    // The mean wait of a request landing at a random time for the end of the
    // scan in progress, in ms.
    double MeanScanWaitMs() const;
    // One line: what a forecast with this model assumed.
    std::string Text() const;
};

// The poll cycle a plan takes on a line with a controller of that model, in
// ms: its mean and the least and the most over the cycles simulated (all
// three alike with a fixed scan and cycles back to back, the steady state).
// meanTurnaroundMs is the mean wait per frame from a request's last
// character to its reply's first.
struct CycleForecast {
    double meanMs = -1;
    double minMs = -1;
    double maxMs = -1;
    double meanTurnaroundMs = 0;
    long long cyclesSimulated = 0;
};
CycleForecast ForecastCycle(const CycleFrames& cycle, double charTimeNs, const ControllerModel& model);

// When what a run measured is further from the assumed model than a scan (at
// least 1 ms between the measured median turnaround and the assumed mean),
// the --scan-ms / --turnaround that fit it: the scan is the period the good
// replies kept to (replyPeriodMs; a spread of turnarounds that keeps no
// period is taken as a scan of that spread), the turnaround the one whose
// forecast meets the measured cycle (without cycles: the measured mean
// turnaround). Empty when the assumption holds or nothing was measured.
std::string FittingModelAdvice(const CycleFrames& cycle, double charTimeNs, const ControllerModel& assumed,
                               const Turnaround& measured, double replyPeriodMs, double measuredCycleMs);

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
inline bool IsPollEntry(const RW_VAR& var) { return var.accessKind == 0 && var.ownerKind == 0 && var.ownerId == -1; }

}  // namespace fxhost

#endif
