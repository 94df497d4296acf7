// What the two poll planners read and make: the host's poll variables of one
// image area, fitted to their types' ranges, and the blocks planned for them.
#ifndef FX_POLL_AREA_H
#define FX_POLL_AREA_H

#include "common/RegisterTable.h"

#include <vector>

namespace fx {

// One poll variable's elements inside its type's range ("32CV": counters),
// and its place in the host's list.
struct ElemSpan {
    const RegisterType* type;
    int first;
    int count;
    int source;
};

// The variables of one area in the host's order. "D" and "D_bit" share area
// D and the same block form; `type` is the type of the area's last variable.
struct PollArea {
    const RegisterType* type = nullptr;
    std::vector<ElemSpan> spans;
};

// One planned block as a read record holds it (block form), and the variable
// whose type name and text it carries.
struct PlanBlock {
    int source;
    int regAddr;
    int regCount;
};

// Takes the planned blocks one by one, in plan order, so that no list of
// them is held beside the plan.
class BlockSink {
public:
    virtual void Take(const PlanBlock& b) = 0;

protected:
    ~BlockSink() = default;
};

}  // namespace fx

#endif
