// Request frames on the wire and the reply check, byte for byte.
#include "unit/driver_fixture.h"

#include "Func_Check/Func_Check.h"
#include "Func_Read/Func_Read.h"
#include "Func_Write/Func_Write.h"

#include <string>

namespace {

using fxtest::B;
using fxtest::Hex;
using fxtest::S;
using fxtest::Var;


// Checks the request frames that fx::ReadRegister and fx::WriteRegister put on
// PLC_driver.sendQueue, and the verdicts fx::CheckGetData gives on replies. A test builds an
// RW_VAR, hands it to one of the two builders and inspects the queued Protocol: its bytes, its
// lengths and the copy of the entry it carries. The builders also set batchTotal and batchDone in
// the fixture's info record, and a write may update the local image, so these are checked beside
// the queue. Calls append to the queue, so loops that expect frames for each row clear it first.
// No exchange with the controller is played here.
QByteArray Ascii(const char* text) { return QByteArray(text); }

// True when the two characters after the ETX at etx are the low 8 bits of the
// byte sum over 1..etx, upper-case hexadecimal.
bool SumIsRight(const QByteArray& f, int etx)
{
    // The bound makes a truncated frame fail instead of comparing a short slice. A 9-byte force
    // frame has its ETX at index 6, so the sum sits at 7 and 8, and 6 + 2 < 9 holds.
    return etx + 2 < f.size() && f.mid(etx + 1, 2) == fxtest::SumChars(f, etx);
}

// One device and the address field its frame must carry. Read frames hold a device address, most
// significant digit first, while force frames hold a bit address with the low byte first: M10 is
// bit 0x080A and stands as "0A08".
struct AddressRow {
    const char* type;
    int regAddr;
    const char* address;  // four characters as they stand in the frame
};

// The lengths a queued request carries: of the frame, of the good reply, and
// of the reply's data characters, with the kind of reply it waits for.
void ExpectLengths(const Protocol& p, int sendLen, int recvLen, int reqKind, int dataLen)
{
    EXPECT_EQ(p.sendLen, sendLen);
    EXPECT_EQ(p.recvLen, recvLen);
    EXPECT_EQ(p.reqKind, reqKind);
    EXPECT_EQ(p.dataLen, dataLen);
}

class Frames : public fxtest::DriverTest {
protected:
    // Hands out the driver's own list by reference, so clearing it here empties the very queue the
    // builders append to.
    QList<Protocol>& Queue() { return PLC_driver.sendQueue; }

    // Each row's variable, queued by `queueRow` alone, makes one frame of the
    // command and length: STX, the command, the row's address field, ETX and
    // the right sum.
    template <size_t N, typename QueueRow>
    void ExpectAddressFields(const AddressRow (&rows)[N], char command, int frameLen, QueueRow queueRow)
    {
        for (const AddressRow& r : rows) {
            SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.regAddr));
            Queue().clear();
            queueRow(r);
            // A failed ASSERT returns from this helper, so the indexing below runs only when
            // exactly one frame was queued; the rows that follow are then skipped too.
            ASSERT_EQ(Queue().size(), 1);
            const QByteArray& f = Queue()[0].sendData;
            ASSERT_EQ(f.size(), frameLen);
            EXPECT_EQ(f[0], 0x02);
            EXPECT_EQ(f[1], command);
            EXPECT_EQ(f.mid(2, 4), Ascii(r.address));
            // The tail is three characters, ETX and two sum digits, so ETX stands at frameLen - 3:
            // index 8 of an 11-byte read, index 6 of a 9-byte force.
            EXPECT_EQ(f[frameLen - 3], 0x03);
            EXPECT_TRUE(SumIsRight(f, frameLen - 3));
        }
    }
};

