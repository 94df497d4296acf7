// Whole poll cycles of a mixed screen against the in-process controller: the
// image ends equal to the controller's memory, and every write lands exactly.
#include "driver_fixture.h"

#include "common/FxFrame.h"

#include <string>

using namespace fxtest;

namespace {

// Every register type, with neighbours, overlaps and block edges. High M
// numbers share the controller's bytes with C and SM, so M stays low here.
const QList<ScreenVar> kScreen = {
    {"X", fx::RegId::X, 0, 16},      {"X", fx::RegId::X, 250, 6},    {"Y", fx::RegId::Y, 3, 10},
    {"M", fx::RegId::M, 0, 1},       {"M", fx::RegId::M, 5, 40},     {"M", fx::RegId::M, 1000, 300},
    {"SM", fx::RegId::SM, 0, 16},    {"S", fx::RegId::S, 990, 10},   {"T", fx::RegId::T, 17, 5},
    {"C", fx::RegId::C, 250, 6},     {"D", fx::RegId::D, 100, 10},   {"D", fx::RegId::D, 105, 40},
    {"D", fx::RegId::D, 7990, 10},   {"SD", fx::RegId::SD, 0, 3},    {"TV", fx::RegId::TV, 255, 1},
    {"CV", fx::RegId::CV, 190, 10},  {"32CV", fx::RegId::CV32, 0, 2}, {"32CV", fx::RegId::CV32, 1, 2},
    {"32CV", fx::RegId::CV32, 50, 12}, {"D_bit", fx::RegId::DBit, 1603, 1}, {"D_bit", fx::RegId::DBit, 127990, 10},
};

class Cycle : public DriverTest {
protected:
    void FillController(unsigned seed) { fxtest::FillController(plc, kScreen, seed); }

    // Every element of the screen, read through GetRegisterData, equals the controller's.
    void ExpectImageEqualsController()
    {
        std::string first;
        EXPECT_EQ(CountImageMismatches(plc, kScreen, &first), 0) << first;
    }

    void PlanScreen()
    {
        QList<Keyboard> screen = Keys(kScreen);
        ASSERT_GT(ReCreatReadVarList(screen), 0);
    }

    fxsim::FxController plc;
};

TEST_F(Cycle, MixedScreenImageEqualsControllerMemory)
{
    FillController(1);
    PlanScreen();
    RunUntilQuiet(plc);
    EXPECT_EQ(plc.GetStats().naks, 0u);
    ExpectImageEqualsController();

    // The controller changes; the next cycles follow.
    FillController(2);
    RunUntilQuiet(plc);
    ExpectImageEqualsController();
}

TEST_F(Cycle, WritesOfEveryTypeReachTheControllerExactly)
{
    PlanScreen();
    plc.SetWord(fx::RegId::D, 100, 0x0F00);
    RunUntilQuiet(plc);

    struct W {
        const char* type;
        int addr;
        QByteArray values;
        int count;
    } writes[] = {
        {"Y", 3, B({1, 0, 1, 1}), 4},          {"M", 1000, B({1, 1}), 2},
        {"SM", 2, B({1}), 1},                  {"S", 999, B({1}), 1},
        {"T", 17, B({0, 1}), 2},               {"C", 255, B({1}), 1},
        {"D", 100, B({0x34, 0x12, 0xFF, 0xFF}), 2}, {"SD", 1, B({7, 0}), 1},
        {"TV", 255, B({0x10, 0x27}), 1},       {"CV", 199, B({1, 2}), 1},
        {"32CV", 50, B({0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0x80}), 4},
        {"D_bit", 107 * 16 + 3, B({1}), 1},    {"D_bit", 1700, B({1, 0}), 2},
    };
    for (W& w : writes)
        ASSERT_GT(SetRegisterData(S(w.type), w.addr, 0, &w.values, w.count), 0) << w.type;
    RunUntilQuiet(plc);

    EXPECT_TRUE(plc.GetBit(fx::RegId::Y, 3));
    EXPECT_FALSE(plc.GetBit(fx::RegId::Y, 4));
    EXPECT_TRUE(plc.GetBit(fx::RegId::Y, 6));
    EXPECT_TRUE(plc.GetBit(fx::RegId::M, 1001));
    EXPECT_TRUE(plc.GetBit(fx::RegId::SM, 2));
    EXPECT_TRUE(plc.GetBit(fx::RegId::S, 999));
    EXPECT_TRUE(plc.GetBit(fx::RegId::T, 18));
    EXPECT_TRUE(plc.GetBit(fx::RegId::C, 255));
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 100), 0x1234u);
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 101), 0xFFFFu);
    EXPECT_EQ(plc.GetWord(fx::RegId::SD, 1), 7u);
    EXPECT_EQ(plc.GetWord(fx::RegId::TV, 255), 10000u);
    EXPECT_EQ(plc.GetWord(fx::RegId::CV, 199), 0x0201u);
    EXPECT_EQ(plc.GetWord(fx::RegId::CV32, 50), 0x12345678u);
    EXPECT_EQ(plc.GetWord(fx::RegId::CV32, 51), 0x80000001u);
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 107), 0x0008u);
    EXPECT_TRUE(plc.GetBit(fx::RegId::DBit, 1700));
    EXPECT_FALSE(plc.GetBit(fx::RegId::DBit, 1701));
    EXPECT_EQ(plc.GetStats().naks, 0u);

    // Every write was acknowledged and reported done, once, for the screens' owner.
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls().back(), (CallbackCall{77, 0, -1, 1}));
    ExpectImageEqualsController();
}

