// The simulated controller: device map, request answers, the block size
// limit, the byte-stream parser, fault injection in both directions, memory
// files, the scan, and the reply timing of fxsim (scan ends, paced arrival).
#include "FxController.h"
#include "ReplyTiming.h"
#include "fx_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using fx::RegId;
using fxsim::FxController;
using Fault = FxController::Fault;
using Rates = FxController::FaultRates;

using fxtest::Framed;
using fxtest::HostAccepts;
using fxtest::Hex;

// Sends request frames to a simulated controller and checks its replies, counters and memory.
// Answer takes one whole frame, Exchange does the same but may draw a fault, and Feed takes bytes
// in pieces, keeping a partial frame between calls. Memory tests compare every byte, so a write
// that lands in the wrong place shows as well. Random faults follow from the rates and the seed
// given to SetFaults, which makes each run repeatable. Where damaged requests go through Exchange,
// a frame left open must be ended before the next one. The last tests cover the clocks that time
// replies.
const QByteArray kAck(1, '\x06');
const QByteArray kNak(1, '\x15');

// Ends a frame that a damaged request left waiting for more bytes, as the
// line would: an STX refuses it, and an unknown command ends the frame that
// STX began. Neither draws a fault nor counts as one.
void EndPartialFrame(FxController& plc)
{
    // With no frame open, the two bytes would themselves begin and refuse one, adding a NAK to the
    // counters that a test may compare.
    if (!plc.InFrame())
        return;
    QList<QByteArray> refusals;
    plc.Feed("\x02?", 2, refusals);
}

// A controller with the rates and the seed after n exchanges of the frame,
// each drawing its fault; a frame a damaged request left incomplete is ended
// before the next.
FxController AfterExchanges(const Rates& rates, uint32_t seed, const QByteArray& frame, int n)
{
    FxController plc;
    plc.SetFaults(rates, seed);
    for (int i = 0; i < n; ++i) {
        // Needed when request faults are on: a damaged request can leave the parser waiting, and
        // the next exchange must start outside a frame.
        EndPartialFrame(plc);
        plc.Exchange(frame);
    }
    return plc;
}

// A fault, the rate that draws it, and the share of the exchanges it is
// expected in (no rate: the faultless rest).
struct FaultRate {
    // The member pointer lets one row both set a rate and name the counter to check, so the two
    // cannot drift apart.
    Fault fault;
    double Rates::*rate;
    double share;
};

// Sets the rates and runs n exchanges of the frame: each fault's count is n x
// its share, allowing five standard deviations. The controller afterwards.
FxController ExpectRatesHold(std::initializer_list<FaultRate> rows, uint32_t seed, const QByteArray& frame, int n)
{
    Rates rates;
    for (const FaultRate& r : rows) {
        // The row for no fault has no rate to set, but its count is still checked below.
        if (r.rate)
            rates.*r.rate = r.share;
    }
    FxController plc = AfterExchanges(rates, seed, frame, n);
    for (const FaultRate& r : rows) {
        const double got = static_cast<double>(plc.GetStats().faults[static_cast<int>(r.fault)]);
        // The counts follow a binomial distribution with deviation sqrt(n p (1 - p)). For n =
        // 20000 and p = 0.05 that is 1000 expected, a deviation of about 31 and so a tolerance of
        // about 154. The seed is fixed, so a result does not vary from run to run.
        EXPECT_NEAR(got, n * r.share, 5 * std::sqrt(n * r.share * (1 - r.share))) << FxController::FaultName(r.fault);
    }
    return plc;
}

// Every reply fault (not the request faults) at the same rate.
Rates EveryReplyFault(double p)
{
    // Six faults share the draw, so p = 0.1 leaves 40 % of the replies without a fault. The
    // request rates keep their default.
    Rates rates;
    rates.drop = rates.corruptOne = rates.corruptMany = rates.truncate = rates.nak = rates.late = p;
    return rates;
}

// A case of one fault drawn every time: its rate at 1, all others 0.
struct OnlyFaultCase {
    const char* what;
    double Rates::*rate;
    Fault fault;

    // Starts from default rates and raises the one the row points to, so each exchange draws this
    // fault.
    Rates Only() const
    {
        Rates rates;
        rates.*rate = 1;
        return rates;
    }
};

// Each test gets a new controller with zeroed memory; tests that need fault rates or several
// controllers make their own.
class ControllerTest : public ::testing::Test {
protected:
    FxController plc;
};

// ---- device map -----------------------------------------------------------

TEST_F(ControllerTest, ElementsLiveAtTheirLinkAddresses)
{
    // Words start at 0x1000 with two bytes each, so D100 is at 0x1000 + 200 = 0x10C8, low byte
    // first.
    plc.SetWord(RegId::D, 100, 0x1234);
    EXPECT_EQ(plc.ByteAt(0x10C8), 0x34);
    EXPECT_EQ(plc.ByteAt(0x10C9), 0x12);

    // Indexes count from the start of the type's own area: 0 is 32CV200, and each of these
    // counters takes four bytes.
    plc.SetWord(RegId::CV32, 0, 0x12345678);
    EXPECT_EQ(plc.ByteAt(0x0C00), 0x78);
    EXPECT_EQ(plc.ByteAt(0x0C03), 0x12);
    EXPECT_EQ(plc.GetWord(RegId::CV32, 0), 0x12345678u);

    plc.SetWord(RegId::SD, 0, 0xBEEF);  // D8000
    EXPECT_EQ(plc.ByteAt(0x0E00), 0xEF);
    plc.SetWord(RegId::TV, 1, 7);
    EXPECT_EQ(plc.ByteAt(0x0802), 7);
    plc.SetWord(RegId::CV, 199, 0x0102);
    EXPECT_EQ(plc.ByteAt(0x0B8E), 0x02);

    // Bits are packed eight to a byte, lowest first: index 8 is bit 0 of the second X byte. The X
    // and Y names are octal, hence X10.
    plc.SetBit(RegId::X, 8, true);  // X10
    EXPECT_EQ(plc.ByteAt(0x0081), 0x01);
    plc.SetBit(RegId::Y, 7, true);
    EXPECT_EQ(plc.ByteAt(0x00A0), 0x80);
    // 999 / 8 is 124 (0x7C) with remainder 7, so S999 is the top bit of the last S byte.
    plc.SetBit(RegId::S, 999, true);
    EXPECT_EQ(plc.ByteAt(0x007C), 0x80);
    plc.SetBit(RegId::SM, 2, true);  // M8002
    EXPECT_EQ(plc.ByteAt(0x01E0), 0x04);
    plc.SetBit(RegId::T, 9, true);
    EXPECT_EQ(plc.ByteAt(0x00C1), 0x02);
}

TEST_F(ControllerTest, DataRegisterBitIsABitOfTheWord)
{
    // A data register bit is numbered word x 16 + bit: 1603 is 100 x 16 + 3, and bit 3 has the
    // value 8. The word and its bits share memory, so either view shows a change made through the
    // other.
    plc.SetBit(RegId::DBit, 1603, true);  // D100.3
    EXPECT_EQ(plc.GetWord(RegId::D, 100), 8u);
    plc.SetBit(RegId::DBit, 100 * 16 + 12, true);
    EXPECT_EQ(plc.GetWord(RegId::D, 100), 0x1008u);
    EXPECT_EQ(plc.ByteAt(0x10C9), 0x10);
    plc.SetBit(RegId::DBit, 1603, false);
    EXPECT_EQ(plc.GetWord(RegId::D, 100), 0x1000u);
    EXPECT_TRUE(plc.GetBit(RegId::DBit, 1612));
    EXPECT_FALSE(plc.GetBit(RegId::DBit, 1611));
}

TEST_F(ControllerTest, AuxiliaryRelaysShareCounterAndSpecialBytes)
{
    // The M area starts at byte 0x0100, and 1536 / 8 is 0xC0, which gives the byte that holds C0.
    // In the same way M1792 falls on the first SM byte, 0x01E0.
    plc.SetBit(RegId::M, 1536, true);  // byte 0x01C0
    EXPECT_TRUE(plc.GetBit(RegId::C, 0));
    plc.SetBit(RegId::SM, 8, true);  // byte 0x01E1
    EXPECT_TRUE(plc.GetBit(RegId::M, 1792 + 8));
    // And on the wire: forcing M1536 (0x0E00) is forcing C0 (0x0E00).
    plc.SetBit(RegId::C, 0, false);
    // A force carries its bit address low byte first, so 000E means 0x0E00.
    EXPECT_EQ(plc.Answer(Framed("7000E")), kAck);
    EXPECT_TRUE(plc.GetBit(RegId::M, 1536));
}

