// The records shared with the host and the driver instance's set-up.
#include "driver_fixture.h"

#include <cstddef>
#include <memory>

using namespace fxtest;

namespace {

// The layouts are pinned at compile time in the public header; this prints
// what was checked on the target the tests run on.
TEST(Records, SizesOfTheSharedRecords)
{
    std::printf("pointer/Qt value %zu, RW_VAR %zu (data at %zu), Protocol %zu (var at %zu, spare3 at %zu), "
                "ComInfo %zu, Keyboard %zu (regAddr at %zu)\n",
                sizeof(void*), sizeof(RW_VAR), offsetof(RW_VAR, data), sizeof(Protocol), offsetof(Protocol, var),
                offsetof(Protocol, spare3), sizeof(ComInfo), sizeof(Keyboard), offsetof(Keyboard, regAddr));
    // With either pointer width RW_VAR is twelve 32-bit integers, 48 bytes, plus three
    // pointer-sized Qt values: 72 bytes with 8-byte pointers, 60 with 4-byte ones.
    const size_t p = sizeof(void*);
    EXPECT_EQ(sizeof(RW_VAR), 48 + 3 * p);
    // ComInfo has the same size for both pointer widths: nineteen 32-bit words, 19 * 4 = 76.
    EXPECT_EQ(sizeof(ComInfo), 76u);
    EXPECT_EQ(sizeof(Keyboard), p == 8 ? 56u : 32u);
    // With 8-byte pointers the RW_VAR, one Qt value and seven integers make 72 + 8 + 28 = 108,
    // padded to 112 for alignment. With 4-byte pointers 60 + 4 + 28 = 92 needs no padding.
    EXPECT_EQ(sizeof(Protocol), p == 8 ? 112u : 92u);
}

TEST(Records, DefaultConstructionZeroesEveryInteger)
{
    RW_VAR v;
    const int32_t* ints[] = {&v.ownerKind, &v.ownerId,  &v.accessKind, &v.hostTag1, &v.hostTag2,
                             &v.reserved1, &v.reserved2, &v.regAddr,   &v.stationNo, &v.regCount,
                             &v.auxWord1,  &v.auxWord2};
    for (const int32_t* i : ints)
        EXPECT_EQ(*i, 0);
    EXPECT_TRUE(v.regType.isEmpty() && v.auxText.isEmpty() && v.data.isEmpty());
    Protocol p;
    // The OR is zero only if each of the seven integers is zero.
    EXPECT_EQ(p.sendLen | p.recvLen | p.reqKind | p.dataLen | p.spare1 | p.spare2 | p.spare3, 0);
    ComInfo c;
    // Reads the record as an array of words, which holds only while hostWord0 comes first and the
    // record is nothing but 32-bit words.
    const int32_t* w = &c.hostWord0;
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(w[i], 0) << "word " << i;
}

TEST(Instance, ConstructedEmptyWithModeHundredAndZeroImage)
{
    auto d = std::make_unique<Mitsubishi_FX>();
    EXPECT_EQ(d->mode, 100);
    EXPECT_TRUE(d->readList.isEmpty() && d->writeList.isEmpty() && d->onceReadList.isEmpty() &&
                d->sendQueue.isEmpty());
    EXPECT_EQ(d->comInfo, nullptr);
    EXPECT_EQ(d->callback, nullptr);
    EXPECT_FALSE(d->lastFailed);
    EXPECT_EQ(d->writeBurst + d->onceBurst + d->cycleCount, 0);
    // The image is checked byte by byte, so padding between areas would count as well.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&d->localImage);
    size_t nonzero = 0;
    for (size_t i = 0; i < sizeof d->localImage; ++i)
        nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_TRUE(d->lastFailed.is_lock_free());
}

class SetUpCalls : public DriverTest {};

TEST_F(SetUpCalls, SecondComInfoTakesOverAndTheOldKeepsItsWords)
{
    info.failCount = 3;
    ComInfo other;
    other.statWordA = other.statWordB = 9;
    other.hostWord0 = 5;
    // The driver keeps the address and not a copy, so a block has to outlive its use. Taking a
    // block over clears its two stat words and leaves its host word alone.
    SetComInfo(&other);
    EXPECT_EQ(PLC_driver.comInfo, &other);
    EXPECT_EQ(other.statWordA, 0);
    EXPECT_EQ(other.statWordB, 0);
    EXPECT_EQ(other.hostWord0, 5);
    EXPECT_EQ(info.failCount, 3);
}

TEST_F(SetUpCalls, CallbackAndFlashValuesAreKept)
{
    RegistCallBackFuncIntf(&RecordCallback, 1234);
    EXPECT_EQ(PLC_driver.callbackContext, 1234);
    // Three different values, one of them negative, would show swapped arguments or a lost sign.
    FlashLocalRegister(1, -2, 3);
    EXPECT_EQ(PLC_driver.flashArg1, 1);
    EXPECT_EQ(PLC_driver.flashArg2, -2);
    EXPECT_EQ(PLC_driver.flashArg3, 3);
    RegistCallBackFuncIntf(nullptr, 0);
    // Without a callback a finished write is still removed.
    RW_VAR v = Var("M", 1, 1, B({1}), 1, 1);
    AddListWriteVar(&v);
    fxsim::FxController plc;
    EXPECT_EQ(Round(plc), 1);
    EXPECT_TRUE(PLC_driver.writeList.isEmpty());
}

// A request carries a copy of its entry, host fields included.
TEST_F(SetUpCalls, RequestCarriesTheEntrysFields)
{
    // The last two arguments are the owner kind and the owner id. The values differ from field to
    // field so that a mix-up in the copy shows.
    RW_VAR v = Var("D", 5, 1, QByteArray(), 4, 44);
    v.hostTag1 = 11;
    v.hostTag2 = 12;
    v.auxText = S("tag");
    v.reserved1 = 13;
    AddListOnceReadVar(&v);
    Protocol* p = ComCommunication();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->var.ownerKind, 4);
    EXPECT_EQ(p->var.ownerId, 44);
    EXPECT_EQ(p->var.hostTag1, 11);
    EXPECT_EQ(p->var.hostTag2, 12);
    EXPECT_EQ(p->var.auxText, S("tag"));
    EXPECT_EQ(p->var.reserved1, 13);
}

}  // namespace

namespace {

TEST(RegisterTable, EveryNameFindsItsOwnRowAndNothingElseMatches)
{
    for (int i = 0; i < 13; ++i) {
        const fx::RegisterType& t = fx::kRegisterTypes[i];
        // A row's position equals its id, so a new row has to go where its id says.
        EXPECT_EQ(static_cast<int>(t.id), i) << t.name;
        // Compares addresses: the lookup has to return the table's own row, not an equal copy.
        EXPECT_EQ(fx::FindRegisterType(QString::fromLatin1(t.name)), &t) << t.name;
    }
    // Names are matched exactly: other case, added blanks, doubled letters, mere prefixes or a
    // non-ASCII tail find no row.
    for (const char* name : {"", "x", "d", "DD", "SMX", "S M", "CV ", "32cv", "D_Bit", "D_bit ", "32CV2", "Q", "SS",
                             "TT", "DV", "X\xe9"})
        EXPECT_EQ(fx::FindRegisterType(QString::fromLatin1(name)), nullptr) << name;
}

}  // namespace
