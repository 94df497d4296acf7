// Poll planning for least wire time: given what one frame and one data byte
// cost on the host's line, the cover of a screen's elements by block reads
// whose cycle takes the least time on the wire.
#ifndef FX_LINE_PLAN_H
#define FX_LINE_PLAN_H

#include <cstdint>
#include <vector>

namespace fx {

// What a block read costs on the line, in nanoseconds: a fixed part per frame
// (the 11 request and 4 framing reply characters, and the controller's
// turnaround) and two reply characters per data byte.
struct LineCost {
    int64_t frameNs = 0;
    int64_t byteNs = 0;
    bool Known() const { return frameNs > 0 && byteNs > 0; }
};

// The cost of a line of charTimeNs per character and turnaroundUs per frame;
// unknown (the grouping rule plans) when either is 0 or less.
LineCost LineCostOf(int32_t charTimeNs, int32_t turnaroundUs);

// One variable's elements, in the units a block counts (bytes of bits, words,
// counters), both ends included; `source` is the variable's place in the
// host's list.
struct UnitSpan {
    int first;
    int last;
    int source;
};

// One planned block: its first unit, its length in units, and the variable
// whose type name and text it carries (the earliest starting one that covers
// its first unit, the lower place on a tie).
struct UnitBlock {
    int first;
    int units;
    int source;
};

// Blocks of at most maxUnits units covering every unit of the spans, inside
// 0 .. capacity-1, whose total cost (frameNs each, plus unitNs per unit read)
// is the least there is; among equal costs the fewest frames, then the
// earliest block starts. In ascending order. Spans are clipped to the range.
std::vector<UnitBlock> LeastWireTimeBlocks(const std::vector<UnitSpan>& spans, int capacity, int maxUnits,
                                           int64_t frameNs, int64_t unitNs);

}  // namespace fx

#endif