// Covers the four commands, '0' read, '1' word write, '7' bit on and '8' bit off. All six requests
// are queued before the first check, so an index below is the position of the call above.
TEST_F(Frames, ExampleFramesOfTheLink)
{
    RW_VAR d100 = Var("D", 100, 1);
    fx::ReadRegister(&d100);
    RW_VAR x0 = Var("X", 0, 2);
    fx::ReadRegister(&x0);
    RW_VAR m10on = Var("M", 10, 1, B({1}));
    fx::WriteRegister(&m10on);
    RW_VAR m10off = Var("M", 10, 1, B({0}));
    fx::WriteRegister(&m10off);
    RW_VAR sm2 = Var("SM", 2, 1, B({1}));
    fx::WriteRegister(&sm2);
    RW_VAR d0 = Var("D", 0, 1, B({0x34, 0x12}));
    fx::WriteRegister(&d0);

    ASSERT_EQ(Queue().size(), 6);
    // Worked out by hand from the frame layout, not taken from the encoder:
    // STX, command, address most significant nibble first (a force's bit
    // address low byte first), byte count, data, ETX, then the low 8 bits of
    // the byte sum over command..ETX as two upper-case hex characters.
    EXPECT_EQ(Queue()[0].sendData, Hex("02 30 31 30 43 38 30 32 03 37 31"));
    // For a bit type the count is in bytes, so X0 with count 2 asks for "02" bytes from device
    // 0x0080. The bytes from the command to ETX add up to 0x15D, hence the sum "5D".
    EXPECT_EQ(Queue()[1].sendData, Hex("02 30 30 30 38 30 30 32 03 35 44"));
    EXPECT_EQ(Queue()[2].sendData, Hex("02 37 30 41 30 38 03 31 33"));
    EXPECT_EQ(Queue()[3].sendData, Hex("02 38 30 41 30 38 03 31 34"));
    EXPECT_EQ(Queue()[4].sendData, Hex("02 37 30 32 30 46 03 31 32"));
    // The value bytes 0x34, 0x12 are 0x1234 with the low byte first, and they travel in that same
    // order as the characters "3412".
    EXPECT_EQ(Queue()[5].sendData, Hex("02 31 31 30 30 30 30 32 33 34 31 32 03 32 31"));
    for (const Protocol& p : Queue())
        EXPECT_EQ(p.sendLen, p.sendData.size());
}

// The count field is in bytes, not registers: 8 D registers give 16, written "10", and 5 TV values
// give 10, written "0A" with its leading zero. 255 bytes of M fill the two digits completely with
// "FF".
TEST_F(Frames, ByteCountIsTwoUpperCaseCharacters)
{
    RW_VAR d = Var("D", 0, 8);  // 16 bytes
    fx::ReadRegister(&d);
    RW_VAR m = Var("M", 0, 255);
    fx::ReadRegister(&m);
    RW_VAR tv = Var("TV", 0, 5);  // 10 bytes
    fx::ReadRegister(&tv);
    ASSERT_EQ(Queue().size(), 3);
    EXPECT_EQ(Queue()[0].sendData.mid(6, 2), Ascii("10"));
    EXPECT_EQ(Queue()[1].sendData.mid(6, 2), Ascii("FF"));
    EXPECT_EQ(Queue()[2].sendData.mid(6, 2), Ascii("0A"));
    for (const Protocol& p : Queue()) {
        EXPECT_TRUE(SumIsRight(p.sendData, 8)) << p.sendData.toHex().constData();
        // STX, ETX and the digits have no case, so comparing the whole frame with its upper-case
        // form catches a lower-case hex letter in any field.
        EXPECT_EQ(p.sendData, p.sendData.toUpper());
    }
}

