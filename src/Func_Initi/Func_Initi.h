// Host set-up calls, the three variable lists and the planning of the poll list.
#ifndef FX_FUNC_INITI_H
#define FX_FUNC_INITI_H

#include "Mitsubishi_FX.h"
#include "LinePlan.h"

#include <vector>

namespace fx {

// Appends `var` to `out` as it is when total <= largest, else as pieces of at
// most `largest` elements starting every `largest` elements; `var` is left
// holding the last piece. A largest of 0 or less is taken as 1. Any record
// with regAddr and regCount, into any list with push_back.
template <typename Record, typename List>
void WhetherGroup(int total, int largest, Record& var, List& out)
{
    if (largest < 1)
        largest = 1;
    if (total <= largest) {
        var.regCount = total;
        out.push_back(var);
        return;
    }
    const int start = var.regAddr;
    const int pieces = static_cast<int>((static_cast<long long>(total) + largest - 1) / largest);
    for (int i = 0; i < pieces; ++i) {
        var.regAddr = start + i * largest;
        var.regCount = (i == pieces - 1) ? total - i * largest : largest;
        out.push_back(var);
    }
}

// A record the driver builds itself (poll blocks, screen writes): owner kind
// 0 and id -1, the host tags of ComInfo, every other integer 0, empty texts.
RW_VAR DriverRecord(const ComInfo* ci);

// Plans the poll list of `vars` into `plan` (which the caller swaps in): by
// the grouping rule, or for least wire time when the line's cost is known.
// Takes no lock; reads only the host's list and ComInfo's settings.
void PlanPollList(const QList<Keyboard>& vars, const ComInfo* ci, const LineCost& line, QList<RW_VAR>& plan);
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
