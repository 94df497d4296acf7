// The scheduler's order, the reply dispatch's codes and retries, list advance
// and owner notification, played through ComCommunication and DataCom.
#include "driver_fixture.h"

#include "common/FxFrame.h"
#include "mitsubishi_fx/Scheduler.h"

#include <string>

using namespace fxtest;

namespace {

const QByteArray kAck(1, fx::ACK);
const QByteArray kNak(1, fx::NAK);

// A name for the entry a request serves: W<addr> writes, O<addr> once-reads, P<addr> polls.
std::string Served(const Protocol* p)
{
    // Owner kind 9 marks a once-read here only because AddOnce uses it. The access kind is tested
    // first, so a write would show as W with any owner kind.
    const char* tag = p->var.accessKind == 1 ? "W" : (p->var.ownerKind == 9 ? "O" : "P");
    return tag + std::to_string(p->var.regAddr);
}

class Scheduler : public DriverTest {
protected:
    // Starts `n` entries, answering each from the controller; returns what they served.
    std::vector<std::string> Serve(int n)
    {
        // Each turn answers one frame, so this fits entries that need a single frame; an entry
        // with two would be listed twice. A turn in which nothing could be started is listed as
        // "-".
        std::vector<std::string> order;
        for (int i = 0; i < n; ++i) {
            Protocol* p = ComCommunication();
            if (!p) {
                order.push_back("-");
                continue;
            }
            order.push_back(Served(p));
            QByteArray reply = plc.Answer(p->sendData);
            EXPECT_EQ(DataCom(&reply), 1);
        }
        return order;
    }
    // The entry is a local that dies when the helper returns, so the driver's list has to hold its
    // own copy. The same goes for the two helpers below.
    void AddPoll(int addr)
    {
        RW_VAR v = Var("D", addr, 1);
        v.ownerId = -1;
        AddListReadVar(&v);
    }
    void AddWrite(int addr, int ownerKind = 3, int ownerId = 1)
    {
        RW_VAR v = Var("D", addr, 1, B({1, 0}), ownerKind, ownerId);
        AddListWriteVar(&v);
    }
    void AddOnce(int addr)
    {
        RW_VAR v = Var("D", addr, 1, QByteArray(), 9, addr);
        AddListOnceReadVar(&v);
    }
    fxsim::FxController plc;
};

// The burst counters are preset to nonzero values, so the zeroes afterwards come from the idle
// call itself. The mode stays at its starting value, 100.
TEST_F(Scheduler, NothingToStartClearsCountersAndReportsTheCycleDone)
{
    PLC_driver.writeBurst = 3;
    PLC_driver.onceBurst = 2;
    EXPECT_EQ(ComCommunication(), nullptr);
    EXPECT_EQ(info.cycleDone, 1);
    EXPECT_EQ(PLC_driver.writeBurst, 0);
    EXPECT_EQ(PLC_driver.onceBurst, 0);
    EXPECT_EQ(PLC_driver.mode, 100);
}

// A waiting poll block gets one turn after five writes in a row, then the writes continue. W106
// and W107 empty the write list, and the polls alternate because a served block moves to the end:
// P2 leads after P1 was served.
TEST_F(Scheduler, FiveWritesInARowThenOnePollBlock)
{
    AddPoll(1);
    AddPoll(2);
    for (int w = 101; w <= 107; ++w)
        AddWrite(w);
    const std::vector<std::string> want = {"W101", "W102", "W103", "W104", "W105", "P1",
                                           "W106", "W107", "P2",   "P1",   "P2"};
    EXPECT_EQ(Serve(11), want);
}

// Once-reads give way after five in a row just as writes do: twelve of them go out as 5, 5 and 2
// with P1 between the groups. Once they are used up, the single poll block follows itself.
TEST_F(Scheduler, FiveOnceReadsInARowThenOnePollBlock)
{
    AddPoll(1);
    for (int o = 101; o <= 112; ++o)
        AddOnce(o);
    const std::vector<std::string> want = {"O101", "O102", "O103", "O104", "O105", "P1", "O106", "O107",
                                           "O108", "O109", "O110", "P1",   "O111", "O112", "P1", "P1"};
    EXPECT_EQ(Serve(16), want);
}

TEST_F(Scheduler, QueuedFramesAreHandedOutWithoutANewChoice)
{
    // While a request is waiting for its reply, further calls return that same request. The write
    // added in between stays in its list, although writes go before polls when a new choice is
    // made.
    AddPoll(1);
    Protocol* p = ComCommunication();
    ASSERT_NE(p, nullptr);
    const int mode = PLC_driver.mode;
    AddWrite(100);
    EXPECT_EQ(ComCommunication(), p);
    EXPECT_EQ(ComCommunication(), p);
    EXPECT_EQ(PLC_driver.mode, mode);
    EXPECT_EQ(PLC_driver.sendQueue.size(), 1);
    EXPECT_EQ(PLC_driver.writeList.size(), 1);
}

// An entry no frame can be built for is given up at once instead of holding
// back the entries behind it.
TEST_F(Scheduler, UnbuildableWriteIsGivenUpAndTheNextWriteGoesOut)
{
    RW_VAR input = Var("X", 3, 1, B({1}), 4, 8);
    AddListWriteVar(&input);
    RW_VAR odd = Var("Q", 3, 1, B({1}), 4, 9);
    AddListWriteVar(&odd);
    AddWrite(100, 4, 10);

    // Each call gives up at most one entry and then returns null, so a null result does not mean
    // that the lists are empty. The abandoned write still counts in the burst.
    EXPECT_EQ(ComCommunication(), nullptr);
    EXPECT_EQ(PLC_driver.mode, 1);
    EXPECT_EQ(PLC_driver.writeBurst, 1);
    EXPECT_EQ(PLC_driver.writeList.size(), 2);
    // The input's value still reaches the image.
    EXPECT_EQ(PLC_driver.localImage.areaX[0], 0x08);
    EXPECT_EQ(ComCommunication(), nullptr);
    // The second entry is given up because "Q" names no register type. Its owner hears result 2,
    // yet lastFailed stays false, as nothing was sent.
    EXPECT_EQ(PLC_driver.writeBurst, 2);
    EXPECT_FALSE(PLC_driver.lastFailed);

    Protocol* p = ComCommunication();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->var.regAddr, 100);
    QByteArray ack = kAck;
    EXPECT_EQ(DataCom(&ack), 1);
    // After the context 77 come owner kind, owner id and result: 2 for the two entries given up, 1
    // for the acknowledged one.
    const std::vector<CallbackCall> want = {{77, 4, 8, 2}, {77, 4, 9, 2}, {77, 4, 10, 1}};
    EXPECT_EQ(Calls(), want);
}

