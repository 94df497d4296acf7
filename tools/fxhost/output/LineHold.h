// The line's state as the table's status shows it. A cycle with a block
// given up holds the status at "degraded" (or "down") for a few cycles and
// seconds after it: on a line that loses a reply now and then the status
// would otherwise flap between good and degraded from one cycle to the next.
#ifndef FXHOST_LINE_HOLD_H
#define FXHOST_LINE_HOLD_H

#include "Reports.h"
#include "RunControl.h"

#include <memory>
#include <string>

namespace fxhost {

class LineHold {
public:
    // A failing cycle is held until both have passed since it.
    static constexpr long long kHeldCycles = 5;
    static constexpr double kHeldMs = 3000;

    void Cycle(std::shared_ptr<const CycleReport> r, Clock::time_point at);
    // As LineStateText says it; while a failure is held, the failing cycle
    // and what to check for it.
    std::string Text() const;
    // The last cycle failed, or a failure is held.
    bool Failing() const { return last_ && (last_->failedBlocks > 0 || Held()); }

private:
    bool Held() const;

    std::shared_ptr<const CycleReport> last_;
    std::shared_ptr<const CycleReport> failing_;  // the last cycle with a block given up; null none
    Clock::time_point lastAt_, failingAt_;
};

}  // namespace fxhost

#endif
