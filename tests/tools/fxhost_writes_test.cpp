// fxhost's writer thread against a stand-in for the driver's write list: the
// test thread plays the communication thread, calling back and settling
// exchanges as DataCom would.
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

}  // namespace
}  // namespace fxhost
