// The counting allocator of alloc_hooks.cpp as an LD_PRELOAD library for a
// host that loads the driver with dlopen: the allocations of its
// communication loop one exchange at a time (alloc_windows.h).
//
// The host's own dlsym calls come here first: ComCommunication, DataCom and
// GetRegisterData are handed out wrapped, the rest as they are. dlsym is
// called from here on the caller's behalf, so a lookup with RTLD_NEXT would
// start after this library: the hosts measured make none.
//
// FXALLOC_REPORT names the file the counts are written to when the process
// exits; the first FXALLOC_SKIP_EXCHANGES exchanges (default 2100) are
// warm-up and not counted.
#include "alloc_count.h"
#include "alloc_windows.h"

#include "Mitsubishi_FX.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

decltype(&::ComCommunication) g_com = nullptr;
decltype(&::DataCom) g_dataCom = nullptr;
decltype(&::GetRegisterData) g_get = nullptr;

long long SkipExchanges()
{
    const char* skip = std::getenv("FXALLOC_SKIP_EXCHANGES");
    return skip ? std::atoll(skip) : 2100;
}

// Kept by the communication thread; read at exit, after it has joined.
fxbench::ExchangeWindows& Windows()
{
    static fxbench::ExchangeWindows w(SkipExchanges());
    return w;
}

Protocol* CountedComCommunication()
{
    Windows().BeforeComCommunication();
    Protocol* p = g_com();
    Windows().AfterComCommunication();
    return p;
}

int32_t CountedDataCom(QByteArray* reply)
{
    Windows().BeforeDataCom();
    const int32_t rc = g_dataCom(reply);
    Windows().AfterDataCom();
    return rc;
}

int32_t CountedGetRegisterData(const QString& regType, int32_t regAddr, int32_t stationNo, QByteArray* values,
                               int32_t regCount)
{
    Windows().BeforeGetRegisterData();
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
    fxbench::ExchangeWindows& w = Windows();
    w.Close();
    std::FILE* f = std::fopen(path, "w");
    if (!f)
        return;
    const fxbench::WindowCounts& c = w.Counts();
    std::fprintf(f,
                 "cycles %lld answered %lld skipped %lld exchanges %lld allocations %llu driver %llu bytes %llu "
                 "most %llu with_any %lld cycle_ends %lld cycle_end_allocations %llu counting %d\n",
                 c.cycles, c.answered, w.SkippedExchanges(), c.exchanges, static_cast<unsigned long long>(c.allocations),
                 static_cast<unsigned long long>(c.driverAllocations), static_cast<unsigned long long>(c.bytes),
                 static_cast<unsigned long long>(c.mostInOne), c.withAny, c.cycleEnds,
                 static_cast<unsigned long long>(c.cycleEndAllocations), fxbench::CountsLibraryAllocations() ? 1 : 0);
    std::fclose(f);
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
