// Fixed round counts for the instruction counter, and the allocations of a
// round named one by one.
//
//   fx_round_count [--rounds N] [--no-plan]
//
// For every round kind: 64 warm-up rounds, then N rounds between a zeroing
// and a dump of callgrind's counters (the dump is named after the kind; the
// requests do nothing outside valgrind), then the allocations per round over
// those N rounds and one more round traced allocation by allocation.
// Then, unless --no-plan: one ReCreatReadVarList call each for 100, 1,000,
// 10,000 and 100,000 variables (dumps "plan_<n>"), after one untimed call.
#include "alloc_count.h"
#include "bench_support.h"
#include "rounds.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using fxbench::AllocEvent;
using fxbench::AllocKind;

// What an allocation of this size is in a round: the nodes of the driver's
// QLists hold one record each; a QByteArray's storage is its header, the
// bytes and a terminating zero.
const char* Label(const AllocEvent& e, int frameLens[2], bool write)
{
    const std::size_t header = sizeof(QArrayData);
    if (e.kind == AllocKind::Free)
        return "free";
    if (e.kind == AllocKind::New && e.size == sizeof(Protocol))
        return "Protocol node of the send queue (QList<Protocol>)";
    if (e.kind == AllocKind::New && e.size == sizeof(RW_VAR))
        return write ? "RW_VAR node of the write entry (AddListWriteVar)"
                     : "RW_VAR node of the poll block moved to the end of readList";
    for (int i = 0; i < 2; ++i) {
        if (frameLens[i] > 0 && e.size == header + static_cast<std::size_t>(frameLens[i]) + 1)
            return i == 0 ? "QByteArray storage of the first frame" : "QByteArray storage of the second frame";
    }
    return "other";
}

const char* KindName(AllocKind k)
{
    switch (k) {
    case AllocKind::New: return "operator new";
    case AllocKind::Malloc: return "malloc";
    case AllocKind::Realloc: return "realloc";
    case AllocKind::Free: return "free";
    }
    return "?";
}

// The round kind's rounds under the counters, its allocations per round and
// one more round traced; false when a round failed.
bool CountRounds(fxbench::RoundKind kind, long rounds)
{
    const char* name = fxbench::RoundName(kind);
    fxbench::RoundRig rig(kind);
    bool ok = rig.ok();
    for (int i = 0; ok && i < 64; ++i)
        ok = rig.Run();

    const fxbench::AllocCounts before = fxbench::ThreadAllocCounts();
    CALLGRIND_ZERO_STATS;
    for (long i = 0; ok && i < rounds; ++i)
        ok = rig.Run();
    CALLGRIND_DUMP_STATS_AT(name);
    const fxbench::AllocCounts a = fxbench::ThreadAllocCounts() - before;

    fxbench::StartAllocTrace();
    ok = ok && rig.Run();
    const AllocEvent* events = nullptr;
    const int n = fxbench::StopAllocTrace(&events);
    int frameLens[2] = {rig.FrameLen(0), rig.FrameLen(1)};

    if (!ok) {
        std::printf("%s: FAILED\n", name);
        return false;
    }
    const double r = static_cast<double>(rounds);
    std::printf("%s: rounds %ld frames/round %d allocations/round %.2f (new %.2f, malloc %.2f, realloc %.2f) "
                "frees/round %.2f bytes/round %.1f\n",
                name, rounds, rig.Frames(), static_cast<double>(a.Allocations()) / r,
                static_cast<double>(a.news) / r, static_cast<double>(a.mallocs) / r,
                static_cast<double>(a.reallocs) / r, static_cast<double>(a.frees) / r,
                static_cast<double>(a.bytes) / r);
    for (int i = 0; i < n; ++i) {
        if (events[i].kind == AllocKind::Free)
            continue;
        std::printf("  alloc %-12s %4zu B  %s\n", KindName(events[i].kind), events[i].size,
                    Label(events[i], frameLens, rig.Writes()));
    }
    return true;
}

// One planning call of n variables under the counters, after one untimed
// call; the same variables as the planning benchmark.
void CountPlan(int n)
{
    fxbench::ResetDriver();
    ComInfo info = fxbench::HostRecord(32);
    SetComInfo(&info);
    QList<Keyboard> vars = fxbench::PlanningInput(n);
    ReCreatReadVarList(vars);
    char name[32];
    std::snprintf(name, sizeof name, "plan_%d", n);
    CALLGRIND_ZERO_STATS;
    const int blocks = ReCreatReadVarList(vars);
    CALLGRIND_DUMP_STATS_AT(name);
    std::printf("%s: blocks %d\n", name, blocks);
    fxbench::ResetDriver();
}

}  // namespace

int main(int argc, char** argv)
{
    long rounds = 1000;
    bool plan = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--no-plan") == 0) {
            plan = false;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--no-plan]\n", argv[0]);
            return 2;
        }
    }
    if (rounds < 1)
        rounds = 1;

    if (!fxbench::CountsLibraryAllocations()) {
        std::fprintf(stderr, "the counting allocator does not see Qt's allocations\n");
        return 1;
    }
    int failures = 0;
    for (fxbench::RoundKind kind : fxbench::kRoundKinds)
        failures += CountRounds(kind, rounds) ? 0 : 1;
    if (plan) {
        for (int n : {100, 1000, 10000, 100000})
            CountPlan(n);
    }
    return failures ? 1 : 0;
}
