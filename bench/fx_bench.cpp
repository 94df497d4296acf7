// The driver's CPU and memory costs, as Google Benchmark programs:
//   BM_Round/<kind>        one ComCommunication + DataCom round, with the
//                          allocations per round from the counting allocator
//   BM_Plan/<n>            ReCreatReadVarList for n variables of every type
//   BM_ReadersWhileStoring GetRegisterData from 1, 4 and 8 threads while a
//                          communication thread stores replies
//   BM_StoringAlone        the same communication thread without readers
//   BM_Memory              sizeof(Mitsubishi_FX) and the heap of a 10,000
//                          variable poll list
#include "alloc_count.h"
#include "bench_support.h"
#include "rounds.h"

#include "FxController.h"
#include "mitsubishi_fx/driver_instance.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using fxbench::RoundKind;
using fxbench::RoundRig;
using Clock = std::chrono::steady_clock;

constexpr int kBaud = 115200;

void BM_Round(benchmark::State& state, RoundKind kind)
{
    if (!fxbench::CountsLibraryAllocations()) {
        state.SkipWithError("the counting allocator does not see Qt's allocations");
        return;
    }
    RoundRig rig(kind);
    if (!rig.ok()) {
        state.SkipWithError("set-up round failed");
        return;
    }
    // Steady state: the lists and the send queue have had their first
    // entries and frames.
    for (int i = 0; i < 64; ++i)
        rig.Run();
    const fxbench::AllocCounts before = fxbench::ThreadAllocCounts();
    for (auto _ : state) {
        if (!rig.Run()) {
            state.SkipWithError("a round failed");
            break;
        }
    }
    const fxbench::AllocCounts a = fxbench::ThreadAllocCounts() - before;
    const double rounds = static_cast<double>(state.iterations());
    state.counters["frames"] = rig.Frames();
    state.counters["wire_chars"] = rig.WireChars();
    state.counters["wire_us_115200"] = rig.WireMicros(kBaud);
    state.counters["allocs_per_round"] = static_cast<double>(a.Allocations()) / rounds;
    state.counters["new_per_round"] = static_cast<double>(a.news) / rounds;
    state.counters["malloc_per_round"] = static_cast<double>(a.mallocs + a.reallocs) / rounds;
    state.counters["frees_per_round"] = static_cast<double>(a.frees) / rounds;
    state.counters["alloc_bytes_per_round"] = static_cast<double>(a.bytes) / rounds;
    state.SetItemsProcessed(state.iterations() * rig.Frames());
}
BENCHMARK_CAPTURE(BM_Round, read_2B, RoundKind::Read2);
BENCHMARK_CAPTURE(BM_Round, read_32B, RoundKind::Read32);
BENCHMARK_CAPTURE(BM_Round, read_64B, RoundKind::Read64);
BENCHMARK_CAPTURE(BM_Round, force, RoundKind::Force);
BENCHMARK_CAPTURE(BM_Round, word_write, RoundKind::WordWrite);
BENCHMARK_CAPTURE(BM_Round, dbit_pair, RoundKind::DBitPair);

void BM_Plan(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    fxbench::ResetDriver();
    ComInfo info = fxbench::HostRecord(32);
    SetComInfo(&info);
    QList<Keyboard> vars = fxbench::PlanningInput(n);
    int blocks = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(blocks = ReCreatReadVarList(vars));
    state.counters["blocks"] = blocks;
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
    fxbench::ResetDriver();
}
BENCHMARK(BM_Plan)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMicrosecond);

// DataCom durations of the communication thread, in 10 ns steps up to 1 ms.
struct StoreTimes {
    static constexpr int kSlots = 100000;
    std::vector<uint32_t> slots = std::vector<uint32_t>(kSlots + 1, 0);
    uint64_t rounds = 0;
    int64_t longestNs = 0;
    double seconds = 0;
    bool failed = false;  // a reply was not taken as good

    void Add(int64_t ns)
    {
        ++rounds;
        longestNs = std::max(longestNs, ns);
        ++slots[static_cast<size_t>(std::min<int64_t>(ns / 10, kSlots))];
    }
    double QuantileUs(double q) const
    {
        const uint64_t want = static_cast<uint64_t>(q * static_cast<double>(rounds));
        uint64_t seen = 0;
        for (int i = 0; i <= kSlots; ++i) {
            seen += slots[static_cast<size_t>(i)];
            if (seen > want)
                return i * 0.01;
        }
        return kSlots * 0.01;
    }
};

