// Screens' value access: reads from the image, and writes either straight
// into the image or queued for the controller.
#include "unit/driver_fixture.h"

#include "Func_GetOrSetData/Func_GetOrSetData.h"

#include <climits>
#include <string>
#include <vector>

namespace {

using fxtest::B;
using fxtest::S;

// Both helpers return references into the global driver, so a test that assigns through them
// changes the same image and queue that the calls under test use.
fx::LocalImage& Image() { return PLC_driver.localImage; }
QList<RW_VAR>& Writes() { return PLC_driver.writeList; }

// A queued write cut down to the four fields that say what is sent, so a whole queue can be
// compared with a literal list. The stream operator below lets a failed comparison print the
// entries, with the data in hex.
struct Entry {
    std::string type;
    int regAddr, regCount;
    QByteArray data;
    bool operator==(const Entry& o) const
    {
        return type == o.type && regAddr == o.regAddr && regCount == o.regCount && data == o.data;
    }
};
std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << "(" << e.type << "," << e.regAddr << "," << e.regCount << "," << e.data.toHex().constData() << ")";
}
std::vector<Entry> Entries()
{
    std::vector<Entry> out;
    for (const RW_VAR& v : Writes())
        out.push_back({v.regType.toStdString(), v.regAddr, v.regCount, v.data});
    return out;
}

class HostAccess : public fxtest::DriverTest {
protected:
    // Plays exchanges until every queued write is through; a turn with
    // nothing to start is skipped.
    void Drain(fxsim::FxController& plc)
    {
        // The queue and sendQueue must both be empty before the loop stops early. The limit of 60
        // turns keeps a stuck exchange from hanging the test, so a caller that depends on the
        // writes being gone checks the queue itself afterwards.
        for (int i = 0; i < 60 && !(Writes().isEmpty() && PLC_driver.sendQueue.isEmpty()); ++i) {
            const int rc = Round(plc);
            if (rc != -1) {
                EXPECT_EQ(rc, 1);
            }
        }
    }
};

TEST_F(HostAccess, ReadsComeFromTheImage)
{
    // 0xA0 has bits 5 and 7 set, so reading three bits from 5 gives 1, 0, 1, one byte for each
    // bit.
    Image().areaM[0] = 0xA0;
    QByteArray m;
    EXPECT_EQ(GetRegisterData(S("M"), 5, 0, &m, 3), 1);
    EXPECT_EQ(m, B({1, 0, 1}));

    // Words come out low byte first: 0x1234 is returned as 34 12.
    Image().areaD[100] = 0x1234;
    QByteArray d;
    EXPECT_EQ(GetRegisterData(S("D"), 100, 0, &d, 1), 1);
    EXPECT_EQ(d, B({0x34, 0x12}));

    // An unknown type still returns 1 and leaves the caller's bytes as they were, and a null
    // buffer also returns 1. The result therefore does not tell whether anything was read.
    QByteArray q = B({7, 8});
    EXPECT_EQ(GetRegisterData(S("Q"), 0, 0, &q, 2), 1);
    EXPECT_EQ(q, B({7, 8}));
    EXPECT_EQ(GetRegisterData(S("D"), 0, 0, nullptr, 2), 1);

    Image().areaSD[2] = 0xBEEF;
    Image().area32CV[0] = 0x01020304;
    // A buffer longer than the read keeps its size and its tail: one word replaces two bytes and
    // the other four stay 9.
    QByteArray tail = B({9, 9, 9, 9, 9, 9});
    EXPECT_EQ(GetRegisterData(S("SD"), 2, 0, &tail, 1), 1);
    EXPECT_EQ(tail, B({0xEF, 0xBE, 9, 9, 9, 9}));
    QByteArray c;
    // For 32CV the address counts counters but the count is in 16-bit units, so a count of 2 is
    // one counter, four bytes low byte first.
    EXPECT_EQ(GetRegisterData(S("32CV"), 0, 0, &c, 2), 1);
    EXPECT_EQ(c, B({4, 3, 2, 1}));
}

