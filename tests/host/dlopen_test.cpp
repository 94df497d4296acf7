// A host's view of the driver: the built shared library loaded with dlopen,
// every entry point resolved by its plain name, and one poll of the loop
// played through them.
#include "Mitsubishi_FX.h"
#include "fx_export_names.h"
#include "fx_test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using fxtest::Framed;
using fxtest::HostRecord;
using fxtest::Key;
using fxtest::Var;

class Loaded : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = dlopen(FX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (handle) {
            EXPECT_EQ(dlclose(handle), 0);
        }
    }
public:
    template <typename F>
    F Resolve(const char* name)
    {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle = nullptr;
};

std::vector<int> results;
int32_t Record(int32_t, int32_t, int32_t, int32_t result)
{
    results.push_back(result);
    return 0;
}

// The exported functions a host's screens and its loop use, resolved once.
struct Api {
    explicit Api(Loaded& l)
        : setComInfo(l.Resolve<void (*)(ComInfo*)>("SetComInfo")),
          regist(l.Resolve<void (*)(CallBackFuncIntf, int32_t)>("RegistCallBackFuncIntf")),
          addWrite(l.Resolve<int32_t (*)(RW_VAR*)>("AddListWriteVar")),
          addOnce(l.Resolve<int32_t (*)(RW_VAR*)>("AddListOnceReadVar")),
          next(l.Resolve<Protocol* (*)()>("ComCommunication")),
          dataCom(l.Resolve<int32_t (*)(QByteArray*)>("DataCom")),
          set(l.Resolve<int32_t (*)(const QString&, int32_t, int32_t, QByteArray*, int32_t)>("SetRegisterData")),
          get(l.Resolve<int32_t (*)(const QString&, int32_t, int32_t, QByteArray*, int32_t)>("GetRegisterData")),
          plan(l.Resolve<int32_t (*)(QList<Keyboard>&)>("ReCreatReadVarList")),
          setLineTiming(l.Resolve<void (*)(int32_t, int32_t)>("SetLineTiming"))
    {
    }
    bool Resolved() const
    {
        return setComInfo && regist && addWrite && addOnce && next && dataCom && set && get && plan && setLineTiming;
    }
    // Writes sent to the controller, the callback recording its results.
    void Start(ComInfo& info, int maxUnits, int retryLimit)
    {
        info = HostRecord(maxUnits, retryLimit);
        setComInfo(&info);
        results.clear();
        regist(&Record, 0);
    }
    void (*setComInfo)(ComInfo*);
    void (*regist)(CallBackFuncIntf, int32_t);
    int32_t (*addWrite)(RW_VAR*);
    int32_t (*addOnce)(RW_VAR*);
    Protocol* (*next)();
    int32_t (*dataCom)(QByteArray*);
    int32_t (*set)(const QString&, int32_t, int32_t, QByteArray*, int32_t);
    int32_t (*get)(const QString&, int32_t, int32_t, QByteArray*, int32_t);
    int32_t (*plan)(QList<Keyboard>&);
    void (*setLineTiming)(int32_t, int32_t);
};

TEST_F(Loaded, EveryEntryPointResolvesByPlainName)
{
    for (const char* name : fxtest::kExportedNames)
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    // Internal functions stay hidden.
    EXPECT_EQ(dlsym(handle, "CheckGetData"), nullptr);
    EXPECT_EQ(dlsym(handle, "_Z12CheckGetDataP10QByteArrayi"), nullptr);
}

int callbacks = 0;
int32_t OnFinished(int32_t, int32_t, int32_t, int32_t result)
{
    callbacks += result == 1 ? 1 : 100;
    return 0;
}

