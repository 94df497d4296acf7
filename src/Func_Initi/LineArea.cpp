#include "LineArea.h"

#include "common/BlockForm.h"

namespace fx {

// Each variable needs exactly the units that hold its elements; the data
// bytes of a unit set what a unit costs on the line.
void LeastWireTimeArea(const PollArea& area, int maxUnits, const LineCost& line, BlockSink& out)
{
    std::vector<UnitSpan> spans;
    spans.reserve(area.spans.size());
    for (const ElemSpan& s : area.spans) {
        const UnitRun u = ExactUnits(*s.type, s.first, s.count);
        spans.push_back(UnitSpan{u.first, static_cast<int>(u.first + u.units - 1), s.source});
    }
    const RegisterType& t = *area.type;
    for (const UnitBlock& b : LeastWireTimeBlocks(spans, CapacityUnits(t), UnitsPerFrame(t, maxUnits), line.frameNs,
                                                  line.byteNs * WireBytesPerUnit(t)))
        out.Take(PlanBlock{b.source, AddrOfUnit(t, b.first), CountOfUnits(t, b.units)});
}

}  // namespace fx
