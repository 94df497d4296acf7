// Host set-up calls, the three variable lists and the planning of the poll list.
#ifndef FX_FUNC_INITI_H
#define FX_FUNC_INITI_H

#include "Mitsubishi_FX.h"

// Appends `var` to `out` as it is when total <= largest, else as pieces of at
// most `largest` elements starting every `largest` elements; `var` is left
// holding the last piece. A largest of 0 or less is taken as 1.
void WhetherGroup(int total, int largest, RW_VAR& var, QList<RW_VAR>& out);

#endif
