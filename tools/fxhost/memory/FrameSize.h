// The size of a memory transfer's frames: the one that takes the least time
// on the line, as the poll cycle's forecast plays frames on the controller's
// scans. A frame that overruns a scan costs a whole scan more, so the
// largest frames are not always the fastest.
#ifndef FXHOST_FRAME_SIZE_H
#define FXHOST_FRAME_SIZE_H

#include "ControllerModel.h"
#include "MemoryImage.h"

#include <string>
#include <vector>

namespace fxhost {

// Units per frame (words, or bytes of a bit device; 1..maxUnits) and the
// forecast time of the whole range's frames at that size, in ms.
struct FrameSize {
    int units = 0;
    double ms = 0;
};

// The forecast time of the range cut at units per frame (reads, or writes).
double RangeForecastMs(const DriverApi& api, const Variable& range, int units, bool write, double charTimeNs,
                       const ControllerModel& model);
// The size with the least forecast time of the range; the largest of those
// alike, and the largest when no scan is known (the fewest characters).
FrameSize LeastTimeFrames(const DriverApi& api, const Variable& range, int maxUnits, bool write, double charTimeNs,
                          const ControllerModel& model);

// RunsOf with each span of consecutive elements cut at its least-time size
// on the line of the options.
std::vector<Variable> LeastTimeRuns(const DriverApi& api, const std::vector<Cell>& sorted, const Options& opts,
                                    bool forWrite, std::string* error);
// ReadPieces at the least-time size on the line of the options.
std::vector<Variable> LeastTimePieces(const DriverApi& api, const Variable& range, const Options& opts,
                                      std::string* error);

}  // namespace fxhost

#endif