TEST_F(ControllerTest, OutOfRangeOrWrongKindIsZeroAndIgnored)
{
    // The indexes are one past the end or below zero: 56 follows 32CV255, 256 follows X377, and
    // 128000 is 8000 x 16, the first bit after D7999. The others pair a bit type with a word call
    // or the reverse.
    plc.SetWord(RegId::D, 8000, 0xFFFF);
    plc.SetWord(RegId::D, -1, 0xFFFF);
    plc.SetWord(RegId::CV32, 56, 0xFFFFFFFF);
    plc.SetWord(RegId::M, 0, 0xFFFF);
    plc.SetBit(RegId::D, 0, true);
    plc.SetBit(RegId::X, 256, true);
    plc.SetBit(RegId::DBit, 128000, true);
    plc.SetBit(RegId::None, 0, true);
    // Looking at the whole memory also catches an ignored index that was wrapped or clamped onto a
    // valid element.
    for (int a = 0; a < FxController::kMemoryBytes; ++a)
        ASSERT_EQ(plc.ByteAt(static_cast<uint16_t>(a)), 0) << "byte " << a;

    // With D0 no longer zero, a bit read that wrongly reached the word D0 would return true below.
    plc.SetByteAt(0x1000, 0xFF);
    EXPECT_EQ(plc.GetWord(RegId::D, 8000), 0u);
    EXPECT_EQ(plc.GetWord(RegId::M, 0), 0u);
    EXPECT_FALSE(plc.GetBit(RegId::D, 0));
    EXPECT_FALSE(plc.GetBit(RegId::S, -8));
}

// ---- answers to the reference frames --------------------------------------

// The frames and replies below are worked out by hand from the frame layout
// (STX, command, address, byte count, data, ETX, the low 8 bits of the byte
// sum over command..ETX as two upper-case hex characters), not by an encoder.

TEST_F(ControllerTest, ReadOfD100AnswersItsValue)
{
    plc.SetWord(RegId::D, 100, 0x1234);
    // The characters 010C802 and ETX add up to 0x171, so the sum is 71. The reply carries 0x1234
    // as 3412, low byte first, with sum CD.
    EXPECT_EQ(plc.Answer(Hex("02 30 31 30 43 38 30 32 03 37 31")), Hex("02 33 34 31 32 03 43 44"));
    EXPECT_EQ(plc.GetStats().reads, 1u);
}

TEST_F(ControllerTest, ReadOfInputsAnswersBytesInDeviceOrder)
{
    plc.SetBit(RegId::X, 0, true);
    // Index 15 is bit 7 of the second input byte, which gives 80 after the 01 of X0.
    plc.SetBit(RegId::X, 15, true);  // X17
    // Data 01 80: characters 30 31 38 30, sum 0x30+0x31+0x38+0x30+0x03 = 0xCC.
    EXPECT_EQ(plc.Answer(Hex("02 30 30 30 38 30 30 32 03 35 44")), Hex("02 30 31 38 30 03 43 43"));
}

TEST_F(ControllerTest, ForceFramesSetAndClearTheBit)
{
    // M10 has bit address 0x0800 + 10 = 0x080A, sent as 0A08. Reads and block writes send their
    // address high byte first, so the two must not be mixed up.
    EXPECT_EQ(plc.Answer(Hex("02 37 30 41 30 38 03 31 33")), kAck);
    EXPECT_TRUE(plc.GetBit(RegId::M, 10));
    // Bit 10 is bit 2 of the second M byte, so the mask is 4.
    EXPECT_EQ(plc.ByteAt(0x0101), 0x04);
    EXPECT_EQ(plc.Answer(Hex("02 38 30 41 30 38 03 31 34")), kAck);
    EXPECT_FALSE(plc.GetBit(RegId::M, 10));

    EXPECT_EQ(plc.Answer(Hex("02 37 30 32 30 46 03 31 32")), kAck);  // M8002
    EXPECT_TRUE(plc.GetBit(RegId::SM, 2));
    EXPECT_EQ(plc.GetStats().forces, 3u);
}

TEST_F(ControllerTest, WriteFrameStoresLowByteFirst)
{
    // The data characters 3412 are the bytes 34 and 12 in address order, which the controller
    // reads back as the word 0x1234.
    EXPECT_EQ(plc.Answer(Hex("02 31 31 30 30 30 30 32 33 34 31 32 03 32 31")), kAck);
    EXPECT_EQ(plc.GetWord(RegId::D, 0), 0x1234u);
    EXPECT_EQ(plc.ByteAt(0x1000), 0x34);
    EXPECT_EQ(plc.GetStats().writes, 1u);
}

TEST_F(ControllerTest, RangeEdgesAreAccepted)
{
    // D7999 is at 0x1000 + 2 x 7999 = 0x4E7E, and a two-byte read ends exactly at the end of the
    // area. One byte more is refused in the malformed frames test.
    plc.SetWord(RegId::D, 7999, 0xA1B2);
    EXPECT_EQ(plc.Answer(Framed("04E7E02")), Framed("B2A1"));
    // One data byte makes a reply of six characters: STX, two hexadecimal digits, ETX and two sum
    // characters.
    EXPECT_EQ(plc.Answer(Framed("004E701")).size(), 6);  // M7992-M7999
    EXPECT_EQ(plc.Answer(Framed("0007C01")).size(), 6);  // S992-S999
    EXPECT_EQ(plc.Answer(Framed("00CDC04")).size(), 12);  // 32CV255
    // The bit address is 0x0800 + 7999 = 0x273F, sent as 3F27.
    EXPECT_EQ(plc.Answer(Framed("73F27")), kAck);  // M7999
    EXPECT_TRUE(plc.GetBit(RegId::M, 7999));
    EXPECT_EQ(plc.Answer(Framed("7E703")), kAck);  // S999
    EXPECT_TRUE(plc.GetBit(RegId::S, 999));
    EXPECT_EQ(plc.Answer(Framed("7FF0F")), kAck);  // M8255
    EXPECT_TRUE(plc.GetBit(RegId::SM, 255));
}

TEST_F(ControllerTest, LargestBlockReadAndWrite)
{
    std::string data;
    // 255 is the largest count that two hexadecimal characters can carry. Byte i holds the value
    // i, so a shifted or shortened block would be noticed.
    for (int i = 0; i < 255; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", i);
        data += two;
    }
    const QByteArray write = Framed(("11000FF" + data).c_str());
    // The 11 characters around the data are STX, the command, four of address, two of count, ETX
    // and two of sum.
    ASSERT_EQ(write.size(), 11 + 2 * 255);
    EXPECT_EQ(plc.Answer(write), kAck);
    EXPECT_EQ(plc.ByteAt(0x10FE), 254);
    EXPECT_EQ(plc.Answer(Framed("01000FF")), Framed(data.c_str()));
}

// A block read or write of n data bytes of D0 on, its data all 0x5A.
QByteArray BlockRequest(bool write, int n)
{
    char head[16];
    std::snprintf(head, sizeof head, "%c1000%02X", write ? '1' : '0', n);
    std::string text = head;
    // A read carries no data, so for it the loop ends at once and the frame is only the head.
    for (int i = 0; write && i < n; ++i)
        text += "5A";
    return Framed(text.c_str());
}

struct BlockLimitCase {
    int limit;  // 0: the model's default
    bool write;
    int bytes;
    bool taken;
};

TEST_F(ControllerTest, BlocksAboveTheLimitAreRefused)
{
    // Each limit is tried at the limit and, where it is below 255, above it too, for reads and
    // writes, since both must obey it.
    const BlockLimitCase cases[] = {
        {0, false, 255, true},   {0, true, 255, true},    {64, false, 64, true},  {64, true, 64, true},
        {64, false, 65, false},  {64, true, 65, false},   {64, false, 128, false}, {1, false, 1, true},
        {1, true, 2, false},     {255, false, 255, true}, {16, true, 16, true},   {16, false, 17, false},
    };
    EXPECT_EQ(plc.MaxBlockBytes(), 255);
    for (const BlockLimitCase& c : cases) {
        // A new controller for each row keeps the NAK count at one and the memory at zero until
        // the row's own request.
        FxController strict;
        if (c.limit)
            strict.SetMaxBlockBytes(c.limit);
        const QByteArray reply = strict.Answer(BlockRequest(c.write, c.bytes));
        const std::string what =
            std::to_string(c.limit) + (c.write ? " write " : " read ") + std::to_string(c.bytes);
        if (!c.taken) {
            EXPECT_EQ(reply, kNak) << what;
            EXPECT_EQ(strict.GetStats().naks, 1u) << what;
            // A refused write must not store even its first byte.
            EXPECT_EQ(strict.ByteAt(0x1000), 0) << what;
        } else if (c.write) {
            EXPECT_EQ(reply, kAck) << what;
            // The last byte proves that the whole block was stored and not just its start.
            EXPECT_EQ(strict.ByteAt(static_cast<uint16_t>(0x1000 + c.bytes - 1)), 0x5A) << what;
        } else {
            EXPECT_EQ(reply.size(), 2 * c.bytes + 4) << what;  // STX, data, ETX, sum
        }
    }
    FxController clamped;
    // The limit is held within 1..255: 0 becomes 1 and 1000 becomes 255. A limit of 0 would refuse
    // every block.
    clamped.SetMaxBlockBytes(0);
    EXPECT_EQ(clamped.MaxBlockBytes(), 1);
    clamped.SetMaxBlockBytes(1000);
    EXPECT_EQ(clamped.MaxBlockBytes(), 255);
}