TEST_F(Scheduler, UnbuildableOnceReadAndPollBlockDoNotStall)
{
    RW_VAR once = Var("q", 0, 1, QByteArray(), 2, 5);
    AddListOnceReadVar(&once);
    RW_VAR strange = Var("Z", 0, 1);
    AddListReadVar(&strange);
    AddPoll(7);

    // A once-read that cannot be built leaves its list and its owner hears result 2. The poll
    // block further down is kept and only moved behind the others, so it will be tried again on
    // its next turn.
    EXPECT_EQ(ComCommunication(), nullptr);
    EXPECT_TRUE(PLC_driver.onceReadList.isEmpty());
    EXPECT_EQ(Calls(), (std::vector<CallbackCall>{{77, 2, 5, 2}}));
    EXPECT_EQ(ComCommunication(), nullptr);  // the strange block moves to the end
    EXPECT_EQ(PLC_driver.readList.last().regType, S("Z"));
    Protocol* p = ComCommunication();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->var.regAddr, 7);
}

// One exchange played until its entry ends. The list of codes also sets the number of attempts:
// {0, 0, 16} means two failures answered with 0 for "try again" and a third that gives up with 16.
struct CodeCase {
    const char* name;
    int ownerKind;
    bool write;
    QByteArray reply;
    std::vector<int> codes;  // DataCom results, retryLimit 2
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class Codes : public Scheduler, public ::testing::WithParamInterface<CodeCase> {};

// ComCommunication is called before each reply and has to hand the waiting request out again after
// a 0. Once the codes run out, the entry must have left the queue and its list, whether it
// succeeded or was given up.
TEST_P(Codes, RetriesThenTheCodeOfTheLastFailure)
{
    const CodeCase& c = GetParam();
    if (c.write) {
        AddWrite(100, c.ownerKind, 1);
    } else {
        RW_VAR v = Var("D", 100, 1, QByteArray(), c.ownerKind, 1);
        AddListOnceReadVar(&v);
    }
    std::vector<int> codes;
    for (size_t i = 0; i < c.codes.size(); ++i) {
        Protocol* p = ComCommunication();
        ASSERT_NE(p, nullptr);
        // DataCom takes a pointer to a modifiable array, so each attempt gets its own copy.
        QByteArray r = c.reply;
        codes.push_back(DataCom(&r));
    }
    EXPECT_EQ(codes, c.codes);
    const bool failed = c.codes.back() != 1;
    EXPECT_EQ(PLC_driver.lastFailed, failed);
    EXPECT_TRUE(PLC_driver.sendQueue.isEmpty());
    EXPECT_TRUE(PLC_driver.writeList.isEmpty());
    EXPECT_TRUE(PLC_driver.onceReadList.isEmpty());
    // Exactly one notification is expected however many attempts there were.
    EXPECT_EQ(Calls(), (std::vector<CallbackCall>{{77, c.ownerKind, 1, failed ? 2 : 1}}));
    // Giving up sets the count back to zero; in the good cases it never rose.
    EXPECT_EQ(info.failCount, 0);
}

// The literal is split because "\x03CD" would be read as one long hex escape. The sum covers the
// four characters and the ETX but not the STX: 0x33 + 0x34 + 0x31 + 0x32 + 0x03 = 0xCD. The low
// byte comes first, so the word is 0x1234.
const QByteArray kD100Reply("\x02" "3412\x03" "CD");

// A final code is a base for the kind of failure plus the owner kind: 11 for a refused or damaged
// reply, 41 for none, 71 for a wrong length. So owner 5 gets 11 + 5 = 16 and owner 11 gets 41 + 11
// = 52. Kinds 12 and -3 lie outside 0 to 11 and count as 0.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, Codes,
    ::testing::Values(CodeCase{"WriteAcknowledged", 5, true, kAck, {1}},
                      CodeCase{"WriteRefused", 5, true, kNak, {0, 0, 16}},
                      CodeCase{"WriteOtherByte", 0, true, QByteArray(1, 'x'), {0, 0, 11}},
                      CodeCase{"WriteNoReply", 11, true, QByteArray(), {0, 0, 52}},
                      CodeCase{"WriteLongReply", 3, true, QByteArray("\x06\x06"), {0, 0, 74}},
                      CodeCase{"ReadGood", 1, false, kD100Reply, {1}},
                      CodeCase{"ReadOneByteShort", 2, false, kD100Reply.left(7), {0, 0, 73}},
                      CodeCase{"ReadBadSum", 12, false, QByteArray("\x02" "3412\x03" "CE"), {0, 0, 11}},
                      CodeCase{"ReadAnsweredByAck", 7, false, kAck, {0, 0, 78}},
                      CodeCase{"ReadNoReply", -3, false, QByteArray(), {0, 0, 41}}),
    [](const ::testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

// A poll block is retried like any other request, but giving up moves it to the end instead of
// removing it, and no owner is told.
TEST_F(Scheduler, PollBlockWithoutReplyMovesToTheEnd)
{
    AddPoll(1);
    AddPoll(2);
    QByteArray none;
    for (int code : {0, 0, 41}) {
        ASSERT_NE(ComCommunication(), nullptr);
        EXPECT_EQ(DataCom(&none), code);
    }
    EXPECT_EQ(PLC_driver.readList.first().regAddr, 2);
    EXPECT_EQ(PLC_driver.readList.last().regAddr, 1);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Scheduler, BitWriteWhoseSecondFrameFailsEndsOnceWithResultTwo)
{
    // Bit address 1603 is bit 3 of word 100, since 100 * 16 + 3 = 1603. The word is read first and
    // written back with the bit changed, which takes two frames.
    RW_VAR v = Var("D_bit", 1603, 1, B({1}), 6, 2);
    AddListWriteVar(&v);
    Protocol* p = ComCommunication();
    ASSERT_NE(p, nullptr);
    QByteArray r = plc.Answer(p->sendData);
    EXPECT_EQ(DataCom(&r), 1);
    EXPECT_EQ(info.batchDone, 1);
    QByteArray bad = kNak;
    std::vector<int> codes;
    for (int i = 0; i < 3; ++i) {
        p = ComCommunication();
        ASSERT_NE(p, nullptr);
        // The character after the STX is the command. Each retry repeats the write half; the read
        // half, already answered, is not sent again.
        EXPECT_EQ(p->sendData.at(1), fx::CMD_WRITE);
        codes.push_back(DataCom(&bad));
    }
    // The last code is 11 for the refusal plus owner kind 6.
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 17}));
    EXPECT_TRUE(PLC_driver.writeList.isEmpty());
    EXPECT_EQ(ComCommunication(), nullptr);
    EXPECT_EQ(Calls(), (std::vector<CallbackCall>{{77, 6, 2, 2}}));
    EXPECT_FALSE(plc.GetBit(fx::RegId::DBit, 1603));
}