TEST_F(Frames, ReadFrameDeviceAddressOfEveryType)
{
    // Bit types add regAddr / 8 to a base, word types add two per register and 32CV four per
    // counter. M7992 gives 0x0100 + 999 = 0x04E7, D100 gives 0x1000 + 200 = 0x10C8, and 32CV 55
    // gives 0x0C00 + 220 = 0x0CDC. In a read, D_bit's regAddr is the register number, so its rows
    // match those of D.
    const AddressRow rows[] = {
        {"X", 0, "0080"},     {"X", 16, "0082"},    {"X", 248, "009F"},  {"Y", 0, "00A0"},
        {"Y", 8, "00A1"},     {"M", 0, "0100"},     {"M", 7992, "04E7"}, {"SM", 0, "01E0"},
        {"SM", 248, "01FF"},  {"S", 0, "0000"},     {"S", 992, "007C"},  {"T", 0, "00C0"},
        {"T", 16, "00C2"},    {"C", 0, "01C0"},     {"C", 248, "01DF"},  {"D", 0, "1000"},
        {"D", 100, "10C8"},   {"D", 7999, "4E7E"},  {"D_bit", 0, "1000"}, {"D_bit", 100, "10C8"},
        {"SD", 0, "0E00"},    {"SD", 20, "0E28"},   {"TV", 0, "0800"},   {"TV", 255, "09FE"},
        {"CV", 0, "0A00"},    {"CV", 199, "0B8E"},  {"32CV", 0, "0C00"}, {"32CV", 1, "0C04"},
        {"32CV", 55, "0CDC"},
    };
    ExpectAddressFields(rows, '0', 11, [](const AddressRow& r) {
        // A 32CV counter occupies four bytes, so its smallest read here is two words; the other
        // types take a count of 1. The frame is 11 characters either way because only the value of
        // the count field changes.
        RW_VAR v = Var(r.type, r.regAddr, r.type == std::string("32CV") ? 2 : 1);
        fx::ReadRegister(&v);
    });
}

TEST_F(Frames, ForceFrameBitAddressOfEveryWritableBitType)
{
    // The bit number is added to the type's base and the two bytes are then swapped: M7999 is
    // 0x0800 + 0x1F3F = 0x273F, sent as "3F27". X has no row because inputs are not forced.
    const AddressRow rows[] = {
        {"Y", 0, "0005"},    {"Y", 255, "FF05"},  {"M", 0, "0008"},  {"M", 10, "0A08"},
        {"M", 7999, "3F27"}, {"SM", 0, "000F"},   {"SM", 2, "020F"}, {"S", 0, "0000"},
        {"S", 999, "E703"},  {"T", 0, "0006"},    {"T", 17, "1106"}, {"C", 0, "000E"},
        {"C", 255, "FF0E"},
    };
    ExpectAddressFields(rows, '7', 9, [](const AddressRow& r) {
        RW_VAR v = Var(r.type, r.regAddr, 1, B({1}));
        fx::WriteRegister(&v);
    });
}

TEST_F(Frames, WriteFrameDeviceAddressOfEveryWordType)
{
    struct Row {
        const char* type;
        int regAddr;
        int regCount;
        const char* address;
    } rows[] = {
        {"D", 0, 1, "1000"},    {"D", 7999, 1, "4E7E"},  {"SD", 0, 1, "0E00"},  {"SD", 10, 1, "0E14"},
        {"TV", 0, 1, "0800"},   {"TV", 3, 1, "0806"},    {"CV", 0, 1, "0A00"},  {"CV", 199, 1, "0B8E"},
        {"32CV", 0, 2, "0C00"}, {"32CV", 55, 2, "0CDC"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.regAddr));
        Queue().clear();
        RW_VAR v = Var(r.type, r.regAddr, r.regCount, QByteArray(2 * r.regCount, '\x5A'));
        fx::WriteRegister(&v);
        ASSERT_EQ(Queue().size(), 1);
        const QByteArray& f = Queue()[0].sendData;
        // A word adds four characters to the 11 of the fixed fields, so one register makes 15 and
        // a two-word 32CV entry 19. The fill value is irrelevant here; address, command, length
        // and sum are what the rows check.
        ASSERT_EQ(f.size(), 11 + 4 * r.regCount);
        EXPECT_EQ(f[1], '1');
        EXPECT_EQ(f.mid(2, 4), Ascii(r.address));
        EXPECT_TRUE(SumIsRight(f, f.size() - 3));
    }
}

