// fxhost's writer thread against a stand-in for the driver's write list: the
// test thread plays the communication thread, calling back and settling
// exchanges as DataCom would.
#include "Cycles.h"
#include "Requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fxhost {
namespace {

std::mutex g_listMutex;
std::vector<int> g_queued;  // the element of each write piece queued, in order

int32_t QueueInList(const QString&, int32_t elem, int32_t, QByteArray*, int32_t)
{
    std::lock_guard<std::mutex> lock(g_listMutex);
    g_queued.push_back(elem);
    return 1;
}

std::vector<int> Queued()
{
    std::lock_guard<std::mutex> lock(g_listMutex);
    return g_queued;
}

DriverApi ParsingApi()
{
    DriverApi api;
    std::string error;
    EXPECT_TRUE(api.Load(FX_LIBRARY_PATH, &error)) << error;
    return api;
}

WriteRequest Write(const DriverApi& api, const std::string& text)
{
    WriteRequest w;
    std::string error;
    EXPECT_TRUE(ParseWrite(api, text, &w, &error)) << text << ": " << error;
    return w;
}

void CallBack(Requests& r, int result)
{
    r.OnCallback(kCallbackArg, fx_contract::kDriverOwnerKind, fx_contract::kDriverOwnerId, result);
}

// A write given up, then one done: the give-up and its code belong to the
// first, however long the communication thread takes between the callback
// inside DataCom and settling the exchange, and the second write is in the
// driver's list before the next request is asked for.
TEST(FxhostWriter, EachResultBelongsToItsWriteAndTheNextWriteIsQueuedBeforeTheNextRequest)
{
    DriverApi api = ParsingApi();
    const WriteRequest first = Write(api, "D100=1");
    const WriteRequest second = Write(api, "D101=2");
    api.SetRegisterData = &QueueInList;
    g_queued.clear();

    Options opts;
    RunControl run;
    std::vector<Variable> none;
    Display display(Display::Mode::Json, none, std::string(), false, 0);
    Requests requests(opts, api, run, display);
    requests.QueueWrite(first);
    requests.QueueWrite(second);
    requests.StartWriter();
    EXPECT_EQ(Queued(), std::vector<int>({100}));

    CallBack(requests, fx_contract::kCallbackGivenUp);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Queued(), std::vector<int>({100})) << "the writer moved on before the exchange was settled";
    requests.ExchangeSettled(true, 16);
    EXPECT_EQ(Queued(), std::vector<int>({100, 101}));

    CallBack(requests, fx_contract::kCallbackDone);
    requests.ExchangeSettled(false, 0);
    requests.WaitForWrites();
    const RequestTotals t = requests.Totals();
    EXPECT_EQ(t.writesFailed, 1);
    EXPECT_EQ(t.writesDone, 1);
    EXPECT_EQ(t.writesUnfinished, 0);
    run.RequestStop("test over");
    requests.Shutdown();
}

RW_VAR Entry(int32_t ownerKind, int32_t ownerId, int32_t accessKind)
{
    RW_VAR v;
    v.ownerKind = ownerKind;
    v.ownerId = ownerId;
    v.accessKind = accessKind;
    v.regType = QStringLiteral("D");
    v.regAddr = 100;
    return v;
}

// One exchange settled as the communication loop settles it, while one
// write is in flight (or, before, none is): only a give-up of the writer's
// own entry fails the write, and a write whose callback never came is
// unfinished whatever was given up.
TEST(FxhostWriter, OnlyTheWritersOwnEntryGivenUpFailsTheWriteInFlight)
{
    const int32_t own = fx_contract::kDriverOwnerKind, ownId = fx_contract::kDriverOwnerId;
    constexpr int kGivenUp = 16;
    enum Total { kDone, kFailed, kUnfinished };
    const struct {
        const char* name;
        RW_VAR var;
        int32_t rc;
        bool beforeTheWrite;  // settled before the write was queued: none in flight
        int callback;         // the write's callback result; 0: none came before the run ended
        Total total;
    } cases[] = {
        {"a poll block given up", Entry(own, ownId, fx_contract::kAccessRead), kGivenUp, false,
         fx_contract::kCallbackDone, kDone},
        {"a get given up", Entry(kGetOwnerKind, 1, fx_contract::kAccessRead), kGivenUp, false,
         fx_contract::kCallbackDone, kDone},
        {"another owner's write given up", Entry(3, 7, fx_contract::kAccessWrite), kGivenUp, false,
         fx_contract::kCallbackDone, kDone},
        {"its entry repeated", Entry(own, ownId, fx_contract::kAccessWrite), fx_contract::kDataComRepeat, false,
         fx_contract::kCallbackDone, kDone},
        {"its entry given up", Entry(own, ownId, fx_contract::kAccessWrite), kGivenUp, false,
         fx_contract::kCallbackDone, kFailed},
        {"its D_bit read half given up", Entry(own, ownId, fx_contract::kAccessDBitRead), kGivenUp, false,
         fx_contract::kCallbackDone, kFailed},
        {"its entry given up, no callback", Entry(own, ownId, fx_contract::kAccessWrite), kGivenUp, false, 0,
         kUnfinished},
        {"an entry given up before it", Entry(own, ownId, fx_contract::kAccessWrite), kGivenUp, true,
         fx_contract::kCallbackDone, kDone},
    };
    DriverApi api = ParsingApi();
    const WriteRequest write = Write(api, "D100=1");
    api.SetRegisterData = &QueueInList;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_queued.clear();
        Options opts;
        RunControl run;
        std::vector<Variable> none;
        Display display(Display::Mode::Json, none, std::string(), false, 0);
        Requests requests(opts, api, run, display);
        ExchangeRecord x;
        x.var = c.var;
        x.rc = c.rc;
        if (c.beforeTheWrite)
            requests.ExchangeSettled(x.OwnWriteGivenUp(), x.rc);
        requests.QueueWrite(write);
        requests.StartWriter();
        ASSERT_EQ(Queued(), std::vector<int>({100}));
        if (!c.beforeTheWrite)
            requests.ExchangeSettled(x.OwnWriteGivenUp(), x.rc);
        if (c.callback != 0) {
            CallBack(requests, c.callback);
            requests.ExchangeSettled(false, 0);
            requests.WaitForWrites();
        }
        run.RequestStop("test over");
        requests.Shutdown();
        const RequestTotals t = requests.Totals();
        EXPECT_EQ(t.writesDone, c.total == kDone ? 1 : 0);
        EXPECT_EQ(t.writesFailed, c.total == kFailed ? 1 : 0);
        EXPECT_EQ(t.writesUnfinished, c.total == kUnfinished ? 1 : 0);
    }
}

}  // namespace
}  // namespace fxhost
