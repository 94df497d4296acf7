#include "LinePlan.h"

#include <algorithm>
#include <deque>
#include <queue>

namespace fx {

LineCost LineCostOf(int32_t charTimeNs, int32_t turnaroundUs)
{
    LineCost c;
    if (charTimeNs <= 0 || turnaroundUs <= 0)
        return c;
    // A block read: an 11-character request, a reply of STX, the data, ETX
    // and two sum characters; then the controller's turnaround.
    c.frameNs = 15LL * charTimeNs + 1000LL * turnaroundUs;
    c.byteNs = 2LL * charTimeNs;
    return c;
}

namespace {

// The units some span covers, ascending, from a difference array over the range.
std::vector<int> NeededUnits(const std::vector<UnitSpan>& spans, int capacity)
{
    std::vector<int> diff(static_cast<size_t>(capacity) + 1, 0);
    for (const UnitSpan& s : spans) {
        const int lo = std::max(s.first, 0);
        const int hi = std::min(s.last, capacity - 1);
        if (lo > hi)
            continue;
        ++diff[lo];
        --diff[hi + 1];
    }
    std::vector<int> units;
    int depth = 0;
    for (int i = 0; i < capacity; ++i) {
        depth += diff[i];
        if (depth > 0)
            units.push_back(i);
    }
    return units;
}

// The variable each block takes its name from: of those covering the block's
// first unit, the earliest starting, the lower place on a tie.
void AssignSources(std::vector<UnitBlock>& blocks, const std::vector<UnitSpan>& spans)
{
    std::vector<UnitSpan> order(spans);
    std::sort(order.begin(), order.end(), [](const UnitSpan& a, const UnitSpan& b) {
        return a.first != b.first ? a.first < b.first : a.source < b.source;
    });
    auto later = [&](size_t a, size_t b) {
        return order[a].first != order[b].first ? order[a].first > order[b].first : order[a].source > order[b].source;
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> open(later);
    size_t next = 0;
    for (UnitBlock& b : blocks) {
        while (next < order.size() && order[next].first <= b.first)
            open.push(next++);
        while (!open.empty() && order[open.top()].last < b.first)
            open.pop();
        b.source = open.empty() ? 0 : order[open.top()].source;
    }
}

}  // namespace

// A block reads from one needed unit to another, so the plan is a cut of the
// needed units into runs no longer than a frame, each read whole. best[k] is
// the cheapest cover of the units from k on by blocks the first of which
// starts at unit k; its first block ends at the unit m that minimises
// unitNs * u[m] + best[m + 1] over the units within one frame of u[k]. The
// window of those m slides down as k does, so a deque keeps its minimum.
std::vector<UnitBlock> LeastWireTimeBlocks(const std::vector<UnitSpan>& spans, int capacity, int maxUnits,
                                           int64_t frameNs, int64_t unitNs)
{
    std::vector<UnitBlock> blocks;
    if (capacity <= 0 || maxUnits <= 0)
        return blocks;
    const std::vector<int> u = NeededUnits(spans, capacity);
    const int n = static_cast<int>(u.size());
    if (n == 0)
        return blocks;

    std::vector<int64_t> cost(static_cast<size_t>(n) + 1, 0);
    std::vector<int> frames(static_cast<size_t>(n) + 1, 0);
    std::vector<int> last(static_cast<size_t>(n), 0);
    // Ordering of candidate last units: cost, then fewer frames, then the
    // shorter block (its successor starts earlier).
    auto better = [&](int a, int b) {
        const int64_t ka = unitNs * u[a] + cost[a + 1];
        const int64_t kb = unitNs * u[b] + cost[b + 1];
        if (ka != kb)
            return ka < kb;
        if (frames[a + 1] != frames[b + 1])
            return frames[a + 1] < frames[b + 1];
        return a < b;
    };
    std::deque<int> window;  // newest (lowest m) in front; the best at the back
    for (int k = n - 1; k >= 0; --k) {
        while (!window.empty() && better(k, window.front()))
            window.pop_front();
        window.push_front(k);
        while (u[window.back()] - u[k] >= maxUnits)
            window.pop_back();
        const int m = window.back();
        cost[k] = frameNs + unitNs * (u[m] - u[k] + 1) + cost[m + 1];
        frames[k] = frames[m + 1] + 1;
        last[k] = m;
    }
    for (int k = 0; k < n; k = last[k] + 1)
        blocks.push_back(UnitBlock{u[k], u[last[k]] - u[k] + 1, 0});
    AssignSources(blocks, spans);
    return blocks;
}

}  // namespace fx