// The bit write is a read-modify-write of the whole register: the other bits,
// changed on the controller meanwhile, survive.
TEST_F(Cycle, BitWriteKeepsTheRegistersOtherBits)
{
    plc.SetWord(fx::RegId::D, 100, 0x0F00);
    QByteArray one = B({1});
    ASSERT_EQ(SetRegisterData(S("D_bit"), 1603, 0, &one, 1), 1);
    // Both frames worked out by hand from the layout (STX, command, address,
    // byte count, data low byte first, ETX, the low 8 bits of the byte sum
    // over command..ETX in upper-case hex), not taken from the encoder.
    Protocol* p = ComCommunication();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sendData, QByteArray("\x02" "010C802\x03" "71"));
    QByteArray r = plc.Answer(p->sendData);
    ASSERT_EQ(DataCom(&r), 1);
    p = ComCommunication();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sendData, QByteArray("\x02" "110C802080F\x03" "50"));
    r = plc.Answer(p->sendData);
    ASSERT_EQ(DataCom(&r), 1);
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 100), 0x0F08u);
}

// A counter run longer than a frame is read in whole counters, none missing,
// none past the last.
TEST_F(Cycle, LongCounterRunsAreReadWholeAndExactly)
{
    info.maxUnits = 5;
    for (int i = 0; i < 56; ++i)
        plc.SetWord(fx::RegId::CV32, i, 0x01000000u * i + i);
    QList<Keyboard> screen = {Key("32CV", 40, 32), Key("32CV", 0, 2), Key("32CV", 1, 2)};
    ASSERT_GT(ReCreatReadVarList(screen), 0);
    RunUntilQuiet(plc);
    EXPECT_EQ(plc.GetStats().naks, 0u);
    QByteArray values;
    GetRegisterData(S("32CV"), 40, 0, &values, 32);
    ASSERT_EQ(values.size(), 64);
    for (int i = 0; i < 16; ++i) {
        uint32_t got = 0;
        for (int b = 3; b >= 0; --b)
            got = got << 8 | static_cast<unsigned char>(values.at(4 * i + b));
        EXPECT_EQ(got, 0x01000000u * (40 + i) + 40 + i);
    }

    RW_VAR once = Var("32CV", 10, 14, QByteArray(), 2, 3);
    AddListOnceReadVar(&once);
    RunUntilQuiet(plc);
    EXPECT_EQ(PLC_driver.localImage.area32CV[16], 16u * 0x01000001u);
    EXPECT_EQ(PLC_driver.localImage.area32CV[17], 0u);
    EXPECT_EQ(Calls(), (std::vector<CallbackCall>{{77, 2, 3, 1}}));
}

}  // namespace

// A write entry longer than one frame can carry (a host that calls
// AddListWriteVar with a large maxUnits): every word lands, and the owner
// hears once, when the last frame is acknowledged.
TEST_F(Cycle, LongWriteEntryLandsWhole)
{
    info.maxUnits = 300;
    QByteArray data;
    for (int i = 0; i < 2 * 200; ++i)
        data.append(static_cast<char>(i * 7 + 1));
    RW_VAR v = Var("D", 1000, 200, data, 3, 42);
    ASSERT_EQ(AddListWriteVar(&v), 1);
    RunUntilQuiet(plc);
    for (int i = 0; i < 200; ++i) {
        const unsigned lo = static_cast<unsigned char>(data[2 * i]), hi = static_cast<unsigned char>(data[2 * i + 1]);
        ASSERT_EQ(plc.GetWord(fx::RegId::D, 1000 + i), lo | hi << 8) << "D" << 1000 + i;
    }
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 1200), 0u);
    EXPECT_EQ(plc.GetStats().writes, 2u);
    EXPECT_EQ(Calls(), (std::vector<CallbackCall>{{77, 3, 42, 1}}));
}

// A frame of the entry refused for good gives the whole entry up, once: the
// frames behind it are never sent.
TEST_F(Cycle, LongWriteEntryGivenUpAsOne)
{
    info.maxUnits = 50;
    info.retryLimit = 1;
    RW_VAR v = Var("D", 0, 150, QByteArray(300, '\x22'), 4, 9);
    ASSERT_EQ(AddListWriteVar(&v), 1);
    QByteArray sent;
    ASSERT_EQ(Round(plc, &sent), 1);
    const QByteArray nak(1, fx::NAK);
    std::vector<int> codes;
    for (int i = 0; i < 2; ++i) {
        Protocol* p = ComCommunication();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->sendData.mid(2, 4), QByteArray("1064"));  // D50
        QByteArray r = nak;
        codes.push_back(DataCom(&r));
    }
    EXPECT_EQ(codes, (std::vector<int>{0, 15}));
    EXPECT_TRUE(PLC_driver.writeList.isEmpty());
    EXPECT_TRUE(PLC_driver.sendQueue.isEmpty());
    EXPECT_EQ(Calls(), (std::vector<CallbackCall>{{77, 4, 9, 2}}));
    EXPECT_EQ(plc.GetWord(fx::RegId::D, 100), 0u);
}
