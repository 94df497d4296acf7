#include "LineHold.h"

#include "Printf.h"
#include "Texts.h"

namespace fxhost {

void LineHold::Cycle(std::shared_ptr<const CycleReport> r, Clock::time_point at)
{
    if (r && r->failedBlocks > 0) {
        failing_ = r;
        failingAt_ = at;
    }
    last_ = std::move(r);
    lastAt_ = at;
}

bool LineHold::Held() const
{
    if (!failing_ || !last_ || last_->failedBlocks > 0)
        return false;
    return last_->cycle - failing_->cycle < kHeldCycles || 1000.0 * Seconds(lastAt_ - failingAt_) < kHeldMs;
}

std::string LineHold::Text() const
{
    if (!last_)
        return std::string();
    if (!Held())
        return LineStateText(*last_);
    const CycleReport& f = *failing_;
    const long long since = last_->cycle - f.cycle;
    const std::string failed =
        f.LineDown() ? Printf("all %d poll blocks", f.blocks) : Printf("%d of %d poll blocks", f.failedBlocks, f.blocks);
    return Printf("line degraded: %s failed in cycle %lld, every block answered in the %lld cycle%s since",
                  failed.c_str(), f.cycle, since, since == 1 ? "" : "s") +
           (f.reason.empty() ? std::string() : "; " + f.reason);
}

}  // namespace fxhost
