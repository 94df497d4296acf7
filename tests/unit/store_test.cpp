// Storing read replies into the image, the completion of a data register bit
// write, and replies that must never reach the image.
#include "unit/driver_fixture.h"

#include "Func_DealData/Func_DealData.h"
#include "Func_GetOrSetData/Func_GetOrSetData.h"
#include "Func_Read/Func_Read.h"
#include "Func_Write/Func_Write.h"

#include <climits>
#include <functional>
#include <string>

namespace {

using fxtest::B;
using fxtest::Hex;
using fxtest::Calls;
using fxtest::Framed;
using fxtest::S;
using fxtest::Var;


fx::LocalImage& Image() { return PLC_driver.localImage; }

class Store : public fxtest::DriverTest {
protected:
    // Queues the read of one entry and hands in the reply; the DataCom code.
    int ReadWith(RW_VAR v, const QByteArray& reply)
    {
        // The request is queued directly, past the lists and the scheduler, so DataCom finds it at
        // the head of the queue.
        fx::ReadRegister(&v);
        QByteArray r = reply;
        return DataCom(&r);
    }
};

// "A5" and "0F" are one byte each, high digit first. Read back as bits the lowest comes first, so
// 0xA5 gives 1,0,1,0,0,1,0,1.
TEST_F(Store, InputBytesAreStoredWhole)
{
    EXPECT_EQ(ReadWith(Var("X", 0, 2), Hex("02 41 35 30 46 03 45 46")), 1);
    EXPECT_EQ(Image().areaX[0], 0xA5);
    EXPECT_EQ(Image().areaX[1], 0x0F);
    QByteArray bits;
    GetRegisterData(S("X"), 0, 0, &bits, 16);
    EXPECT_EQ(bits, B({1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
}

// Bit addresses count eight to a byte: M16 starts at byte 16 / 8 = 2. The neighbours on both sides
// must stay zero.
TEST_F(Store, BitBlockLandsAtItsByte)
{
    EXPECT_EQ(ReadWith(Var("M", 16, 2), Framed("0180")), 1);
    EXPECT_EQ(Image().areaM[2], 0x01);
    EXPECT_EQ(Image().areaM[3], 0x80);
    EXPECT_EQ(Image().areaM[1], 0);
    EXPECT_EQ(Image().areaM[4], 0);
}

// Bit types are placed at address / 8, word types at address * 2 and 32CV at address * 4. A D_bit
// read counts words, so address 7 lands at byte 14 of the D area, whereas a D_bit write gives a
// bit number. The count of a 32CV entry is in words, two for each counter.
TEST_F(Store, EveryTypeStoresIntoItsOwnArea)
{
    struct Row {
        const char* type;
        int regAddr, regCount;
        const char* chars;
        size_t offset;
        std::vector<uint8_t> bytes;  // image bytes from offset, native order
    } rows[] = {
        {"Y", 8, 1, "5A", offsetof(fx::LocalImage, areaY) + 1, {0x5A}},
        {"M", 0, 1, "C3", offsetof(fx::LocalImage, areaM), {0xC3}},
        {"SM", 8, 1, "11", offsetof(fx::LocalImage, areaSM) + 1, {0x11}},
        {"S", 24, 1, "22", offsetof(fx::LocalImage, areaS) + 3, {0x22}},
        {"T", 0, 1, "33", offsetof(fx::LocalImage, areaT), {0x33}},
        {"C", 16, 1, "44", offsetof(fx::LocalImage, areaC) + 2, {0x44}},
        {"D", 100, 1, "3412", offsetof(fx::LocalImage, areaD) + 200, {0x34, 0x12}},
        {"SD", 1, 1, "CDAB", offsetof(fx::LocalImage, areaSD) + 2, {0xCD, 0xAB}},
        {"TV", 2, 1, "0102", offsetof(fx::LocalImage, areaTV) + 4, {0x01, 0x02}},
        {"CV", 3, 1, "FFEE", offsetof(fx::LocalImage, areaCV) + 6, {0xFF, 0xEE}},
        {"D_bit", 7, 1, "8001", offsetof(fx::LocalImage, areaD) + 14, {0x80, 0x01}},
        {"32CV", 1, 2, "78563412", offsetof(fx::LocalImage, area32CV) + 4, {0x78, 0x56, 0x34, 0x12}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        fxtest::ResetDriver();
        SetComInfo(&info);
        // Builds the complete image expected from a zero start, so the comparison below also
        // catches a byte stored in some other area.
        fx::LocalImage want;
        std::memset(&want, 0, sizeof want);
        for (size_t i = 0; i < r.bytes.size(); ++i)
            reinterpret_cast<unsigned char*>(&want)[r.offset + i] = r.bytes[i];
        EXPECT_EQ(ReadWith(Var(r.type, r.regAddr, r.regCount), Framed(r.chars)), 1);
        EXPECT_EQ(std::memcmp(&want, &Image(), sizeof want), 0);
    }
    // Only the last row's image is left here. The bytes 78 56 34 12 arrive lowest first and make
    // 0x12345678.
    EXPECT_EQ(Image().area32CV[1], 0x12345678u);
}

TEST_F(Store, DataRegisterReplyOfTheExample)
{
    EXPECT_EQ(ReadWith(Var("D", 100, 1), Hex("02 33 34 31 32 03 43 44")), 1);
    EXPECT_EQ(Image().areaD[100], 0x1234);
    EXPECT_TRUE(PLC_driver.sendQueue.isEmpty());
}

// The decoder turns each character into four bits without rejecting it. Below '0' it gives 0, from
// '0' to '@' the character minus 0x30, from 'A' up the character minus 0x37, and only the low four
// bits count. So 'Z' is 0x5A - 0x37 = 0x23, giving 3. The sum is right in each row, which is why
// DataCom accepts such replies.
TEST_F(Store, ReplyCharactersAreReadLeniently)
{
    struct Row {
        char hi, lo;
        uint8_t value;
    } rows[] = {
        {'a', 'b', 0xAB}, {'A', 'B', 0xAB}, {'f', 'F', 0xFF}, {'G', '0', 0x00}, {'Z', '1', 0x31},
        {':', '?', 0xAF}, {'@', '9', 0x09}, {' ', '5', 0x05}, {'/', '/', 0x00}, {'\x7F', '0', 0x80},
        {'\xFF', '\x41', 0x8A}, {'\x01', 'c', 0x0C}, {'g', 'z', 0x03},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(1, r.hi) + r.lo);
        // 0x5A is none of the expected values, so a reply that stored nothing would show, above
        // all in the rows that expect 0x00.
        Image().areaM[0] = 0x5A;
        QByteArray chars;
        chars.append(r.hi);
        chars.append(r.lo);
        EXPECT_EQ(ReadWith(Var("M", 0, 1), Framed(chars)), 1);
        EXPECT_EQ(Image().areaM[0], r.value);
    }
}

// The request asks for three words but the reply holds one. SaveToLocalDataErea is called directly
// because DataCom would refuse the length first. A group is stored only if its four characters lie
// within the reply, and the bytes after the data are not told apart from data.
TEST_F(Store, GroupsPastTheReplyEndAreSkipped)
{
    Image().areaD[101] = 0x7777;
    Image().areaD[102] = 0x6666;
    RW_VAR v = Var("D", 100, 3);
    fx::ReadRegister(&v);
    QByteArray shortReply = Hex("02 33 34 31 32 03 43 44");
    fx::SaveToLocalDataErea(&shortReply);
    EXPECT_EQ(Image().areaD[100], 0x1234);
    EXPECT_EQ(Image().areaD[101], 0x7777);
    EXPECT_EQ(Image().areaD[102], 0x6666);

    // One more byte completes the second group from 03 43 44 30. These decode to the digits 0, C,
    // D and 0, so the bytes are 0x0C and 0xD0 and the word is 0xD00C.
    QByteArray nine = Hex("02 33 34 31 32 03 43 44 30");
    fx::SaveToLocalDataErea(&nine);
    EXPECT_EQ(Image().areaD[101], 0xD00C);
    EXPECT_EQ(Image().areaD[102], 0x6666);
}

// Addresses before, across and far beyond the end of an area must leave the rest of the image
// alone. Sixteen characters are four words, so D 7998 asks for 7998 to 8001. The INT_MAX and
// INT_MIN rows would expose an offset calculation that wraps round. What happens inside the named
// area is not checked.
TEST_F(Store, StoreOutsideTheAreaIsIgnored)
{
    struct Row {
        const char* type;
        int regAddr, dataLen;
        size_t offset, bytes;
    } rows[] = {
        {"D", 7998, 16, offsetof(fx::LocalImage, areaD), sizeof(fx::LocalImage::areaD)},
        {"D", -2, 16, offsetof(fx::LocalImage, areaD), sizeof(fx::LocalImage::areaD)},
        {"D", INT_MAX, 16, offsetof(fx::LocalImage, areaD), sizeof(fx::LocalImage::areaD)},
        {"D_bit", 7999, 16, offsetof(fx::LocalImage, areaD), sizeof(fx::LocalImage::areaD)},
        {"D_bit", INT_MIN, 16, offsetof(fx::LocalImage, areaD), sizeof(fx::LocalImage::areaD)},
        {"M", 7992, 8, offsetof(fx::LocalImage, areaM), sizeof(fx::LocalImage::areaM)},
        {"M", -16, 8, offsetof(fx::LocalImage, areaM), sizeof(fx::LocalImage::areaM)},
        {"X", 256, 8, offsetof(fx::LocalImage, areaX), sizeof(fx::LocalImage::areaX)},
        {"C", INT_MAX, 8, offsetof(fx::LocalImage, areaC), sizeof(fx::LocalImage::areaC)},
        {"CV", 198, 16, offsetof(fx::LocalImage, areaCV), sizeof(fx::LocalImage::areaCV)},
        {"TV", 255, 16, offsetof(fx::LocalImage, areaTV), sizeof(fx::LocalImage::areaTV)},
        {"SD", -1, 16, offsetof(fx::LocalImage, areaSD), sizeof(fx::LocalImage::areaSD)},
        {"32CV", 55, 24, offsetof(fx::LocalImage, area32CV), sizeof(fx::LocalImage::area32CV)},
        {"32CV", -1, 24, offsetof(fx::LocalImage, area32CV), sizeof(fx::LocalImage::area32CV)},
        {"32CV", INT_MAX, 24, offsetof(fx::LocalImage, area32CV), sizeof(fx::LocalImage::area32CV)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.regAddr));
        PLC_driver.sendQueue.clear();
        // The fill differs from the 0x33 bytes that the replies decode to, so a stray store shows.
        std::memset(&Image(), 0xA5, sizeof(fx::LocalImage));
        fx::LocalImage before;
        std::memcpy(&before, &Image(), sizeof before);
        Protocol p;
        p.reqKind = 1;
        p.dataLen = r.dataLen;
        // STX, ETX and the two sum characters add four to the data length.
        p.recvLen = r.dataLen + 4;
        p.var = Var(r.type, r.regAddr, 1);
        PLC_driver.sendQueue.append(p);
        QByteArray reply = Framed(QByteArray(r.dataLen, '3'));
        fx::SaveToLocalDataErea(&reply);
        fxtest::ExpectImageSameOutside(before, r.offset, r.bytes);
    }
}

// A reply of two elements for the last element of a 4-element area, stored
// by `store` into a copy of it with one more element behind: the area's last
// element takes the reply, the one behind stays 0. The counters are the
// image's last area, so past it lies the rest of the driver, where no
// comparison of the image looks.
template <typename T>
void ExpectStoreEndsAtTheArea(const char* type, int regAddr, int elemChars, void (*store)(QByteArray*, T*, int))
{
    SCOPED_TRACE(type);
    constexpr int kLen = 4;
    T area[kLen + 1] = {};
    Protocol p;
    p.reqKind = 1;
    p.dataLen = 2 * elemChars;
    p.recvLen = p.dataLen + 4;
    p.var = Var(type, regAddr, 1);
    PLC_driver.sendQueue.clear();
    PLC_driver.sendQueue.append(p);
    QByteArray reply = Framed(QByteArray(p.dataLen, '3'));
    store(&reply, area, kLen);
    T stored;
    std::memset(&stored, 0x33, sizeof stored);
    EXPECT_EQ(area[kLen - 1], stored);
    EXPECT_EQ(area[kLen], T(0));
}

TEST_F(Store, NothingIsStoredPastTheAreaLength)
{
    ExpectStoreEndsAtTheArea<unsigned char>("M", 8 * 3, 2, fx::SaveBitToUC);
    ExpectStoreEndsAtTheArea<unsigned short>("D", 3, 4, fx::SaveWordToUS);
    ExpectStoreEndsAtTheArea<unsigned int>("32CV", 3, 8, fx::SaveWordToUI);
}

TEST_F(Store, NothingIsStoredWithoutAHeadRequestOrForAnUnknownType)
{
    std::memset(&Image(), 0x11, sizeof(fx::LocalImage));
    fx::LocalImage before;
    std::memcpy(&before, &Image(), sizeof before);
    QByteArray reply = Hex("02 33 34 31 32 03 43 44");
    // With an empty queue there is no request to say where the data belongs.
    fx::SaveToLocalDataErea(&reply);
    fx::SaveToLocalDataErea(nullptr);
    Protocol p;
    p.reqKind = 1;
    p.dataLen = 4;
    p.recvLen = 8;
    // Type names are case-sensitive, so "d" has no area and its data is dropped.
    p.var = Var("d", 0, 1);
    PLC_driver.sendQueue.append(p);
    fx::SaveToLocalDataErea(&reply);
    EXPECT_EQ(std::memcmp(&before, &Image(), sizeof before), 0);
}

// Tests of the D_bit write, which reads the word, stores it, sets or clears one bit in the waiting
// write frame and then sends that frame.
class BitWrite : public fxtest::DriverTest {
protected:
    // Starts the bit write through the scheduler and answers its read half.
    QByteArray Complete(int element, QByteArray value, const QByteArray& readReply)
    {
        RW_VAR v = Var("D_bit", element, 1, value, 3, 4);
        v.accessKind = 1;
        AddListWriteVar(&v);
        Protocol* first = ComCommunication();
        // Access kind 2 marks the read half of a bit write.
        if (!first || first->var.accessKind != 2)
            return QByteArray("no read half");
        QByteArray r = readReply;
        if (DataCom(&r) != 1)
            return QByteArray("read half refused");
        Protocol* second = ComCommunication();
        return second ? second->sendData.left(second->sendLen) : QByteArray("no write half");
    }
};

TEST_F(BitWrite, SetBitIsPatchedIntoTheWaitingFrame)
{
    const QByteArray frame = Complete(1603, B({1}), Hex("02 33 34 31 32 03 43 44"));
    // After STX and command '1' come the address 10C8, which is 0x1000 + 100 * 2, and the byte
    // count 02. Bit 3 turns 0x1234 into 0x123C, sent low byte first as "3C12". The characters
    // after the STX, ETX included, add up to 0x24B, of which 4B is sent.
    EXPECT_EQ(frame, Hex("02 31 31 30 43 38 30 32 33 43 31 32 03 34 42"));
    // The image keeps the word as it was read; the changed bit is only in the outgoing frame.
    EXPECT_EQ(Image().areaD[100], 0x1234);
    EXPECT_EQ(info.batchDone, 1);
    EXPECT_EQ(info.batchTotal, 2);
}

// The word read is 0x1234 each time. Clearing bit 4 gives 0x1224, while the values 2 and 0xFF set
// that bit, which was set already. Bits 8 and 15 change the high byte, to 0x1334 and 0x9234, so
// their change shows in the second pair of characters. Bit 1 gives 0x1236.
TEST_F(BitWrite, ClearedAndUntouchedBits)
{
    struct Row {
        int element;
        QByteArray value;
        const char* frame;
    } rows[] = {
        {1604, B({0}), "02 31 31 30 43 38 30 32 32 34 31 32 03 33 42"},
        {1604, B({2}), "02 31 31 30 43 38 30 32 33 34 31 32 03 33 43"},
        {1604, B({0xFF}), "02 31 31 30 43 38 30 32 33 34 31 32 03 33 43"},
        {1608, B({1}), "02 31 31 30 43 38 30 32 33 34 31 33 03 33 44"},
        {1615, B({1}), "02 31 31 30 43 38 30 32 33 34 39 32 03 34 34"},
        {1601, B({1}), "02 31 31 30 43 38 30 32 33 36 31 32 03 33 45"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.element);
        fxtest::ResetDriver();
        SetComInfo(&info);
        EXPECT_EQ(Complete(r.element, r.value, Hex("02 33 34 31 32 03 43 44")), Hex(r.frame));
        EXPECT_EQ(Image().areaD[100], 0x1234);
    }
}

// The word is written into the frame afresh in upper case, not copied from the reply, and the sum
// is worked out again. Bit 3 of 0x1B3A is already set, so only the case of the characters changes.
TEST_F(BitWrite, LowerCaseReplyGivesUpperCaseFrame)
{
    const QByteArray frame = Complete(1603, B({1}), Framed("3a1b"));
    EXPECT_EQ(frame, Hex("02 31 31 30 43 38 30 32 33 41 31 42 03 35 39"));
    EXPECT_EQ(Image().areaD[100], 0x1B3A);
}

TEST_F(BitWrite, WithoutAValueTheWordGoesBackAsRead)
{
    // The entry is queued without being put in the write list. The bit's value is taken from the
    // list and not from the request, so the word goes back unchanged even though the request
    // carries a 1.
    RW_VAR v = Var("D_bit", 1603, 1, B({1}));
    fx::WriteRegister(&v);
    ASSERT_EQ(PLC_driver.sendQueue.size(), 2);
    QByteArray r = Hex("02 33 34 31 32 03 43 44");
    fx::SaveToLocalDataErea(&r);
    EXPECT_EQ(PLC_driver.sendQueue[1].sendData, Hex("02 31 31 30 43 38 30 32 33 34 31 32 03 33 43"));

    fxtest::ResetDriver();
    SetComInfo(&info);
    // Here the entry is in the list but has no data, which also leaves the word as read.
    RW_VAR empty = Var("D_bit", 1603, 1);
    empty.accessKind = 1;
    AddListWriteVar(&empty);
    fx::WriteRegister(&empty);
    fx::SaveToLocalDataErea(&r);
    EXPECT_EQ(PLC_driver.sendQueue[1].sendData, Hex("02 31 31 30 43 38 30 32 33 34 31 32 03 33 43"));
}

TEST_F(BitWrite, ReadHalfAloneOnlyStoresTheWord)
{
    RW_VAR v = Var("D_bit", 1603, 1, B({1}));
    AddListWriteVar(&v);
    fx::WriteRegister(&v);
    // With the write half taken away, storing must not reach for a second request that is not
    // there.
    PLC_driver.sendQueue.removeLast();
    QByteArray r = Hex("02 33 34 31 32 03 43 44");
    fx::SaveToLocalDataErea(&r);
    EXPECT_EQ(Image().areaD[100], 0x1234);
    // SaveToLocalDataErea does not remove the request it serves; the queue is advanced elsewhere.
    ASSERT_EQ(PLC_driver.sendQueue.size(), 1);
    EXPECT_EQ(PLC_driver.sendQueue[0].sendData, Hex("02 30 31 30 43 38 30 32 03 37 31"));
}

// Both requests are plain reads. The type D_bit alone must not make the store step patch the next
// frame; that is reserved for the read half of a write.
TEST_F(BitWrite, PlainDataRegisterBitReadDoesNotTouchTheNextFrame)
{
    RW_VAR poll = Var("D_bit", 100, 1);
    fx::ReadRegister(&poll);
    RW_VAR other = Var("D", 0, 1);
    fx::ReadRegister(&other);
    const QByteArray second = PLC_driver.sendQueue[1].sendData;
    QByteArray r = Hex("02 33 34 31 32 03 43 44");
    fx::SaveToLocalDataErea(&r);
    EXPECT_EQ(Image().areaD[100], 0x1234);
    EXPECT_EQ(PLC_driver.sendQueue[1].sendData, second);
}

// Hostile replies, for every kind of request the scheduler sends. Each must
// be refused without any change to the image or to a waiting frame.

struct RequestKind {
    const char* name;
    std::function<void()> queue;  // adds the list entry the request is built from
    // Compared with the request's reqKind, and decides whether the good reply is a data frame or a
    // single ACK.
    bool read;
};

struct Hostile {
    const char* name;
    // Builds the bad reply from the good one, so that its length and content fit the request being
    // tested.
    std::function<QByteArray(const QByteArray& good, bool read)> make;
    // Set where the reply would be the right answer to a write.
    bool readsOnly;
};

// Lower-cases only the two sum characters. Digits do not change, so the sum needs a letter for the
// result to differ from the original.
QByteArray LowerSum(QByteArray r)
{
    r[r.size() - 2] = static_cast<char>(QChar::fromLatin1(r[r.size() - 2]).toLower().toLatin1());
    r[r.size() - 1] = static_cast<char>(QChar::fromLatin1(r[r.size() - 1]).toLower().toLatin1());
    return r;
}

// Counts only upper-case letters, the form in which frames carry their sum.
bool SumHasLetter(const QByteArray& r)
{
    const char a = r[r.size() - 2], b = r[r.size() - 1];
    return (a >= 'A' && a <= 'F') || (b >= 'A' && b <= 'F');
}

// A good data reply of the expected length whose sum has a letter in it.
QByteArray GoodDataReply(int dataLen)
{
    // The salt shifts the digit pattern until the sum contains a letter, as the lower-case case
    // needs. With salt 0 the data starts "07E5". If no salt fits, the result is empty and the
    // length check in Play fails.
    for (int salt = 0; salt < 256; ++salt) {
        QByteArray chars;
        for (int i = 0; i < dataLen; ++i)
            chars.append("0123456789ABCDEF"[(i * 7 + salt) % 16]);
        QByteArray r = Framed(chars);
        if (SumHasLetter(r))
            return r;
    }
    return QByteArray();
}

class HostileReplies : public fxtest::DriverTest {
protected:
    // A fresh instance with the request of the kind waiting, answered with
    // the good reply (no hostile one: it is stored) or the hostile one: it is
    // refused, stores nothing and changes nothing, and so do its retries
    // until the entry is given up.
    void Play(const RequestKind& k, const Hostile* hostile)
    {
        fxtest::ResetDriver();
        SetComInfo(&info);
        RegistCallBackFuncIntf(&fxtest::RecordCallback, 0);
        Calls().clear();
        info.failCount = 0;
        // The entry is added after the reset, which would otherwise wipe it out, and before the
        // scheduler is asked for the request.
        k.queue();
        Protocol* p = ComCommunication();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->reqKind == 1, k.read);
        const QByteArray good = k.read ? GoodDataReply(p->dataLen) : Hex("06");
        ASSERT_EQ(good.size(), p->recvLen);
        ASSERT_TRUE(!k.read || SumHasLetter(good));

        // The fill comes after the request is built, so the comparison shows only what the reply
        // did.
        std::memset(&Image(), 0x5A, sizeof(fx::LocalImage));
        fx::LocalImage before;
        std::memcpy(&before, &Image(), sizeof before);
        // QList shares its data until one side changes, so this copy keeps the frames as they were
        // even if the driver patches its own.
        const QList<Protocol> queued = PLC_driver.sendQueue;

        QByteArray reply = hostile ? hostile->make(good, k.read) : good;
        const QByteArray sentIn = reply;
        const int rc = DataCom(&reply);
        // DataCom must leave the caller's buffer untouched.
        EXPECT_EQ(reply, sentIn);
        if (!hostile) {
            EXPECT_EQ(rc, 1);
            if (k.read) {
                // The control case: a good reply has to change the image, otherwise the unchanged
                // image after a bad one would prove nothing.
                EXPECT_NE(std::memcmp(&before, &Image(), sizeof before), 0);
            }
            return;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(std::memcmp(&before, &Image(), sizeof before), 0);
        ASSERT_EQ(PLC_driver.sendQueue.size(), queued.size());
        // For a bit write this also covers the waiting write half, which a refused read reply must
        // not patch.
        for (int i = 0; i < queued.size(); ++i)
            EXPECT_EQ(PLC_driver.sendQueue[i].sendData, queued[i].sendData);
        EXPECT_EQ(info.failCount, 1);
        EXPECT_EQ(info.batchDone, 0);
        EXPECT_TRUE(Calls().empty());

        // Retries with the same reply until given up: still nothing stored.
        int last = 0;
        // One failure has been counted already, so retryLimit more go past the limit. With a limit
        // of 2 the calls return 0, 0 and then the final code.
        for (int i = 0; i < info.retryLimit; ++i) {
            QByteArray again = sentIn;
            last = DataCom(&again);
        }
        EXPECT_NE(last, 0);
        EXPECT_NE(last, 1);
        // Giving up drops the entry's remaining frames too, so the write half of a bit write does
        // not go out after its read half failed.
        EXPECT_TRUE(PLC_driver.sendQueue.isEmpty());
        EXPECT_EQ(std::memcmp(&before, &Image(), sizeof before), 0);
    }
};

// Plays each bad reply against each kind of request, with a good reply first as a control. Most
// replies differ from a correct one in a single respect, so a dropped check shows up under the
// name of its row.
TEST_F(HostileReplies, NoDecoderPathLetsOneReachTheImage)
{
    const RequestKind kinds[] = {
        {"bit read", [] { QList<Keyboard> k{fxtest::Key("M", 0, 16)}; ReCreatReadVarList(k); }, true},
        {"input read", [] { QList<Keyboard> k{fxtest::Key("X", 8, 20)}; ReCreatReadVarList(k); }, true},
        {"word read", [] { QList<Keyboard> k{fxtest::Key("D", 100, 2)}; ReCreatReadVarList(k); }, true},
        {"counter read", [] { QList<Keyboard> k{fxtest::Key("32CV", 3, 4)}; ReCreatReadVarList(k); }, true},
        {"data register bit read", [] { QList<Keyboard> k{fxtest::Key("D_bit", 1603, 20)}; ReCreatReadVarList(k); }, true},
        {"once-read", [] { RW_VAR v = fxtest::Var("SD", 2, 3, QByteArray(), 2, 5); AddListOnceReadVar(&v); }, true},
        {"bit write read half", [] { RW_VAR v = fxtest::Var("D_bit", 1603, 1, fxtest::B({1}), 1, 1); AddListWriteVar(&v); }, true},
        {"force", [] { RW_VAR v = fxtest::Var("M", 10, 1, fxtest::B({1}), 1, 1); AddListWriteVar(&v); }, false},
        {"word write", [] { RW_VAR v = fxtest::Var("D", 0, 1, fxtest::B({0x34, 0x12}), 1, 1); AddListWriteVar(&v); }, false},
        {"counter write", [] { RW_VAR v = fxtest::Var("32CV", 1, 2, fxtest::B({1, 2, 3, 4}), 1, 1); AddListWriteVar(&v); }, false},
    };
    // A well-formed data reply whose sum, "CD", contains letters. It stands in for the good reply
    // when a write, which expects a single ACK, is to be answered with a damaged frame.
    const QByteArray dataFrame = Hex("02 33 34 31 32 03 43 44");
    QByteArray junk(1 << 20, '\0');
    // Fixed arithmetic instead of random numbers, so each run sees the same bytes. The unsigned
    // constants make the product wrap without undefined behaviour.
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>((i * 1103515245u + 12345u) >> 16);
    // Four bytes are left for STX, ETX and the sum, so the frame is exactly 1 MB. Its structure
    // and sum are right, which leaves the length as the only ground for refusing it.
    QByteArray hugeFrame = Framed(QByteArray((1 << 20) - 4, 'A'));

    const Hostile hostile[] = {
        {"truncated by one", [&](const QByteArray& g, bool read) { return read ? g.left(g.size() - 1) : QByteArray(); }, false},
        {"truncated to half", [&](const QByteArray& g, bool) { return g.left(g.size() / 2); }, false},
        {"STX only", [&](const QByteArray&, bool) { return Hex("02"); }, false},
        {"one byte too long", [&](const QByteArray& g, bool) { return g + Hex("30"); }, false},
        {"doubled", [&](const QByteArray& g, bool) { return g + g; }, false},
        {"wrong STX", [&](const QByteArray& g, bool read) { QByteArray r = read ? g : dataFrame; r[0] = '\x01'; return r; }, false},
        {"STX as ACK", [&](const QByteArray& g, bool read) { QByteArray r = read ? g : dataFrame; r[0] = '\x06'; return r; }, false},
        {"wrong ETX", [&](const QByteArray& g, bool read) { QByteArray r = read ? g : dataFrame; r[r.size() - 3] = '\x04'; return r; }, false},
        {"ETX moved", [&](const QByteArray& g, bool read) { QByteArray r = read ? g : dataFrame; std::swap(r.data()[r.size() - 3], r.data()[r.size() - 4]); return r; }, false},
        {"bad sum", [&](const QByteArray& g, bool read) { QByteArray r = read ? g : dataFrame; r[r.size() - 1] = r[r.size() - 1] == '0' ? '1' : '0'; return r; }, false},
        {"data changed", [&](const QByteArray& g, bool read) { QByteArray r = read ? g : dataFrame; r[1] = r[1] == '0' ? '1' : '0'; return r; }, false},
        {"lower-case sum", [&](const QByteArray& g, bool read) { return LowerSum(read ? g : dataFrame); }, false},
        {"NAK", [&](const QByteArray&, bool) { return Hex("15"); }, false},
        {"NAK of the right length", [&](const QByteArray& g, bool) { return QByteArray(g.size(), '\x15'); }, false},
        {"ACK to a read", [&](const QByteArray&, bool) { return Hex("06"); }, true},
        {"ACK and a frame", [&](const QByteArray& g, bool read) { return Hex("06") + (read ? g : dataFrame); }, false},
        {"data to a write", [&](const QByteArray& g, bool read) { return read ? g.left(1) : dataFrame; }, false},
        {"empty", [&](const QByteArray&, bool) { return QByteArray(); }, false},
        {"all 0xFF", [&](const QByteArray& g, bool) { return QByteArray(g.size(), '\xFF'); }, false},
        {"all zero", [&](const QByteArray& g, bool) { return QByteArray(g.size(), '\0'); }, false},
        {"1 MB of junk", [&](const QByteArray&, bool) { return junk; }, false},
        {"1 MB well-formed frame", [&](const QByteArray&, bool) { return hugeFrame; }, false},
    };

    for (const RequestKind& k : kinds) {
        // Row -1 is the control with the good reply; the bad replies follow from row 0.
        for (int row = -1; row < static_cast<int>(sizeof hostile / sizeof hostile[0]); ++row) {
            const bool control = row < 0;
            if (!control && hostile[row].readsOnly && !k.read)
                continue;
            SCOPED_TRACE(std::string(k.name) + ": " + (control ? "good reply" : hostile[row].name));
            Play(k, control ? nullptr : &hostile[row]);
            // A failed ASSERT inside Play leaves only Play, so the loop has to check for it and
            // stop here.
            if (HasFatalFailure())
                return;
        }
    }
}

}  // namespace
