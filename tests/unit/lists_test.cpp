// The variable lists: write and once-read registration, and the planning of
// the poll list as block reads.
#include "unit/driver_fixture.h"

#include "Func_Initi/Func_Initi.h"
#include "Func_Initi/GroupingRule.h"
#include "Func_Read/Func_Read.h"

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using fxtest::B;
using fxtest::Calls;
using fxtest::Key;
using fxtest::S;
using fxtest::Var;

// The fields by which a planned or cut record is compared. Owner, station, aux words and data do
// not take part in equality, so tests that depend on them look at the record itself.
struct Block {
    std::string type;
    int regAddr;
    int regCount;
    bool operator==(const Block& o) const { return type == o.type && regAddr == o.regAddr && regCount == o.regCount; }
};
// Lets gtest print a mismatch as (type,start,count). It sits in the namespace of Block because
// gtest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Block& b)
{
    return os << "(" << b.type << "," << b.regAddr << "," << b.regCount << ")";
}

// Keeps the list's order, so comparing the result with a vector checks the sequence of the blocks
// as well as their contents.
std::vector<Block> Blocks(const QList<RW_VAR>& list)
{
    std::vector<Block> out;
    for (const RW_VAR& v : list)
        out.push_back({v.regType.toStdString(), v.regAddr, v.regCount});
    return out;
}

// A once-read and the block-form pieces it is cut into.
struct OnceRow {
    const char* name;
    const char* type;
    // Counts here are in the caller's units: bits for M or D_bit, words for D, two units per
    // counter for 32CV. The pieces count differently: bytes for bit types, words for D_bit, and
    // counters plus one for 32CV. A bit piece still starts at a bit number, so the second 16-byte
    // piece of M0 starts at 128.
    int regAddr, regCount, maxUnits;
    std::vector<Block> pieces;
};

// A screen and the poll blocks planned for it.
struct PlanRow {
    const char* name;
    int maxUnits;
    std::vector<std::tuple<const char*, int, int>> vars;
    std::vector<Block> blocks;
};

// A refused or accepted once-read beside pieces already waiting.
struct RefusalRow {
    const char* name;
    int waiting;      // pieces of D0.. of owner (1, 1) in the list beforehand
    bool sameOwner;   // the read is of owner (1, 1) too, else of an owner of its own
    const char* type;
    int regAddr, regCount, maxUnits;
    int want;         // what the call returns
};

using Owner = std::pair<int, int>;

// Works on the driver's own lists and the fixture's settings in info. A test sets maxUnits before
// it registers or plans, since the cutting reads it during the call. Drain and the table runners
// then turn the lists into callbacks or blocks that can be compared.
class Lists : public fxtest::DriverTest {
protected:
    QList<RW_VAR>& Once() { return PLC_driver.onceReadList; }
    QList<RW_VAR>& Poll() { return PLC_driver.readList; }

    // Answers every request from the controller until the write and once-read
    // lists are empty; the callbacks each owner heard, by owner.
    std::map<Owner, std::vector<int>> Drain(fxsim::FxController& plc)
    {
        // Drops callbacks heard earlier, so that the map returned holds the results of this drain
        // alone.
        Calls().clear();
        // A queued frame keeps the loop going even when both lists are already empty. The poll
        // list is left out, as it is not consumed by polling. The bound of 5000 turns a list that
        // never empties into a failed expectation below instead of a hang.
        for (int i = 0; i < 5000 && (!Once().isEmpty() || !PLC_driver.writeList.isEmpty() ||
                                     !PLC_driver.sendQueue.isEmpty());
             ++i) {
            const int rc = Round(plc);
            // A round may return -1 while the drain goes on; any other result has to be 1.
            if (rc != -1) {
                EXPECT_EQ(rc, 1);
            }
        }
        EXPECT_TRUE(Once().isEmpty());
        EXPECT_TRUE(PLC_driver.writeList.isEmpty());
        std::map<Owner, std::vector<int>> heard;
        for (const fxtest::CallbackCall& c : Calls())
            heard[{c.ownerKind, c.ownerId}].push_back(c.result);
        return heard;
    }

    // Each row on an empty once-read list: its pieces, and the list's length.
    template <size_t N>
    void RunOnceRows(const OnceRow (&rows)[N])
    {
        for (const OnceRow& r : rows) {
            SCOPED_TRACE(r.name);
            // Pieces left by the row before would raise the returned length, or be recognised as
            // waiting and not added again. Only on an empty list is the return value the number of
            // pieces of this read.
            Once().clear();
            info.maxUnits = r.maxUnits;
            RW_VAR v = Var(r.type, r.regAddr, r.regCount);
            const int n = AddListOnceReadVar(&v);
            EXPECT_EQ(n, static_cast<int>(r.pieces.size()));
            EXPECT_EQ(Blocks(Once()), r.pieces);
        }
    }