TEST_F(ControllerTest, StreamTakesAWholeOversizedWriteBeforeRefusingIt)
{
    plc.SetMaxBlockBytes(FxController::kPortableBlockBytes);
    // The write of 100 bytes is over the limit, and a valid read follows it directly. If the
    // parser refused at the byte count, the data characters left over would be skipped as noise
    // and show in the discarded counter.
    QByteArray stream = BlockRequest(true, 100) + Hex("02 30 31 30 43 38 30 32 03 37 31");
    plc.SetWord(RegId::D, 100, 0x1234);
    QList<QByteArray> replies;
    plc.Feed(stream.constData(), stream.size(), replies);
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[0], kNak);
    EXPECT_EQ(replies[1], Hex("02 33 34 31 32 03 43 44"));
    EXPECT_EQ(plc.GetStats().discarded, 0u);
}

TEST_F(ControllerTest, DroppedPartialFrameIsNotRefusedLater)
{
    plc.SetWord(RegId::D, 100, 0x1234);
    const QByteArray read = Hex("02 30 31 30 43 38 30 32 03 37 31");
    QList<QByteArray> replies;
    plc.Feed(read.constData(), 5, replies);
    ASSERT_TRUE(plc.InFrame());
    // Drops the open frame without a reply. Had it stayed open, the STX of the next read would
    // refuse it, and two replies would arrive instead of one.
    plc.DropPartialFrame();
    EXPECT_FALSE(plc.InFrame());
    plc.Feed(read.constData(), read.size(), replies);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0], Hex("02 33 34 31 32 03 43 44"));
}

struct RefusedCase {
    const char* what;
    QByteArray frame;
};

TEST_F(ControllerTest, MalformedOrOutOfRangeFramesAreRefused)
{
    QByteArray readD100 = Hex("02 30 31 30 43 38 30 32 03 37 31");
    // Framed adds a correct sum, so the cases built with it fail for the reason they name and not
    // for their sum. Ranges are judged by area: 0x009F and 0x00A0 are neighbours in memory, but a
    // read across them leaves X and enters Y and is refused.
    const std::vector<RefusedCase> cases = {
        {"empty", QByteArray()},
        {"bad sum", Hex("02 30 31 30 43 38 30 32 03 37 32")},
        {"lower-case sum", Framed("0008002").replace(9, 2, "5d")},
        {"lower-case address", Framed("010c802")},
        {"truncated read", readD100.left(10)},
        {"read with a byte too many", readD100 + 'X'},
        {"no STX", readD100.mid(1) + '1'},
        {"no ETX", QByteArray(readD100).replace(8, 1, "\x04")},
        {"unknown command 2", Framed("2100002")},
        {"unknown command A", Framed("A100002")},
        {"read byte count 0", Framed("0100000")},
        {"write byte count 0", Framed("1100000")},
        {"non-hex byte count", Framed("01000G2")},
        {"write shorter than its count", Framed("11000033412")},
        {"write longer than its count", Framed("1100002341256")},
        {"write with non-hex data", Framed("110000234G2")},
        {"write with lower-case data", Framed("1100002ab12")},
        {"truncated force", Hex("02 37 30 41 30 38 03 31")},
        {"read past D7999", Framed("04E8002")},
        {"read straddling the end of D", Framed("04E7E04")},
        {"read straddling X and Y", Framed("0009F02")},
        {"read in the gap after M", Framed("004E802")},
        {"read after S999", Framed("0007D01")},
        {"read after 32CV255", Framed("00CE004")},
        {"read at the top of memory", Framed("0FFFF02")},
        {"write past D7999", Framed("14E80023412")},
        {"force of an input", Framed("70004")},  // X0: 0x0400
        {"force past M7999", Framed("74027")},
        {"force past S999", Framed("7E803")},  // 0x03E8
        {"force before Y0", Framed("7FF04")},
    };
    for (const RefusedCase& c : cases) {
        EXPECT_EQ(plc.Answer(c.frame), kNak) << c.what;
    }
    // Even the empty frame counts as one refusal, so the counter equals the number of cases.
    EXPECT_EQ(plc.GetStats().naks, cases.size());
    EXPECT_EQ(plc.GetStats().writes + plc.GetStats().forces + plc.GetStats().reads, 0u);
    for (int a = 0; a < FxController::kMemoryBytes; ++a)
        ASSERT_EQ(plc.ByteAt(static_cast<uint16_t>(a)), 0) << "a refused frame changed byte " << a;
}

// ---- byte stream ----------------------------------------------------------

TEST_F(ControllerTest, StreamSkipsGarbageAndAnswersSplitFrames)
{
    plc.SetWord(RegId::D, 100, 0x1234);
    // The first eight bytes stand outside a frame, so they are skipped without a reply and only
    // counted, although NAK, ACK and ETX are among them.
    const QByteArray stream = QByteArray("noise\x15\x06\x03", 8) + Hex("02 30 31 30 43 38 30 32 03 37 31") +
                              Hex("02 37 30 41 30 38 03 31 33");
    QList<QByteArray> replies;
    // One byte a call makes the parser carry its state across every boundary inside both frames.
    for (char c : stream)
        plc.Feed(&c, 1, replies);
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[0], Hex("02 33 34 31 32 03 43 44"));
    EXPECT_EQ(replies[1], kAck);
    EXPECT_TRUE(plc.GetBit(RegId::M, 10));
    EXPECT_EQ(plc.GetStats().discarded, 8u);

    replies.clear();
    const QByteArray two = Hex("02 31 31 30 30 30 30 32 33 34 31 32 03 32 31") + Hex("02 38 30 41 30 38 03 31 34");
    // The opposite case: two frames in one call give two replies, in the order of the requests.
    plc.Feed(two.constData(), two.size(), replies);
    EXPECT_EQ(replies, (QList<QByteArray>{kAck, kAck}));
    EXPECT_EQ(plc.GetWord(RegId::D, 0), 0x1234u);
    EXPECT_FALSE(plc.GetBit(RegId::M, 10));
    EXPECT_FALSE(plc.InFrame());
}

TEST_F(ControllerTest, StreamRefusesWhatItCannotParseAndResynchronises)
{
    plc.SetWord(RegId::D, 100, 0x1234);
    const QByteArray good = Hex("02 30 31 30 43 38 30 32 03 37 31");
    const QByteArray answer = Hex("02 33 34 31 32 03 43 44");
    struct Case {
        const char* what;
        QByteArray before;
    };
    // Each start must draw exactly one NAK, with the good read behind it still answered. After a
    // count that is not hexadecimal the data length is unknown, so the frame is refused there and
    // 3412 passes as noise.
    const std::vector<Case> cases = {
        {"frame cut short by the next STX", good.left(6)},
        {"unknown command", QByteArray("\x02Z0000", 6)},
        {"non-hex write count", QByteArray("\x02" "10000x", 7) + "3412"},
        {"bad sum", good.left(9) + "00"},
        {"lone STX", QByteArray(1, '\x02')},
    };
    for (const Case& c : cases) {
        QList<QByteArray> replies;
        const QByteArray stream = c.before + good;
        plc.Feed(stream.constData(), stream.size(), replies);
        EXPECT_EQ(replies, (QList<QByteArray>{kNak, answer})) << c.what;
        EXPECT_FALSE(plc.InFrame()) << c.what;
    }
}

TEST_F(ControllerTest, StreamWaitsForTheWholeWriteFrame)
{
    const QByteArray write = Hex("02 31 31 30 30 30 30 32 33 34 31 32 03 32 31");
    QList<QByteArray> replies;
    // Up to the last sum character nothing can be verified, so nothing may be stored or answered.
    // The final byte completes the frame and triggers both.
    plc.Feed(write.constData(), write.size() - 1, replies);
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_EQ(plc.GetWord(RegId::D, 0), 0u);
    plc.Feed(write.constData() + write.size() - 1, 1, replies);
    EXPECT_EQ(replies, QList<QByteArray>{kAck});
}

