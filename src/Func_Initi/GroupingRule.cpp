#include "GroupingRule.h"

#include "common/BlockForm.h"

#include <algorithm>
#include <queue>

namespace fx {

namespace {

// The grouping rule's merge, fed the pieces of an area in order of start.
// Word areas: a block grows to cover the next piece while it stays within one
// frame's units. Bit areas (positions in bits): blocks of whole bytes,
// growing while they stay within one frame's bytes from their aligned start;
// a piece that starts inside a byte may open a block one byte longer. Bit
// blocks never run past the type's last byte.
class Grouper {
public:
    Grouper(const RegisterType& t, int perFrame, BlockSink& out)
        : type_(t),
          bits_(BlocksOfBytes(t)),
          limit_(bits_ ? 8LL * perFrame : perFrame),
          capBytes_(CapacityUnits(t)),
          out_(out)
    {
    }
    void Take(int regAddr, int units, int source)
    {
        const long long f = static_cast<long long>(regAddr) + units;
        if (open_) {
            if (f <= start_ + length_)
                return;
            if (f - start_ <= limit_) {
                length_ = bits_ ? 8LL * CeilDiv(f - start_, 8) : f - start_;
                return;
            }
            Emit();
        }
        start_ = bits_ ? regAddr - regAddr % 8 : regAddr;
        length_ = bits_ ? 8LL * CeilDiv(regAddr % 8 + static_cast<long long>(units), 8) : units;
        source_ = source;
        open_ = true;
    }
    void Finish()
    {
        if (open_)
            Emit();
        open_ = false;
    }

private:
    void Emit()
    {
        const int start = static_cast<int>(start_);
        const int units = bits_ ? std::min(static_cast<int>(length_ / 8), std::max(0, capBytes_ - start / 8))
                                : static_cast<int>(length_);
        out_.Take(PlanBlock{source_, start, CountOfUnits(type_, units)});
    }

    const RegisterType& type_;
    const bool bits_;
    const long long limit_;  // bits of whole bytes, or units
    const int capBytes_;
    BlockSink& out_;
    bool open_ = false;
    long long start_ = 0;
    long long length_ = 0;  // bits of whole bytes, or units
    int source_ = 0;
};

// The pieces WhetherGroup cuts one variable into, counted instead of listed:
// pieces of full size start every `size` positions from `first`; the last one
// may be shorter.
struct PieceRun {
    int first = 0;
    int full = 0;        // pieces of full size
    int shortStart = 0;  // the shorter last piece, when shortCount > 0
    int shortCount = 0;
    int source = 0;

