// The poll plan: the host's poll variables normalised into one span list per
// image area, planned area by area by the grouping rule or, when the line's
// cost is known, for least wire time.
#ifndef FX_POLL_PLAN_H
#define FX_POLL_PLAN_H

#include "LinePlan.h"
#include "Mitsubishi_FX.h"

namespace fx {

// Plans the poll list of `vars` into `plan` (which the caller swaps in): by
// the grouping rule, or for least wire time when the line's cost is known.
// Takes no lock; reads only the host's list and ComInfo's settings.
void PlanPollList(const QList<Keyboard>& vars, const ComInfo* ci, const LineCost& line, QList<RW_VAR>& plan);

}  // namespace fx

#endif