TEST_F(ControllerTest, StreamSurvivesRandomBytes)
{
    // A xorshift generator with a fixed start gives the same bytes each run. The start must not be
    // zero, because shifts and exclusive ors of zero stay zero.
    uint32_t x = 12345;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Rich in the characters frames are made of, so that partial frames of
    // every command reach every state of the parser.
    static const char alphabet[] = "\x02\x02\x03\x06\x15" "0178FF0123456789ABCDEFabz\xff";
    QList<QByteArray> replies;
    std::vector<char> chunk;
    for (int round = 0; round < 2000; ++round) {
        // Between 1 and 600 bytes, so chunk ends fall anywhere in a frame.
        chunk.resize(1 + next() % 600);
        // The terminating zero of the alphabet is left out by the - 1.
        for (char& c : chunk)
            c = alphabet[next() % (sizeof alphabet - 1)];
        plc.Feed(chunk.data(), static_cast<int>(chunk.size()), replies);
        for (const QByteArray& r : replies)
            ASSERT_TRUE(r == kNak || r == kAck || r.startsWith('\x02'));
        replies.clear();
    }
    // A null pointer and a negative length must be taken as no input.
    plc.Feed(nullptr, 10, replies);
    plc.Feed("x", -1, replies);
    EXPECT_TRUE(replies.isEmpty());

    plc.SetWord(RegId::D, 100, 0x1234);
    const QByteArray good = Hex("02 30 31 30 43 38 30 32 03 37 31");
    plc.Feed(good.constData(), good.size(), replies);
    ASSERT_FALSE(replies.isEmpty());
    // The noise may have left a frame open, which the STX of this read refuses first. That is why
    // only the last reply is checked.
    EXPECT_EQ(replies.last(), Hex("02 33 34 31 32 03 43 44"));
}

// ---- fault injection ------------------------------------------------------

std::vector<QByteArray> Requests()
{
    // A short read, a force, a write, the longest read and a read that is refused, so replies of
    // one character and of over 500 are both there to be damaged.
    return {Hex("02 30 31 30 43 38 30 32 03 37 31"), Hex("02 37 30 41 30 38 03 31 33"),
            Hex("02 31 31 30 30 30 30 32 33 34 31 32 03 32 31"), Framed("01000FF"), Framed("0FFFF02")};
}

TEST(ControllerFaults, SameSeedSameFaults)
{
    const FxController::FaultRates rates = EveryReplyFault(0.1);
    FxController a, b, c;
    a.SetFaults(rates, 7);
    b.SetFaults(rates, 7);
    c.SetFaults(rates, 8);
    const std::vector<QByteArray> frames = Requests();
    int differsFromOtherSeed = 0;
    for (int i = 0; i < 500; ++i) {
        // The same frame goes to all three controllers, so a difference can come only from the
        // seed.
        const QByteArray& f = frames[static_cast<size_t>(i) % frames.size()];
        const FxController::Delivery da = a.Exchange(f);
        const FxController::Delivery db = b.Exchange(f);
        const FxController::Delivery dc = c.Exchange(f);
        ASSERT_EQ(da.bytes, db.bytes) << i;
        ASSERT_EQ(da.fault, db.fault) << i;
        // The comparison adds 0 or 1. Two seeds agree by chance now and then, so the test asks for
        // many differences and not for one at every step.
        differsFromOtherSeed += da.bytes != dc.bytes || da.fault != dc.fault;
    }
    EXPECT_GT(differsFromOtherSeed, 100);

    // Controller a has used up 500 draws and now must match a new one, so setting the rates has to
    // reset the generator too.
    a.SetFaults(rates, 7);  // the seed restarts the sequence
    FxController fresh;
    fresh.SetFaults(rates, 7);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(a.Exchange(frames[0]).fault, fresh.Exchange(frames[0]).fault);
}

TEST(ControllerFaults, RatesRoughlyHold)
{
    const int n = 20000;
    // The rates add up to 0.25, which leaves 0.75 for replies without a fault.
    const FxController plc = ExpectRatesHold({{Fault::Drop, &Rates::drop, 0.05},
                                              {Fault::CorruptOne, &Rates::corruptOne, 0.02},
                                              {Fault::CorruptMany, &Rates::corruptMany, 0.03},
                                              {Fault::Truncate, &Rates::truncate, 0.04},
                                              {Fault::Nak, &Rates::nak, 0.01},
                                              {Fault::Late, &Rates::late, 0.10},
                                              {Fault::None, nullptr, 0.75}},
                                             2024, Framed("0100010"), n);
    // An exchange counts as a received frame even when its reply is lost.
    EXPECT_EQ(plc.GetStats().frames, static_cast<uint64_t>(n));
}

TEST(ControllerFaults, EachFaultHasItsShape)
{
    const OnlyFaultCase cases[] = {
        {"drop", &Rates::drop, Fault::Drop},
        {"corrupt one", &Rates::corruptOne, Fault::CorruptOne},
        {"corrupt many", &Rates::corruptMany, Fault::CorruptMany},
        {"truncate", &Rates::truncate, Fault::Truncate},
        {"nak", &Rates::nak, Fault::Nak},
        {"late", &Rates::late, Fault::Late},
    };

    const std::vector<QByteArray> frames = Requests();
    for (const OnlyFaultCase& c : cases) {
        // The clean controller gets the same requests and memory, so its answer is what the faulty
        // one would have sent. It also serves to compare the memory at the end.
        FxController faulty, clean;
        faulty.SetFaults(c.Only(), 99);
        faulty.SetWord(RegId::D, 100, 0x1234);
        clean.SetWord(RegId::D, 100, 0x1234);
        for (int i = 0; i < 300; ++i) {
            const QByteArray& f = frames[static_cast<size_t>(i) % frames.size()];
            const QByteArray good = clean.Answer(f);
            const FxController::Delivery d = faulty.Exchange(f);
            int changed = 0;
            // Counts differences position by position over the common length; a change of length
            // is checked per fault below.
            for (int k = 0; k < qMin(d.bytes.size(), good.size()); ++k)
                changed += d.bytes[k] != good[k];
            SCOPED_TRACE(std::string(c.what) + " frame " + std::to_string(i % frames.size()));
            switch (c.fault) {
            case Fault::Drop:
                EXPECT_TRUE(d.bytes.isEmpty());
                break;
            case Fault::CorruptOne:
                EXPECT_EQ(d.bytes.size(), good.size());
                EXPECT_EQ(changed, 1);
                // Damage must be such that the receiver can tell, or a wrong value would pass as a
                // good reply.
                EXPECT_FALSE(HostAccepts(d.bytes));
                break;
            case Fault::CorruptMany:
                EXPECT_EQ(d.bytes.size(), good.size());
                // A reply of one character has just one place to change, so the lower bound drops
                // from two to one.
                EXPECT_GE(changed, qMin(2, good.size()));
                EXPECT_LE(changed, 4);
                EXPECT_FALSE(HostAccepts(d.bytes));
                break;
            case Fault::Truncate:
                if (good.size() == 1) {
                    EXPECT_EQ(d.fault, Fault::Drop);  // no shorter non-empty prefix
                    EXPECT_TRUE(d.bytes.isEmpty());
                    // Continues the loop over the frames, which skips the comparison with c.fault
                    // below: a single character cannot be shortened and still leave something, so
                    // the fault is reported as a drop.
                    continue;
                }
                EXPECT_FALSE(d.bytes.isEmpty());
                EXPECT_LT(d.bytes.size(), good.size());
                EXPECT_TRUE(good.startsWith(d.bytes));
                break;
            case Fault::Nak:
                // The NAK replaces a good reply, although the request itself was carried out.
                EXPECT_EQ(d.bytes, kNak);
                break;
            case Fault::Late:
            case Fault::None:
                // Being late is a label on the delivery; the bytes stay whole and the delay is not
                // applied here.
                EXPECT_EQ(d.bytes, good);
                break;
            case Fault::DropRequest:
            case Fault::CorruptRequest:
                ADD_FAILURE() << "a request fault among the reply faults";
                break;
            }
            EXPECT_EQ(d.fault, c.fault);
        }
        // Faults hit the reply only: the controller did the work.
        for (int a = 0; a < FxController::kMemoryBytes; ++a)
            ASSERT_EQ(faulty.ByteAt(static_cast<uint16_t>(a)), clean.ByteAt(static_cast<uint16_t>(a))) << c.what;
    }
}

TEST(ControllerFaults, StreamDeliveriesKeepLostReplies)
{
    FxController::FaultRates rates;
    rates.drop = 1;
    FxController plc;
    plc.SetFaults(rates, 1);
    const QByteArray write = Hex("02 31 31 30 30 30 30 32 33 34 31 32 03 32 31");
    QList<QByteArray> replies;
    plc.Feed(write.constData(), write.size(), replies);
    EXPECT_TRUE(replies.isEmpty());
    // The write landed although its reply was lost, as on a line that fails on the way back.
    EXPECT_EQ(plc.GetWord(RegId::D, 0), 0x1234u);

    // This overload keeps a lost reply as an entry with no bytes and its fault, while the one
    // filling a list of byte arrays leaves it out.
    QList<FxController::Delivery> deliveries;
    plc.Feed(write.constData(), write.size(), deliveries);
    ASSERT_EQ(deliveries.size(), 1);
    EXPECT_EQ(deliveries[0].fault, Fault::Drop);
    EXPECT_TRUE(deliveries[0].bytes.isEmpty());
}