TEST_F(HostAccess, WithoutSendingWritesGoStraightIntoTheImage)
{
    for (int mode : {0, 1, 3, -1}) {
        SCOPED_TRACE(mode);
        // Each mode starts from a reset driver, because the checks below compare whole bytes and
        // words and would see what the previous pass left.
        fxtest::ResetDriver();
        SetComInfo(&info);
        info.runMode = mode;
        QByteArray one = B({1});
        // X can be written in these modes; when writes are queued instead, the same type is
        // refused (see NothingToQueueReturnsZero).
        EXPECT_EQ(SetRegisterData(S("X"), 3, 0, &one, 1), 1);
        EXPECT_EQ(Image().areaX[0], 0x08);
        QByteArray word = B({0x34, 0x12, 0x78, 0x56});
        EXPECT_EQ(SetRegisterData(S("TV"), 10, 0, &word, 2), 1);
        EXPECT_EQ(Image().areaTV[10], 0x1234);
        EXPECT_EQ(Image().areaTV[11], 0x5678);
        // A D_bit address is 16 * word + bit: 33 is word 2, bit 1, hence 0x0002.
        EXPECT_EQ(SetRegisterData(S("D_bit"), 33, 0, &one, 1), 1);
        EXPECT_EQ(Image().areaD[2], 0x0002);
        QByteArray counter = B({1, 0, 0, 0x80});
        EXPECT_EQ(SetRegisterData(S("32CV"), 55, 0, &counter, 2), 1);
        EXPECT_EQ(Image().area32CV[55], 0x80000001u);

        // One byte is too short for a word, so the word keeps 0x4444 although the call returns 1.
        // A queued write treats short data differently and fills it up with zeros.
        QByteArray shortValues = B({0x11});
        Image().areaD[5] = 0x4444;
        EXPECT_EQ(SetRegisterData(S("D"), 5, 0, &shortValues, 1), 1);
        EXPECT_EQ(Image().areaD[5], 0x4444);

        // The whole image is compared byte for byte, so a stray change in any area shows, not just
        // one in M. An unknown type, a zero or negative count and a null buffer must all leave it
        // alone and still return 1.
        fx::LocalImage before;
        std::memcpy(&before, &Image(), sizeof before);
        QByteArray any = B({1, 1, 1, 1});
        EXPECT_EQ(SetRegisterData(S("Q"), 0, 0, &any, 4), 1);
        EXPECT_EQ(SetRegisterData(S("M"), 0, 0, &any, 0), 1);
        EXPECT_EQ(SetRegisterData(S("M"), 0, 0, &any, -3), 1);
        EXPECT_EQ(SetRegisterData(S("M"), 0, 0, nullptr, 4), 1);
        EXPECT_EQ(std::memcmp(&before, &Image(), sizeof before), 0);
        EXPECT_TRUE(Writes().isEmpty());
    }
}

// The result of a queued write is the length of the list after the call, not the number of entries
// added: the three calls add 3, 2 and 1 entries and return 3, 5 and 6. Bits without a value are
// queued as 0, and the image does not change yet.
TEST_F(HostAccess, SentWritesAreQueuedBitByBit)
{
    QByteArray v = B({1, 0});
    EXPECT_EQ(SetRegisterData(S("M"), 10, 0, &v, 3), 3);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{"M", 10, 1, B({1})}, {"M", 11, 1, B({0})}, {"M", 12, 1, B({0})}}));
    EXPECT_EQ(Image().areaM[1], 0);

    // The value byte is queued as given, so 2 stays 2 and is not reduced to 1.
    QByteArray bits = B({2, 1});
    EXPECT_EQ(SetRegisterData(S("D_bit"), 1603, 0, &bits, 2), 5);
    EXPECT_EQ(Writes()[3].data, B({2}));
    EXPECT_EQ(Writes()[4].regAddr, 1604);
    EXPECT_EQ(SetRegisterData(S("Y"), 0, 0, nullptr, 1), 6);
    EXPECT_EQ(Writes()[5].data, B({0}));
}

TEST_F(HostAccess, SentWordWritesAreQueuedInBlocks)
{
    // Five words with at most two to a block become 2 + 2 + 1, and each block's address moves on
    // by the words before it.
    info.maxUnits = 2;
    QByteArray v = B({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(SetRegisterData(S("D"), 100, 0, &v, 5), 3);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{"D", 100, 2, B({0, 1, 2, 3})},
                                             {"D", 102, 2, B({4, 5, 6, 7})},
                                             {"D", 104, 1, B({8, 9})}}));

    Writes().clear();
    info.maxUnits = 32;
    // Two bytes for three words: the block is still queued with its full six bytes, the missing
    // four as zeros.
    QByteArray two = B({0x11, 0x22});
    EXPECT_EQ(SetRegisterData(S("CV"), 7, 0, &two, 3), 1);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{"CV", 7, 3, B({0x11, 0x22, 0, 0, 0, 0})}}));
}