// Checks what a read request remembers for its reply. The reply holds two characters per byte plus
// STX, ETX and two sum digits, so D100 with count 3 is 6 bytes, dataLen 12 and recvLen 16.
TEST_F(Frames, ReadRequestFields)
{
    struct Row {
        const char* type;
        int regAddr, regCount;
        const char* address;
        const char* count;
        int recvLen, dataLen;
    } rows[] = {
        {"M", 0, 2, "0100", "02", 8, 4},      {"X", 0, 4, "0080", "04", 12, 8},
        {"T", 16, 1, "00C2", "01", 6, 2},     {"D", 100, 3, "10C8", "06", 16, 12},
        {"D_bit", 100, 1, "10C8", "02", 8, 4}, {"32CV", 0, 2, "0C00", "04", 12, 8},
        {"32CV", 1, 4, "0C04", "0C", 28, 24}, {"SD", 20, 1, "0E28", "02", 8, 4},
        {"CV", 10, 2, "0A14", "04", 12, 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.regAddr));
        Queue().clear();
        // Leftover counters show that a read starts a new batch: they must come back as 1 and 0,
        // not as 10 and 9.
        info.batchTotal = 9;
        info.batchDone = 9;
        RW_VAR v = Var(r.type, r.regAddr, r.regCount, QByteArray(), 4, 321);
        v.hostTag1 = 11;
        v.hostTag2 = 12;
        v.auxText = S("aux");
        v.stationNo = 3;
        fx::ReadRegister(&v);
        ASSERT_EQ(Queue().size(), 1);
        const Protocol& p = Queue()[0];
        EXPECT_EQ(p.sendData.mid(2, 4), Ascii(r.address));
        EXPECT_EQ(p.sendData.mid(6, 2), Ascii(r.count));
        ExpectLengths(p, 11, r.recvLen, 1, r.dataLen);
        // The owner, tags, text and station travel with the request, so whoever handles the reply
        // can tell whose read it was without looking back at the caller's variable.
        EXPECT_EQ(p.var.regType, S(r.type));
        EXPECT_EQ(p.var.regAddr, r.regAddr);
        EXPECT_EQ(p.var.regCount, r.regCount);
        EXPECT_EQ(p.var.ownerKind, 4);
        EXPECT_EQ(p.var.ownerId, 321);
        EXPECT_EQ(p.var.hostTag1, 11);
        EXPECT_EQ(p.var.hostTag2, 12);
        EXPECT_EQ(p.var.auxText, S("aux"));
        EXPECT_EQ(p.var.stationNo, 3);
        EXPECT_EQ(info.batchTotal, 1);
        EXPECT_EQ(info.batchDone, 0);
    }
}

TEST_F(Frames, ReadOfAnUnknownTypeQueuesNothing)
{
    for (const char* type : {"x", "d", "Q", "", "D_BIT", "D_biT", "32cv", " D"}) {
        SCOPED_TRACE(type);
        info.batchTotal = 5;
        info.batchDone = 3;
        RW_VAR v = Var(type, 0, 1);
        fx::ReadRegister(&v);
        EXPECT_TRUE(Queue().isEmpty());
        EXPECT_EQ(info.batchTotal, 5);
        EXPECT_EQ(info.batchDone, 3);
    }
}

TEST_F(Frames, BuildersAppendWithoutClearingTheQueue)
{
    RW_VAR a = Var("D", 0, 1);
    RW_VAR b = Var("M", 8, 1);
    fx::ReadRegister(&a);
    fx::ReadRegister(&b);
    ASSERT_EQ(Queue().size(), 2);
    EXPECT_EQ(Queue()[0].sendData.mid(2, 4), Ascii("1000"));
    EXPECT_EQ(Queue()[1].sendData.mid(2, 4), Ascii("0101"));
}

// Only a first byte of exactly 1 switches the bit on. 2, 0xFF and an empty entry all give '8', and
// bytes after the first have no say, as {1, 0} and {0, 1} show.
TEST_F(Frames, ForceCommandFollowsTheFirstValueByte)
{
    struct Row {
        QByteArray data;
        char command;
    } rows[] = {{B({1}), '7'}, {B({0}), '8'}, {B({2}), '8'}, {B({0xFF}), '8'},
                {QByteArray(), '8'}, {B({1, 0}), '7'}, {B({0, 1}), '8'}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.data.toHex().constData());
        Queue().clear();
        RW_VAR v = Var("M", 10, 1, r.data);
        v.accessKind = 1;
        fx::WriteRegister(&v);
        ASSERT_EQ(Queue().size(), 1);
        const Protocol& p = Queue()[0];
        EXPECT_EQ(p.sendData[1], r.command);
        EXPECT_EQ(p.sendData.mid(2, 4), Ascii("0A08"));
        ExpectLengths(p, 9, 1, 0, 0);
        EXPECT_TRUE(SumIsRight(p.sendData, 6));
    }
}