TEST(ControllerFaults, OutOfRangeRatesAreTamed)
{
    FxController::FaultRates rates;
    rates.drop = 5;
    rates.nak = -1;
    rates.late = std::nan("");
    FxController plc;
    plc.SetFaults(rates, 3);
    // Each rate is held within 0..1, and a NaN counts as 0.
    EXPECT_EQ(plc.Faults().drop, 1.0);
    EXPECT_EQ(plc.Faults().nak, 0.0);
    EXPECT_EQ(plc.Faults().late, 0.0);

    rates = FxController::FaultRates();
    // Each rate is valid alone, but together they reach 1.6. One draw decides among all faults, so
    // they are scaled down to a sum of 1.
    rates.drop = 0.8;
    rates.nak = 0.8;
    plc.SetFaults(rates, 3);
    EXPECT_DOUBLE_EQ(plc.Faults().drop + plc.Faults().nak, 1.0);
}

// The deliveries of seed 7 at 10 % of each reply fault, pinned from the model
// as it was before request faults existed: with both request rates 0 not one
// draw may move, or every seeded run changes its faults.
TEST(ControllerFaults, ZeroRequestRatesKeepTheSeededSequence)
{
    const FxController::FaultRates rates = EveryReplyFault(0.1);
    FxController plc;
    plc.SetFaults(rates, 7);
    const std::vector<QByteArray> frames = Requests();
    uint64_t digest = 1469598103934665603ull;  // FNV-1a over fault, bytes, separator
    // FNV-1a takes the exclusive or first and multiplies after; the other order would give another
    // digest.
    auto mix = [&digest](unsigned char c) {
        digest ^= c;
        digest *= 1099511628211ull;
    };
    std::string kinds;
    for (int i = 0; i < 500; ++i) {
        const FxController::Delivery d = plc.Exchange(frames[static_cast<size_t>(i) % frames.size()]);
        mix(static_cast<unsigned char>(d.fault));
        for (char c : d.bytes)
            mix(static_cast<unsigned char>(c));
        // Marks the end of each delivery, so that moving a byte from one to the next changes the
        // digest.
        mix(0xFF);
        // The digest tells only that something moved. The first 40 faults, one letter each, show
        // where the sequence begins to differ.
        if (i < 40)
            kinds += "0DCMTNLRQ"[static_cast<int>(d.fault)];
    }
    EXPECT_EQ(kinds, "00MDN000DLL0DLC00N00T0C0C0000DCMLDDND0C0");
    EXPECT_EQ(digest, 0x6132F05BEDD3A06Dull);
}

// ---- faults on the way to the controller ----------------------------------

// A write whose data ends in "110C801AB", everything before that tail summing
// to 0 modulo 256: read from an STX in place of the byte before the tail, the
// rest is a valid write of 0xAB to D100 with the original sum characters.
const QByteArray kWriteHidingAWrite = Framed("110000602F110C801AB");

// Every kind of request: reads, block writes (the longest too), forces.
std::vector<QByteArray> RequestKinds()
{
    // The bytes run from FF down to 01, so the longest write holds many different digit pairs for
    // the one-byte changes to hit.
    std::string data;
    for (int i = 0; i < 255; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", 255 - i);
        data += two;
    }
    return {Framed("010C802"),  Framed("01000FF"),         Framed("0008004"), Framed("11000023412"),
            Framed(("11000FF" + data).c_str()), Framed("1010005010203FF80"), Framed("70A08"),
            Framed("80A08"),    Framed("7FF0F"),           kWriteHidingAWrite};
}

// Memory with every byte set, so that a write that lands shows.
void FillPattern(FxController& plc)
{
    // Neighbouring bytes differ by 7 modulo 256, so a shifted block shows too. D100 starts with
    // 0x7B, which the hidden write of 0xAB would change.
    for (int a = 0; a < FxController::kMemoryBytes; ++a)
        plc.SetByteAt(static_cast<uint16_t>(a), static_cast<uint8_t>(a * 7 + 3));
}

void ExpectPattern(const FxController& plc, const std::string& what)
{
    // The assertion ends this helper at the first changed byte and not the calling test.
    for (int a = 0; a < FxController::kMemoryBytes; ++a)
        ASSERT_EQ(plc.ByteAt(static_cast<uint16_t>(a)), static_cast<uint8_t>(a * 7 + 3))
            << what << ": byte " << a << " changed";
}

// Why a damaged byte is never STX: the stream parser takes the STX as the
// start of a new frame, and the hidden write lands.
TEST(ControllerRequestFaults, AnStxInsideAWriteStartsARequestOfItsOwn)
{
    FxController plc;
    QByteArray damaged = kWriteHidingAWrite;
    // Index 10 is the F just before 110C801AB. The STX there cuts off the outer write, which gives
    // the NAK, and the tail is then complete with address 10C8, count 01 and data AB.
    damaged[10] = '\x02';
    QList<QByteArray> replies;
    plc.Feed(damaged.constData(), damaged.size(), replies);
    EXPECT_EQ(replies, (QList<QByteArray>{kNak, kAck}));
    EXPECT_EQ(plc.GetWord(RegId::D, 100), 0xABu);
}

// Every change of one byte into any value but STX, in every kind of request:
// the controller refuses or ignores it, never executes it, and answers the
// next request (whose STX refuses a frame the change left incomplete).
TEST(ControllerRequestFaults, NoOneByteChangeButIntoStxIsExecuted)
{
    FxController plc;
    FillPattern(plc);
    const QByteArray probe = Framed("010C802");
    // Taken before the counters are saved, so this read is not part of the differences checked at
    // the end.
    const QByteArray probeReply = plc.Answer(probe);
    const FxController::Stats before = plc.GetStats();
    uint64_t probes = 0;
    for (const QByteArray& frame : RequestKinds()) {
        for (int at = 0; at < frame.size(); ++at) {
            for (int v = 0; v < 256; ++v) {
                // Leaves out the value that changes nothing and STX, which can begin a valid
                // request of its own.
                if (v == static_cast<uint8_t>(frame.at(at)) || v == 0x02)
                    continue;
                QByteArray stream = frame;
                stream[at] = static_cast<char>(v);
                stream += probe;
                QList<QByteArray> replies;
                plc.Feed(stream.constData(), stream.size(), replies);
                ++probes;
                // A NAK comes first when the damage was refused at once or by the STX of the
                // probe. There is none when the STX itself was hit and the rest passed as noise.
                const bool refused = replies == QList<QByteArray>{kNak, probeReply};
                ASSERT_TRUE(refused || replies == QList<QByteArray>{probeReply})
                    << frame.toStdString() << " byte " << at << " -> " << v;
                ASSERT_FALSE(plc.InFrame());
            }
        }
    }
    // The probes are the only reads carried out. One more would mean that a damaged read was
    // answered with data.
    EXPECT_EQ(plc.GetStats().reads - before.reads, probes);
    EXPECT_EQ(plc.GetStats().writes + plc.GetStats().forces - before.writes - before.forces, 0u);
    ExpectPattern(plc, "a damaged request");
}

TEST(ControllerRequestFaults, DamageChangesExactlyOneByteNeverIntoStx)
{
    FxController plc;
    const QByteArray frame = Framed("11000023412");
    std::vector<int> hitsAt(static_cast<size_t>(frame.size()), 0);
    std::vector<bool> values(256, false);
    for (uint32_t seed = 0; seed < 4000; ++seed) {
        // Setting the seed each time makes every call the first draw of its sequence. The rates
        // are all default, as DamageRequest is called directly and does its work regardless of
        // them.
        plc.SetFaults(FxController::FaultRates(), seed);
        const QByteArray d = plc.DamageRequest(frame);
        ASSERT_EQ(d.size(), frame.size());
        int changed = 0;
        for (int i = 0; i < d.size(); ++i) {
            if (d[i] == frame[i])
                continue;
            ++changed;
            ++hitsAt[static_cast<size_t>(i)];
            values[static_cast<uint8_t>(d[i])] = true;
            ASSERT_NE(d[i], '\x02') << "seed " << seed;
        }
        ASSERT_EQ(changed, 1) << "seed " << seed;
    }
    // With 4000 seeds over 15 characters, each position is expected to be hit some 270 times if
    // the draw is even, so a zero means a position left out.
    for (size_t i = 0; i < hitsAt.size(); ++i)
        EXPECT_GT(hitsAt[i], 0) << "byte " << i << " never damaged";
    int distinct = 0;
    for (bool seen : values)
        distinct += seen;
    EXPECT_GT(distinct, 250);  // all 255 but STX, the rare ones aside
}