// The host's communication loop at full speed over the rig's poll block:
// 64-byte reads of D100-D131, each reply stored under the image lock.
void StoreLoop(const std::atomic<bool>& stop, StoreTimes& times)
{
    const QByteArray reply = [] {
        fxsim::FxController plc;
        for (int i = 0; i < 32; ++i)
            plc.SetWord(fx::RegId::D, 100 + i, 0x1234u + static_cast<unsigned>(i));
        Protocol* p = ComCommunication();
        return plc.Answer(p->sendData.left(p->sendLen));
    }();
    QByteArray r = reply;
    const Clock::time_point start = Clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
        ComCommunication();
        const Clock::time_point t0 = Clock::now();
        const int rc = DataCom(&r);
        const Clock::time_point t1 = Clock::now();
        if (rc != 1) {
            times.failed = true;
            break;
        }
        times.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    }
    times.seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

void ReportStore(benchmark::State& state, const StoreTimes& t)
{
    if (t.failed)
        state.SkipWithError("the communication loop got a reply refused");
    state.counters["comm_rounds_per_s"] = static_cast<double>(t.rounds) / t.seconds;
    state.counters["comm_datacom_median_us"] = t.QuantileUs(0.5);
    state.counters["comm_datacom_p999_us"] = t.QuantileUs(0.999);
    state.counters["comm_datacom_longest_us"] = static_cast<double>(t.longestNs) / 1000.0;
}

std::unique_ptr<RoundRig> g_rig;
std::unique_ptr<StoreTimes> g_times;
std::thread g_comm;
std::atomic<bool> g_stop{false};

// Each benchmark thread is one screen reader; thread 0 also runs the
// communication thread for the length of the timed loop.
void BM_ReadersWhileStoring(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        g_rig = std::make_unique<RoundRig>(RoundKind::Read64);
        g_times = std::make_unique<StoreTimes>();
        g_stop = false;
        g_comm = std::thread(StoreLoop, std::cref(g_stop), std::ref(*g_times));
    }
    const QString type = QString::fromLatin1("D");
    QByteArray values(32, '\0');
    int addr = 100;
    for (auto _ : state) {
        GetRegisterData(type, addr, 0, &values, 16);
        benchmark::DoNotOptimize(values.constData());
        addr = addr == 116 ? 100 : addr + 1;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        g_stop = true;
        g_comm.join();
        ReportStore(state, *g_times);
        g_rig.reset();
        g_times.reset();
    }
}

double Largest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

BENCHMARK(BM_ReadersWhileStoring)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(1.0)
    ->ComputeStatistics("max", Largest);

void BM_StoringAlone(benchmark::State& state)
{
    RoundRig rig(RoundKind::Read64);
    StoreTimes times;
    std::atomic<bool> stop{false};
    for (auto _ : state) {
        std::thread comm(StoreLoop, std::cref(stop), std::ref(times));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stop = true;
        comm.join();
    }
    ReportStore(state, times);
}
BENCHMARK(BM_StoringAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("max", Largest);

size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_Memory(benchmark::State& state)
{
    fxbench::ResetDriver();
    ComInfo info = fxbench::HostRecord(32);
    SetComInfo(&info);
    QList<Keyboard> vars = fxbench::PlanningInput(10000);
    size_t before = 0;
    size_t after = 0;
    int blocks = 0;
    for (auto _ : state) {
        PLC_driver.readList.clear();
        before = HeapInUse();
        blocks = ReCreatReadVarList(vars);
        after = HeapInUse();
    }
    state.counters["sizeof_driver"] = sizeof(Mitsubishi_FX);
    state.counters["sizeof_image"] = sizeof(fx::LocalImage);
    state.counters["sizeof_rw_var"] = sizeof(RW_VAR);
    state.counters["sizeof_protocol"] = sizeof(Protocol);
    state.counters["plan_blocks"] = blocks;
    state.counters["plan_heap_bytes"] = static_cast<double>(after - before);
    state.counters["plan_heap_bytes_per_block"] = blocks ? static_cast<double>(after - before) / blocks : 0;
    fxbench::ResetDriver();
}
BENCHMARK(BM_Memory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