    // Each row's screen planned: its blocks, their number returned, and the
    // host's list left as it was.
    template <size_t N>
    void RunPlanRows(const PlanRow (&rows)[N])
    {
        for (const PlanRow& r : rows) {
            SCOPED_TRACE(r.name);
            info.maxUnits = r.maxUnits;
            QList<Keyboard> keys;
            for (const auto& [type, addr, count] : r.vars)
                keys.append(Key(type, addr, count));
            // The poll list needs no clearing between rows because planning replaces it. The
            // return value is the number of blocks, not of variables: two variables merged into
            // one block give 1.
            EXPECT_EQ(ReCreatReadVarList(keys), static_cast<int>(r.blocks.size()));
            EXPECT_EQ(Blocks(Poll()), r.blocks);
            EXPECT_EQ(keys.size(), static_cast<int>(r.vars.size()));
        }
    }
};

TEST_F(Lists, WriteListTakesUnchangedCopiesUpToItsLimit)
{
    // M13 x7 starts off a byte boundary. A once-read would be converted to two bytes from M8, but
    // a write has to keep its exact address, count, aux words and station.
    RW_VAR v = Var("M", 13, 7, B({1}), 3, 4);
    v.auxWord1 = 5;
    v.stationNo = 9;
    EXPECT_EQ(AddListWriteVar(&v), 1);
    ASSERT_EQ(PLC_driver.writeList.size(), 1);
    const RW_VAR& w = PLC_driver.writeList[0];
    EXPECT_EQ(w.regAddr, 13);
    EXPECT_EQ(w.regCount, 7);
    EXPECT_EQ(w.auxWord1, 5);
    EXPECT_EQ(w.stationNo, 9);
    EXPECT_EQ(w.data, B({1}));

    // The same record is added 1023 more times and each copy takes a place: writes are not matched
    // against waiting ones as once-reads are. The return value is the new length, so 0 can stand
    // for a refusal.
    for (int i = 1; i < 1024; ++i)
        EXPECT_EQ(AddListWriteVar(&v), i + 1);
    RW_VAR last = Var("D", 1, 1, B({0, 0}));
    EXPECT_EQ(AddListWriteVar(&last), 0);
    EXPECT_EQ(PLC_driver.writeList.size(), 1024);
    EXPECT_EQ(PLC_driver.writeList.last().regType, S("M"));
}

// 0 for a write that finds the list full, and its owner never hears of it;
// the write that takes the last place is queued and heard.
TEST_F(Lists, AWriteToAFullListReturnsZeroAndIsNeverHeard)
{
    fxsim::FxController plc;
    // Fills all places but one for owner (1, 1), so that the next write takes place 1024 and the
    // one after it is refused.
    for (int i = 0; i < 1023; ++i) {
        RW_VAR w = Var("D", i, 1, B({1, 0}), 1, 1);
        ASSERT_EQ(AddListWriteVar(&w), i + 1);
    }
    RW_VAR lastPlace = Var("D", 2000, 1, B({0x34, 0x12}), 2, 1);
    EXPECT_EQ(AddListWriteVar(&lastPlace), 1024);
    RW_VAR refused = Var("D", 2001, 1, B({0x78, 0x56}), 2, 2);
    EXPECT_EQ(AddListWriteVar(&refused), 0);
    EXPECT_EQ(PLC_driver.writeList.size(), 1024);
    EXPECT_EQ(PLC_driver.writeList.last().ownerId, 1);
    QByteArray more(2, '\x09');
    // A write through SetRegisterData meets the same limit and also returns 0.
    EXPECT_EQ(SetRegisterData(S("D"), 2002, 0, &more, 1), 0);
    EXPECT_EQ(PLC_driver.writeList.size(), 1024);

    const std::map<Owner, std::vector<int>> heard = Drain(plc);
    // Owner (1, 1) hears a single result for its 1023 writes, not one per write. Owner (2, 1)
    // hears of the last place, and the refused owner (2, 2) has no entry at all. The data is low
    // byte first, so 0x34, 0x12 arrives as 0x1234.
    EXPECT_EQ(heard, (std::map<Owner, std::vector<int>>{{{1, 1}, {1}}, {{2, 1}, {1}}}));
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 2000), 0x1234u);
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 2001), 0u);
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 2002), 0u);
}