// An entry of five bits still makes one force frame, for Y3 alone, because a force frame has room
// for a single bit address and no count.
TEST_F(Frames, ForceFrameWritesOnlyTheFirstBitOfTheEntry)
{
    RW_VAR v = Var("Y", 3, 5, B({1, 1, 1, 1, 1}));
    fx::WriteRegister(&v);
    ASSERT_EQ(Queue().size(), 1);
    // By hand: STX "7", bit address 0x0503 low byte first, ETX, sum 0x102 -> "02".
    EXPECT_EQ(Queue()[0].sendData, Hex("02 37 30 33 30 35 03 30 32"));
    EXPECT_EQ(info.batchTotal, 1);
    EXPECT_EQ(info.batchDone, 0);
}

TEST_F(Frames, WordWriteFrames)
{
    RW_VAR d100 = Var("D", 100, 3, B({0x01, 0x02, 0xAB, 0xCD, 0xEF, 0x00}));
    fx::WriteRegister(&d100);
    RW_VAR c201 = Var("32CV", 1, 2, B({0x78, 0x56, 0x34, 0x12}));
    fx::WriteRegister(&c201);
    RW_VAR sd10 = Var("SD", 10, 1, B({0xFF, 0x7F}));
    fx::WriteRegister(&sd10);
    ASSERT_EQ(Queue().size(), 3);

    // By hand from the layout: STX, "1", address, byte count, the data bytes
    // in order (low byte of each word first), ETX, the low 8 bits of the byte
    // sum over "1"..ETX in upper-case hex.
    const Protocol& a = Queue()[0];
    // The literal is split after \x02 and before \x03 because a hex escape takes in every hex
    // digit that follows it; joined up, "\x02110C8" would no longer be one STX byte and the text.
    EXPECT_EQ(a.sendData, Ascii("\x02" "110C806" "0102ABCDEF00" "\x03" "2E"));
    EXPECT_EQ(a.sendLen, 23);
    const Protocol& b = Queue()[1];
    EXPECT_EQ(b.sendData, Ascii("\x02" "10C0404" "78563412" "\x03" "13"));
    EXPECT_EQ(b.sendLen, 19);
    const Protocol& c = Queue()[2];
    EXPECT_EQ(c.sendData, Ascii("\x02" "10E1402" "FF7F" "\x03" "79"));
    EXPECT_EQ(c.sendLen, 15);
    for (const Protocol& p : Queue()) {
        // A write is answered by a single ACK byte, so one character is awaited and there is no
        // data part.
        EXPECT_EQ(p.recvLen, 1);
        EXPECT_EQ(p.reqKind, 0);
        EXPECT_EQ(p.dataLen, 0);
        EXPECT_TRUE(SumIsRight(p.sendData, p.sendData.size() - 3));
    }
    // Three separate writes leave the total at 1, not 3: each call sets the counters for its own
    // batch instead of adding to the previous one.
    EXPECT_EQ(info.batchTotal, 1);
    EXPECT_EQ(info.batchDone, 0);
}