// With a count of zero or less nothing is queued for any type, and types that cannot be queued
// give 0 for a good count too. Type names are case-sensitive: "x" is not "X".
TEST_F(HostAccess, NothingToQueueReturnsZero)
{
    QByteArray v = B({1, 1, 1, 1});
    for (const char* type : {"X", "Y", "M", "SM", "S", "T", "C", "D_bit", "D", "SD", "TV", "CV", "32CV", "Q", "x", ""}) {
        SCOPED_TRACE(type);
        const bool known = std::string(type) != "X" && std::string(type) != "Q" && std::string(type) != "x" &&
                           std::string(type) != "";
        EXPECT_EQ(SetRegisterData(S(type), 0, 0, &v, 0), 0);
        EXPECT_EQ(SetRegisterData(S(type), 0, 0, &v, -1), 0);
        EXPECT_EQ(SetRegisterData(S(type), 0, 0, &v, INT_MIN), 0);
        if (!known) {
            EXPECT_EQ(SetRegisterData(S(type), 0, 0, &v, 2), 0);
        }
    }
    // One unit is only half of a 32-bit counter, and half a counter is not queued.
    EXPECT_EQ(SetRegisterData(S("32CV"), 0, 0, &v, 1), 0);
    EXPECT_TRUE(Writes().isEmpty());
    EXPECT_EQ(Image().areaX[0], 0);
}

// A range that sticks out of its area is cut to the elements that exist, and the values stay with
// their elements. M at -2 with 1, 1, 0, 1 loses the first two values and queues 0 for M0 and 1 for
// M1. For 32CV at -1 the first counter's four bytes are dropped, so counter 0 gets 5, 6, 7, 8. The
// INT_MAX and INT_MIN rows require that address plus count does not wrap into a valid range.
TEST_F(HostAccess, OnlyElementsThatExistAreQueued)
{
    struct Row {
        const char* type;
        int regAddr, regCount;
        QByteArray values;
        std::vector<Entry> entries;
    } rows[] = {
        {"M", 7998, 5, B({1, 0, 1, 1, 1}), {{"M", 7998, 1, B({1})}, {"M", 7999, 1, B({0})}}},
        {"M", -2, 4, B({1, 1, 0, 1}), {{"M", 0, 1, B({0})}, {"M", 1, 1, B({1})}}},
        {"Y", 255, 3, B({1, 1, 1}), {{"Y", 255, 1, B({1})}}},
        {"SM", 256, 1, B({1}), {}},
        {"D", 7998, 5, B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {{"D", 7998, 2, B({1, 2, 3, 4})}}},
        {"D", 8000, 1, B({1, 2}), {}},
        {"D", -1, 2, B({1, 2, 3, 4}), {{"D", 0, 1, B({3, 4})}}},
        {"CV", 199, 2, B({1, 2, 3, 4}), {{"CV", 199, 1, B({1, 2})}}},
        {"SD", INT_MAX, 2, B({1, 2, 3, 4}), {}},
        {"D_bit", 127999, 3, B({1, 1, 1}), {{"D_bit", 127999, 1, B({1})}}},
        {"32CV", 55, 4, B({1, 2, 3, 4, 5, 6, 7, 8}), {{"32CV", 55, 2, B({1, 2, 3, 4})}}},
        {"32CV", -1, 4, B({1, 2, 3, 4, 5, 6, 7, 8}), {{"32CV", 0, 2, B({5, 6, 7, 8})}}},
        {"32CV", 56, 2, B({1, 2, 3, 4}), {}},
        {"M", INT_MAX, INT_MAX, B({1}), {}},
        {"M", INT_MIN, INT_MAX, B({1}), {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.regAddr));
        // With an empty list at the start, the returned list length equals the number of entries
        // this row adds.
        Writes().clear();
        QByteArray v = r.values;
        const int rc = SetRegisterData(S(r.type), r.regAddr, 0, &v, r.regCount);
        EXPECT_EQ(rc, static_cast<int>(r.entries.size()));
        EXPECT_EQ(Entries(), r.entries);
        // The caller's buffer must come back unchanged, even when the range was cut.
        EXPECT_EQ(v, r.values);
    }
}

