// The driver's CPU and memory costs, as Google Benchmark programs:
//   BM_Round/<kind>        one ComCommunication + DataCom round, with the
//                          allocations per round from the counting allocator
//   BM_Plan/<n>            ReCreatReadVarList for n variables of every type
//   BM_PlanLarge/<input>_<planner>
//                          10,000 variables of 200 words in D, or of any
//                          counts over every type, by the grouping rule and
//                          for least wire time
//   BM_PlanManyPieces/<planner>
//                          250 variables of all of D at maxUnits 1 (2 million
//                          pieces): time and the heap the call takes
//   BM_WriteWhileReplanning/<planner>
//                          AddListWriteVar on one thread while another
//                          re-plans 100,000 variables back to back (or
//                          plans them without swapping the plan in)
//   BM_ReadersWhileStoring GetRegisterData from 1, 4 and 8 threads while a
//                          communication thread stores replies
//   BM_StoringAlone        the same communication thread without readers
//   BM_Memory              sizeof(Mitsubishi_FX) and the heap of a 10,000
//                          variable poll list
#include "alloc_count.h"
#include "bench_support.h"
#include "rounds.h"

#include "FxController.h"
#include "Func_Initi/Func_Initi.h"
#include "Func_Initi/PollPlan.h"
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

// Statistics over repetitions beside Google Benchmark's own: on a shared
// machine the best run is the figure least disturbed by others.
double Largest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
double Smallest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// One timed run a repetition, in milliseconds of real time, with the largest
// and the smallest repetition beside the mean and the median.
void OneRunWithSpread(benchmark::internal::Benchmark* b)
{
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    b->ComputeStatistics("max", Largest)->ComputeStatistics("min", Smallest);
}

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

// Each planner, as the host chooses it: no line timing (the grouping rule),
// or SetLineTiming at 9600 baud with a 2 ms turnaround (least wire time).
enum class Planner { Rule, LineAware };

void UsePlanner(Planner p)
{
    if (p == Planner::LineAware)
        SetLineTiming(fxbench::kLineCharNs9600, fxbench::kLineTurnaroundUs);
    else
        SetLineTiming(0, 0);
}

enum class LargeInput { WordRuns, AnyCounts };

void BM_PlanLarge(benchmark::State& state, LargeInput input, Planner planner)
{
    fxbench::ResetDriver();
    ComInfo info = fxbench::HostRecord(32);
    SetComInfo(&info);
    UsePlanner(planner);
    QList<Keyboard> vars = input == LargeInput::WordRuns ? fxbench::WordRunKeyboards(10000, 200, 0x5EED0200u)
                                                         : fxbench::AnyCountKeyboards(10000, 0x5EED0A11u);
    int blocks = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(blocks = ReCreatReadVarList(vars));
    state.counters["blocks"] = blocks;
    state.SetItemsProcessed(state.iterations() * vars.size());
    fxbench::ResetDriver();
}
BENCHMARK_CAPTURE(BM_PlanLarge, words200_rule, LargeInput::WordRuns, Planner::Rule)
    ->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Smallest);
BENCHMARK_CAPTURE(BM_PlanLarge, words200_line, LargeInput::WordRuns, Planner::LineAware)
    ->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Smallest);
BENCHMARK_CAPTURE(BM_PlanLarge, any_counts_rule, LargeInput::AnyCounts, Planner::Rule)
    ->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Smallest);
BENCHMARK_CAPTURE(BM_PlanLarge, any_counts_line, LargeInput::AnyCounts, Planner::LineAware)
    ->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Smallest);

// 250 variables over the whole of D at maxUnits 1: the grouping rule cuts
// them into 2,000,000 one-word pieces. The heap is measured around one call
// outside the timed loop, with the previous plan (of the same size) in place
// as it is in steady state, and once more from an empty poll list for what
// the finished plan itself holds.
void BM_PlanManyPieces(benchmark::State& state, Planner planner)
{
    if (!fxbench::CountsLibraryAllocations()) {
        state.SkipWithError("the counting allocator does not see Qt's allocations");
        return;
    }
    constexpr int kVars = 250;
    fxbench::ResetDriver();
    ComInfo info = fxbench::HostRecord(1);
    SetComInfo(&info);
    UsePlanner(planner);
    QList<Keyboard> vars;
    for (int i = 0; i < kVars; ++i)
        vars.append(fxbench::Key("D", 0, fx::kAreaDWords));

    PLC_driver.readList.clear();
    fxbench::StartPeakTrace();
    ReCreatReadVarList(vars);
    const fxbench::PeakBytes fromEmpty = fxbench::StopPeakTrace();
    fxbench::StartPeakTrace();
    int blocks = ReCreatReadVarList(vars);
    const fxbench::PeakBytes steady = fxbench::StopPeakTrace();

    for (auto _ : state)
        benchmark::DoNotOptimize(blocks = ReCreatReadVarList(vars));
    state.counters["pieces"] = static_cast<double>(kVars) * fx::kAreaDWords;
    state.counters["blocks"] = blocks;
    state.counters["peak_bytes"] = static_cast<double>(steady.peak);
    state.counters["plan_bytes"] = static_cast<double>(fromEmpty.end);
    state.counters["working_bytes"] = static_cast<double>(steady.peak - fromEmpty.end);
    fxbench::ResetDriver();
}
BENCHMARK_CAPTURE(BM_PlanManyPieces, rule, Planner::Rule)
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Smallest);
BENCHMARK_CAPTURE(BM_PlanManyPieces, line, Planner::LineAware)
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Smallest);