// Drawn by the model for many seeds over the stream: a lost request gets no
// reply, a damaged one a NAK or silence (and at most a NAK ahead of the next
// request's reply); the memory is unchanged and nothing counts as executed.
TEST(ControllerRequestFaults, LostOrDamagedRequestsNeverReachMemory)
{
    const OnlyFaultCase cases[] = {
        {"request lost", &Rates::dropRequest, Fault::DropRequest},
        {"request damaged", &Rates::corruptRequest, Fault::CorruptRequest},
    };

    const std::vector<QByteArray> frames = RequestKinds();
    for (const OnlyFaultCase& c : cases) {
        int naks = 0, silent = 0;
        for (uint32_t seed = 1; seed <= 200; ++seed) {
            FxController plc;
            FillPattern(plc);
            plc.SetFaults(c.Only(), seed);
            for (const QByteArray& f : frames) {
                QList<FxController::Delivery> out;
                // Partial frames are left open here on purpose: the next request has to cut them
                // off, and that NAK then appears as a delivery ahead of its own.
                plc.Feed(f.constData(), f.size(), out);
                ASSERT_FALSE(out.isEmpty()) << c.what;
                // The last delivery belongs to the request just fed, whatever came before it.
                const FxController::Delivery& d = out.last();
                ASSERT_EQ(d.fault, c.fault) << c.what;
                ASSERT_LE(out.size(), 2) << c.what;
                if (out.size() == 2) {  // the previous damaged frame, cut off by this STX
                    ASSERT_EQ(out.first().bytes, kNak) << c.what;
                    ASSERT_EQ(out.first().fault, Fault::None) << c.what;
                }
                if (c.fault == Fault::DropRequest) {
                    ASSERT_TRUE(d.bytes.isEmpty()) << c.what;
                } else {
                    ASSERT_TRUE(d.bytes.isEmpty() || d.bytes == kNak) << c.what << " seed " << seed;
                    (d.bytes.isEmpty() ? silent : naks) += 1;
                }
            }
            const FxController::Stats& s = plc.GetStats();
            ASSERT_EQ(s.reads + s.writes + s.forces, 0u) << c.what << " seed " << seed;
            // At rate 1 each request draws the fault once; the NAK for a cut-off frame must not
            // count as another.
            ASSERT_EQ(s.faults[static_cast<int>(c.fault)], frames.size()) << c.what;
            if (c.fault == Fault::DropRequest) {
                ASSERT_EQ(s.frames, 0u) << "a lost request was counted as received";
            }
            ExpectPattern(plc, std::string(c.what) + " seed " + std::to_string(seed));
        }
        if (c.fault == Fault::CorruptRequest) {
            // Both outcomes have to occur, or one of the two allowed results would never have been
            // tried.
            EXPECT_GT(naks, 0);
            EXPECT_GT(silent, 0);  // a damaged STX, or a frame left waiting for more bytes
        }

        // With a reply fault as likely (both scaled down to 1/2) a hit request
        // still gets no reply fault, and the requests that arrive intact are
        // executed.
        FxController plc;
        FillPattern(plc);
        FxController::FaultRates mixed = c.Only();
        // Two rates of 1 are scaled to 1/2 each, so about half of the requests are hit and the
        // rest arrive and lose their reply.
        mixed.drop = 1;
        plc.SetFaults(mixed, 5);
        int intact = 0;
        for (int i = 0; i < 400; ++i) {
            EndPartialFrame(plc);
            const FxController::Delivery d = plc.Exchange(frames[static_cast<size_t>(i) % frames.size()]);
            ASSERT_TRUE(d.fault == c.fault || d.fault == Fault::Drop) << c.what;
            if (d.fault == c.fault) {
                ASSERT_TRUE(d.bytes.isEmpty() || (c.fault == Fault::CorruptRequest && d.bytes == kNak)) << c.what;
            }
            // A dropped reply means that the request arrived intact. About 200 of 400 are
            // expected, with a deviation of 10, so the bound of 100 is wide.
            intact += d.fault == Fault::Drop;
        }
        EXPECT_GT(intact, 100) << c.what;
        EXPECT_GT(plc.GetStats().writes + plc.GetStats().forces, 0u) << c.what;
    }
}

TEST(ControllerRequestFaults, RatesShareOneDraw)
{
    const int n = 20000;
    FxController plc = ExpectRatesHold({{Fault::DropRequest, &Rates::dropRequest, 0.06},
                                        {Fault::CorruptRequest, &Rates::corruptRequest, 0.04},
                                        {Fault::Drop, &Rates::drop, 0.05},
                                        {Fault::Nak, &Rates::nak, 0.05},
                                        {Fault::None, nullptr, 0.80}},
                                       77, Framed("11000023412"), n);
    const FxController::Stats& s = plc.GetStats();
    // Only the requests that arrived intact were written.
    EXPECT_EQ(s.writes, n - s.faults[static_cast<int>(Fault::DropRequest)] -
                            s.faults[static_cast<int>(Fault::CorruptRequest)]);

    // Request and reply rates share one sum: 0.05 + 0.05 + 0.9 + 0.9 is 1.9, which must come down
    // to 1 over all four and not for each direction apart.
    Rates rates;
    rates.drop = 0.05;
    rates.nak = 0.05;
    rates.dropRequest = 0.9;
    rates.corruptRequest = 0.9;
    plc.SetFaults(rates, 1);
    EXPECT_DOUBLE_EQ(plc.Faults().dropRequest + plc.Faults().corruptRequest + plc.Faults().drop +
                         plc.Faults().nak,
                     1.0);
    EXPECT_STREQ(FxController::FaultName(Fault::DropRequest), "drop-request");
    EXPECT_STREQ(FxController::FaultName(Fault::CorruptRequest), "corrupt-request");
}

// ---- memory file ----------------------------------------------------------

TEST_F(ControllerTest, MemoryTextSetsEveryType)
{
    const QByteArray text =
        "# initial memory\n"
        "D100=1234\n"
        "  M5 = 1   # relay\r\n"
        "\n"
        "X10=1\n"
        "Y17=1\n"
        "32CV200=100000\n"
        "32CV255=-1\n"
        "SD8000=0x00C8\n"
        "SM8002=1\n"
        "D_bit100.3=1\n"
        "D_bit7999.15=1\n"
        "TV255=65535\n"
        "CV0=-2\n"
        "S999=1\n"
        "T3=1\n"
        "C255=1\n"
        "M5=1\n";
    QString error;
    ASSERT_TRUE(plc.LoadMemoryText(text, &error)) << error.toStdString();
    // Lines apply in order. 1234 is 0x4D2 with bit 3 clear, so the later D_bit100.3=1 makes it
    // 1242. In reverse order the word would overwrite the bit.
    EXPECT_EQ(plc.GetWord(RegId::D, 100), 1234u | 8u);
    EXPECT_TRUE(plc.GetBit(RegId::M, 5));
    // The file uses the printed names: X10 is octal and has index 8, and Y17 has index 15.
    EXPECT_TRUE(plc.GetBit(RegId::X, 8));
    EXPECT_TRUE(plc.GetBit(RegId::Y, 15));
    EXPECT_EQ(plc.GetWord(RegId::CV32, 0), 100000u);
    EXPECT_EQ(plc.GetWord(RegId::CV32, 55), 0xFFFFFFFFu);
    EXPECT_EQ(plc.GetWord(RegId::SD, 0), 200u);
    EXPECT_TRUE(plc.GetBit(RegId::SM, 2));
    EXPECT_EQ(plc.GetWord(RegId::D, 7999), 0x8000u);
    EXPECT_EQ(plc.GetWord(RegId::TV, 255), 65535u);
    // A negative number is stored as its two's complement, so -2 is 0xFFFE.
    EXPECT_EQ(plc.GetWord(RegId::CV, 0), 0xFFFEu);
    EXPECT_TRUE(plc.GetBit(RegId::S, 999));
    EXPECT_TRUE(plc.GetBit(RegId::T, 3));
    EXPECT_TRUE(plc.GetBit(RegId::C, 255));
}

