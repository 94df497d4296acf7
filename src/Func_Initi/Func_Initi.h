// Host set-up calls, the three variable lists and the line timing the poll
// plan reads.
#ifndef FX_FUNC_INITI_H
#define FX_FUNC_INITI_H

#include "Mitsubishi_FX.h"
#include "LinePlan.h"

#include <vector>

namespace fx {

// The line cost SetLineTiming gave, unknown when never called or not positive.
LineCost PlanningLineCost();
// Both timing words in one value, so that a plan never sees half of a change.
int64_t PackLineTiming(int32_t charTimeNs, int32_t turnaroundUs);

// Appends all of `entries` to the write list, or none of them when they do
// not all fit, under one hold of the list mutex: a write is never half
// queued, and racing callers cannot overfill the list. Returns the list's
// length after the append, or 0 when nothing was queued.
int AddListWriteVars(const std::vector<RW_VAR>& entries);

}  // namespace fx

#endif