// A once-read is refused (0, the list unchanged, no callback ever) exactly
// when its pieces not already waiting do not all fit; otherwise it returns
// the list's length and its owner hears once.
TEST_F(Lists, AOnceReadIsRefusedWithZeroExactlyWhenItDoesNotFit)
{
    // With maxUnits 1 each word or byte is a piece of its own. M0 x16 becomes 16 / 8 + 1 = 3
    // bytes, which do not fit beside 1022 waiting pieces. D1016 x8 against waiting D0 to D1019
    // finds four pieces there and adds four, 1020 + 4 = 1024; with x9 the fifth new piece would
    // make 1025 and the whole read is refused.
    const RefusalRow rows[] = {
        {"fits the last places", 1000, false, "D", 2000, 24, 1, 1024},
        {"one piece too many", 1000, false, "D", 2000, 25, 1, 0},
        {"full list", 1024, false, "TV", 0, 1, 1, 0},
        {"one byte into the last place", 1023, false, "M", 0, 7, 1, 1024},
        {"three bytes beside 1022", 1022, false, "M", 0, 16, 1, 0},
        {"all pieces waiting on a full list", 1024, true, "D", 0, 3, 1, 1024},
        {"four waiting, four new fit", 1020, true, "D", 1016, 8, 1, 1024},
        {"four waiting, five new do not fit", 1020, true, "D", 1016, 9, 1, 0},
        {"more pieces than the list holds", 10, false, "D", 0, 2000, 1, 0},
        {"negative start", 10, false, "M", -1, 10, 32, 0},
    };
    fxsim::FxController plc;
    for (size_t k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
        const RefusalRow& r = rows[k];
        SCOPED_TRACE(r.name);
        // One word per piece makes the fill exactly r.waiting pieces long. It has to be set again
        // for each row, because the row's own maxUnits replaces it below.
        info.maxUnits = 1;
        RW_VAR fill = Var("D", 0, r.waiting, QByteArray(), 1, 1);
        ASSERT_EQ(AddListOnceReadVar(&fill), r.waiting);
        const std::vector<Block> before = Blocks(Once());

        info.maxUnits = r.maxUnits;
        // The row index gives each separate owner its own id, so a callback cannot be mistaken for
        // one from another row.
        const Owner own = r.sameOwner ? Owner{1, 1} : Owner{2, static_cast<int>(k)};
        RW_VAR v = Var(r.type, r.regAddr, r.regCount, QByteArray(), own.first, own.second);
        const int n = AddListOnceReadVar(&v);
        EXPECT_EQ(n, r.want);
        if (r.want == 0)
            EXPECT_EQ(Blocks(Once()), before);
        else
            EXPECT_EQ(Once().size(), r.want);

        // The filling owner hears once whatever becomes of the read. When the read has the same
        // owner, both fall on one map key, and a single callback is expected for the old and new
        // pieces together.
        std::map<Owner, std::vector<int>> want{{{1, 1}, {1}}};
        if (r.want > 0)
            want[own] = {1};
        // Besides checking the callbacks, draining leaves the once-read list empty for the next
        // row's fill.
        EXPECT_EQ(Drain(plc), want);
    }
}

// A poll record is appended as it is: an unknown type, a negative start and a zero count all go
// in, and no cutting or conversion takes place. Limits are applied by the planner, not here.
TEST_F(Lists, ReadListTakesAnyRecordUnchecked)
{
    RW_VAR a = Var("Q", -5, 0);
    EXPECT_EQ(AddListReadVar(&a), 1);
    RW_VAR b = Var("D", 3, 2);
    EXPECT_EQ(AddListReadVar(&b), 2);
    EXPECT_EQ(Blocks(Poll()), (std::vector<Block>{{"Q", -5, 0}, {"D", 3, 2}}));
}

TEST_F(Lists, OnceReadIsCutIntoBlockFormPieces)
{
    // A bit read starts at its byte boundary and takes (offset + count) / 8 + 1 bytes: M3 x10
    // gives 13 / 8 + 1 = 2, and M0 x8 also gives 2, one byte past its end. D_bit does the same by
    // 16: 83 is word 5 bit 3, and 23 / 16 + 1 = 2 words. The result is clipped at the end of the
    // area and then cut by maxUnits, itself capped at 127 words or 254 bytes, which is why X0 x300
    // stops after 32 bytes.
    const OnceRow rows[] = {
        {"M3 x10", "M", 3, 10, 32, {{"M", 0, 2}}},
        {"M0 x8 ends on a byte", "M", 0, 8, 32, {{"M", 0, 2}}},
        {"M0 x7", "M", 0, 7, 32, {{"M", 0, 1}}},
        {"D_bit 5.3 x20", "D_bit", 83, 20, 32, {{"D_bit", 5, 2}}},
        {"D_bit 100.0 x16 ends on a word", "D_bit", 1600, 16, 32, {{"D_bit", 100, 2}}},
        {"D100 x70", "D", 100, 70, 32, {{"D", 100, 32}, {"D", 132, 32}, {"D", 164, 6}}},
        {"D100 x64", "D", 100, 64, 32, {{"D", 100, 32}, {"D", 132, 32}}},
        {"M0 x300 by 16", "M", 0, 300, 16, {{"M", 0, 16}, {"M", 128, 16}, {"M", 256, 6}}},
        {"X0 x300 stops at X377", "X", 0, 300, 16, {{"X", 0, 16}, {"X", 128, 16}}},
        {"word type count 0", "D", 5, 0, 32, {}},
        {"word type negative count", "TV", 5, -3, 32, {}},
        {"bit type count 0", "M", 5, 0, 32, {{"M", 0, 1}}},
        {"D cut at D7999", "D", 7990, 20, 32, {{"D", 7990, 10}}},
        {"D start past D7999", "D", 8000, 1, 32, {}},
        {"SD cut at SD8255", "SD", 250, 10, 32, {{"SD", 250, 6}}},
        {"CV cut at CV199", "CV", 190, 40, 8, {{"CV", 190, 8}, {"CV", 198, 2}}},
        {"M cut at the last byte", "M", 7990, 20, 32, {{"M", 7984, 2}}},
        {"S cut at the last byte", "S", 996, 20, 32, {{"S", 992, 1}}},
        {"D_bit cut at D7999", "D_bit", 7999 * 16 + 15, 1, 32, {{"D_bit", 7999, 1}}},
        {"words per frame capped", "D", 0, 300, 200, {{"D", 0, 127}, {"D", 127, 127}, {"D", 254, 46}}},
        {"bytes per frame capped", "M", 0, 8000, 300,
         {{"M", 0, 254}, {"M", 2032, 254}, {"M", 4064, 254}, {"M", 6096, 238}}},
        {"unknown type passes uncut", "Q", 3, 5, 2, {{"Q", 3, 2}, {"Q", 5, 2}, {"Q", 7, 1}}},
    };
    RunOnceRows(rows);
}

