// What fxhost assumes of the controller, and what a poll cycle costs with
// it: each frame of a cycle played on a timeline of the controller's program
// scans, and the model that fits what a run measured. Pure arithmetic on the
// frames and the line's character time.
#ifndef FXHOST_CONTROLLER_MODEL_H
#define FXHOST_CONTROLLER_MODEL_H

#include "Options.h"
#include "Reports.h"

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

namespace fxhost {

// What a pseudo-terminal and the wake-ups of both ends add to a frame beyond
// its characters: with no scan, fxhost measures each frame this much longer
// than its characters' time (0.36 ms at 115200 and 0.52 ms at 9600 against
// fxsim). With a scan it is part of the wait for the scan end and counts in
// no frame's time, but a request lands in the scan that much later than its
// characters alone say, which decides the scan end it makes.
constexpr double kForecastLatencyMs = 0.45;
// fxhost's own time from a reply read to its next request written (DataCom,
// the driver's next ComCommunication): it counts in no frame's time, and
// delays where the next request lands. About 0.1 ms, from the measured poll
// time against the scan ends on fxsim's pty (scripts/pace_scan_bench.sh).
constexpr double kForecastHostGapMs = 0.1;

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
    double scanMs = 0;
    double scanJitterMs = 0;
    // Cycles start every intervalMs (--interval): one shorter than that is
    // followed by a pause, and the next starts at a random point of a scan;
    // a longer one, and any without an interval, by the next right away.
    bool pausedCycles = false;
    int intervalMs = 0;
    static ControllerModel Of(const Options& opts);
    // The mean wait of a request landing at a random time for the end of the
    // scan in progress, in ms.
    double MeanScanWaitMs() const;
    // What the line-aware plan charges a frame beyond its characters, in ms.
    double PlanFrameMs() const;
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

}  // namespace fxhost

#endif