TEST_F(HostAccess, QueuedVariablesAreDriverRecords)
{
    info.hostTag1 = 31;
    info.hostTag2 = 32;
    info.defaultStation = 3;
    QByteArray v = B({1, 0, 0, 0});
    SetRegisterData(S("M"), 0, 9, &v, 1);
    SetRegisterData(S("D"), 0, 9, &v, 2);
    SetRegisterData(S("32CV"), 0, 9, &v, 2);
    SetRegisterData(S("D_bit"), 0, 9, &v, 1);
    // The station is settled when the write is queued. The four earlier entries keep
    // defaultStation 3 although the flag is on by the time they are checked; only the TV entry
    // takes the 9 passed in the call.
    info.useVarStation = 1;
    SetRegisterData(S("TV"), 0, 9, &v, 1);
    ASSERT_EQ(Writes().size(), 5);
    for (int i = 0; i < Writes().size(); ++i) {
        const RW_VAR& w = Writes()[i];
        SCOPED_TRACE(w.regType.toStdString());
        fxtest::ExpectDriverRecord(w, info, 1, i < 4 ? 3 : 9);
        EXPECT_EQ(w.hostTag1, 31);
        EXPECT_EQ(w.hostTag2, 32);
        EXPECT_TRUE(w.auxText.isEmpty());
    }
}

// While lastFailed is set, a write goes into the image and is queued as well, which is why the
// results go on counting: 1, 4, 5. Once it is cleared, writes are only queued again and the image
// keeps its old value.
TEST_F(HostAccess, AfterAFailureTheImageTakesTheValueAtOnce)
{
    PLC_driver.lastFailed = true;
    QByteArray v = B({0x01, 0x00});
    EXPECT_EQ(SetRegisterData(S("D"), 7, 0, &v, 1), 1);
    EXPECT_EQ(Image().areaD[7], 1);
    QByteArray bits = B({1, 0, 1});
    EXPECT_EQ(SetRegisterData(S("M"), 0, 0, &bits, 3), 4);
    EXPECT_EQ(Image().areaM[0], 0x05);
    QByteArray bit = B({1});
    // 16 * 9 + 4 is bit 4 of word 9, hence 0x10. The later write to bit 5 of the same word must
    // not show, or the word would read 0x30.
    EXPECT_EQ(SetRegisterData(S("D_bit"), 16 * 9 + 4, 0, &bit, 1), 5);
    EXPECT_EQ(Image().areaD[9], 0x10);

    PLC_driver.lastFailed = false;
    QByteArray w = B({0x05, 0x00});
    EXPECT_EQ(SetRegisterData(S("D"), 8, 0, &w, 1), 6);
    EXPECT_EQ(Image().areaD[8], 0);
    EXPECT_EQ(SetRegisterData(S("D_bit"), 16 * 9 + 5, 0, &bit, 1), 7);
    EXPECT_EQ(Image().areaD[9], 0x10);
}

// A write is queued whole or not at all: a list that cannot take all of its
// entries takes none, the call says 0, and the image keeps its old values
// even while the link is down.
TEST_F(HostAccess, AWriteThatDoesNotFitIsRefusedWhole)
{
    // 1020 single bits leave four of the list's 1024 places. lastFailed is set only afterwards, so
    // from here on an accepted write would show in the image at once, and a refused one can be
    // told by its absence.
    QByteArray v(4096, '\1');
    EXPECT_EQ(SetRegisterData(S("M"), 0, 0, &v, 1020), 1020);
    PLC_driver.lastFailed = true;
    struct Row {
        const char* type;
        int regAddr, regCount, maxUnits;
        int result;  // 0: nothing queued
    } rows[] = {
        {"M", 2000, 5, 32, 0},    // five bits, four places left
        {"D_bit", 1600, 5, 32, 0},
        {"D", 100, 129, 32, 0},   // five blocks of at most 32 words
        {"32CV", 0, 10, 2, 0},    // five counters, one per block
        {"D", 100, 128, 32, 1024},  // four blocks fit exactly
        {"Y", 0, 1, 32, 0},       // and then nothing more
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.regCount));
        info.maxUnits = r.maxUnits;
        const int before = Writes().size();
        EXPECT_EQ(SetRegisterData(S(r.type), r.regAddr, 0, &v, r.regCount), r.result);
        // An accepted row returns the list's new length, 1020 + 4 = 1024; a refused row must leave
        // the length as it was.
        EXPECT_EQ(Writes().size(), r.result ? r.result : before);
    }
    QByteArray m, d;
    GetRegisterData(S("M"), 2000, 0, &m, 5);
    EXPECT_EQ(m, QByteArray(5, '\0'));  // refused: not in the image either
    // The refused write of 129 words and the accepted one of 128 start at the same address, so
    // only the last word, still zero, tells them apart.
    GetRegisterData(S("D"), 100, 0, &d, 129);
    EXPECT_EQ(d.left(256), QByteArray(256, '\1'));  // the four blocks that were queued
    EXPECT_EQ(d.mid(256), QByteArray(2, '\0'));
}