TEST_F(Lists, CounterOnceReadsCarryWholeCounters)
{
    // Two units make one counter and a leftover unit is dropped, so a count of 5 means two
    // counters. A piece's count is its counters plus one. maxUnits 4 allows 4 / 2 = 2 counters a
    // frame: 32CV 3 x6 is three counters, cut into (3, 3) and (5, 2). maxUnits 1 still carries one
    // counter, or no read could progress.
    const OnceRow rows[] = {
        {"one counter", "32CV", 0, 2, 32, {{"32CV", 0, 2}}},
        {"three counters", "32CV", 3, 6, 32, {{"32CV", 3, 4}}},
        {"two counters a frame", "32CV", 3, 6, 4, {{"32CV", 3, 3}, {"32CV", 5, 2}}},
        {"maxUnits 1 still one counter", "32CV", 3, 6, 1, {{"32CV", 3, 2}, {"32CV", 4, 2}, {"32CV", 5, 2}}},
        {"odd maxUnits", "32CV", 0, 8, 5, {{"32CV", 0, 3}, {"32CV", 2, 3}}},
        {"odd count rounds down", "32CV", 10, 5, 32, {{"32CV", 10, 3}}},
        {"cut at C255", "32CV", 54, 8, 32, {{"32CV", 54, 3}}},
        {"start past C255", "32CV", 56, 2, 32, {}},
        {"count 1 is no counter", "32CV", 10, 1, 32, {}},
        {"capped frame", "32CV", 0, 112, 200, {{"32CV", 0, 57}}},
    };
    RunOnceRows(rows);
}

TEST_F(Lists, CounterOnceReadFramesAskExactlyTheCounters)
{
    // Three counters from 53 split into 53 and 54, then 55. The frames must ask for 8 and 4 bytes,
    // four per counter, with the second address 8 bytes on; the extra one in the piece's count
    // must not reach the wire.
    info.maxUnits = 4;
    RW_VAR v = Var("32CV", 53, 6);
    AddListOnceReadVar(&v);
    ASSERT_EQ(Once().size(), 2);
    for (RW_VAR& e : Once())
        fx::ReadRegister(&e);
    ASSERT_EQ(PLC_driver.sendQueue.size(), 2);
    EXPECT_EQ(PLC_driver.sendQueue[0].sendData.mid(2, 6), QByteArray("0CD408"));
    EXPECT_EQ(PLC_driver.sendQueue[1].sendData.mid(2, 6), QByteArray("0CDC04"));
}

TEST_F(Lists, CounterOnceReadThroughTheControllerFillsOnlyItsCounters)
{
    fxsim::FxController plc;
    // No counter holds 0, and both halves of the word vary, so an unread counter or a misplaced
    // half shows up in the image.
    for (int n = 0; n < 56; ++n)
        plc.SetWord(fx::RegId::CV32, n, 0x01000000u * (n + 1) + 0x1234u * n);
    for (int mu : {1, 2, 3, 4, 32}) {
        SCOPED_TRACE(mu);
        // Without clearing, values read with the previous maxUnits would hide counters that this
        // pass failed to fill.
        std::memset(PLC_driver.localImage.area32CV, 0, sizeof PLC_driver.localImage.area32CV);
        info.maxUnits = mu;
        // Ten units are the counters 51 to 55. They travel as five pieces at maxUnits 1 to 3, as
        // three at 4 and as one at 32, and the owner still hears one callback.
        RW_VAR v = Var("32CV", 51, 10, QByteArray(), 5, 6);
        AddListOnceReadVar(&v);
        Calls().clear();
        for (int i = 0; i < 20 && (!Once().isEmpty() || !PLC_driver.sendQueue.isEmpty()); ++i) {
            const int rc = Round(plc);
            if (rc != -1) {
                EXPECT_EQ(rc, 1);
            }
        }
        EXPECT_TRUE(Once().isEmpty());
        for (int n = 0; n < 56; ++n) {
            const uint32_t want = (n >= 51 && n <= 55) ? plc.GetWord(fx::RegId::CV32, n) : 0u;
            EXPECT_EQ(PLC_driver.localImage.area32CV[n], want) << n;
        }
        EXPECT_EQ(Calls(), (std::vector<fxtest::CallbackCall>{{77, 5, 6, 1}}));
    }
}

