// The grouping rule of the poll plan: every variable cut into pieces of at
// most one frame, the pieces of an area taken in order of start (the lower
// place in the host's list first on a tie) and merged while a block stays
// within one frame.
#ifndef FX_GROUPING_RULE_H
#define FX_GROUPING_RULE_H

#include "PollArea.h"

namespace fx {

// The rule's cut, as its reference: appends `var` to `out` as it is when
// total <= largest, else as pieces of at most `largest` elements starting
// every `largest` elements; `var` is left holding the last piece. A largest
// of 0 or less is taken as 1. Any record with regAddr and regCount, into any
// list with push_back. The planner counts these pieces (PieceRun) instead of
// listing them; the tests hold the plan against this cut.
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

// The blocks of one area by the grouping rule at the host's maxUnits,
// handed to `out` in order of start.
void GroupArea(const PollArea& area, int maxUnits, BlockSink& out);

}  // namespace fx

#endif