TEST_F(Scheduler, CycleDoneComesAfterMoreEntriesThanThePollListHolds)
{
    // The three registers lie too far apart to share a block, so the poll list gets three entries.
    // The cycle is reported with the fourth finished entry, when the count exceeds the list's
    // size, and the count then starts again at 0.
    QList<Keyboard> screen = {Key("D", 0, 1), Key("D", 100, 1), Key("D", 200, 1)};
    ASSERT_EQ(ReCreatReadVarList(screen), 3);
    std::vector<int> done;
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(Round(plc), -1);
        done.push_back(info.cycleDone);
    }
    EXPECT_EQ(done, (std::vector<int>{0, 0, 0, 1}));
    EXPECT_EQ(PLC_driver.cycleCount, 0);
}

// Once the cycle is done the count rests: a record the host hands in between
// runs (the loop stopped, no re-planning) hears of a whole cycle only after one.
TEST_F(Scheduler, ARecordHandedInAfterACycleWaitsForAWholeCycle)
{
    QList<Keyboard> screen = {Key("D", 0, 1), Key("D", 100, 1), Key("D", 200, 1)};
    ASSERT_EQ(ReCreatReadVarList(screen), 3);
    for (int i = 0; i < 6; ++i)
        ASSERT_NE(Round(plc), -1);
    ASSERT_EQ(info.cycleDone, 1);
    ComInfo next = info;
    next.cycleDone = 0;
    SetComInfo(&next);
    std::vector<int> done;
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(Round(plc), -1);
        done.push_back(next.cycleDone);
    }
    SetComInfo(&info);
    EXPECT_EQ(done, (std::vector<int>{0, 0, 0, 1}));
}