// The byte count holds at most 255, so an entry of more than 127 words goes
// out in consecutive frames of at most a read's size; up to 127 words it is
// one frame whatever maxUnits says.
TEST_F(Frames, LongWordWriteIsSentInConsecutiveFrames)
{
    QByteArray data;
    // Byte i holds the low 8 bits of i, so the data wraps from FF to 00 at index 256. The second
    // frame starts at byte 254 and shows that wrap as FEFF00010203.
    for (int i = 0; i < 260; ++i)
        data.append(static_cast<char>(i));
    info.maxUnits = 200;
    RW_VAR d10 = Var("D", 10, 130, data);
    fx::WriteRegister(&d10);
    ASSERT_EQ(Queue().size(), 2);
    EXPECT_EQ(Queue()[0].sendLen, 11 + 4 * 127);
    // maxUnits is 200, yet the first frame stops at 127 words, or 254 bytes, written "FE". The
    // next one therefore begins at D10 + 127 = D137.
    EXPECT_EQ(Queue()[0].sendData.mid(1, 7), Ascii("11014FE"));
    EXPECT_EQ(Queue()[0].sendData.mid(8, 4), Ascii("0001"));
    // D137 is device 0x1112: the last three words, bytes 254..259; frame and
    // sum worked out by hand from the layout.
    EXPECT_EQ(Queue()[1].sendData, Ascii("\x02" "1111206" "FEFF00010203" "\x03" "FC"));
    EXPECT_EQ(Queue()[1].sendLen, 23);
    EXPECT_EQ(info.batchTotal, 2);
    EXPECT_EQ(info.batchDone, 0);

    // frameUnits lists the expected words per frame, and an empty list means nothing is queued.
    // 129 words at maxUnits 32 split into four frames of 32 and one of 1; maxUnits 0 still moves
    // on one word at a time and gives 128 frames. D7900 with 130 words would end at D8029, so no
    // part of it is sent.
    struct Row {
        const char* type;
        int regAddr, regCount, maxUnits;
        std::vector<int> frameUnits;
    } rows[] = {
        {"D", 0, 127, 32, {127}},          // one frame, as before
        {"D", 0, 129, 32, {32, 32, 32, 32, 1}},
        {"D", 0, 128, 0, std::vector<int>(128, 1)},
        {"TV", 0, 256, 127, {127, 127, 2}},
        {"D", 7900, 101, 127, {101}},
        {"D", 7900, 130, 127, {}},         // would run past D7999: never sendable
        {"D", -1, 130, 127, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.regAddr) + " " + std::to_string(r.regCount));
        Queue().clear();
        info.maxUnits = r.maxUnits;
        RW_VAR v = Var(r.type, r.regAddr, r.regCount, QByteArray(2 * r.regCount, '\x11'));
        fx::WriteRegister(&v);
        std::vector<int> units;
        for (const Protocol& p : Queue()) {
            // Turns the frame length back into words, the reverse of 11 + 4 * words: a 15-byte
            // frame carries one.
            units.push_back((p.sendLen - 11) / 4);
            EXPECT_TRUE(SumIsRight(p.sendData, p.sendData.size() - 3));
        }
        EXPECT_EQ(units, r.frameUnits);
    }
}

TEST_F(Frames, WriteFrameCarriesTheEntry)
{
    RW_VAR v = Var("TV", 7, 1, B({0x10, 0x00}), 6, 99);
    v.hostTag1 = 1;
    v.hostTag2 = 2;
    v.auxText = S("t");
    fx::WriteRegister(&v);
    ASSERT_EQ(Queue().size(), 1);
    const RW_VAR& c = Queue()[0].var;
    EXPECT_EQ(c.ownerKind, 6);
    EXPECT_EQ(c.ownerId, 99);
    EXPECT_EQ(c.accessKind, 1);
    EXPECT_EQ(c.regAddr, 7);
    EXPECT_EQ(c.hostTag1, 1);
    EXPECT_EQ(c.hostTag2, 2);
    EXPECT_EQ(c.auxText, S("t"));
    EXPECT_EQ(c.data, B({0x10, 0x00}));
}