    static PieceRun Cut(int first, int total, int size, int source)
    {
        PieceRun r;
        r.first = first;
        r.full = total / size;
        r.shortCount = total % size;
        r.shortStart = first + r.full * size;
        r.source = source;
        return r;
    }
    int LastFullStart(int size) const { return first + (full - 1) * size; }
};

struct ShortPiece {
    int start, count, source;
};

// The indices 0 .. n-1 in order of key(i), 0 <= key(i) < keys, equal keys in
// index order: a counting sort, as piece starts lie inside the area.
template <typename Key>
std::vector<int> CountingOrder(size_t n, int keys, Key key)
{
    std::vector<int> at(static_cast<size_t>(keys) + 1, 0);
    for (size_t i = 0; i < n; ++i)
        ++at[static_cast<size_t>(key(i)) + 1];
    for (size_t k = 1; k < at.size(); ++k)
        at[k] += at[k - 1];
    std::vector<int> order(n);
    for (size_t i = 0; i < n; ++i)
        order[static_cast<size_t>(at[static_cast<size_t>(key(i))]++)] = static_cast<int>(i);
    return order;
}

// Past the last piece start of any run.
int PiecePositions(const std::vector<PieceRun>& runs, int size)
{
    int positions = 0;
    for (const PieceRun& r : runs)
        positions = std::max({positions, r.shortCount > 0 ? r.shortStart + 1 : 0,
                              r.full > 0 ? r.LastFullStart(size) + 1 : 0});
    return positions;
}

// The shorter last pieces in order of start, the lower place first: runs
// without one sort behind every start and are left out.
std::vector<ShortPiece> ShortPieces(const std::vector<PieceRun>& runs, int positions)
{
    const std::vector<int> order = CountingOrder(runs.size(), positions + 1, [&](size_t i) {
        return runs[i].shortCount > 0 ? runs[i].shortStart : positions;
    });
    std::vector<ShortPiece> shorts;
    shorts.reserve(runs.size());
    for (int i : order) {
        const PieceRun& r = runs[static_cast<size_t>(i)];
        if (r.shortCount > 0)
            shorts.push_back({r.shortStart, r.shortCount, r.source});
    }
    return shorts;
}

// A run whose full-size pieces are still to come, in the heap of its phase.
struct Open {
    int source, lastStart;
    bool operator<(const Open& o) const { return source > o.source; }  // lowest place on top
};

// Feeds the pieces of every run to the grouper in order of start, the lower
// place first on a tie, as a stable sort of all pieces would. Of the
// full-size pieces that start at one position only the first in that order
// can change the block (the others are the same piece again), so for each
// position it finds that one among the runs of its phase (position modulo
// the piece size) with a heap; the work grows with the runs and the area,
// not with the pieces.
void GroupRuns(const std::vector<PieceRun>& runs, int size, Grouper& grouper)
{
    const int positions = PiecePositions(runs, size);
    const std::vector<ShortPiece> shorts = ShortPieces(runs, positions);
    const std::vector<int> byFirst =
        CountingOrder(runs.size(), positions + 1, [&](size_t i) { return runs[i].first; });
    auto runAt = [&](size_t k) -> const PieceRun& { return runs[static_cast<size_t>(byFirst[k])]; };

    std::vector<std::priority_queue<Open>> phases(static_cast<size_t>(size));
    size_t nextRun = 0, nextShort = 0;
    int activeUntil = -1;  // the last full-piece start of the runs begun so far
    for (int x = 0; x < positions; ++x) {
        // Where no run has a full piece left, skip to the next piece start.
        if (x > activeUntil) {
            int next = positions;
            if (nextRun < runs.size())
                next = std::min(next, runAt(nextRun).first);
            if (nextShort < shorts.size())
                next = std::min(next, shorts[nextShort].start);
            if (next >= positions)
                break;
            x = std::max(x, next);
        }
        std::priority_queue<Open>& phase = phases[static_cast<size_t>(x % size)];
        for (; nextRun < runs.size() && runAt(nextRun).first <= x; ++nextRun) {
            const PieceRun& r = runAt(nextRun);
            if (r.full > 0) {
                phase.push({r.source, r.LastFullStart(size)});
                activeUntil = std::max(activeUntil, r.LastFullStart(size));
            }
        }
        while (!phase.empty() && phase.top().lastStart < x)
            phase.pop();
        const int fullSource = phase.empty() ? -1 : phase.top().source;
        bool fullTaken = fullSource < 0;
        for (; nextShort < shorts.size() && shorts[nextShort].start == x; ++nextShort) {
            const ShortPiece& sp = shorts[nextShort];
            if (!fullTaken && fullSource < sp.source) {
                grouper.Take(x, size, fullSource);
                fullTaken = true;
            }
            grouper.Take(x, sp.count, sp.source);
        }
        if (!fullTaken)
            grouper.Take(x, size, fullSource);
    }
    grouper.Finish();
}

}  // namespace

// Positions are those of a read record's regAddr: bits for bit types, else
// units ("D_bit" variables as the data registers a read of them reaches).
void GroupArea(const PollArea& area, int maxUnits, BlockSink& out)
{
    const RegisterType& t = *area.type;
    const int perFrame = UnitsPerFrame(t, maxUnits);
    const int size = std::max(1, AddrOfUnit(t, perFrame));
    std::vector<PieceRun> runs;
    runs.reserve(area.spans.size());
    for (const ElemSpan& s : area.spans) {
        int first = s.first, count = s.count;
        if (!BlocksOfBytes(*s.type)) {
            const UnitRun u = ReadReach(*s.type, s.first, s.count);
            first = u.first;
            count = static_cast<int>(u.units);
        }
        runs.push_back(PieceRun::Cut(first, count, size, s.source));
    }
    Grouper g(t, perFrame, out);
    GroupRuns(runs, size, g);
}

}  // namespace fx
