// A host's view of the driver: the built shared library loaded with dlopen,
// every entry point resolved by its plain name, and one poll of the loop
// played through them.
#include "Mitsubishi_FX.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

const char* const kExported[] = {
    "SetComInfo",         "RegistCallBackFuncIntf", "FlashLocalRegister", "AddListReadVar",
    "AddListWriteVar",    "AddListOnceReadVar",     "ReCreatReadVarList", "ComCommunication",
    "DataCom",            "GetRegisterData",        "SetRegisterData",    "CheckAddrCorrect",
    "AddrStringToInt",    "AddrMutilCopy",          "PLC_driver",
};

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
    template <typename F>
    F Resolve(const char* name)
    {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle = nullptr;
};

TEST_F(Loaded, EveryEntryPointResolvesByPlainName)
{
    for (const char* name : kExported)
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
    auto setComInfo = Resolve<void (*)(ComInfo*)>("SetComInfo");
    auto regist = Resolve<void (*)(CallBackFuncIntf, int32_t)>("RegistCallBackFuncIntf");
    auto plan = Resolve<int32_t (*)(QList<Keyboard>&)>("ReCreatReadVarList");
    auto next = Resolve<Protocol* (*)()>("ComCommunication");
    auto dataCom = Resolve<int32_t (*)(QByteArray*)>("DataCom");
    auto get = Resolve<int32_t (*)(const QString&, int32_t, int32_t, QByteArray*, int32_t)>("GetRegisterData");
    auto set = Resolve<int32_t (*)(const QString&, int32_t, int32_t, QByteArray*, int32_t)>("SetRegisterData");
    ASSERT_TRUE(setComInfo && regist && plan && next && dataCom && get && set);

    ComInfo info;
    info.maxUnits = 32;
    info.retryLimit = 2;
    info.runMode = 2;
    info.statWordA = info.statWordB = 7;
    setComInfo(&info);
    EXPECT_EQ(info.statWordA, 0);
    EXPECT_EQ(info.statWordB, 0);
    regist(&OnFinished, 0);

    QList<Keyboard> screen;
    Keyboard d100;
    d100.regType = QStringLiteral("D");
    d100.regAddr = 100;
    d100.regCount = 1;
    screen.append(d100);
    ASSERT_EQ(plan(screen), 1);

    // The read of D100: 02 "0" "10C8" "02" 03 "71".
    Protocol* p = next();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sendData, QByteArray("\x02" "010C802\x03" "71"));
    EXPECT_EQ(p->recvLen, 8);
    QByteArray reply("\x02" "3412\x03" "CD");
    EXPECT_EQ(dataCom(&reply), 1);
    QByteArray value;
    EXPECT_EQ(get(QStringLiteral("D"), 100, 0, &value, 1), 1);
    EXPECT_EQ(value, QByteArray("\x34\x12", 2));

    // A write goes out before the next poll and is acknowledged.
    QByteArray on(1, '\x01');
    EXPECT_EQ(set(QStringLiteral("M"), 10, 0, &on, 1), 1);
    p = next();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sendData, QByteArray("\x02" "70A08\x03" "13"));
    QByteArray ack(1, '\x06');
    EXPECT_EQ(dataCom(&ack), 1);
    EXPECT_EQ(callbacks, 1);

    // No reply at all: repeated, then given up with the plain code 41.
    p = next();
    ASSERT_NE(p, nullptr);
    QByteArray nothing;
    EXPECT_EQ(dataCom(&nothing), 0);
    EXPECT_EQ(next(), p);
    EXPECT_EQ(dataCom(&nothing), 0);
    EXPECT_EQ(dataCom(&nothing), 41);

    screen.clear();
    EXPECT_EQ(plan(screen), 0);
    EXPECT_EQ(next(), nullptr);
}

}  // namespace