// Writing one bit of a D register needs the other 15 bits first, so a single call queues two
// requests in a fixed order: the read of the whole register, then the write that depends on it.
TEST_F(Frames, BitOfADataRegisterIsAReadThenAWriteSkeleton)
{
    info.batchDone = 4;
    // For a write, D_bit's regAddr is a bit number, register * 16 + bit: 1603 is 100 * 16 + 3, bit
    // 3 of D100.
    RW_VAR v = Var("D_bit", 1603, 1, B({1}), 2, 8);
    fx::WriteRegister(&v);
    ASSERT_EQ(Queue().size(), 2);

    // By hand: the read of D100 (0x10C8, 2 bytes), then the write skeleton
    // whose data "0000" and sum "00" wait for the register's value.
    const Protocol& r = Queue()[0];
    EXPECT_EQ(r.sendData, Hex("02 30 31 30 43 38 30 32 03 37 31"));
    ExpectLengths(r, 11, 8, 1, 4);
    EXPECT_EQ(r.var.accessKind, 2);
    // The read's copy is renumbered to register 100, while the write below keeps 1603, which still
    // holds the bit position needed to complete its data.
    EXPECT_EQ(r.var.regAddr, 100);
    EXPECT_EQ(r.var.ownerKind, 2);
    EXPECT_EQ(r.var.ownerId, 8);

    const Protocol& w = Queue()[1];
    EXPECT_EQ(w.sendData, Hex("02 31 31 30 43 38 30 32 30 30 30 30 03 30 30"));
    ExpectLengths(w, 15, 1, 0, 0);
    EXPECT_EQ(w.var.accessKind, 1);
    EXPECT_EQ(w.var.regAddr, 1603);

    // Both frames count towards the batch, and the old batchDone of 4 is cleared.
    EXPECT_EQ(info.batchTotal, 2);
    EXPECT_EQ(info.batchDone, 0);
    // The image stays as it was, since the register's new value is unknown until the read has been
    // answered.
    EXPECT_EQ(PLC_driver.localImage.areaD[100], 0);
}

TEST_F(Frames, BitOfTheLastDataRegister)
{
    // 7999 * 16 + 15 = 127999 is the highest bit number; it must map to D7999 and not to a
    // register past the end.
    RW_VAR v = Var("D_bit", 7999 * 16 + 15, 1, B({1}));
    fx::WriteRegister(&v);
    ASSERT_EQ(Queue().size(), 2);
    EXPECT_EQ(Queue()[0].sendData.mid(2, 4), Ascii("4E7E"));
    EXPECT_EQ(Queue()[0].var.regAddr, 7999);
    EXPECT_EQ(Queue()[1].sendData.mid(2, 4), Ascii("4E7E"));
}

TEST_F(Frames, InputsAndUnknownTypesAreNeverSent)
{
    for (const char* type : {"X", "x", "Q", "", "d_bit"}) {
        SCOPED_TRACE(type);
        info.batchTotal = 7;
        info.batchDone = 6;
        RW_VAR v = Var(type, 3, 1, B({1}));
        fx::WriteRegister(&v);
        EXPECT_TRUE(Queue().isEmpty());
        EXPECT_EQ(info.batchTotal, 7);
        EXPECT_EQ(info.batchDone, 6);
    }
    // A write to X queues nothing but does set the image: input 3 is bit 3 of the first byte,
    // 0x08. The other names leave that byte unchanged.
    EXPECT_EQ(PLC_driver.localImage.areaX[0], 0x08);
}

TEST_F(Frames, QueuedWriteReachesTheImageOnlyWhileTheLinkIsHealthy)
{
    RW_VAR d = Var("D", 5, 1, B({0x34, 0x12}));
    fx::WriteRegister(&d);
    EXPECT_EQ(PLC_driver.localImage.areaD[5], 0x1234);

    // With lastFailed set, writes are still queued, but the image must not show a value the
    // controller may not receive. This holds for words and bits alike.
    PLC_driver.lastFailed = true;
    RW_VAR d2 = Var("D", 6, 1, B({0x34, 0x12}));
    fx::WriteRegister(&d2);
    EXPECT_EQ(PLC_driver.localImage.areaD[6], 0);
    RW_VAR m = Var("M", 3, 1, B({1}));
    fx::WriteRegister(&m);
    EXPECT_EQ(PLC_driver.localImage.areaM[0], 0);

    PLC_driver.lastFailed = false;
    RW_VAR bit = Var("D_bit", 16 * 9 + 2, 1, B({1}));
    fx::WriteRegister(&bit);
    // Even on a healthy link a D_bit write leaves the image alone, because it has to wait for its
    // read.
    EXPECT_EQ(PLC_driver.localImage.areaD[9], 0);
    // The D and M writes made one frame each and the D_bit write two, 3 + 2 = 5, so the failed
    // link held none of them back.
    EXPECT_EQ(Queue().size(), 5);
}

