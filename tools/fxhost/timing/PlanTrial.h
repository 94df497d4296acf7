// Which of two poll plans a run keeps: the plan made for the line's timing
// and the driver's grouping rule, each polled for a few clean cycles, the
// faster by what was measured kept. Plans alike need no second look. Pure
// bookkeeping; kept by the communication thread.
#ifndef FXHOST_PLAN_TRIAL_H
#define FXHOST_PLAN_TRIAL_H

#include <cstdint>
#include <string>

namespace fxhost {

class PlanTrial {
public:
    // Clean cycles measured of each plan.
    static constexpr int kCycles = 3;
    // The rule is kept only when it is faster by more than this part.
    static constexpr double kMargin = 0.01;

    enum class Plan { Line, Rule };
    // What the run is to do after a clean cycle.
    enum class Next { Go, PlanByRule, PlanForLine };

    // The plan for the line is in use: the trial starts.
    void Start();
    bool Running() const { return phase_ == Phase::Line || phase_ == Phase::Rule; }
    bool Done() const { return phase_ == Phase::Done; }
    // A clean cycle of the plan in use: its poll time and what identifies
    // its frames.
    Next CleanCycle(double pollMs, uint64_t frames);
    Plan Kept() const { return kept_; }
    // "line 129.9 ms, rule 131.2 ms a cycle: the line's plan kept";
    // "the rule plans alike"; empty before the trial ended.
    std::string Text() const;

private:
    enum class Phase { Idle, Line, Rule, Done };
    Phase phase_ = Phase::Idle;
    Plan kept_ = Plan::Line;
    double lineMs_ = 0, ruleMs_ = 0;
    int lineCycles_ = 0, ruleCycles_ = 0;
    uint64_t lineFrames_ = 0;
    bool alike_ = false;
};

}  // namespace fxhost

#endif
