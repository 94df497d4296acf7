// Counting allocator of the benchmark programs. Every executable that links
// alloc_hooks.cpp replaces global operator new/delete and the C library's
// malloc family; the counts are per thread, so a benchmark thread sees only
// its own allocations.
#ifndef FXBENCH_ALLOC_COUNT_H
#define FXBENCH_ALLOC_COUNT_H

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace fxbench {

struct AllocCounts {
    uint64_t news = 0;     // operator new / new[] (Qt: QList nodes of large types)
    uint64_t mallocs = 0;  // malloc, calloc, aligned forms (Qt: QByteArray, QString, QList arrays)
    uint64_t reallocs = 0;
    uint64_t frees = 0;    // free and operator delete of a non-null pointer
    uint64_t bytes = 0;    // requested by all of the above

    uint64_t Allocations() const { return news + mallocs + reallocs; }
};

// Counts of the calling thread so far.
AllocCounts ThreadAllocCounts();
AllocCounts operator-(const AllocCounts& a, const AllocCounts& b);

// True when the counters see allocations made inside Qt, i.e. the malloc
// family of this executable is the one the shared libraries call.
inline bool CountsLibraryAllocations()
{
    const AllocCounts before = ThreadAllocCounts();
    const QByteArray probe(64, 'x');
    return probe.size() == 64 && (ThreadAllocCounts() - before).mallocs > 0;
}

enum class AllocKind : uint8_t { New, Malloc, Realloc, Free };

struct AllocEvent {
    AllocKind kind;
    std::size_t size;  // 0 for Free
};

// Heap the calling thread takes beyond what it held when StartPeakTrace was
// called, from then until StopPeakTrace: the largest excess of the bytes it
// allocated over those it freed at any moment (usable sizes, so the allocator's
// rounding is counted), and the excess at the end. Frees of blocks allocated
// before the start count against it, so the peak is the working memory of
// what ran in between.
struct PeakBytes {
    int64_t peak = 0;
    int64_t end = 0;
};
void StartPeakTrace();
PeakBytes StopPeakTrace();

// Records the calling thread's allocation events (at most kTraceEvents) from
// StartAllocTrace until StopAllocTrace, which returns their number.
constexpr int kTraceEvents = 64;
void StartAllocTrace();
int StopAllocTrace(const AllocEvent** events);

}  // namespace fxbench

#endif
