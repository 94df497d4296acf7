// The communication loop against the in-process controller while screens
// read and write from eight threads, a ninth re-plans the poll list and
// queues once-reads, and a tenth re-plans it from large screens, switching
// the line timing on and off between plans. Afterwards the loop settles and
// the end-to-end invariants must hold: the image equals the controller's
// memory for every polled element, each screen's last write is what the
// controller holds, and every write and once-read ended exactly once. And
// bit writes queued while the loop carries out the one before them.
#include "stress_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace fxstress;

namespace {

constexpr int kRounds = 100000;
constexpr int kScreens = 8;
constexpr int kMaxPendingWrites = 512;  // well below the write list's 1024
constexpr int kMaxPendingOnce = 128;
// A deadlock shows as no round completing at all. A run that keeps completing
// rounds is never cut short, however long it takes (sanitizers, qemu).
constexpr auto kStallTimeout = std::chrono::seconds(30);

// Elements each screen thread writes alone, so the final value is known.
int OwnedWord(int screen, int i) { return 1000 + 16 * screen + i; }      // D, 16 each
int OwnedRelay(int screen, int i) { return 100 + 64 * screen + i; }      // M, 64 each
int OwnedBitWord(int screen) { return 1500 + screen; }                   // D_bit in this D
int OwnedCounter(int screen, int i) { return 8 + 4 * screen + i; }       // 32CV, 4 each
int OwnedTaggedWord(int screen, int i) { return 3000 + 8 * screen + i; } // D, AddListWriteVar

// Callbacks arrive on the communication thread, with the list mutex held.
struct CallbackLog {
    std::mutex m;
    std::map<Owner, std::vector<int>> results;
    std::atomic<int> onceDone{0};
    std::atomic<int> screenOwnerCalls{0};
    std::atomic<int> failures{0};
};
CallbackLog* g_log = nullptr;

int32_t Record(int32_t, int32_t kind, int32_t id, int32_t result)
{
    if (result != 1)
        g_log->failures.fetch_add(1);
    if (kind == 0 && id == -1) {  // SetRegisterData's entries share one owner
        g_log->screenOwnerCalls.fetch_add(1);
        return 0;
    }
    if (kind >= 20)
        g_log->onceDone.fetch_add(1);
    std::lock_guard<std::mutex> g(g_log->m);
    g_log->results[{kind, id}].push_back(result);
    return 0;
}

// Aborts the process when `progress` has not moved for `stall`: a deadlock
// must fail loudly rather than hang the test run.
class Watchdog {
public:
    Watchdog(const std::atomic<long>& progress, std::chrono::milliseconds stall)
        : progress_(progress), stall_(stall), thread_([this] { Run(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    void Run()
    {
        using Clock = std::chrono::steady_clock;
        const auto look = std::min<std::chrono::milliseconds>(stall_ / 4, std::chrono::seconds(1));
        std::unique_lock<std::mutex> g(m_);
        long seen = progress_.load();
        auto moved = Clock::now();
        while (!cv_.wait_for(g, look, [this] { return done_; })) {
            const long now = progress_.load();
            if (now != seen) {
                seen = now;
                moved = Clock::now();
            } else if (Clock::now() - moved >= stall_) {
                std::fprintf(stderr, "concurrency stress: no round completed for %lld ms (after %ld), deadlock\n",
                             static_cast<long long>(stall_.count()), now);
                std::abort();
            }
        }
    }
    const std::atomic<long>& progress_;
    const std::chrono::milliseconds stall_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

constexpr auto kTestStall = std::chrono::milliseconds(1000);

TEST(ConcurrencyStressWatchdog, LongRunWithProgressIsNoDeadlock)
{
    std::atomic<long> progress{0};
    Watchdog watchdog(progress, kTestStall);
    const auto end = std::chrono::steady_clock::now() + 3 * kTestStall;
    while (std::chrono::steady_clock::now() < end) {
        progress.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(ConcurrencyStressWatchdog, StallIsADeadlock)
{
    // "fast" forks without running the program again: under an emulator
    // (the 32-bit ARM suite runs in qemu-arm) a fresh exec of it fails.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(
        {
            std::atomic<long> stuck{7};
            Watchdog watchdog(stuck, kTestStall);
            std::this_thread::sleep_for(10 * kTestStall);
        },
        "no round completed for 1000 ms \\(after 7\\), deadlock");
}

struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<int> issuedWrites{0};     // write entries queued by the screens
    std::atomic<int> completedWrites{0};  // write frames acknowledged
    std::atomic<int> issuedOnce{0};
    std::atomic<long> reads{0};
    std::atomic<int> badReads{0};
    std::atomic<int> refusedWrites{0};
};

// What one screen thread wrote last to each of its elements.
struct ScreenWrites {
    std::map<int, uint16_t> words;
    std::map<int, uint8_t> relays;
    std::map<int, uint8_t> bits;  // bit number within OwnedBitWord
    std::map<int, uint32_t> counters;
    std::map<int, uint16_t> tagged;
    std::vector<Owner> owners;
};

// One read of a screen: its own variables or an arbitrary request, also
// outside every range.
void ScreenRead(std::mt19937& rng, long i, Shared& sh)
{
    static const char* const kAnyType[] = {"X", "Y", "M", "SM", "S", "T", "C", "D", "SD",
                                           "TV", "CV", "32CV", "D_bit", "Q"};
    const QList<ScreenVar>& vars = Screen();
    QByteArray values;
    if (i % 2 == 0) {
        const ScreenVar& v = vars.at(int(rng() % unsigned(vars.size())));
        GetRegisterData(S(v.type), v.addr, 0, &values, v.count);
        const fx::RegisterType* t = fx::FindRegisterType(S(v.type));
        if (values.size() != fx::HostBytesPerElement(t->kind) * fx::CountInElements(t, v.count))
            sh.badReads.fetch_add(1);
    } else {
        const int addr = int(rng() % 140000) - 1000;
        const int count = int(rng() % 300) - 10;
        if (GetRegisterData(S(kAnyType[rng() % 14]), addr, 0, &values, count) != 1)
            sh.badReads.fetch_add(1);
    }
    sh.reads.fetch_add(1, std::memory_order_relaxed);
}

// One write of a screen to elements it alone writes; what the driver returned.
int ScreenWrite(int screen, std::mt19937& rng, int& tag, ScreenWrites& out)
{
    // One bit of the type on or off, its value kept under `key` in `last`.
    auto writeBit = [&rng](const char* type, int element, std::map<int, uint8_t>& last, int key) {
        const uint8_t on = uint8_t(rng() & 1);
        QByteArray b(1, char(on));
        last[key] = on;
        return SetRegisterData(S(type), element, 0, &b, 1);
    };
    switch (rng() % 5) {
    case 0: {
        const int e = int(rng() % 16);
        const uint16_t w = uint16_t(rng());
        QByteArray b;
        b.append(char(w & 0xFF)).append(char(w >> 8));
        out.words[OwnedWord(screen, e)] = w;
        return SetRegisterData(S("D"), OwnedWord(screen, e), 0, &b, 1);
    }
    case 1: {
        const int e = int(rng() % 64);
        return writeBit("M", OwnedRelay(screen, e), out.relays, OwnedRelay(screen, e));
    }
    case 2: {
        const int bit = int(rng() % 16);
        return writeBit("D_bit", OwnedBitWord(screen) * 16 + bit, out.bits, bit);
    }
    case 3: {
        const int e = int(rng() % 4);
        const uint32_t c = uint32_t(rng());
        QByteArray b;
        for (int k = 0; k < 4; ++k)
            b.append(char(c >> (8 * k)));
        out.counters[OwnedCounter(screen, e)] = c;
        return SetRegisterData(S("32CV"), OwnedCounter(screen, e), 0, &b, 2);
    }
    default: {
        // A write of its own owner: the callback must come exactly once.
        const int e = int(rng() % 8);
        const uint16_t w = uint16_t(rng());
        RW_VAR v = Var("D", OwnedTaggedWord(screen, e), 1, QByteArray(), 1 + screen, tag++);
        v.accessKind = 1;
        v.data.append(char(w & 0xFF)).append(char(w >> 8));
        out.tagged[v.regAddr] = w;
        out.owners.push_back({v.ownerKind, v.ownerId});
        return AddListWriteVar(&v);
    }
    }
}

void ScreenThread(int screen, Shared& sh, ScreenWrites& out)
{
    std::mt19937 rng(1000 + screen);
    int tag = 0;
    for (long i = 0; !sh.stop.load(std::memory_order_relaxed); ++i) {
        ScreenRead(rng, i, sh);
#ifdef FX_PLANT_RACE
        // Only for proving the ThreadSanitizer run (scripts/sanitize.sh builds
        // it in a scratch folder): a read of the image without its mutex,
        // which TSan must report against the loop's stores.
        const volatile unsigned short planted = PLC_driver.localImage.areaD[OwnedWord(screen, 0)];
        (void)planted;
#endif

        if (i % 4 != 0 || sh.issuedWrites.load() - sh.completedWrites.load() >= kMaxPendingWrites) {
            std::this_thread::yield();
            continue;
        }
        const int queued = ScreenWrite(screen, rng, tag, out);
        if (queued <= 0 || queued >= fx_contract::kListLimit)
            sh.refusedWrites.fetch_add(1);  // the throttle keeps the list far from full
        sh.issuedWrites.fetch_add(1);
    }
}

// Re-plans the poll list from changing subsets of the screen and queues
// once-reads of owners of its own.
void PlannerThread(Shared& sh, std::vector<Owner>& onceOwners, int& plans)
{
    std::mt19937 rng(77);
    const QList<ScreenVar>& all = Screen();
    int id = 0;
    while (!sh.stop.load(std::memory_order_relaxed)) {
        QList<Keyboard> keys;
        for (const ScreenVar& v : all) {
            if (rng() % 3 != 0)
                keys.append(Key(v));
        }
        if (keys.isEmpty())
            keys.append(Key(all.first()));
        ReCreatReadVarList(keys);
        ++plans;

        if (sh.issuedOnce.load() - g_log->onceDone.load() < kMaxPendingOnce) {
            const ScreenVar& v = all.at(int(rng() % unsigned(all.size())));
            const int kind = 20 + int(rng() % 3);
            RW_VAR once = Var(v.type, v.addr, v.count, QByteArray(), kind, id++);
            AddListOnceReadVar(&once);
            onceOwners.push_back({once.ownerKind, once.ownerId});
            sh.issuedOnce.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Screens of thousands of variables of every type anywhere in their ranges,
// most of a few elements, some long runs.
std::vector<QList<Keyboard>> LargeScreens()
{
    std::mt19937 rng(99);
    std::vector<QList<Keyboard>> screens;
    for (int n : {2000, 3500, 5000}) {
        QList<Keyboard> keys;
        for (int i = 0; i < n; ++i) {
            const fx::RegisterType& t = fx::kRegisterTypes[rng() % 13];
            const int count = 1 + int(rng() % (rng() % 16 == 0 ? 400 : 8));
            keys.append(Key(S(t.name), int(rng() % unsigned(t.capacity)), t.kind == fx::ElemKind::Word32 ? 2 * count : count));
        }
        screens.push_back(keys);
    }
    return screens;
}

// Re-plans the poll list from large screens back to back, the line timing
// switched on (lines of 9600 to 115200 baud) before one plan and off before
// the next, so that plans of both planners replace each other and the
// smaller planner's.
void LargePlannerThread(Shared& sh, int& plans)
{
    static const int32_t kCharNs[] = {1041667, 520833, 260417, 86806};
    const std::vector<QList<Keyboard>> screens = LargeScreens();
    for (int i = 0; !sh.stop.load(std::memory_order_relaxed); ++i) {
        if (i % 2 == 1)
            SetLineTiming(kCharNs[(i / 2) % 4], 1000 + 1000 * (i % 10));
        else
            SetLineTiming(0, 0);
        QList<Keyboard> keys = screens[size_t(i) % screens.size()];
        ReCreatReadVarList(keys);
        ++plans;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// One exchange against the controller. Counts acknowledged write frames.
int Round(fxsim::FxController& plc, Shared& sh)
{
    Protocol* p = ComCommunication();
    if (!p)
        return -1;
    const QByteArray frame = p->sendData.left(p->sendLen);
    const bool writeFrame = p->reqKind == 0 && p->var.accessKind == 1;
    QByteArray reply = plc.Answer(frame);
    const int r = DataCom(&reply);
    if (r == 1 && writeFrame)
        sh.completedWrites.fetch_add(1);
    return r;
}

// The loop's rounds while the screens and the planner run, then settling.
// Returns the replies other than 1 or nothing due.
int RunLoopUnderScreens(fxsim::FxController& plc, const ComInfo& info, Shared& sh,
                        std::vector<ScreenWrites>& writes, std::vector<Owner>& onceOwners, int& plans,
                        int& largePlans)
{
    std::atomic<long> rounds{0};
    int other = 0;
    auto round = [&] {
        const int r = Round(plc, sh);
        rounds.fetch_add(1);
        if (r != 1 && r != -1)
            ++other;
    };
    Watchdog watchdog(rounds, kStallTimeout);
    std::vector<std::thread> screens;
    for (int s = 0; s < kScreens; ++s)
        screens.emplace_back(ScreenThread, s, std::ref(sh), std::ref(writes[s]));
    std::thread planner(PlannerThread, std::ref(sh), std::ref(onceOwners), std::ref(plans));
    std::thread largePlanner(LargePlannerThread, std::ref(sh), std::ref(largePlans));

    for (int i = 0; i < kRounds; ++i) {
        round();
        if (i % 64 == 0)
            plc.Scan(10);
    }
    sh.stop.store(true);
    for (std::thread& t : screens)
        t.join();
    planner.join();
    largePlanner.join();

    // Settle: the full screen once more, every pending write and
    // once-read served, then whole poll cycles.
    QList<Keyboard> keys = Keys(Screen());
    ReCreatReadVarList(keys);
    int idle = 0;
    for (int i = 0; i < 100000 && idle <= PLC_driver.readList.size() + 1; ++i) {
        round();
        const bool pending = !PLC_driver.writeList.isEmpty() || !PLC_driver.onceReadList.isEmpty() ||
                             !PLC_driver.sendQueue.isEmpty();
        idle = (!pending && info.cycleDone == 1) ? idle + 1 : 0;
    }
    EXPECT_GT(idle, PLC_driver.readList.size()) << "the loop did not settle";
    return other;
}

// Owners of their own: exactly one callback each, result 1, and none for an
// owner that never queued anything.
void ExpectEveryOwnerHeardOnce(const CallbackLog& log, const std::vector<Owner>& onceOwners,
                               const std::vector<ScreenWrites>& writes)
{
    size_t expected = onceOwners.size();
    for (const ScreenWrites& w : writes)
        expected += w.owners.size();
    EXPECT_EQ(log.results.size(), expected);
    auto once = [&](const Owner& o) {
        auto it = log.results.find(o);
        ASSERT_NE(it, log.results.end()) << "owner " << o.kind << "/" << o.id << " never heard back";
        EXPECT_EQ(it->second, std::vector<int>{1}) << "owner " << o.kind << "/" << o.id;
    };
    for (const Owner& o : onceOwners)
        once(o);
    for (const ScreenWrites& w : writes)
        for (const Owner& o : w.owners)
            once(o);
}

// The last value each screen wrote is the controller's.
void ExpectLastWritesInController(const fxsim::FxController& plc, const std::vector<ScreenWrites>& writes)
{
    for (int s = 0; s < kScreens; ++s) {
        const ScreenWrites& w = writes[s];
        for (const auto& [e, v] : w.words)
            EXPECT_EQ(plc.GetWord(fx::RegId::D, e), v) << "D" << e;
        for (const auto& [e, v] : w.tagged)
            EXPECT_EQ(plc.GetWord(fx::RegId::D, e), v) << "D" << e;
        for (const auto& [e, v] : w.relays)
            EXPECT_EQ(plc.GetBit(fx::RegId::M, e), v != 0) << "M" << e;
        for (const auto& [b, v] : w.bits)
            EXPECT_EQ(plc.GetBit(fx::RegId::DBit, OwnedBitWord(s) * 16 + b), v != 0) << "D" << OwnedBitWord(s) << "." << b;
        for (const auto& [e, v] : w.counters)
            EXPECT_EQ(plc.GetWord(fx::RegId::CV32, e), v) << "32CV" << 200 + e;
    }
}

TEST(ConcurrencyStress, ScreensWritersAndReplanningAgainstTheLoop)
{
    ResetDriver();
    CallbackLog log;
    g_log = &log;
    ComInfo info = HostRecord(32, 2, 5);
    SetComInfo(&info);
    RegistCallBackFuncIntf(&Record, 0);

    fxsim::FxController plc;
    FillController(plc, Screen(), 42);
    QList<Keyboard> start = Keys(Screen());
    ReCreatReadVarList(start);

    Shared sh;
    std::vector<ScreenWrites> writes(kScreens);
    std::vector<Owner> onceOwners;
    int plans = 0;
    int largePlans = 0;
    const int other = RunLoopUnderScreens(plc, info, sh, writes, onceOwners, plans, largePlans);
    std::printf("rounds %d, plans %d, large plans %d, screen reads %ld, writes %d, once-reads %d\n", kRounds, plans,
                largePlans, sh.reads.load(), sh.issuedWrites.load(), sh.issuedOnce.load());

    EXPECT_GT(plans, 10);
    EXPECT_GT(largePlans, 10);
    EXPECT_EQ(other, 0) << "a reply was refused though the line is clean";
    EXPECT_EQ(sh.badReads.load(), 0);
    EXPECT_EQ(sh.refusedWrites.load(), 0);
    EXPECT_EQ(plc.GetStats().naks, 0u);
    EXPECT_EQ(log.failures.load(), 0);

    // Every write acknowledged once; the controller took each exactly once.
    EXPECT_EQ(sh.completedWrites.load(), sh.issuedWrites.load());
    EXPECT_EQ(plc.GetStats().writes + plc.GetStats().forces, uint64_t(sh.issuedWrites.load()));
    EXPECT_GT(log.screenOwnerCalls.load(), 0);

    ExpectEveryOwnerHeardOnce(log, onceOwners, writes);
    ExpectLastWritesInController(plc, writes);

    // And every polled element of the image is the controller's.
    std::string first;
    EXPECT_EQ(CountImageMismatches(plc, Screen(), &first), 0) << first;

    g_log = nullptr;
    ResetDriver();
}

// Bit writes queued by a screen while the loop carries out the one at the
// head of the write list: the store of each read half reads that head while
// the screen appends behind it, so that ThreadSanitizer sees the two meet in
// every run on two cores or more, not only when the screens above happen to
// write a bit then.
TEST(ConcurrencyStress, BitWritesQueuedWhileTheLoopCarriesOneOut)
{
    constexpr int kWrites = 20000;
    constexpr int kPending = 64;
    constexpr int kWord = 1600;
    ResetDriver();
    ComInfo info = HostRecord(32, 2, 5);
    SetComInfo(&info);
    fxsim::FxController plc;
    Shared sh;
    std::map<int, uint8_t> last;  // the screen's last value of each bit
    std::thread screen([&] {
        for (int i = 0; i < kWrites && !sh.stop.load(); ++i) {
            while (sh.issuedWrites.load() - sh.completedWrites.load() >= kPending && !sh.stop.load())
                std::this_thread::yield();
            const int bit = i % 16;
            QByteArray b(1, char((i / 16) & 1));
            last[bit] = uint8_t(b.at(0));
            if (SetRegisterData(S("D_bit"), kWord * 16 + bit, 0, &b, 1) <= 0)
                sh.refusedWrites.fetch_add(1);
            sh.issuedWrites.fetch_add(1);
        }
    });
    // Two exchanges a write, a few more allowed; with nothing due the screen
    // gets the processor.
    for (int served = 0; served < 4 * kWrites && sh.completedWrites.load() + sh.refusedWrites.load() < kWrites;) {
        if (Round(plc, sh) == -1)
            std::this_thread::yield();
        else
            ++served;
    }
    sh.stop.store(true);
    screen.join();

    EXPECT_EQ(sh.refusedWrites.load(), 0);
    EXPECT_EQ(sh.completedWrites.load(), kWrites);
    EXPECT_TRUE(PLC_driver.writeList.isEmpty());
    for (const auto& [bit, v] : last)
        EXPECT_EQ(plc.GetBit(fx::RegId::DBit, kWord * 16 + bit), v != 0) << "D" << kWord << "." << bit;
    ResetDriver();
}

}  // namespace
