// fxhost's writer thread against a stand-in for the driver's write list: the
// test thread plays the communication thread, calling back and settling
// exchanges as DataCom would.
#include "Cycles.h"
#include "Failures.h"
#include "Requests.h"

#include "common/BlockForm.h"
#include "common/FxFrame.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <memory>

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

// Frames as the driver builds them, for a register type's elements: a block
// read or write of `units` units from unit `first`, or a force.
QByteArray Block(const char* type, int first, int units, bool write = false)
{
    const fx::RegisterType& t = *fx::FindRegisterType(QString::fromLatin1(type));
    const int bytes = units * fx::WireBytesPerUnit(t);
    const uint16_t address = fx::AddressField(fx::BlockAddress(t, fx::AddrOfUnit(t, first)));
    QByteArray f;
    if (write)
        fx::BuildWriteFrame(f, address, fx::CountField(bytes), QByteArray(bytes, '\0'));
    else
        fx::BuildReadFrame(f, address, fx::CountField(bytes));
    return f;
}

QByteArray Force(const char* type, int elem)
{
    const fx::RegisterType& t = *fx::FindRegisterType(QString::fromLatin1(type));
    QByteArray f;
    fx::BuildForceFrame(f, true, static_cast<uint16_t>(t.forceBase + elem));
    return f;
}

const QByteArray kNak(1, fx::NAK);
const QByteArray kGarbled("\x02" "3X\x03" "00");
const QByteArray kNothing;