TEST_F(Lists, OnceReadRecordIsLeftAtItsLastPiece)
{
    info.maxUnits = 32;
    info.defaultStation = 4;
    RW_VAR v = Var("D", 100, 70, QByteArray(), 1, 2);
    v.auxWord1 = 8;
    v.auxWord2 = 9;
    v.stationNo = 12;
    // The caller's record is used as the working copy: 70 words become 32 + 32 + 6, and it is left
    // describing the last piece at 164. A caller that wants to repeat the read has to fill in
    // address and count again.
    EXPECT_EQ(AddListOnceReadVar(&v), 3);
    EXPECT_EQ(v.regAddr, 164);
    EXPECT_EQ(v.regCount, 6);
    EXPECT_EQ(v.auxWord1, 0);
    EXPECT_EQ(v.auxWord2, 0);
    EXPECT_EQ(v.stationNo, 4);
    for (const RW_VAR& e : Once()) {
        EXPECT_EQ(e.auxWord1, 0);
        EXPECT_EQ(e.auxWord2, 0);
        EXPECT_EQ(e.stationNo, 4);
        EXPECT_EQ(e.ownerKind, 1);
        EXPECT_EQ(e.ownerId, 2);
    }

    // With useVarStation set, the station in the record survives; otherwise defaultStation
    // overwrites it, as the 12 above became 4.
    info.useVarStation = 1;
    RW_VAR w = Var("M", 3, 10);
    w.stationNo = 12;
    AddListOnceReadVar(&w);
    EXPECT_EQ(Once().last().stationNo, 12);
}

TEST_F(Lists, NegativeOnceReadStartChangesNothing)
{
    RW_VAR keep = Var("D", 0, 1);
    AddListOnceReadVar(&keep);
    RW_VAR v = Var("M", -1, 10);
    v.auxWord1 = 3;
    v.stationNo = 7;
    // A negative start is turned down before any conversion, so the record comes back untouched. A
    // read refused for lack of room is different: its record has been converted by then.
    EXPECT_EQ(AddListOnceReadVar(&v), 0);
    EXPECT_EQ(Once().size(), 1);
    EXPECT_EQ(v.regAddr, -1);
    EXPECT_EQ(v.regCount, 10);
    EXPECT_EQ(v.auxWord1, 3);
    EXPECT_EQ(v.stationNo, 7);
}

TEST_F(Lists, WaitingPiecesAreNotAddedTwice)
{
    RW_VAR a = Var("D", 100, 70, QByteArray(), 1, 2);
    EXPECT_EQ(AddListOnceReadVar(&a), 3);
    RW_VAR again = Var("D", 100, 70, QByteArray(), 1, 2);
    EXPECT_EQ(AddListOnceReadVar(&again), 3);
    // Cut from 132 this gives 132 x32 and 164 x6, equal to the second and third waiting pieces, so
    // nothing is added. Matching is by whole pieces, not by the range of the original read.
    RW_VAR overlap = Var("D", 132, 38, QByteArray(), 1, 2);
    EXPECT_EQ(AddListOnceReadVar(&overlap), 3);
    RW_VAR otherOwner = Var("D", 100, 70, QByteArray(), 1, 3);
    EXPECT_EQ(AddListOnceReadVar(&otherOwner), 6);
    RW_VAR otherKind = Var("D", 100, 70, QByteArray(), 2, 2);
    EXPECT_EQ(AddListOnceReadVar(&otherKind), 9);
    // The station takes part in the match only if it differs after conversion; without this
    // setting both reads would get the default station and count as the same.
    info.useVarStation = 1;
    RW_VAR otherStation = Var("D", 100, 70, QByteArray(), 1, 2);
    otherStation.stationNo = 5;
    EXPECT_EQ(AddListOnceReadVar(&otherStation), 12);
    RW_VAR otherType = Var("SD", 100, 70, QByteArray(), 1, 2);
    otherType.stationNo = 0;
    EXPECT_EQ(AddListOnceReadVar(&otherType), 15);
}

// The pieces of one read go in all or none; waiting pieces need no room.
TEST_F(Lists, AOnceReadThatDoesNotFitAddsNoPiece)
{
    info.maxUnits = 1;
    RW_VAR v = Var("D", 0, 1020);
    EXPECT_EQ(AddListOnceReadVar(&v), 1020);
    // Five pieces for four free places. None goes in, which leaves a D record last in the list.
    RW_VAR more = Var("TV", 0, 5);
    EXPECT_EQ(AddListOnceReadVar(&more), 0);
    EXPECT_EQ(more.regAddr, 4);  // converted in place all the same
    EXPECT_EQ(more.regCount, 1);
    EXPECT_EQ(Once().last().regType, S("D"));
    RW_VAR again = Var("D", 1016, 8);  // four pieces waiting, four new
    EXPECT_EQ(AddListOnceReadVar(&again), 1024);
    RW_VAR same = Var("D", 0, 3);      // all three waiting: nothing to add
    EXPECT_EQ(AddListOnceReadVar(&same), 1024);
    RW_VAR none = Var("CV", 0, 1);
    EXPECT_EQ(AddListOnceReadVar(&none), 0);
    EXPECT_EQ(Once().size(), 1024);
    EXPECT_EQ(Once().last().regAddr, 1023);
}