// One reply and the code expected for it: 0 refused, 1 a well-formed data frame, 2 an ACK.
struct CheckRow {
    const char* name;
    QByteArray reply;
    int expected;
};

// Replies worked out by hand: STX, data characters, ETX, the low 8 bits of the
// byte sum over data..ETX as two hex characters (wrong on purpose where the
// row says so).
TEST(ReplyCheck, AcceptsOnlyAckOrAWellFormedFrame)
{
    // The data characters "3412" are 0x1234 with the low byte first. 33 + 34 + 31 + 32 + 03 is
    // 0xCD, hence the sum "CD". Several rows below are this frame with one byte changed, added or
    // removed.
    const QByteArray d100 = Hex("02 33 34 31 32 03 43 44");
    const CheckRow rows[] = {
        {"short frame", Hex("02 31 32 03 36 36"), 1},
        {"FF", Hex("02 46 46 03 38 46"), 1},
        {"lower-case sum", Hex("02 46 46 03 38 66"), 0},
        {"lower-case high sum digit", Hex("02 30 41 03 37 34"), 1},
        {"sum carries", Ascii("\x02" "12345678" "\x03" "A7"), 1},
        {"sum carries, lower case", Ascii("\x02" "12345678" "\x03" "a7"), 0},
        {"D100 reply", d100, 1},
        {"ACK", Hex("06"), 2},
        {"NAK", Hex("15"), 0},
        {"lone STX", Hex("02"), 0},
        {"lone ETX", Hex("03"), 0},
        {"empty", QByteArray(), 0},
        {"below six", Hex("02 03 30 33"), 0},
        {"five", Hex("02 30 03 33 33"), 0},
        {"ACK ACK", Hex("06 06"), 0},
        {"ACK and more", Hex("06 02 31 32 03 36 36"), 0},
        {"frame and extra byte", d100 + Hex("00"), 0},
        {"frame missing a byte", d100.left(7), 0},
        {"no STX", Hex("01 33 34 31 32 03 43 44"), 0},
        {"no ETX", Hex("02 33 34 31 32 04 43 44"), 0},
        {"wrong sum high", Hex("02 33 34 31 32 03 44 44"), 0},
        {"wrong sum low", Hex("02 33 34 31 32 03 43 45"), 0},
        {"data changed", Hex("02 33 34 31 33 03 43 44"), 0},
        {"non-hex data, right sum", Hex("02 47 5A 03 41 34"), 1},
        {"all FF", QByteArray(8, '\xFF'), 0},
        {"inner STX summed", Hex("02 02 02 03 30 37"), 1},
        {"leading STX summed", Hex("02 02 02 03 30 39"), 0},
    };
    for (const CheckRow& r : rows) {
        SCOPED_TRACE(r.name);
        QByteArray reply = r.reply;
        const QByteArray before = reply;
        EXPECT_EQ(fx::CheckGetData(&reply, reply.size()), r.expected);
        // The check receives a pointer to the reply but must only read it, as the data characters
        // are still needed afterwards.
        EXPECT_EQ(reply, before);
    }
}

// The length is passed apart from the array, so it can disagree with it. A length past the end, a
// negative one and a null array must all give 0 without a byte being read out of bounds.
TEST(ReplyCheck, LengthArgumentBeyondTheArrayIsRefused)
{
    QByteArray reply = Hex("02 31 32 03 36 36");
    EXPECT_EQ(fx::CheckGetData(&reply, 7), 0);
    EXPECT_EQ(fx::CheckGetData(&reply, 1 << 30), 0);
    EXPECT_EQ(fx::CheckGetData(&reply, -1), 0);
    EXPECT_EQ(fx::CheckGetData(nullptr, 6), 0);
    QByteArray empty;
    EXPECT_EQ(fx::CheckGetData(&empty, 1), 0);
}

}  // namespace
