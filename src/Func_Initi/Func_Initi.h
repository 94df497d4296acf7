// Host set-up calls, the three variable lists and the planning of the poll list.
#ifndef FX_FUNC_INITI_H
#define FX_FUNC_INITI_H

#include "Mitsubishi_FX.h"

// Appends `var` to `out` as it is when total <= largest, else as pieces of at
// most `largest` elements starting every `largest` elements; `var` is left
// holding the last piece. A largest of 0 or less is taken as 1.
void WhetherGroup(int total, int largest, RW_VAR& var, QList<RW_VAR>& out);

namespace fx {
// A record the driver builds itself (poll blocks, screen writes): owner kind
// 0 and id -1, the host tags of ComInfo, every other integer 0, empty texts.
RW_VAR DriverRecord(const ComInfo* ci);
}  // namespace fx

#endif