TEST_F(Loaded, OnePollThroughTheExportedFunctions)
{
    Api api(*this);
    ASSERT_TRUE(api.Resolved());

    ComInfo info = HostRecord(32);
    info.statWordA = info.statWordB = 7;
    api.setComInfo(&info);
    EXPECT_EQ(info.statWordA, 0);
    EXPECT_EQ(info.statWordB, 0);
    api.regist(&OnFinished, 0);

    QList<Keyboard> screen{Key("D", 100, 1)};
    ASSERT_EQ(api.plan(screen), 1);

    // The frames and the reply are worked out by hand from the layout, not
    // taken from the encoder: STX, command, address most significant nibble
    // first (a force's bit address low byte first), byte count, ETX, then the
    // low 8 bits of the byte sum over command..ETX as two upper-case hex
    // characters. The read of D100: 02 "0" "10C8" "02" 03 "71".
    Protocol* p = api.next();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sendData, QByteArray("\x02" "010C802\x03" "71"));
    EXPECT_EQ(p->recvLen, 8);
    QByteArray reply("\x02" "3412\x03" "CD");
    EXPECT_EQ(api.dataCom(&reply), 1);
    QByteArray value;
    EXPECT_EQ(api.get(QStringLiteral("D"), 100, 0, &value, 1), 1);
    EXPECT_EQ(value, QByteArray("\x34\x12", 2));

    // A write goes out before the next poll and is acknowledged.
    QByteArray on(1, '\x01');
    EXPECT_EQ(api.set(QStringLiteral("M"), 10, 0, &on, 1), 1);
    p = api.next();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sendData, QByteArray("\x02" "70A08\x03" "13"));
    QByteArray ack(1, '\x06');
    EXPECT_EQ(api.dataCom(&ack), 1);
    EXPECT_EQ(callbacks, 1);

    // No reply at all: repeated, then given up with the plain code 41.
    p = api.next();
    ASSERT_NE(p, nullptr);
    QByteArray nothing;
    EXPECT_EQ(api.dataCom(&nothing), 0);
    EXPECT_EQ(api.next(), p);
    EXPECT_EQ(api.dataCom(&nothing), 0);
    EXPECT_EQ(api.dataCom(&nothing), 41);

    screen.clear();
    EXPECT_EQ(api.plan(screen), 0);
    EXPECT_EQ(api.next(), nullptr);
}

// The extension through its plain name. At 9600 baud (7E1, 1,041,667 ns a
// character) with a 2 ms turnaround a frame costs 17.6 ms of overhead and a
// word 4 characters (4.17 ms): the 19 words between D0 and D20 (79 ms) cost
// more than a second frame, so D0 and D20 are read apart; without line
// timing, and once it is switched off again, the grouping rule reads D0-D20.
TEST_F(Loaded, LineTimingSplitsFarApartVariables)
{
    Api api(*this);
    ASSERT_TRUE(api.Resolved());

    ComInfo info = HostRecord(32);
    api.setComInfo(&info);
    QList<Keyboard> screen{Key("D", 0, 1), Key("D", 20, 1)};
    // The read frames of one poll cycle: command 0, the device address of the
    // first register (D0 at 0x1000, two bytes a register) and the byte count.
    auto cycle = [&] {
        std::vector<QByteArray> frames;
        for (int i = 0, n = api.plan(screen); i < n; ++i) {
            Protocol* p = api.next();
            if (!p)
                break;
            frames.push_back(p->sendData.left(p->sendLen));
            QByteArray reply = Framed(QByteArray(p->recvLen - 4, '0'));
            EXPECT_EQ(api.dataCom(&reply), 1);
        }
        return frames;
    };
    const std::vector<QByteArray> merged{Framed("010002A")};
    const std::vector<QByteArray> apart{Framed("0100002"), Framed("0102802")};

    EXPECT_EQ(cycle(), merged);
    api.setLineTiming(1041667, 2000);
    EXPECT_EQ(cycle(), apart);
    api.setLineTiming(0, 0);
    EXPECT_EQ(cycle(), merged);
}

