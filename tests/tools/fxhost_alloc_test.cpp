// fxhost's communication loop allocates nothing per exchange once warmed up:
// the cycle accounting alone, and the whole loop (the driver's calls, the
// line, the accounting) against the simulated controller on a
// pseudo-terminal, counted one exchange at a time by the benchmarks'
// counting allocator (bench/alloc_windows.h). Counts, not times.
#include "alloc_count.h"
#include "alloc_windows.h"

#include "Cycles.h"
#include "FxController.h"
#include "Host.h"
#include "Variables.h"

#include "TestDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fxhost {
namespace {

// Past the first cycles, in which the timing is learned and the poll list
// planned again and measured against the rule's, and every buffer of the
// loop has grown to its size.
constexpr long long kWarmUpExchanges = 2100;
constexpr long long kCountedExchanges = 1500;

// What the display writes goes nowhere while it lives.
class QuietStdout {
public:
    QuietStdout() : saved_(dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

TEST(ExchangeAllocations, TheCycleAccountingAllocatesNothing)
{
    ASSERT_TRUE(fxbench::CountsLibraryAllocations());
    const std::vector<Variable> vars = Screen({"D0:4", "M0:16", "X0:8"});
    const Options opts;
    Display display(Display::Mode::Lines, vars, std::string(), false, 0);
    CycleAccount cycles(vars, display, opts);
    cycles.SetPollBlocks(static_cast<int>(vars.size()));
    std::vector<ExchangeRecord> polls;
    for (const Variable& v : vars) {
        ExchangeRecord x;
        x.var.regType = v.type;
        x.var.regAddr = v.elem;
        x.var.regCount = v.RegCount();
        x.var.ownerKind = fx_contract::kDriverOwnerKind;
        x.var.ownerId = fx_contract::kDriverOwnerId;
        x.rc = fx_contract::kDataComGood;
        x.batchComplete = true;
        x.frame = QByteArray(11, '0');
        x.reply = QByteArray(20, '0');
        x.expected = x.reply.size();
        x.turnaroundMs = 0.25;
        polls.push_back(x);
    }
    uint64_t allocations = 0;
    for (long long k = 0; k < kWarmUpExchanges + kCountedExchanges; ++k) {
        ExchangeRecord& x = polls[static_cast<size_t>(k) % polls.size()];
        x.replyStart = Clock::time_point() + std::chrono::milliseconds(2 * k);
        x.ms = 2.2;
        const fxbench::AllocCounts before = fxbench::ThreadAllocCounts();
        cycles.Count(x);
        if (k >= kWarmUpExchanges)
            allocations += (fxbench::ThreadAllocCounts() - before).Allocations();
        if (cycles.CycleDue())
            cycles.EndCycle({});
    }
    EXPECT_EQ(allocations, 0u) << "over " << kCountedExchanges << " exchanges";
    EXPECT_GT(cycles.Cycles(), 0);
}

// The driver's calls, wrapped to tell the windows of the exchanges.
fxbench::ExchangeWindows* g_windows = nullptr;
decltype(&::ComCommunication) g_com = nullptr;
decltype(&::DataCom) g_dataCom = nullptr;
decltype(&::GetRegisterData) g_get = nullptr;

Protocol* CountedComCommunication()
{
    g_windows->BeforeComCommunication();
    Protocol* p = g_com();
    g_windows->AfterComCommunication();
    return p;
}

int32_t CountedDataCom(QByteArray* reply)
{
    g_windows->BeforeDataCom();
    const int32_t rc = g_dataCom(reply);
    g_windows->AfterDataCom();
    return rc;
}

int32_t CountedGetRegisterData(const QString& regType, int32_t regAddr, int32_t stationNo, QByteArray* values,
                               int32_t regCount)
{
    g_windows->BeforeGetRegisterData();
    return g_get(regType, regAddr, stationNo, values, regCount);
}

// The simulated controller on the other side of a pseudo-terminal, answering
// every request, until it is told to stop.
class Controller {
public:
    explicit Controller(const fxserial::Settings& line)
    {
        std::string error;
        ready_ = pty_.CreatePty(line, &error);
        EXPECT_TRUE(ready_) << error;
        if (ready_)
            thread_ = std::thread([this] { Serve(); });
    }
    ~Controller()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool Ready() const { return ready_; }
    std::string Path() const { return pty_.Path(); }

private:
    void Serve()
    {
        fxsim::FxController plc;
        char buf[512];
        std::string error;
        while (!stop_) {
            pollfd p{pty_.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int got = 0;
            if (pty_.ReadSome(buf, sizeof buf, &got, &error) != fxserial::Io::Ok)
                return;
            QList<QByteArray> replies;
            plc.Feed(buf, got, replies);
            for (const QByteArray& r : replies)
                pty_.Send(r.constData(), r.size(), 1000, &error);
        }
    }

    fxserial::Line pty_;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ExchangeAllocations, TheCommunicationLoopAllocatesNothingPerExchange)
{
    ASSERT_TRUE(fxbench::CountsLibraryAllocations());
    DriverApi api = Api();
    g_com = api.ComCommunication;
    g_dataCom = api.DataCom;
    g_get = api.GetRegisterData;
    api.ComCommunication = &CountedComCommunication;
    api.DataCom = &CountedDataCom;
    api.GetRegisterData = &CountedGetRegisterData;

    Options opts;
    opts.line.baud = 230400;
    // The replies come at once; a machine busy with other work must not
    // make one late, whose failure would allocate its report.
    opts.timeoutMs = 10000;
    opts.turnaroundMs = 0;
    opts.linkTimeout = 0;
    opts.readStdin = false;
    opts.json = true;
    // Far apart, each variable a poll block of its own.
    const std::vector<Variable> vars = Screen({"D0:4", "D4000:2/32", "M0:16", "M4000:8", "X0:8", "Y0:8", "TV0:2"});
    opts.cycles = (kWarmUpExchanges + kCountedExchanges) / static_cast<long long>(vars.size()) + 1;

    Controller controller(opts.line);
    ASSERT_TRUE(controller.Ready());
    fxserial::Line line;
    std::string error;
    ASSERT_TRUE(line.Open(controller.Path(), opts.line, &error)) << error;
    opts.port = controller.Path();

    fxbench::ExchangeWindows windows(kWarmUpExchanges);
    g_windows = &windows;
    int code = 0;
    {
        QuietStdout quiet;
        Display display(Display::Mode::Json, vars, std::string(), false, 0);
        Host host(opts, api, vars, line, display, Input::None);
        code = host.Run();
    }
    windows.Close();
    g_windows = nullptr;
    EXPECT_EQ(code, kExitOk);

    const fxbench::WindowCounts& c = windows.Counts();
    ASSERT_GE(c.exchanges, kCountedExchanges) << c.answered << " exchanges in " << c.cycles << " cycles";
    EXPECT_EQ(c.allocations, 0u) << c.withAny << " of " << c.exchanges << " exchanges allocated, at most "
                                 << c.mostInOne << " in one; " << c.driverAllocations << " in the driver";
}

}  // namespace
}  // namespace fxhost