// At the list's room on an empty list: exactly as many entries as it holds
// are queued, one more and nothing is; more than it can ever hold is refused
// before any is made. Bits are an entry each, words a block of maxUnits.
TEST_F(HostAccess, AWriteOfMoreEntriesThanTheListHoldsIsRefused)
{
    // 2100 bytes cover the largest row, 1025 words or 2050 bytes, so no row depends on zero
    // filling.
    QByteArray v(2100, '\1');
    struct Row {
        const char* type;
        int maxUnits, regCount;
        int result;  // 0: nothing queued
    } rows[] = {
        {"M", 32, 2000, 0},
        {"M", 32, 1025, 0},
        {"M", 32, 1024, 1024},
        {"D_bit", 32, 1025, 0},
        {"D_bit", 32, 1024, 1024},
        {"D", 1, 1025, 0},
        {"D", 1, 1024, 1024},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.regCount));
        PLC_driver.writeList.clear();
        // With maxUnits at 1 each word is a block of its own, so D reaches the limit at 1024
        // words.
        info.maxUnits = r.maxUnits;
        EXPECT_EQ(SetRegisterData(S(r.type), 0, 0, &v, r.regCount), r.result);
        EXPECT_EQ(Writes().size(), r.result);
    }
}

// The owner never hears "done" for a write that was refused: on a line that
// answers, exactly the queued entries are acknowledged and land.
TEST_F(HostAccess, RefusedWritesNeverReachTheControllerNorTheCallback)
{
    fxsim::FxController plc;
    QByteArray on(1, '\1');
    // 1024 separate one-bit writes fill the list, so the word write after them finds no place. Its
    // bytes are not zero, so it would be visible in D5 if it were sent after all.
    for (int i = 0; i < 1024; ++i)
        ASSERT_GT(SetRegisterData(S("M"), i, 0, &on, 1), 0);
    QByteArray d(2, '\x55');
    EXPECT_EQ(SetRegisterData(S("D"), 5, 0, &d, 1), 0);
    RunUntilQuiet(plc, 5000);
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 5), 0u);
    // M1023 was queued last, so finding it set shows that the queue was worked through to its end.
    EXPECT_TRUE(plc.GetBit(fx::RegId::M, 1023));
    for (const fxtest::CallbackCall& c : fxtest::Calls())
        EXPECT_EQ(c.result, 1);
}

// A block must not cut a counter in two, so maxUnits is rounded down to an even number, but not
// below 2: 5 gives blocks of 4, while 3, 1 and 0 give 2. An odd count loses its last unit, so 11
// units from counter 50 are five counters, sent as 4 + 4 + 2. Twelve units from counter 52 are cut
// to the four counters that exist, 8 units.
TEST_F(HostAccess, LongCounterWritesAreSplitIntoWholeCounters)
{
    struct Row {
        int maxUnits, regAddr, regCount;
        std::vector<std::pair<int, int>> blocks;  // counter, units
    } rows[] = {
        {32, 3, 10, {{3, 10}}},
        {5, 3, 10, {{3, 4}, {5, 4}, {7, 2}}},
        {4, 0, 8, {{0, 4}, {2, 4}}},
        {3, 10, 6, {{10, 2}, {11, 2}, {12, 2}}},
        {2, 10, 4, {{10, 2}, {11, 2}}},
        {1, 10, 4, {{10, 2}, {11, 2}}},
        {0, 10, 2, {{10, 2}}},
        {300, 0, 112, {{0, 112}}},
        {4, 50, 11, {{50, 4}, {52, 4}, {54, 2}}},
        {32, 52, 12, {{52, 8}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.maxUnits) + " " + std::to_string(r.regAddr) + " " + std::to_string(r.regCount));
        Writes().clear();
        info.maxUnits = r.maxUnits;
        QByteArray v;
        // Two bytes for each unit, with no value repeated even in the longest row (224 bytes), so
        // a block that takes its data from the wrong place is noticed.
        for (int i = 0; i < 2 * r.regCount; ++i)
            v.append(static_cast<char>(i + 1));
        SetRegisterData(S("32CV"), r.regAddr, 0, &v, r.regCount);
        ASSERT_EQ(Writes().size(), static_cast<int>(r.blocks.size()));
        for (size_t b = 0; b < r.blocks.size(); ++b) {
            const RW_VAR& w = Writes()[static_cast<int>(b)];
            EXPECT_EQ(w.regAddr, r.blocks[b].first);
            EXPECT_EQ(w.regCount, r.blocks[b].second);
            // A counter is four bytes and a unit two: in the row that starts at counter 3, the
            // block at counter 5 takes 8 bytes from offset 8.
            EXPECT_EQ(w.data, v.mid(4 * (r.blocks[b].first - r.regAddr), 2 * r.blocks[b].second));
        }
    }
}