TEST_F(ControllerTest, BadMemoryLinesNameTheLine)
{
    struct Case {
        const char* line;
        const char* mentions;
    };
    // Each line breaks one rule, and the text expected beside it is only the part that tells the
    // reason. D8000 is refused because the special registers go by SD here, and X8 because 8 is no
    // octal digit.
    const Case cases[] = {
        {"Q5=1", "unknown register type"},
        {"d100=1", "unknown register type"},
        {"D100", "expected"},
        {"D100=", "not a number"},
        {"D100=12x", "not a number"},
        {"D100=65536", "out of range"},
        {"D100=-32769", "out of range"},
        {"32CV200=4294967296", "out of range"},
        {"D8000=1", "out of range"},
        {"D=1", "decimal"},
        {"X8=1", "octal"},
        {"X400=1", "out of range"},
        {"SM7999=1", "out of range"},
        {"SM8256=1", "out of range"},
        {"32CV199=1", "out of range"},
        {"M5=2", "0 or 1"},
        {"D_bit100=1", "word.bit"},
        {"D_bit100.16=1", "out of range"},
        {"D_bit100.003=1", "word.bit"},
        {"D_bit8000.0=1", "out of range"},
        {"D 1 0=1", "decimal"},
    };
    for (const Case& c : cases) {
        FxController fresh;
        QString error;
        const QByteArray text = QByteArray("D0=7\n# fine\n") + c.line + "\nD1=1\n";
        EXPECT_FALSE(fresh.LoadMemoryText(text, &error)) << c.line;
        EXPECT_TRUE(error.startsWith(QStringLiteral("line 3: "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.mentions))) << c.line << ": " << error.toStdString();
        // Loading stops at the bad line: what came before stays in memory and what follows is not
        // applied.
        EXPECT_EQ(fresh.GetWord(RegId::D, 0), 7u);
        EXPECT_EQ(fresh.GetWord(RegId::D, 1), 0u);
    }
}