TEST_F(Lists, AOnceReadOfMorePiecesThanTheListHoldsAddsNone)
{
    info.maxUnits = 1;
    RW_VAR waiting = Var("TV", 0, 3);
    ASSERT_EQ(AddListOnceReadVar(&waiting), 3);
    RW_VAR v = Var("D", 0, 2000);
    EXPECT_EQ(AddListOnceReadVar(&v), 0);
    EXPECT_EQ(Once().size(), 3);
    EXPECT_EQ(v.regAddr, 1999);
    EXPECT_EQ(v.regCount, 1);
    // Clipped at the type's last device, a long read may still fit.
    info.maxUnits = 32;
    // The count is clipped to the 8000 words of D before cutting: 8000 / 32 = 250 pieces, and with
    // the three already waiting the list has 253. The last piece starts at 249 * 32 = 7968.
    RW_VAR big = Var("D", 0, 1000000000);
    EXPECT_EQ(AddListOnceReadVar(&big), 253);
    EXPECT_EQ(big.regAddr, 7968);
    EXPECT_EQ(big.regCount, 32);
}

TEST_F(Lists, WhetherGroupCutsIntoPiecesOfTheLargestSize)
{
    QList<RW_VAR> out;
    RW_VAR v = Var("D", 10, 5);
    // A count equal to the limit stays one piece, with no empty piece after it.
    fx::WhetherGroup(5, 5, v, out);
    EXPECT_EQ(Blocks(out), (std::vector<Block>{{"D", 10, 5}}));
    out.clear();
    RW_VAR w = Var("D", 10, 11);
    // Takes the count, the largest piece, the record and the list to append to. The start moves on
    // by the piece size: 10, 14, 18, with 3 left over. The record is stepped along and ends as the
    // last piece.
    fx::WhetherGroup(11, 4, w, out);
    EXPECT_EQ(Blocks(out), (std::vector<Block>{{"D", 10, 4}, {"D", 14, 4}, {"D", 18, 3}}));
    EXPECT_EQ(w.regAddr, 18);
    EXPECT_EQ(w.regCount, 3);
    out.clear();
    RW_VAR x = Var("M", 0, 16);
    // Count and step are both in bits here. Cutting knows nothing of bytes; conversion to block
    // form is a separate step.
    fx::WhetherGroup(16, 8, x, out);
    EXPECT_EQ(Blocks(out), (std::vector<Block>{{"M", 0, 8}, {"M", 8, 8}}));
}