TEST_F(Scheduler, FailuresCountAcrossEntriesUntilOneIsGivenUp)
{
    // The count belongs to the ComInfo block, not to an entry. Starting from 2, the first failure
    // makes 3, which the limit still allows; the second makes 4, gives the entry up and clears the
    // count.
    info.retryLimit = 3;
    info.failCount = 2;  // left over from earlier entries
    AddPoll(1);
    QByteArray none;
    ASSERT_NE(ComCommunication(), nullptr);
    EXPECT_EQ(DataCom(&none), 0);
    EXPECT_EQ(DataCom(&none), 41);
    EXPECT_EQ(info.failCount, 0);

    // A good reply does not clear the count.
    info.failCount = 1;
    ASSERT_NE(Round(plc), -1);
    EXPECT_EQ(info.failCount, 1);
}

// An owner is the pair of kind and id, so (3,9) and (4,9) are told separately. Owner (3,9) hears
// only the result of its last write, 2, although its first one succeeded.
TEST_F(Scheduler, EachOwnerHearsOnceWithItsLastEntrysResult)
{
    AddWrite(100, 3, 9);
    AddWrite(101, 4, 9);
    AddWrite(102, 3, 9);
    ASSERT_EQ(Round(plc), 1);  // first of owner (3,9): not its last
    EXPECT_TRUE(Calls().empty());
    ASSERT_EQ(Round(plc), 1);  // owner (4,9): its only one
    EXPECT_EQ(Calls(), (std::vector<CallbackCall>{{77, 4, 9, 1}}));
    QByteArray none;
    ASSERT_NE(ComCommunication(), nullptr);
    EXPECT_EQ(DataCom(&none), 0);
    EXPECT_EQ(DataCom(&none), 0);
    EXPECT_EQ(DataCom(&none), 44);
    EXPECT_EQ(Calls(), (std::vector<CallbackCall>{{77, 4, 9, 1}, {77, 3, 9, 2}}));
}

// The reply is well formed, but with no request at the head of the queue there is no address to
// store it at. DataCom answers 100 and leaves image, counters, poll order and mode as they were.
TEST_F(Scheduler, ReplyWithNothingAskedStoresNothingAndChangesNothing)
{
    AddPoll(100);
    info.failCount = 1;
    info.cycleDone = 1;
    PLC_driver.cycleCount = 1;
    QByteArray reply = kD100Reply;
    EXPECT_EQ(DataCom(&reply), 100);
    EXPECT_EQ(PLC_driver.localImage.areaD[100], 0);
    EXPECT_EQ(info.failCount, 1);
    EXPECT_EQ(info.cycleDone, 1);
    EXPECT_EQ(PLC_driver.cycleCount, 1);
    EXPECT_EQ(PLC_driver.readList.first().regAddr, 100);
    EXPECT_EQ(PLC_driver.mode, 100);
}

// Reasons 1, 2, 3, 5, 6 and 7 start at 11, 41, 71, 111, 141 and 171 and add the owner kind, so
// (11, 7) gives 182. A kind outside 0 to 11 adds nothing. Reasons 0 and 4 give 1 and 100 whatever
// the kind, and an unknown reason gives 200.
TEST_F(Scheduler, ReturnCodesByReasonAndOwnerKind)
{
    struct Row {
        int kind, reason, code;
    } rows[] = {{0, 0, 1},     {5, 0, 1},     {0, 1, 11},   {1, 1, 12},   {11, 1, 22},  {12, 1, 11},
                {-1, 2, 41},   {6, 2, 47},    {0, 3, 71},   {11, 3, 82},  {3, 4, 100},  {3, 5, 114},
                {0, 6, 141},   {11, 7, 182},  {4, 8, 200},  {4, -1, 200}};
    for (const Row& r : rows)
        EXPECT_EQ(fx::GetDriverReturnValue(r.kind, r.reason), r.code) << r.kind << "/" << r.reason;
}

}  // namespace