// A line that is down while screens keep writing: the write list fills, and
// from then on a write is refused whole (0) instead of being dropped while
// the call reports the list's size; the owner never hears "done" for it.
TEST_F(Loaded, FullListsRefuseWholeWritesAndReads)
{
    Api api(*this);
    ASSERT_TRUE(api.Resolved());
    ComInfo info;
    api.Start(info, 1, 0);

    // Two screens race with writes of 600 bits each: one is queued whole,
    // the other refused whole; the list never holds more than 1024.
    QByteArray ones(600, '\x01');
    int32_t r1 = -1, r2 = -1;
    std::thread a([&] { QByteArray v = ones; r1 = api.set(QStringLiteral("M"), 0, 0, &v, 600); });
    std::thread b([&] { QByteArray v = ones; r2 = api.set(QStringLiteral("S"), 0, 0, &v, 600); });
    a.join();
    b.join();
    EXPECT_EQ(std::min(r1, r2), 0);
    EXPECT_EQ(std::max(r1, r2), 600);

    QByteArray more(425, '\x01');
    EXPECT_EQ(api.set(QStringLiteral("M"), 1000, 0, &more, 425), 0);
    EXPECT_EQ(api.set(QStringLiteral("M"), 1000, 0, &more, 424), 1024);
    QByteArray word(2, '\x07');
    EXPECT_EQ(api.set(QStringLiteral("D"), 5, 0, &word, 1), 0);
    RW_VAR x = Var("D", 6, 1, word);
    EXPECT_EQ(api.addWrite(&x), 0);  // not queued: 0, not the full list's length

    // A once-read of more pieces than the list holds adds none.
    RW_VAR once = Var("D", 0, 2000, QByteArray(), 1, 1);
    EXPECT_EQ(api.addOnce(&once), 0);
    EXPECT_EQ(api.next()->var.accessKind, 1);  // a write, not a once-read, comes first

    // Every queued write is given up on the dead line; none is reported done.
    // Nothing due twice in a row: after a burst of five writes the
    // scheduler hands out nothing once before it starts the next burst.
    int idle = 0;
    for (int i = 0; i < 5000 && idle < 2; ++i) {
        if (!api.next()) {
            ++idle;
            continue;
        }
        idle = 0;
        QByteArray nothing;
        api.dataCom(&nothing);
    }
    EXPECT_EQ(idle, 2);
    ASSERT_FALSE(results.empty());
    for (int r : results)
        EXPECT_EQ(r, 2);
    QByteArray d5;
    api.get(QStringLiteral("D"), 5, 0, &d5, 1);
    EXPECT_EQ(d5, QByteArray(2, '\0'));  // the refused value never reached the image
}

std::map<std::pair<int, int>, std::vector<int>> heard;
int32_t RecordOwner(int32_t, int32_t kind, int32_t id, int32_t result)
{
    heard[{kind, id}].push_back(result);
    return 0;
}