TEST_F(Lists, PollPlanGroupsNeighboursIntoBlocks)
{
    // Blocks grow while the span from their start stays within one frame, gaps included. At
    // maxUnits 4, M0 and M30 span 31 bits and share 4 bytes, while M32 ends at bit 33 and opens a
    // new block. Cutting comes before alignment: M3 x200 at 16 bytes is cut after 128 bits, and 3
    // + 128 bits round up to 17 bytes. D_bit and D share a bucket as words, and the block keeps
    // the type of the variable that started it.
    const PlanRow rows[] = {
        {"covered bit variable", 4, {{"M", 0, 24}, {"M", 10, 1}}, {{"M", 0, 3}}},
        {"too far to merge", 2, {{"M", 0, 1}, {"M", 5, 1}, {"M", 20, 4}}, {{"M", 0, 1}, {"M", 16, 1}}},
        {"piece off a byte boundary", 16, {{"M", 3, 200}}, {{"M", 0, 17}, {"M", 128, 10}}},
        {"gap read along", 4, {{"M", 0, 1}, {"M", 30, 1}}, {{"M", 0, 4}}},
        {"just too far", 4, {{"M", 0, 1}, {"M", 32, 1}}, {{"M", 0, 1}, {"M", 32, 1}}},
        {"word merge", 64, {{"D", 100, 10}, {"D", 105, 10}, {"D", 200, 5}}, {{"D", 100, 15}, {"D", 200, 5}}},
        {"word limit", 4, {{"D", 0, 2}, {"D", 2, 2}, {"D", 4, 1}}, {{"D", 0, 4}, {"D", 4, 1}}},
        {"D_bit and D share a block", 4, {{"D_bit", 1603, 1}, {"D", 101, 1}}, {{"D_bit", 100, 2}}},
        {"D_bit on a word boundary", 4, {{"D_bit", 1600, 16}}, {{"D_bit", 100, 2}}},
        {"D started block keeps D", 4, {{"D", 100, 1}, {"D_bit", 1603, 1}, {"D_bit", 1616, 1}}, {{"D", 100, 2}}},
        {"buckets in order", 4, {{"X", 0, 8}, {"D", 0, 1}, {"Y", 0, 8}}, {{"X", 0, 1}, {"Y", 0, 1}, {"D", 0, 1}}},
        {"all buckets", 4,
         {{"32CV", 0, 2}, {"CV", 0, 1}, {"TV", 0, 1}, {"SD", 0, 1}, {"D", 0, 1}, {"C", 0, 1}, {"T", 0, 1},
          {"S", 0, 1}, {"SM", 0, 1}, {"M", 0, 1}, {"Y", 0, 1}, {"X", 0, 1}},
         {{"X", 0, 1}, {"Y", 0, 1}, {"M", 0, 1}, {"SM", 0, 1}, {"S", 0, 1}, {"T", 0, 1}, {"C", 0, 1},
          {"D", 0, 1}, {"SD", 0, 1}, {"TV", 0, 1}, {"CV", 0, 1}, {"32CV", 0, 2}}},
        {"unknown names dropped", 4, {{"Q", 0, 1}, {"d", 0, 1}, {"D", 3, 1}, {"", 0, 1}}, {{"D", 3, 1}}},
        {"identical variables", 4, {{"TV", 7, 2}, {"TV", 7, 2}}, {{"TV", 7, 2}}},
        {"sorted by start", 8, {{"D", 50, 1}, {"D", 10, 1}, {"D", 30, 1}}, {{"D", 10, 1}, {"D", 30, 1}, {"D", 50, 1}}},
        {"counters merged", 4, {{"32CV", 0, 2}, {"32CV", 1, 2}}, {{"32CV", 0, 3}}},
        {"lone counter", 4, {{"32CV", 5, 2}}, {{"32CV", 5, 2}}},
        {"count 0 or less dropped", 4, {{"D", 0, 0}, {"M", 0, -4}, {"TV", 2, 1}}, {{"TV", 2, 1}}},
        {"start outside dropped", 4, {{"D", 8000, 1}, {"D", -1, 3}, {"M", 8000, 1}, {"SD", 256, 1}, {"CV", 3, 1}},
         {{"CV", 3, 1}}},
        {"D cut at D7999", 32, {{"D", 7990, 20}}, {{"D", 7990, 10}}},
        {"M cut at the last byte", 32, {{"M", 7990, 20}}, {{"M", 7984, 2}}},
        {"X cut at X377", 32, {{"X", 250, 10}}, {{"X", 248, 1}}},
        {"S cut at S999", 32, {{"S", 996, 20}}, {{"S", 992, 1}}},
        {"D_bit cut at D7999", 32, {{"D_bit", 7999 * 16 + 15, 2}}, {{"D_bit", 7999, 1}}},
        {"D_bit whole last word", 32, {{"D_bit", 7999 * 16, 16}}, {{"D_bit", 7999, 1}}},
        {"words per frame capped", 300, {{"D", 0, 300}}, {{"D", 0, 127}, {"D", 127, 127}, {"D", 254, 46}}},
        {"bytes per frame capped", 300, {{"M", 0, 8000}},
         {{"M", 0, 254}, {"M", 2032, 254}, {"M", 4064, 254}, {"M", 6096, 238}}},
    };
    RunPlanRows(rows);
}

TEST_F(Lists, CounterPollBlocksCarryWholeCounters)
{
    // The limit counts counters, not the block's count. At maxUnits 6 a block holds three:
    // counters 0 and 2 merge and take 1 along, count 4, while counter 3 would be a fourth and
    // starts its own. Overlapping 10 to 12 and 12 to 14 become five counters, count 6.
    const PlanRow rows[] = {
        {"two counters at C254", 32, {{"32CV", 54, 4}}, {{"32CV", 54, 3}}},
        {"cut at C255", 32, {{"32CV", 55, 4}}, {{"32CV", 55, 2}}},
        {"start past C255", 32, {{"32CV", 56, 2}}, {}},
        {"odd count", 32, {{"32CV", 3, 3}}, {{"32CV", 3, 2}}},
        {"count 1", 32, {{"32CV", 3, 1}}, {}},
        {"three counters by two", 4, {{"32CV", 0, 6}}, {{"32CV", 0, 3}, {"32CV", 2, 2}}},
        {"maxUnits 1", 1, {{"32CV", 0, 6}}, {{"32CV", 0, 2}, {"32CV", 1, 2}, {"32CV", 2, 2}}},
        {"maxUnits 1 no merge", 1, {{"32CV", 0, 2}, {"32CV", 1, 2}}, {{"32CV", 0, 2}, {"32CV", 1, 2}}},
        {"merge up to the limit", 6, {{"32CV", 0, 2}, {"32CV", 2, 2}, {"32CV", 3, 2}},
         {{"32CV", 0, 4}, {"32CV", 3, 2}}},
        {"overlap merged", 32, {{"32CV", 10, 6}, {"32CV", 12, 6}}, {{"32CV", 10, 6}}},
        {"all counters capped", 300, {{"32CV", 0, 112}}, {{"32CV", 0, 57}}},
    };
    RunPlanRows(rows);
}

