// The least-wire-time planner's step for one image area: the area's
// variables as spans of units, planned by LeastWireTimeBlocks (LinePlan.h)
// and turned back into read records.
#ifndef FX_LINE_AREA_H
#define FX_LINE_AREA_H

#include "LinePlan.h"
#include "PollArea.h"

namespace fx {

// The blocks of least wire time for one area at the host's maxUnits on a
// line of known cost, handed to `out` in ascending order.
void LeastWireTimeArea(const PollArea& area, int maxUnits, const LineCost& line, BlockSink& out);

}  // namespace fx

#endif