// Screens racing with once-reads and writes of owners of their own while the
// loop drains the lists near their limit: a call returns 0 exactly when it
// queued nothing. Every call that returned more is heard once, done, and
// asked exactly its pieces; every call that returned 0 is never heard.
TEST_F(Loaded, RacingCallsNearTheLimitReturnZeroExactlyWhenNotQueued)
{
    Api api(*this);
    ASSERT_TRUE(api.Resolved());
    ComInfo info;
    api.Start(info, 1, 2);
    heard.clear();
    api.regist(&RecordOwner, 0);

    struct Call {
        int ownerKind, ownerId, pieces;  // pieces 0: a write
        int32_t returned;
    };
    constexpr int kThreads = 4;
    // The screens go on until the loop has answered this many frames, so
    // that their calls meet entries leaving lists kept at their limit.
    constexpr int kFramesRacing = 3000;
    constexpr int kMostCalls = 200000;
    std::vector<Call> calls[kThreads];
    std::atomic<bool> onceRefused{false}, writeRefused{false}, screensDone{false};
    std::atomic<int> made{0}, answered{0};
    std::vector<std::thread> screens;
    for (int t = 0; t < kThreads; ++t) {
        screens.emplace_back([&, t] {
            for (int i = 0; i < kMostCalls && answered < kFramesRacing; ++i) {
                Call c{1 + t, i, 0, 0};
                if (i % 2 == 0) {
                    c.pieces = 1 + (i / 2 + t) % 4;  // D words, one piece each at maxUnits 1
                    RW_VAR v = Var("D", 100 * t + i % 50, c.pieces, QByteArray(), c.ownerKind, c.ownerId);
                    c.returned = api.addOnce(&v);
                    if (c.returned == 0)
                        onceRefused = true;
                } else {
                    RW_VAR v = Var("D", 1000 + 100 * t + i % 50, 1, QByteArray(2, '\x11'), c.ownerKind, c.ownerId);
                    c.returned = api.addWrite(&v);
                    if (c.returned == 0)
                        writeRefused = true;
                }
                calls[t].push_back(c);
                ++made;
            }
        });
    }
    int readFrames = 0, writeFrames = 0;
    std::thread loop([&] {
        // Draining starts once the calls made have asked for more than
        // either list holds (1200 writes, some 3000 pieces), so both must
        // have refused some.
        while (made < 2400 && !screensDone)
            std::this_thread::yield();
        // Nothing due several times over after the last call: the lists are
        // empty (the scheduler may pause once between bursts).
        int idle = 0;
        while (idle < 10) {
            const bool last = screensDone;
            Protocol* p = api.next();
            if (!p) {
                idle = last ? idle + 1 : 0;
                continue;
            }
            idle = 0;
            QByteArray reply;
            if (p->reqKind == 1) {
                ++readFrames;
                reply = Framed(QByteArray(p->recvLen - 4, '0'));
            } else {
                ++writeFrames;
                reply = QByteArray(1, '\x06');
            }
            EXPECT_EQ(api.dataCom(&reply), 1);
            ++answered;
        }
    });
    for (std::thread& s : screens)
        s.join();
    screensDone = true;
    loop.join();

    EXPECT_TRUE(onceRefused);
    EXPECT_TRUE(writeRefused);
    // Tallied, not checked call by call: the old fault fails thousands of them.
    int queuedPieces = 0, queuedWrites = 0, wrong = 0;
    std::string firstWrong;
    for (const std::vector<Call>& cs : calls) {
        for (const Call& c : cs) {
            const auto it = heard.find({c.ownerKind, c.ownerId});
            const std::vector<int> got = it == heard.end() ? std::vector<int>{} : it->second;
            const bool right = c.returned >= 0 && c.returned <= 1024 &&
                               got == (c.returned > 0 ? std::vector<int>{1} : std::vector<int>{}) &&
                               (c.returned == 0 || c.returned >= std::max(1, c.pieces));
            if (!right && wrong++ == 0)
                firstWrong = "owner " + std::to_string(c.ownerKind) + "," + std::to_string(c.ownerId) + " returned " +
                             std::to_string(c.returned) + ", heard " + std::to_string(got.size()) + " time(s)";
            if (c.returned > 0) {
                queuedPieces += c.pieces;
                queuedWrites += c.pieces == 0;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "first: " << firstWrong;
    EXPECT_EQ(readFrames, queuedPieces);
    EXPECT_EQ(writeFrames, queuedWrites);
}

// An entry of more words than one frame's byte count can say goes out in
// consecutive frames, each acknowledged, and is reported done once.
TEST_F(Loaded, LongWriteEntryGoesOutInFrames)
{
    Api api(*this);
    ASSERT_TRUE(api.Resolved());
    ComInfo info;
    api.Start(info, 500, 2);

    RW_VAR v = Var("D", 0, 300, QByteArray(600, '\x5A'), 2, 5);
    ASSERT_EQ(api.addWrite(&v), 1);
    // D0 (0x1000), D127 (0x10FE), D254 (0x11FC): 254, 254 and 92 bytes.
    const char* want[][2] = {{"1000", "FE"}, {"10FE", "FE"}, {"11FC", "5C"}};
    for (const auto& w : want) {
        Protocol* p = api.next();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->sendData.mid(2, 4), QByteArray(w[0]));
        EXPECT_EQ(p->sendData.mid(6, 2), QByteArray(w[1]));
        EXPECT_EQ(p->sendLen, 11 + 2 * QByteArray(w[1]).toInt(nullptr, 16));
        EXPECT_TRUE(results.empty());
        QByteArray ack(1, '\x06');
        EXPECT_EQ(api.dataCom(&ack), 1);
    }
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_EQ(api.next(), nullptr);
}

}  // namespace