TEST_F(Lists, CounterPollThroughTheControllerReadsExactlyTheCounters)
{
    fxsim::FxController plc;
    for (int n = 0; n < 56; ++n)
        plc.SetWord(fx::RegId::CV32, n, 0xA0000000u + 0x10001u * n);
    for (int mu : {1, 2, 3, 5, 32}) {
        SCOPED_TRACE(mu);
        std::memset(PLC_driver.localImage.area32CV, 0, sizeof PLC_driver.localImage.area32CV);
        info.maxUnits = mu;
        // Deliberately unsorted and overlapping: counters 54 and 55, 20 to 22, 22 again, and 30.
        QList<Keyboard> keys{Key("32CV", 54, 4), Key("32CV", 20, 6), Key("32CV", 22, 2), Key("32CV", 30, 2)};
        ReCreatReadVarList(keys);
        // Marks what the plan reads rather than what was asked for. With maxUnits 32 a block spans
        // up to 16 counters, so 20 to 30 is one block and 23 to 29 are read along; they have to be
        // in the image too.
        std::vector<bool> covered(56, false);
        for (const RW_VAR& b : Poll()) {
            EXPECT_GE(b.regCount, 2);
            // The block's count less one is its number of counters, held to half of maxUnits after
            // the cap of 127, but at least one.
            EXPECT_LE(b.regCount - 1, std::max(1, std::min(mu, 127) / 2));
            EXPECT_GE(b.regAddr, 0);
            EXPECT_LE(b.regAddr + b.regCount - 1, 56);
            for (int n = b.regAddr; n < b.regAddr + b.regCount - 1 && n < 56; ++n)
                covered[n] = true;
        }
        for (int n : {20, 21, 22, 30, 54, 55})
            EXPECT_TRUE(covered[n]) << n;
        for (int i = 0; i < Poll().size(); ++i) {
            QByteArray sent;
            EXPECT_EQ(Round(plc, &sent), 1);
            // These two hex digits are the request's byte count; a multiple of 4 means that no
            // counter is split between frames.
            EXPECT_EQ(sent.mid(6, 2).toInt(nullptr, 16) % 4, 0);
        }
        for (int n = 0; n < 56; ++n)
            EXPECT_EQ(PLC_driver.localImage.area32CV[n], covered[n] ? plc.GetWord(fx::RegId::CV32, n) : 0u) << n;
    }
}

TEST_F(Lists, PollBlocksAreDriverRecords)
{
    info.defaultStation = 6;
    info.useVarStation = 1;
    info.hostTag1 = 21;
    info.hostTag2 = 22;
    QList<Keyboard> keys{Key("M", 3, 2), Key("D_bit", 33, 1), Key("32CV", 0, 2)};
    // The text shows which variable started a block. Blocks follow bucket order, M before D_bit
    // before 32CV, so the first two should carry these texts.
    keys[0].auxText = S("first");
    keys[1].auxText = S("second");
    ReCreatReadVarList(keys);
    ASSERT_EQ(Poll().size(), 3);
    for (const RW_VAR& b : Poll()) {
        fxtest::ExpectDriverRecord(b, info, 0, 6);
        EXPECT_EQ(b.hostTag1, 21);
        EXPECT_EQ(b.hostTag2, 22);
        EXPECT_TRUE(b.data.isEmpty());
    }
    EXPECT_EQ(Poll()[0].auxText, S("first"));
    EXPECT_EQ(Poll()[1].auxText, S("second"));
}

TEST_F(Lists, ReplanningReplacesTheListAndRestartsTheCycle)
{
    QList<Keyboard> keys{Key("D", 0, 1), Key("M", 0, 1)};
    EXPECT_EQ(ReCreatReadVarList(keys), 2);
    // A record added by hand after planning does not outlive the next plan.
    RW_VAR extra = Var("TV", 1, 1);
    AddListReadVar(&extra);
    PLC_driver.cycleCount = 5;
    info.cycleDone = 1;
    QList<Keyboard> other{Key("SD", 1, 1)};
    EXPECT_EQ(ReCreatReadVarList(other), 1);
    EXPECT_EQ(Blocks(Poll()), (std::vector<Block>{{"SD", 1, 1}}));
    EXPECT_EQ(PLC_driver.cycleCount, 0);
    EXPECT_EQ(info.cycleDone, 0);

    // An empty screen empties the poll list but returns without touching the cycle state, so both
    // values set here must still stand.
    PLC_driver.cycleCount = 3;
    info.cycleDone = 1;
    QList<Keyboard> none;
    EXPECT_EQ(ReCreatReadVarList(none), 0);
    EXPECT_TRUE(Poll().isEmpty());
    EXPECT_EQ(PLC_driver.cycleCount, 3);
    EXPECT_EQ(info.cycleDone, 1);

    // A screen that has variables but none that can be planned also gives 0 blocks, yet it does
    // restart the cycle. The difference lies in the host's list being empty, not in the plan being
    // empty.
    QList<Keyboard> unknown{Key("Q", 0, 1)};
    EXPECT_EQ(ReCreatReadVarList(unknown), 0);
    EXPECT_EQ(PLC_driver.cycleCount, 0);
    EXPECT_EQ(info.cycleDone, 0);
}

}  // namespace