TEST_F(ControllerTest, DumpReloadsToTheSameMemory)
{
    plc.SetWord(RegId::D, 0, 1);
    plc.SetWord(RegId::D, 7999, 0xFFFF);
    plc.SetWord(RegId::CV32, 55, 0x80000000u);
    plc.SetWord(RegId::SD, 255, 3);
    plc.SetWord(RegId::TV, 9, 9);
    plc.SetWord(RegId::CV, 199, 4);
    plc.SetBit(RegId::X, 255, true);
    plc.SetBit(RegId::Y, 0, true);
    plc.SetBit(RegId::M, 7999, true);
    // M1542 is bit 6 of the byte shared with C0 to C7, so it is the same bit as C6. The dump
    // writes it once, under the C name.
    plc.SetBit(RegId::M, 1542, true);  // C6
    plc.SetBit(RegId::SM, 255, true);
    plc.SetBit(RegId::S, 0, true);
    plc.SetBit(RegId::T, 100, true);

    const QByteArray dump = plc.DumpMemory();
    EXPECT_TRUE(dump.contains("X377=1\n"));
    EXPECT_TRUE(dump.contains("C6=1\n"));
    EXPECT_FALSE(dump.contains("M1542"));
    // Dumped unsigned; the loader takes 32-bit numbers in both the signed and the unsigned form.
    EXPECT_TRUE(dump.contains("32CV255=2147483648\n"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("memory.txt"));
    QString error;
    ASSERT_TRUE(plc.SaveMemory(path, &error)) << error.toStdString();
    FxController copy;
    ASSERT_TRUE(copy.LoadMemory(path, &error)) << error.toStdString();
    // Compares every byte, including those that no line above has set, so a dump that invents a
    // value fails as well.
    for (int a = 0; a < FxController::kMemoryBytes; ++a)
        ASSERT_EQ(copy.ByteAt(static_cast<uint16_t>(a)), plc.ByteAt(static_cast<uint16_t>(a))) << "byte " << a;

    EXPECT_FALSE(copy.LoadMemory(dir.filePath(QStringLiteral("missing.txt")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.txt")));
}

// The dump is what tests check landed writes against: a dump that did not
// reach the file is a failure, also when only the flush fails (/dev/full).
TEST_F(ControllerTest, DumpThatCannotBeWrittenFails)
{
    plc.SetWord(RegId::D, 0, 1);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Three points of failure: a device that opens but has no room when data is flushed, a
    // directory in place of a file, and a parent directory that does not exist.
    const QString cases[] = {QStringLiteral("/dev/full"), dir.path(),
                             dir.filePath(QStringLiteral("missing/memory.txt"))};
    for (const QString& path : cases) {
        // Not every system has this device; the other two paths are still tested there.
        if (path == QLatin1String("/dev/full") && !QFile::exists(path))
            continue;
        QString error;
        EXPECT_FALSE(plc.SaveMemory(path, &error)) << path.toStdString();
        EXPECT_TRUE(error.startsWith(path + QStringLiteral(": "))) << error.toStdString();
        // The path, a colon and a space take size + 2 characters, so anything longer holds a
        // reason.
        EXPECT_GT(error.size(), path.size() + 2) << "no reason given";
        EXPECT_FALSE(error.contains(QLatin1Char('\n')));
    }
}

// ---- scan -----------------------------------------------------------------

TEST_F(ControllerTest, ScanMovesValues)
{
    // In 1000 ms the timer value gains 10 (one per 100 ms), the counter 2 (one per 500 ms) and the
    // 32-bit counter 200000 (200 per ms).
    plc.Scan(1000);
    EXPECT_EQ(plc.ByteAt(0x0080), 4);  // X0-X7 count every 250 ms
    EXPECT_EQ(plc.GetWord(RegId::TV, 0), 10u);
    EXPECT_EQ(plc.GetWord(RegId::CV, 0), 2u);
    EXPECT_EQ(plc.GetWord(RegId::CV32, 0), 200000u);
    EXPECT_TRUE(plc.GetBit(RegId::SM, 0));
    EXPECT_EQ(plc.GetWord(RegId::SD, 13), 1u);

    // Small steps add up like one large one.
    FxController stepped;
    // 37 ms divides none of the periods, so the remainder has to carry over from call to call.
    // Rounding each step down would leave the timers at zero.
    for (int i = 0; i < 100; ++i)
        stepped.Scan(37);
    FxController once;
    once.Scan(3700);
    for (int a = 0; a < FxController::kMemoryBytes; ++a)
        ASSERT_EQ(stepped.ByteAt(static_cast<uint16_t>(a)), once.ByteAt(static_cast<uint16_t>(a))) << a;
    EXPECT_EQ(once.GetWord(RegId::TV, 0), 37u);
    EXPECT_FALSE(once.GetBit(RegId::T, 0));
    EXPECT_EQ(once.GetWord(RegId::CV, 0), 7u);
    EXPECT_FALSE(once.GetBit(RegId::C, 0));
    // The total is now 5200 ms: 52 timer steps and 10 counter steps. The contacts T0 and C0 were
    // off at 37 and 7 and are on now, so both switch in between.
    once.Scan(1500);
    EXPECT_EQ(once.GetWord(RegId::TV, 0), 52u);
    EXPECT_TRUE(once.GetBit(RegId::T, 0));
    EXPECT_EQ(once.GetWord(RegId::CV, 0), 10u);
    EXPECT_TRUE(once.GetBit(RegId::C, 0));

    const uint8_t x = plc.ByteAt(0x0080);
    // No time and negative time change nothing.
    plc.Scan(0);
    plc.Scan(-500);
    EXPECT_EQ(plc.ByteAt(0x0080), x);
    plc.Scan(INT_MAX);  // no loop over ticks: returns at once
}

// ---- reply timing ---------------------------------------------------------

constexpr int64_t kMs = 1000000;

struct ScanCase {
    int64_t at;
    int64_t end;
};

TEST(ScanClock, AnswersAtTheEndOfTheScanInProgress)
{
    fxsim::ScanClock clock(10 * kMs, 0, 1);
    // The end of a scan belongs to the next one: a request at exactly 10 ms is answered at 20 ms.
    // Asking twice for the same time gives the same end, and the last rows jump far ahead.
    const ScanCase cases[] = {
        {0, 10 * kMs},           {1, 10 * kMs},           {10 * kMs - 1, 10 * kMs},
        {10 * kMs, 20 * kMs},    {15 * kMs, 20 * kMs},    {15 * kMs, 20 * kMs},
        {1000 * kMs + 3, 1010 * kMs}, {123456789 * kMs, 123456790 * kMs},
    };
    for (const ScanCase& c : cases)
        EXPECT_EQ(clock.EndOfScanAt(c.at), c.end) << c.at;
}

TEST(ScanClock, NoScanAnswersAtOnce)
{
    // The jitter of 5 ms has no effect here: with a scan time of 0 the answer comes at the time of
    // asking.
    fxsim::ScanClock clock(0, 5 * kMs, 1);
    for (int64_t t : {int64_t{0}, 7 * kMs, 7 * kMs + 1, 900 * kMs})
        EXPECT_EQ(clock.EndOfScanAt(t), t);
}

// Scans with jitter, walked one scan at a time from the start: each lasts
// from S to S+J, the ends are what EndOfScanAt gives, and a seed gives the
// same scans every time.
std::vector<int64_t> ScanEnds(uint32_t seed, int scans)
{
    fxsim::ScanClock clock(10 * kMs, 4 * kMs, seed);
    std::vector<int64_t> ends;
    int64_t t = 0;
    for (int i = 0; i < scans; ++i) {
        // A time at the end of a scan counts as inside the next, so feeding each end back moves
        // exactly one scan on.
        t = clock.EndOfScanAt(t);
        ends.push_back(t);
    }
    return ends;
}

TEST(ScanClock, JitteredScansStayInTheirRangeAndFollowTheSeed)
{
    const std::vector<int64_t> ends = ScanEnds(7, 500);
    int64_t before = 0;
    int64_t shortest = INT64_MAX;
    int64_t longest = 0;
    for (int64_t end : ends) {
        const int64_t length = end - before;
        ASSERT_GE(length, 10 * kMs);
        ASSERT_LE(length, 14 * kMs);
        shortest = std::min(shortest, length);
        longest = std::max(longest, length);
        before = end;
    }
    // The lengths run from 10 to 14 ms; over 500 scans some must fall in the lowest and some in
    // the highest millisecond.
    EXPECT_LT(shortest, 10 * kMs + kMs);  // the draws cover the range
    EXPECT_GT(longest, 13 * kMs);
    EXPECT_EQ(ScanEnds(7, 500), ends);
    EXPECT_NE(ScanEnds(8, 500), ends);

    // A request inside a scan is answered at that scan's end.
    fxsim::ScanClock clock(10 * kMs, 4 * kMs, 7);
    // Asks at the middle of each scan, skipping the first. The clock must still draw that skipped
    // scan, or all later ends would be off.
    for (size_t i = 1; i < 50; ++i)
        EXPECT_EQ(clock.EndOfScanAt(ends[i - 1] + (ends[i] - ends[i - 1]) / 2), ends[i]) << i;
}

// The scans a clock has run after it was asked at the times given, as
// SD8010..SD8012 show them, against the same scans walked one at a time.
struct ScanStatsCase {
    int64_t scanNs;
    int64_t jitterNs;
    std::vector<int64_t> asked;  // in order
    int steadyTenths;            // last = shortest = longest without jitter; else -1
};

TEST(ScanClock, ReportsTheLastShortestAndLongestScanRun)
{
    const ScanStatsCase cases[] = {
        {20 * kMs, 0, {0}, 200},
        {20 * kMs, 0, {0, 5 * kMs, 20 * kMs, 1000 * kMs + 1}, 200},
        {1 * kMs, 0, {7 * kMs, 7 * kMs}, 10},
        {10000 * kMs, 0, {25000 * kMs}, 32767},  // 1000.0 ms would not fit: the most that does
        {20 * kMs, 10 * kMs, {0}, -1},
        {20 * kMs, 10 * kMs, {0, 30 * kMs, 500 * kMs, 10000 * kMs}, -1},
        {3 * kMs, 2 * kMs, {1 * kMs, 7 * kMs, 2000 * kMs}, -1},
        {10000 * kMs, 10000 * kMs, {0, 100000 * kMs}, -1},
    };
    for (const ScanStatsCase& c : cases) {
        const std::string what = std::to_string(c.scanNs / kMs) + "+" + std::to_string(c.jitterNs / kMs) +
                                 " ms to " + std::to_string(c.asked.back());
        fxsim::ScanClock clock(c.scanNs, c.jitterNs, 5);
        for (int64_t t : c.asked)
            clock.EndOfScanAt(t);
        // The scans up to the one in progress at the last time asked.
        fxsim::ScanClock walk(c.scanNs, c.jitterNs, 5);
        std::vector<int64_t> lengths;
        int64_t before = 0;
        for (int64_t end = walk.EndOfScanAt(0);; end = walk.EndOfScanAt(end)) {
            lengths.push_back(end - before);
            if (end > c.asked.back()) break;
            before = end;
        }
        const fxsim::ScanLengths& ran = clock.Ran();
        EXPECT_EQ(ran.count, static_cast<int64_t>(lengths.size())) << what;
        EXPECT_EQ(ran.lastNs, lengths.back()) << what;
        EXPECT_EQ(ran.shortestNs, *std::min_element(lengths.begin(), lengths.end())) << what;
        EXPECT_EQ(ran.longestNs, *std::max_element(lengths.begin(), lengths.end())) << what;
        EXPECT_GE(ran.shortestNs, c.scanNs) << what;
        EXPECT_LE(ran.longestNs, c.scanNs + c.jitterNs) << what;
        EXPECT_LE(ran.shortestNs, ran.lastNs) << what;
        EXPECT_LE(ran.lastNs, ran.longestNs) << what;
        const unsigned last = fxsim::ScanTenthsOfMs(ran.lastNs);
        const unsigned shortest = fxsim::ScanTenthsOfMs(ran.shortestNs);
        const unsigned longest = fxsim::ScanTenthsOfMs(ran.longestNs);
        if (c.steadyTenths >= 0) {
            EXPECT_EQ(ran.shortestNs, c.scanNs) << what;
            EXPECT_EQ(ran.longestNs, c.scanNs) << what;
            EXPECT_EQ(last, static_cast<unsigned>(c.steadyTenths)) << what;
            EXPECT_EQ(shortest, last) << what;
            EXPECT_EQ(longest, last) << what;
        } else {
            const unsigned low = fxsim::ScanTenthsOfMs(c.scanNs);
            const unsigned high = fxsim::ScanTenthsOfMs(c.scanNs + c.jitterNs);
            EXPECT_TRUE(low <= shortest && shortest <= last && last <= longest && longest <= high)
                << what << ": " << shortest << " " << last << " " << longest;
            if (lengths.size() > 100) {
                EXPECT_LT(ran.shortestNs, ran.longestNs) << what;  // the draws vary
            }
        }
    }

    // Whole scans skipped at once are counted all the same.
    fxsim::ScanClock steady(10 * kMs, 0, 1);
    steady.EndOfScanAt(123456789 * kMs + 3);
    EXPECT_EQ(steady.Ran().count, 12345679);
    EXPECT_EQ(steady.Ran().lastNs, 10 * kMs);

    // The first scan is in progress from the start.
    fxsim::ScanClock fresh(20 * kMs, 10 * kMs, 9);
    EXPECT_EQ(fresh.Ran().count, 1);
    EXPECT_EQ(fresh.Ran().lastNs, fresh.EndOfScanAt(0));

    // No scan modelled: nothing run.
    fxsim::ScanClock none(0, 5 * kMs, 1);
    none.EndOfScanAt(900 * kMs);
    EXPECT_EQ(none.Ran().count, 0);
    EXPECT_EQ(none.Ran().lastNs, 0);
    EXPECT_EQ(none.Ran().shortestNs, 0);
    EXPECT_EQ(none.Ran().longestNs, 0);
}

TEST(ScanClock, ScanLengthsInTenthsOfAMillisecond)
{
    const int64_t kTenth = 100000;
    const struct {
        int64_t ns;
        unsigned tenths;
    } cases[] = {
        {0, 0},
        {-5 * kMs, 0},
        {kTenth / 2 - 1, 0},
        {kTenth / 2, 1},  // half up
        {kTenth, 1},
        {20 * kMs, 200},
        {20 * kMs + kTenth / 2 - 1, 200},
        {20 * kMs + kTenth / 2, 201},
        {25 * kMs + 340000, 253},
        {29 * kMs + 960000, 300},
        {3276 * kMs + 7 * kTenth, 32767},
        {3276 * kMs + 7 * kTenth + kTenth / 2, 32767},  // would round to 32768
        {20000 * kMs, 32767},
        {INT64_MAX, 32767},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fxsim::ScanTenthsOfMs(c.ns), c.tenths) << c.ns;
}

TEST(ReceiveClock, BytesArriveOneCharacterTimeApart)
{
    // Times are in nanoseconds: 10 / 9600 s is 1041666.7 ns, rounded up.
    const int64_t c = 1041667;  // 10 bits at 9600 baud
    fxsim::ReceiveClock rx(c);
    // A frame of 11 bytes written at once at t=5 ms: its last byte is in
    // 11 character times later.
    int64_t last = 0;
    // All eleven are written at the same moment, but each must wait for the one before it, so the
    // delays add up.
    for (int i = 0; i < 11; ++i)
        last = rx.Arrive(5 * kMs);
    // 11 character times are about 11.46 ms, so the line is busy until about 16.46 ms. A byte at 6
    // ms therefore ends one character time after that and not at 7.04 ms.
    EXPECT_EQ(last, 5 * kMs + 11 * c);
    // Bytes read while earlier ones are still on the wire queue behind them.
    EXPECT_EQ(rx.Arrive(6 * kMs), 5 * kMs + 12 * c);
    // After a pause the line is idle: a byte takes one character time.
    EXPECT_EQ(rx.Arrive(100 * kMs), 100 * kMs + c);
}

}  // namespace