// Call durations, in 10 ns steps up to 1 ms.
struct Durations {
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
    // Calls that took longer than `us` microseconds.
    uint64_t Over(double us) const
    {
        uint64_t n = 0;
        for (int i = std::min(kSlots, static_cast<int>(us * 100) + 1); i <= kSlots; ++i)
            n += slots[static_cast<size_t>(i)];
        return n;
    }
};

// The host's communication loop at full speed over the rig's poll block:
// 64-byte reads of D100-D131, each reply stored under the image lock.
void StoreLoop(const std::atomic<bool>& stop, Durations& times)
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

void ReportStore(benchmark::State& state, const Durations& t)
{
    if (t.failed)
        state.SkipWithError("the communication loop got a reply refused");
    state.counters["comm_rounds_per_s"] = static_cast<double>(t.rounds) / t.seconds;
    state.counters["comm_datacom_median_us"] = t.QuantileUs(0.5);
    state.counters["comm_datacom_p999_us"] = t.QuantileUs(0.999);
    state.counters["comm_datacom_longest_us"] = static_cast<double>(t.longestNs) / 1000.0;
}

std::unique_ptr<RoundRig> g_rig;
std::unique_ptr<Durations> g_times;
std::thread g_comm;
std::atomic<bool> g_stop{false};

// Each benchmark thread is one screen reader; thread 0 also runs the
// communication thread for the length of the timed loop.
void BM_ReadersWhileStoring(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        g_rig = std::make_unique<RoundRig>(RoundKind::Read64);
        g_times = std::make_unique<Durations>();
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
    Durations times;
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

// What the other thread does while the writes are timed: nothing (the
// machine's own noise), ReCreatReadVarList back to back, or the same planning
// work without the swap under the list mutex (the plan is built and dropped),
// which tells a wait for the mutex from the cost of planning beside it.
enum class Replanning { None, Swapped, Unswapped };

// A screen's write while the poll list is re-planned from another thread:
// AddListWriteVar waits for the list mutex, which re-planning holds only to
// swap the finished plan in. The writes are timed back to back for a second;
// every 1,000 the write list is emptied (untimed), as the loop would send it.
void BM_WriteWhileReplanning(benchmark::State& state, Replanning replanning, Planner planner)
{
    fxbench::ResetDriver();
    ComInfo info = fxbench::HostRecord(32);
    SetComInfo(&info);
    UsePlanner(planner);
    QList<Keyboard> vars = fxbench::PlanningInput(100000);
    RW_VAR write = fxtest::Var("D", 200, 1, QByteArray("\x34\x12", 2), 3, 1);
    Durations times;
    std::atomic<bool> stop{false};
    std::atomic<long> plans{0};
    for (auto _ : state) {
        std::thread planning;
        if (replanning != Replanning::None) {
            planning = std::thread([&] {
                QList<Keyboard> mine = vars;
                const fx::LineCost line = fx::PlanningLineCost();
                while (!stop.load(std::memory_order_relaxed)) {
                    if (replanning == Replanning::Swapped) {
                        ReCreatReadVarList(mine);
                    } else {
                        QList<RW_VAR> plan;
                        fx::PlanPollList(mine, &info, line, plan);
                    }
                    plans.fetch_add(1, std::memory_order_relaxed);
                }
            });
            // The first plan is in before the first write is timed.
            while (plans.load() == 0)
                std::this_thread::yield();
        }
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(1)) {
            const Clock::time_point t0 = Clock::now();
            const int queued = AddListWriteVar(&write);
            const Clock::time_point t1 = Clock::now();
            times.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
            if (queued >= 1000) {
                QList<RW_VAR> sent;
                {
                    fx::LockGuard g(PLC_driver.listMutex);
                    sent.swap(PLC_driver.writeList);
                }
            }
        }
        times.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        if (planning.joinable())
            planning.join();
    }
    state.counters["writes"] = static_cast<double>(times.rounds);
    state.counters["plans"] = static_cast<double>(plans.load());
    state.counters["plans_per_s"] = static_cast<double>(plans.load()) / times.seconds;
    state.counters["wait_median_us"] = times.QuantileUs(0.5);
    state.counters["wait_p999_us"] = times.QuantileUs(0.999);
    state.counters["wait_p99999_us"] = times.QuantileUs(0.99999);
    state.counters["wait_longest_us"] = static_cast<double>(times.longestNs) / 1000.0;
    state.counters["waits_over_100us"] = static_cast<double>(times.Over(100));
    fxbench::ResetDriver();
}
BENCHMARK_CAPTURE(BM_WriteWhileReplanning, none, Replanning::None, Planner::Rule)->Apply(OneRunWithSpread);
BENCHMARK_CAPTURE(BM_WriteWhileReplanning, rule, Replanning::Swapped, Planner::Rule)->Apply(OneRunWithSpread);
BENCHMARK_CAPTURE(BM_WriteWhileReplanning, line, Replanning::Swapped, Planner::LineAware)->Apply(OneRunWithSpread);
BENCHMARK_CAPTURE(BM_WriteWhileReplanning, rule_unswapped, Replanning::Unswapped, Planner::Rule)->Apply(OneRunWithSpread);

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