// Seven counters, 20 to 26, are sent with different block sizes and must arrive the same each
// time. The check runs over all 56 counters, so a block that lands on a neighbour fails too, and
// the image must agree with the controller after the exchange.
TEST_F(HostAccess, LongCounterWriteReachesTheControllerExactly)
{
    fxsim::FxController plc;
    for (int mu : {1, 3, 5, 8, 32}) {
        SCOPED_TRACE(mu);
        plc.ClearMemory();
        info.maxUnits = mu;
        QByteArray v;
        for (int i = 0; i < 4 * 7; ++i)
            v.append(static_cast<char>(0x10 + i));
        SetRegisterData(S("32CV"), 20, 0, &v, 14);
        Drain(plc);
        EXPECT_TRUE(Writes().isEmpty());
        for (int n = 0; n < 56; ++n) {
            uint32_t want = 0;
            if (n >= 20 && n < 27) {
                const int b = 4 * (n - 20);
                // The bytes go through unsigned char because a plain char may be signed and would
                // spread its sign over the upper bits. Counter 20 is made of 10 11 12 13 and must
                // read 0x13121110.
                want = static_cast<uint32_t>(static_cast<unsigned char>(v[b])) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(v[b + 1])) << 8) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(v[b + 2])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(v[b + 3])) << 24);
            }
            EXPECT_EQ(plc.GetWord(fx::RegId::CV32, n), want) << n;
            EXPECT_EQ(Image().area32CV[n], want) << n;
        }
    }
}

TEST_F(HostAccess, SentWritesOfEveryKindReachTheController)
{
    fxsim::FxController plc;
    info.maxUnits = 4;
    // The word is set only in the controller, so the bit write below has to keep bits that the
    // screen side did not supply.
    plc.SetWord(fx::RegId::D, 100, 0x1200);
    QByteArray bits = B({1, 0, 1});
    // Bits 6 to 8 cross a byte boundary in Y.
    SetRegisterData(S("Y"), 6, 0, &bits, 3);
    QByteArray words = B({1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0});
    // Six words with maxUnits at 4 take two blocks, so the check of SD250 to SD255 also covers the
    // seam between them.
    SetRegisterData(S("SD"), 250, 0, &words, 6);
    QByteArray one = B({1});
    SetRegisterData(S("D_bit"), 1603, 0, &one, 1);
    Drain(plc);
    EXPECT_TRUE(plc.GetBit(fx::RegId::Y, 6));
    EXPECT_FALSE(plc.GetBit(fx::RegId::Y, 7));
    EXPECT_TRUE(plc.GetBit(fx::RegId::Y, 8));
    for (int n = 250; n < 256; ++n)
        EXPECT_EQ(plc.GetWord(fx::RegId::SD, n), static_cast<uint32_t>(n - 249)) << n;
    // 1603 is 16 * 100 + 3, so bit 3 is added to 0x1200 and gives 0x1208. The image ends up with
    // 0x1200, the word as the controller held it before the bit was set.
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 100), 0x1208u);
    EXPECT_EQ(Image().areaD[100], 0x1200);
    QByteArray y;
    // This reads the image, so it shows that the bits sent to Y are there as well once the
    // exchange is done.
    GetRegisterData(S("Y"), 6, 0, &y, 3);
    EXPECT_EQ(y, B({1, 0, 1}));
}

}  // namespace