// What a failed exchange is told as, from its frame and its reply: a NAK
// names what may fit or the registers to check, by the block's size and
// units; the others what to check on the line; counts where they are kept.
TEST(FaultAdvice, TellsWhatCameBackAndWhatToCheck)
{
    Options opts;
    opts.port = "/dev/ttyS0";
    const std::string line = "--baud/--parity/--data-bits/--stop-bits (now 9600 7E1)";
    const struct {
        const char* name;
        QByteArray frame;
        const char* type;
        QByteArray reply;
        int expected;
        int times;
        std::string advice;
    } cases[] = {
        {"NAK, 32-byte block", Block("D", 0, 16), "D", kNak, 68, 0,
         "refused by the controller (NAK): a block of 32 bytes may be more than this controller takes: "
         "try --max-units 8, or check that D0..D15 exist on this controller"},
        {"NAK, 200-byte block", Block("D", 0, 100), "D", kNak, 404, 0,
         "refused by the controller (NAK): a block of 200 bytes is more than most controllers take, "
         "try --max-units 32"},
        {"NAK, 100-byte bit block", Block("M", 0, 100), "M", kNak, 204, 0,
         "refused by the controller (NAK): a block of 100 bytes is more than most controllers take, "
         "try --max-units 50"},
        {"NAK, two counters", Block("32CV", 0, 2), "32CV", kNak, 20, 0,
         "refused by the controller (NAK): a block of 8 bytes may be more than this controller takes: "
         "try --max-units 1, or check that 32CV200..32CV201 exist on this controller"},
        {"NAK, one register", Block("D", 100, 1), "D", kNak, 8, 0,
         "refused by the controller (NAK): check that D100 exists on this controller"},
        {"NAK, one byte of bits", Block("M", 1, 1), "M", kNak, 6, 0,
         "refused by the controller (NAK): check that M8..M15 exist on this controller"},
        {"NAK, a write of one register, counted", Block("D", 0, 1, true), "D", kNak, 1, 4,
         "refused by the controller (NAK) 4 times: check that D0 exists on this controller"},
        {"NAK, a force", Force("M", 5), "M", kNak, 1, 1, "refused by the controller (NAK) once"},
        {"no reply", Block("D", 0, 1), "D", kNothing, 8, 0,
         "no reply: check the controller's power, the cable, the port (/dev/ttyS0) and " + line},
        {"no reply, counted", Block("D", 0, 1), "D", kNothing, 8, 2,
         "no reply 2 times: check the controller's power, the cable, the port (/dev/ttyS0) and " + line},
        {"cut off", Block("D", 0, 16), "D", QByteArray("\x02" "0102"), 68, 1,
         "reply cut off (5 of 68 bytes) once: check --timeout and " + line},
        {"garbled", Block("D", 0, 1), "D", kGarbled, 8, 0,
         "garbled replies (bad sum or framing): check the line settings " + line + " against the controller's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultSeen f = FaultOf(c.frame, QString::fromLatin1(c.type), true, c.reply, c.expected);
        f.times = c.times;
        EXPECT_EQ(FaultAdvice(f, opts), c.advice);
    }
}

// Only a write or force that went out and whose reply was lost may have
// changed the controller: a NAK refused it, a read changes nothing, and an
// entry handed back unsent never reached it.
TEST(FaultAdvice, AWriteMayHaveLandedOnlyWhenItWentOutAndItsReplyWasLost)
{
    const struct {
        const char* name;
        QByteArray frame;
        bool sent;
        QByteArray reply;
        bool mayHaveChanged;
    } cases[] = {
        {"block write, garbled", Block("D", 0, 1, true), true, kGarbled, true},
        {"block write, no reply", Block("D", 0, 1, true), true, kNothing, true},
        {"block write, cut", Block("D", 0, 1, true), true, QByteArray("\x02"), true},
        {"force, garbled", Force("M", 5), true, kGarbled, true},
        {"block write, NAK", Block("D", 0, 1, true), true, kNak, false},
        {"block write handed back", Block("D", 0, 1, true), false, kGarbled, false},
        {"block read, garbled", Block("D", 0, 1), true, kGarbled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FaultOf(c.frame, QStringLiteral("D"), c.sent, c.reply, 1).mayHaveChanged, c.mayHaveChanged);
    }
}

// A tally counts each fault and keeps the last of its kind; its text names
// each kind once, in a fixed order, whatever order they came in.
TEST(FaultAdvice, ATallyNamesEachFaultOnceWithItsCount)
{
    Options opts;
    opts.port = "/dev/ttyS0";
    FaultTally t;
    EXPECT_TRUE(t.Empty());
    const QByteArray write = Block("D", 7, 1, true);
    t.Add(FaultOf(write, QStringLiteral("D"), true, kNak, 1));
    t.Add(FaultOf(write, QStringLiteral("D"), true, kNothing, 1));
    t.Add(FaultOf(write, QStringLiteral("D"), false, kNak, 1));
    EXPECT_EQ(t.last, Fault::Nak);
    EXPECT_TRUE(t.mayHaveChanged);
    const std::string text = TallyText(t, opts);
    EXPECT_EQ(text.find("no reply once: check"), 0u) << text;
    EXPECT_NE(text.find("; refused by the controller (NAK) 2 times: check that D7 exists on this controller"),
              std::string::npos)
        << text;
}

// The write event of a write given up, read back as JSON from standard
// output once the display has written it.
QJsonObject GivenUpWriteEvent(const std::vector<std::pair<RW_VAR, FaultSeen>>& failures)
{
    DriverApi api = ParsingApi();
    const WriteRequest write = Write(api, "D0=5");
    api.SetRegisterData = &QueueInList;
    g_queued.clear();
    Options opts;
    RunControl run;
    std::vector<Variable> none;
    testing::internal::CaptureStdout();
    {
        Display display(Display::Mode::Json, none, std::string(), false, 0);
        Requests requests(opts, api, run, display);
        requests.QueueWrite(write);
        requests.StartWriter();
        for (const auto& f : failures)
            requests.ExchangeFailed(f.first, 16, f.second);
        CallBack(requests, fx_contract::kCallbackGivenUp);
        requests.ExchangeSettled(true, 16);
        requests.WaitForWrites();
        run.RequestStop("test over");
        requests.Shutdown();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    return QJsonDocument::fromJson(QByteArray::fromStdString(out.substr(0, out.find('\n')))).object();
}

// A failed exchange is the write's only when it served the writer's own
// entry: one of a get or a poll block beside it changes nothing of the
// write's words, and a lost reply to its own frame says to read it back.
TEST(FxhostWriter, AGivenUpWriteTellsTheFaultsOfItsOwnExchangesOnly)
{
    const RW_VAR own = Entry(fx_contract::kDriverOwnerKind, fx_contract::kDriverOwnerId, fx_contract::kAccessWrite);
    const RW_VAR get = Entry(kGetOwnerKind, 1, fx_contract::kAccessRead);
    const RW_VAR poll = Entry(fx_contract::kDriverOwnerKind, fx_contract::kDriverOwnerId, fx_contract::kAccessRead);
    const QByteArray frame = Block("D", 0, 1, true);
    const FaultSeen nak = FaultOf(frame, QStringLiteral("D"), true, kNak, 1);
    const FaultSeen lost = FaultOf(frame, QStringLiteral("D"), true, kGarbled, 1);
    const FaultSeen handedBack = FaultOf(frame, QStringLiteral("D"), false, kGarbled, 1);
    const struct {
        const char* name;
        std::vector<std::pair<RW_VAR, FaultSeen>> failures;
        const char* fault;
        bool maybeWritten;
        const char* reasonStart;
    } cases[] = {
        {"its NAKs", {{own, nak}, {own, nak}}, "nak", false, "refused by the controller (NAK) 2 times: check that D0"},
        {"a lost reply", {{own, nak}, {own, lost}}, "garbled", true, "refused by the controller (NAK) once"},
        {"a lost reply to a frame never sent", {{own, handedBack}}, "garbled", false, "garbled replies"},
        {"a get's and a poll block's beside its NAK", {{get, lost}, {own, nak}, {poll, lost}}, "nak", false,
         "refused by the controller (NAK) once: check that D0 exists on this controller"},
        {"none", {}, "", false, "given up by the driver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject e = GivenUpWriteEvent(c.failures);
        EXPECT_EQ(e.value(QStringLiteral("status")).toString(), QStringLiteral("given up"));
        EXPECT_EQ(e.value(QStringLiteral("result")).toInt(), fx_contract::kCallbackGivenUp);
        EXPECT_EQ(e.value(QStringLiteral("fault")).toString(), QString::fromLatin1(c.fault));
        EXPECT_EQ(e.value(QStringLiteral("maybe_written")).toBool(), c.maybeWritten);
        const QString reason = e.value(QStringLiteral("reason")).toString();
        EXPECT_TRUE(reason.startsWith(QString::fromLatin1(c.reasonStart))) << reason.toStdString();
        EXPECT_EQ(reason.endsWith(QStringLiteral("; the value may have been written: read it back with get D0")),
                  c.maybeWritten)
            << reason.toStdString();
    }
}

}  // namespace
}  // namespace fxhost
