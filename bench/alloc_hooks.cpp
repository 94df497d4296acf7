// Replaces the process's allocator entry points with counting forwarders to
// the C library's own. Qt allocates QByteArray, QString and QList storage with
// malloc/realloc and QList nodes of large types with operator new, so both
// families are needed to see what a driver round allocates.
#include "alloc_count.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace fxbench {
namespace {

// Initial-exec TLS of the executable: no allocation on first use.
thread_local AllocCounts t_counts;
thread_local bool t_tracing = false;
thread_local int t_traceCount = 0;
thread_local AllocEvent t_trace[kTraceEvents];
thread_local bool t_sizing = false;
thread_local int64_t t_live = 0;
thread_local int64_t t_peak = 0;

// Bytes of a block as the allocator holds it, while a peak trace runs.
inline void Grow(void* p)
{
    if (t_sizing && p) {
        t_live += static_cast<int64_t>(malloc_usable_size(p));
        if (t_live > t_peak)
            t_peak = t_live;
    }
}
inline void Shrink(void* p)
{
    if (t_sizing && p)
        t_live -= static_cast<int64_t>(malloc_usable_size(p));
}

inline void Note(AllocKind kind, std::size_t size)
{
    AllocCounts& c = t_counts;
    switch (kind) {
    case AllocKind::New: ++c.news; break;
    case AllocKind::Malloc: ++c.mallocs; break;
    case AllocKind::Realloc: ++c.reallocs; break;
    case AllocKind::Free: ++c.frees; break;
    }
    c.bytes += size;
    if (t_tracing && t_traceCount < kTraceEvents)
        t_trace[t_traceCount++] = {kind, size};
}

void* NewOrThrow(std::size_t n)
{
    Note(AllocKind::New, n);
    void* p = __libc_malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    Grow(p);
    return p;
}

void* AlignedNewOrThrow(std::size_t n, std::size_t align)
{
    Note(AllocKind::New, n);
    void* p = __libc_memalign(align, n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    Grow(p);
    return p;
}

void Release(void* p)
{
    if (p) {
        Note(AllocKind::Free, 0);
        Shrink(p);
        __libc_free(p);
    }
}

// The C library's block, counted by a running peak trace.
inline void* Sized(void* p)
{
    Grow(p);
    return p;
}

}  // namespace

AllocCounts ThreadAllocCounts() { return t_counts; }

AllocCounts operator-(const AllocCounts& a, const AllocCounts& b)
{
    AllocCounts d;
    d.news = a.news - b.news;
    d.mallocs = a.mallocs - b.mallocs;
    d.reallocs = a.reallocs - b.reallocs;
    d.frees = a.frees - b.frees;
    d.bytes = a.bytes - b.bytes;
    return d;
}

void StartAllocTrace()
{
    t_traceCount = 0;
    t_tracing = true;
}

void StartPeakTrace()
{
    t_live = 0;
    t_peak = 0;
    t_sizing = true;
}

PeakBytes StopPeakTrace()
{
    t_sizing = false;
    PeakBytes b;
    b.peak = t_peak;
    b.end = t_live;
    return b;
}

int StopAllocTrace(const AllocEvent** events)
{
    t_tracing = false;
    if (events)
        *events = t_trace;
    return t_traceCount;
}

}  // namespace fxbench

using fxbench::AllocKind;
using fxbench::Note;
using fxbench::Release;
using fxbench::Sized;

// The build hides symbols by default; these must be seen by the shared
// libraries (Qt, the C++ runtime) for their calls to come here.
#define FXBENCH_REPLACES __attribute__((visibility("default")))

extern "C" {

FXBENCH_REPLACES void* malloc(std::size_t n)
{
    Note(AllocKind::Malloc, n);
    return Sized(__libc_malloc(n));
}

FXBENCH_REPLACES void* calloc(std::size_t count, std::size_t n)
{
    Note(AllocKind::Malloc, count * n);
    return Sized(__libc_calloc(count, n));
}

FXBENCH_REPLACES void* realloc(void* p, std::size_t n)
{
    Note(p ? AllocKind::Realloc : AllocKind::Malloc, n);
    fxbench::Shrink(p);
    void* q = __libc_realloc(p, n);
    // A failed realloc leaves the old block in place.
    fxbench::Grow(q ? q : (n ? p : nullptr));
    return q;
}

FXBENCH_REPLACES void free(void* p) { Release(p); }

FXBENCH_REPLACES void* memalign(std::size_t align, std::size_t n)
{
    Note(AllocKind::Malloc, n);
    return Sized(__libc_memalign(align, n));
}

FXBENCH_REPLACES void* aligned_alloc(std::size_t align, std::size_t n)
{
    Note(AllocKind::Malloc, n);
    return Sized(__libc_memalign(align, n));
}

FXBENCH_REPLACES int posix_memalign(void** out, std::size_t align, std::size_t n)
{
    Note(AllocKind::Malloc, n);
    void* p = Sized(__libc_memalign(align, n));
    if (!p)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}

}  // extern "C"

void* operator new(std::size_t n) { return fxbench::NewOrThrow(n); }
void* operator new[](std::size_t n) { return fxbench::NewOrThrow(n); }
void* operator new(std::size_t n, std::align_val_t a) { return fxbench::AlignedNewOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return fxbench::AlignedNewOrThrow(n, static_cast<std::size_t>(a)); }

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    Note(AllocKind::New, n);
    return Sized(__libc_malloc(n ? n : 1));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    Note(AllocKind::New, n);
    return Sized(__libc_malloc(n ? n : 1));
}

void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
