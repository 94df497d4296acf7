// The counting allocator of alloc_hooks.cpp as an LD_PRELOAD library for a
// host that loads the driver with dlopen: it counts the allocations of the
// thread that exchanges with the driver, one exchange at a time.
//
// The host's own dlsym calls come here first: ComCommunication, DataCom and
// GetRegisterData are handed out wrapped, the rest as they are. A window runs
// from one ComCommunication call to the next on the thread that calls it, so
// it holds one exchange: the request asked for, the line, DataCom and the
// host's accounting after it. A window in which the host reads the image
// (GetRegisterData: the end of a cycle, a get reported) is an exchange up to
// DataCom's return; what follows is the cycle's output, counted apart, and
// with it the accounting of that last exchange, which cannot be told apart
// from the output from here.
//
// FXALLOC_REPORT names the file the counts are written to when the process
// exits; FXALLOC_SKIP_CYCLES (default 2) cycles are warm-up and not counted.
#include "alloc_count.h"

#include "Mitsubishi_FX.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using fxbench::AllocCounts;
using fxbench::ThreadAllocCounts;

decltype(&::ComCommunication) g_com = nullptr;
decltype(&::DataCom) g_dataCom = nullptr;
decltype(&::GetRegisterData) g_get = nullptr;

// Kept by the communication thread only; read at exit, after it has joined.
struct Windows {
    bool open = false;        // a ComCommunication call began the window under way
    bool answered = false;    // DataCom was called in it
    bool output = false;      // it reached a read of the image
    AllocCounts start;        // at the window's start
    AllocCounts answeredAt;   // at DataCom's return
    uint64_t driverAllocs = 0;  // inside ComCommunication and DataCom, this window
    long long cycles = 0;       // windows that reached a read of the image
    long long skipCycles = 2;

    // Steady state: the windows after the warm-up cycles.
    long long exchanges = 0;
    uint64_t exchangeAllocs = 0;
    uint64_t exchangeDriverAllocs = 0;
    uint64_t exchangeBytes = 0;
    uint64_t mostInOne = 0;
    long long withAny = 0;
    long long outputs = 0;
    uint64_t outputAllocs = 0;
} g_w;

uint64_t Since(const AllocCounts& from) { return (ThreadAllocCounts() - from).Allocations(); }

void CloseWindow()
{
    Windows& w = g_w;
    if (!w.open)
        return;
    const AllocCounts now = ThreadAllocCounts();
    const AllocCounts exchange = (w.output ? w.answeredAt : now) - w.start;
    // The window that ends the last warm-up cycle is still warm-up.
    const bool steady = w.cycles >= w.skipCycles;
    if (w.output)
        ++w.cycles;
    if (w.answered && steady) {
        ++w.exchanges;
        w.exchangeAllocs += exchange.Allocations();
        w.exchangeDriverAllocs += w.driverAllocs;
        w.exchangeBytes += exchange.bytes;
        w.withAny += exchange.Allocations() > 0;
        if (exchange.Allocations() > w.mostInOne)
            w.mostInOne = exchange.Allocations();
        if (w.output) {
            ++w.outputs;
            w.outputAllocs += (now - w.answeredAt).Allocations();
        }
    }
    w.open = false;
}

Protocol* CountedComCommunication()
{
    CloseWindow();
    Windows& w = g_w;
    w.open = true;
    w.answered = false;
    w.output = false;
    w.driverAllocs = 0;
    w.start = ThreadAllocCounts();
    Protocol* p = g_com();
    w.driverAllocs += Since(w.start);
    return p;
}

int32_t CountedDataCom(QByteArray* reply)
{
    const AllocCounts before = ThreadAllocCounts();
    const int32_t rc = g_dataCom(reply);
    Windows& w = g_w;
    w.answeredAt = ThreadAllocCounts();
    w.driverAllocs += (w.answeredAt - before).Allocations();
    w.answered = true;
    return rc;
}

int32_t CountedGetRegisterData(const QString& regType, int32_t regAddr, int32_t stationNo, QByteArray* values,
                               int32_t regCount)
{
    if (g_w.answered)
        g_w.output = true;
    return g_get(regType, regAddr, stationNo, values, regCount);
}

void* RealDlsym(void* handle, const char* name)
{
    using Dlsym = void* (*)(void*, const char*);
    static Dlsym real = reinterpret_cast<Dlsym>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
    if (!real)
        real = reinterpret_cast<Dlsym>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
    return real ? real(handle, name) : nullptr;
}

__attribute__((destructor)) void Report()
{
    const char* path = std::getenv("FXALLOC_REPORT");
    if (!path)
        return;
    CloseWindow();
    std::FILE* f = std::fopen(path, "w");
    if (!f)
        return;
    const Windows& w = g_w;
    std::fprintf(f,
                 "cycles %lld skipped %lld exchanges %lld allocations %llu driver %llu bytes %llu most %llu "
                 "with_any %lld cycle_ends %lld cycle_end_allocations %llu counting %d\n",
                 w.cycles, w.skipCycles, w.exchanges, static_cast<unsigned long long>(w.exchangeAllocs),
                 static_cast<unsigned long long>(w.exchangeDriverAllocs),
                 static_cast<unsigned long long>(w.exchangeBytes), static_cast<unsigned long long>(w.mostInOne),
                 w.withAny, w.outputs, static_cast<unsigned long long>(w.outputAllocs),
                 fxbench::CountsLibraryAllocations() ? 1 : 0);
    std::fclose(f);
}

__attribute__((constructor)) void Start()
{
    if (const char* skip = std::getenv("FXALLOC_SKIP_CYCLES"))
        g_w.skipCycles = std::atoll(skip);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlsym(void* handle, const char* name)
{
    void* sym = RealDlsym(handle, name);
    if (!sym || handle == RTLD_NEXT || handle == RTLD_DEFAULT)
        return sym;
    if (std::strcmp(name, "ComCommunication") == 0) {
        g_com = reinterpret_cast<decltype(g_com)>(sym);
        return reinterpret_cast<void*>(&CountedComCommunication);
    }
    if (std::strcmp(name, "DataCom") == 0) {
        g_dataCom = reinterpret_cast<decltype(g_dataCom)>(sym);
        return reinterpret_cast<void*>(&CountedDataCom);
    }
    if (std::strcmp(name, "GetRegisterData") == 0) {
        g_get = reinterpret_cast<decltype(g_get)>(sym);
        return reinterpret_cast<void*>(&CountedGetRegisterData);
    }
    return sym;
}
