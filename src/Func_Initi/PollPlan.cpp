#include "PollPlan.h"

#include "DriverRecord.h"
#include "GroupingRule.h"
#include "LineArea.h"
#include "PollArea.h"
#include "common/RegisterTable.h"

#include <algorithm>

namespace fx {

namespace {

constexpr int kBuckets = 12;  // one per image area: RegisterType::bucket

// Puts a poll variable's start and count into the type's range, in elements
// ("32CV": counters). A variable with nothing inside the range is left out:
// a block that reaches a device that does not exist is refused by the
// controller every time, and would take its neighbours down with it.
bool FitToRange(const RegisterType* type, int& regAddr, int& regCount)
{
    const int elems = CountInElements(type, regCount);
    if (elems <= 0 || regAddr < 0 || regAddr >= type->capacity)
        return false;
    regCount = std::min(elems, type->capacity - regAddr);
    return true;
}

// The host's variables, each in the area of its type, in the host's order.
void NormaliseVariables(const QList<Keyboard>& vars, PollArea (&areas)[kBuckets])
{
    std::vector<ElemSpan> fitted;
    fitted.reserve(static_cast<size_t>(vars.size()));
    int perArea[kBuckets] = {};
    for (int i = 0; i < vars.size(); ++i) {
        const Keyboard& kb = vars.at(i);
        const RegisterType* type = FindRegisterType(kb.regType);
        if (!type)
            continue;
        ElemSpan s{type, kb.regAddr, kb.regCount, i};
        if (!FitToRange(type, s.first, s.count))
            continue;
        fitted.push_back(s);
        ++perArea[type->bucket];
    }
    for (int b = 0; b < kBuckets; ++b)
        areas[b].spans.reserve(static_cast<size_t>(perArea[b]));
    for (const ElemSpan& s : fitted) {
        PollArea& area = areas[s.type->bucket];
        area.type = s.type;
        area.spans.push_back(s);
    }
}

// A block keeps the type name and text of the variable that started it.
class PlanRecords final : public BlockSink {
public:
    PlanRecords(const RW_VAR& tmpl, const QList<Keyboard>& vars, QList<RW_VAR>& plan)
        : tmpl_(tmpl), vars_(vars), plan_(plan)
    {
    }
    void Take(const PlanBlock& b) override
    {
        RW_VAR r = tmpl_;
        const Keyboard& kb = vars_.at(b.source);
        r.regType = kb.regType;
        r.auxText = kb.auxText;
        r.regAddr = b.regAddr;
        r.regCount = b.regCount;
        plan_.append(r);
    }

private:
    const RW_VAR& tmpl_;
    const QList<Keyboard>& vars_;
    QList<RW_VAR>& plan_;
};

}  // namespace

void PlanPollList(const QList<Keyboard>& vars, const ComInfo* ci, const LineCost& line, QList<RW_VAR>& plan)
{
    RW_VAR t = DriverRecord(ci);
    t.accessKind = fx_contract::kAccessRead;
    t.stationNo = ci ? ci->defaultStation : 0;
    const int maxUnits = ci ? ci->maxUnits : 1;

    PollArea areas[kBuckets];
    NormaliseVariables(vars, areas);
    PlanRecords out(t, vars, plan);
    for (const PollArea& area : areas) {
        if (!area.type)
            continue;
        if (line.Known())
            LeastWireTimeArea(area, maxUnits, line, out);
        else
            GroupArea(area, maxUnits, out);
    }
}

}  // namespace fx
