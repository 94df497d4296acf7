#include "PlanTrial.h"

#include "Printf.h"

namespace fxhost {

void PlanTrial::Start()
{
    *this = PlanTrial();
    phase_ = Phase::Line;
}

PlanTrial::Next PlanTrial::CleanCycle(double pollMs, uint64_t frames)
{
    if (phase_ == Phase::Line) {
        lineMs_ += pollMs;
        lineFrames_ = frames;
        if (++lineCycles_ < kCycles)
            return Next::Go;
        phase_ = Phase::Rule;
        return Next::PlanByRule;
    }
    if (phase_ != Phase::Rule)
        return Next::Go;
    if (ruleCycles_ == 0 && frames == lineFrames_) {
        // The same frames either way: nothing to choose, nothing to plan.
        alike_ = true;
        phase_ = Phase::Done;
        return Next::Go;
    }
    ruleMs_ += pollMs;
    if (++ruleCycles_ < kCycles)
        return Next::Go;
    phase_ = Phase::Done;
    const double line = lineMs_ / lineCycles_, rule = ruleMs_ / ruleCycles_;
    if (rule < (1 - kMargin) * line) {
        kept_ = Plan::Rule;
        return Next::Go;
    }
    return Next::PlanForLine;
}

std::string PlanTrial::Text() const
{
    if (phase_ != Phase::Done)
        return std::string();
    if (alike_)
        return "the grouping rule plans alike";
    return Printf("line %.1f ms, rule %.1f ms a cycle over %d cycles each: the %s kept", lineMs_ / lineCycles_,
                  ruleMs_ / ruleCycles_, kCycles, kept_ == Plan::Rule ? "grouping rule's plan" : "line's plan");
}

}  // namespace fxhost
